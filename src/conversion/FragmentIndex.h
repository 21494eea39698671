// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// Finds which of many fragments occur in a short text without trying each one: fragments are
// filed under their first two bytes, and only those filed under a pair the text holds are
// compared. Gives the same answer as trying every fragment with find().
class FragmentIndex
{
public:
    FragmentIndex() = default;
    explicit FragmentIndex(const std::vector<std::string>& fragments);

    // The numbers of the fragments that occur in `text`, ascending, each once.
    const std::vector<int>& matches(std::string_view text);

private:
    static constexpr std::size_t SmallCount = 8;
    static int pair(unsigned char a, unsigned char b) { return (a << 8) | b; }

    std::vector<std::string> m_fragments;
    // The fragments filed under pair p are m_entries[m_start[p]] up to m_entries[m_start[p + 1]].
    std::vector<std::uint32_t> m_start;
    std::vector<int> m_entries;
    std::array<std::vector<int>, 256> m_byByte{}; // fragments of one byte
    std::vector<int> m_empty;                     // fragments that are empty occur everywhere
    std::vector<int> m_found;
    std::vector<std::uint32_t> m_seen; // per fragment: the text number it last matched
    std::uint32_t m_textNumber = 0;
};

} // namespace moravel
