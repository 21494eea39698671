// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/FragmentIndex.h"

#include <algorithm>
#include <cstring>

namespace moravel {

FragmentIndex::FragmentIndex(const std::vector<std::string>& fragments)
    : m_fragments(fragments), m_seen(fragments.size(), 0)
{
    // A few fragments are tried one by one; the tables would cost more than they save.
    if (fragments.size() <= SmallCount)
        return;
    // One slot per two-byte pair (256 × 256) plus one, so m_start[p + 1] exists for the last pair.
    // Counts go to p + 1 so that the running sum below yields start offsets.
    m_start.assign(65537, 0);
    std::vector<int> pairs;
    for (int i = 0; i < static_cast<int>(fragments.size()); ++i) {
        const std::string& f = fragments[i];
        if (f.empty()) {
            m_empty.push_back(i);
        } else if (f.size() == 1) {
            m_byByte[static_cast<unsigned char>(f[0])].push_back(i);
        } else {
            pairs.push_back(i);
            ++m_start[pair(f[0], f[1]) + 1];
        }
    }
    // Counts become offsets. If pair 5 holds 2 fragments and pair 7 holds 1, pair 5 owns entries 0
    // to 2 and pair 7 owns 2 to 3.
    for (std::size_t p = 1; p < m_start.size(); ++p)
        m_start[p] += m_start[p - 1];
    m_entries.resize(pairs.size());
    // Write cursors, one per pair, starting at each pair's offset.
    std::vector<std::uint32_t> next(m_start.begin(), m_start.end() - 1);
    for (int i : pairs) // in line order, so each pair's list stays in line order
        m_entries[next[pair(fragments[i][0], fragments[i][1])]++] = i;
}

const std::vector<int>& FragmentIndex::matches(std::string_view text)
{
    // find already visits fragments in ascending order, and each only once.
    if (m_fragments.size() <= SmallCount) {
        m_found.clear();
        for (int i = 0; i < static_cast<int>(m_fragments.size()); ++i) {
            if (text.find(m_fragments[i]) != std::string_view::npos)
                m_found.push_back(i);
        }
        return m_found;
    }
    // Empty fragments match any text, including an empty one.
    m_found = m_empty;
    // Stamping each fragment with the text's number removes duplicates without clearing m_seen for
    // every text. The vector is cleared only when the counter wraps to zero.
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
        const int p = pair(a, static_cast<unsigned char>(text[at + 1]));
        for (std::uint32_t e = m_start[p]; e < m_start[p + 1]; ++e) {
            const int index = m_entries[e];
            const std::string& f = m_fragments[index];
            // A fragment is compared only if it still fits in the rest of the text.
            if (m_seen[index] != m_textNumber && f.size() <= text.size() - at &&
                std::memcmp(text.data() + at, f.data(), f.size()) == 0)
                take(index);
        }
    }
    // Hits arrive in order of text position, not fragment number.
    std::sort(m_found.begin(), m_found.end());
    return m_found;
}

} // namespace moravel
