// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/Programme.h"

#include <QString>
#include <QStringView>
#include <string>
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
EpisodeComparison compareEpisodes(QStringView a, QStringView b);

// The lines of a key, one number each.
struct EpisodeLine
{
    QStringView system, value;
};
std::vector<EpisodeLine> episodeLines(QStringView key);

} // namespace moravel
