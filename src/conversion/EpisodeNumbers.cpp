// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/EpisodeNumbers.h"

#include "conversion/TextRules.h"

#include <algorithm>

namespace moravel {

namespace {

// Blanks and control characters out, in UTF-8: every byte of 32 or less.
void withoutBlanks(std::string_view text, std::string& out)
{
    // Clears first, because episodeKey reuses the same output buffers for every number. Only bytes
    // above 32 stay, so " S01 E02\n" becomes "S01E02".
    out.clear();
    for (const char c : text) {
        // The cast to unsigned keeps the bytes of multibyte UTF-8 characters, which are 0x80 and
        // above; as plain char they could be negative and be dropped.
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
    // Takes one letter in either case (| 0x20 folds ASCII upper case to lower) and then a run of
    // zeros, and shortens `value` as it goes. It is true only if at least one zero followed the
    // letter.
    auto zeros = [&value](char letter) {
        if (value.empty() || (value.front() | 0x20) != letter)
            return false;
        value.remove_prefix(1);
        // find_first_not_of gives npos when only zeros remain, so the count is clamped to the
        // size.
        const std::size_t count = std::min(value.find_first_not_of('0'), value.size());
        value.remove_prefix(count);
        return count > 0;
    };
    // A value that starts with e skips the season part. "S00E0" passes both steps and ends empty.
    // "S01E00" loses only "S0", is left with "1E00", and is not a placeholder.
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
    // A few systems per programme, so a linear search keeps only the first real number of each
    // system. A later, different value of the same system is ignored.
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
    // Systems are unique here, so this orders by system and makes the key independent of input
    // order.
    std::sort(lines.begin(), lines.end());
    std::string key;
    for (const auto& [system, value] : lines)
        key += system + '\t' + value + '\n';
    return key;
}

std::string episodeSystems(std::string_view key)
{
    std::string systems;
    // Keys with the same systems give the same text, whatever their values.
    forEachEpisodeLine(key, [&](const EpisodeLine& line) {
        systems += line.system;
        systems += '\n';
    });
    return systems;
}

EpisodeComparison compareEpisodes(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty())
        return EpisodeComparison::Unknown;
    EpisodeComparison result = EpisodeComparison::Unknown;
    // Compares every pair of lines. Once a shared system differs, the result stays Different. Same
    // needs at least one shared system, with all shared systems equal.
    forEachEpisodeLine(a, [&](const EpisodeLine& l) {
        forEachEpisodeLine(b, [&](const EpisodeLine& r) {
            if (l.system != r.system || result == EpisodeComparison::Different)
                return;
            result = l.value == r.value ? EpisodeComparison::Same : EpisodeComparison::Different;
        });
    });
    return result;
}

} // namespace moravel
