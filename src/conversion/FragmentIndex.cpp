#include "conversion/FragmentIndex.h"

#include <algorithm>
#include <cstring>

namespace moravel {

FragmentIndex::FragmentIndex(const std::vector<std::string>& fragments)
    : m_fragments(fragments), m_byPair(65536), m_seen(fragments.size(), 0)
{
    for (int i = 0; i < static_cast<int>(fragments.size()); ++i) {
        const std::string& f = fragments[i];
        if (f.empty())
            m_empty.push_back(i);
        else if (f.size() == 1)
            m_byByte[static_cast<unsigned char>(f[0])].push_back(i);
        else
            m_byPair[pair(f[0], f[1])].push_back(i);
    }
}

const std::vector<int>& FragmentIndex::matches(std::string_view text)
{
    m_found = m_empty;
    if (++m_textNumber == 0) { // wrapped around: forget what was seen
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_textNumber = 1;
    }
    auto take = [this](int index) {
        if (m_seen[index] != m_textNumber) {
            m_seen[index] = m_textNumber;
            m_found.push_back(index);
        }
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto a = static_cast<unsigned char>(text[at]);
        for (int index : m_byByte[a])
            take(index);
        if (at + 1 >= text.size())
            continue;
        for (int index : m_byPair[pair(a, static_cast<unsigned char>(text[at + 1]))]) {
            const std::string& f = m_fragments[index];
            if (m_seen[index] != m_textNumber && f.size() <= text.size() - at &&
                std::memcmp(text.data() + at, f.data(), f.size()) == 0)
                take(index);
        }
    }
    std::sort(m_found.begin(), m_found.end());
    return m_found;
}

} // namespace moravel
