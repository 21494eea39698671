// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/EpisodeNumbers.h"

#include "conversion/TextRules.h"

#include <algorithm>

namespace moravel {

namespace {

// Blanks and control characters out, in UTF-8: every byte of 32 or less.
void withoutBlanks(std::string_view text, std::string& out)
{
    out.clear();
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > ' ')
            out += c;
    }
}

bool hasDigit(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// onscreen S00E00 or E00, any case, any count of zeros.
bool isZeroOnscreen(std::string_view value)
{
    auto zeros = [&value](char letter) {
        if (value.empty() || (value.front() | 0x20) != letter)
            return false;
        value.remove_prefix(1);
        const std::size_t count = std::min(value.find_first_not_of('0'), value.size());
        value.remove_prefix(count);
        return count > 0;
    };
    if ((value.empty() || (value.front() | 0x20) != 'e') && !zeros('s'))
        return false;
    return zeros('e') && value.empty();
}

bool isPlaceholder(std::string_view system, std::string_view value)
{
    if (value.empty())
        return true;
    if (system == "xmltv_ns")
        return !hasDigit(value);
    if (system == "onscreen")
        return isZeroOnscreen(value);
    return false;
}

} // namespace

std::string episodeKey(const std::vector<xml::EpisodeNumber>& numbers)
{
    if (numbers.empty())
        return {};
    std::vector<std::pair<std::string, std::string>> lines;
    std::string system, value;
    for (const xml::EpisodeNumber& number : numbers) {
        withoutBlanks(number.system, system);
        withoutBlanks(number.value, value);
        if (isPlaceholder(system, value))
            continue;
        const bool known = std::any_of(lines.begin(), lines.end(),
                                       [&](const auto& line) { return line.first == system; });
        if (!known)
            lines.emplace_back(system, value);
    }
    std::sort(lines.begin(), lines.end());
    std::string key;
    for (const auto& [system, value] : lines)
        key += system + '\t' + value + '\n';
    return key;
}

std::vector<EpisodeLine> episodeLines(QStringView key)
{
    std::vector<EpisodeLine> lines;
    while (!key.isEmpty()) {
        const qsizetype end = key.indexOf(u'\n');
        const QStringView line = key.left(end);
        const qsizetype tab = line.indexOf(u'\t');
        lines.push_back({line.left(tab), line.mid(tab + 1)});
        key = end < 0 ? QStringView() : key.mid(end + 1);
    }
    return lines;
}

EpisodeComparison compareEpisodes(QStringView a, QStringView b)
{
    if (a.isEmpty() || b.isEmpty())
        return EpisodeComparison::Unknown;
    const std::vector<EpisodeLine> left = episodeLines(a), right = episodeLines(b);
    EpisodeComparison result = EpisodeComparison::Unknown;
    for (const EpisodeLine& l : left) {
        for (const EpisodeLine& r : right) {
            if (l.system != r.system)
                continue;
            if (l.value != r.value)
                return EpisodeComparison::Different;
            result = EpisodeComparison::Same;
        }
    }
    return result;
}

} // namespace moravel
