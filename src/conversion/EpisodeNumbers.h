// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/Programme.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// A programme's episode numbers as one text: a "system<TAB>value" line for each system, sorted
// by system, blanks and control characters taken out, the first real number of each system.
// Placeholders are no numbers: an empty value, an xmltv_ns without a digit, onscreen S00E00 or
// E00. Empty when the programme has no number. UTF-8.
std::string episodeKey(const std::vector<xml::EpisodeNumber>& numbers);

enum class EpisodeComparison
{
    Unknown,  // no system that both have
    Same,     // equal in a system both have, different in none
    Different // different in a system both have: two episodes
};
EpisodeComparison compareEpisodes(std::string_view a, std::string_view b);

// One line of a key: one number.
struct EpisodeLine
{
    std::string_view line; // "system<TAB>value"
    std::string_view system, value;
};
// Each line of `key` to `visit`, in order.
template <typename Visit> void forEachEpisodeLine(std::string_view key, Visit visit)
{
    while (!key.empty()) {
        const std::size_t end = std::min(key.find('\n'), key.size());
        const std::string_view line = key.substr(0, end);
        const std::size_t tab = std::min(line.find('\t'), line.size());
        visit(EpisodeLine{line, line.substr(0, tab), line.substr(std::min(tab + 1, line.size()))});
        key.remove_prefix(std::min(end + 1, key.size()));
    }
}
// The systems of a key, each followed by a line end: the key's shape.
std::string episodeSystems(std::string_view key);

} // namespace moravel
