// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/TitleMarkers.h"

#include <cctype>

namespace moravel {

namespace {

bool isBlankByte(char c)
{
    // Only space and tab count as blank here, unlike trimmedControl().
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlankByte(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankByte(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII letters in any case, every other byte as it is.
bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Equal bytes always match; otherwise both must be ASCII and equal in lower case, so "Ä"
        // and "ä" differ.
        if (x != y && (x >= 0x80 || y >= 0x80 || std::tolower(x) != std::tolower(y)))
            return false;
    }
    return true;
}

// Punctuation or a symbol, in any script: ":", "*", "】".
bool isPunctuation(QChar c)
{
    return c.isPunct() || c.isSymbol();
}

} // namespace

std::optional<MarkerMode> markerModeNamed(QStringView name)
{
    // The names are matched exactly and case-sensitively; anything else gives nothing.
    if (name == u"compare")
        return MarkerMode::Compare;
    if (name == u"strip")
        return MarkerMode::Strip;
    if (name == u"off")
        return MarkerMode::Off;
    return std::nullopt;
}

TitleMarkers TitleMarkers::parse(const QString& text, QStringList* problems)
{
    TitleMarkers markers;
    const QStringList lines = text.split(u'\n');
    for (qsizetype number = 1; number <= lines.size(); ++number) {
        QString line = lines[number - 1];
        if (line.endsWith(u'\r'))
            line.chop(1);
        // A byte order mark is dropped only from the first line, where a file's text begins.
        if (number == 1 && line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        // Blank lines and lines whose first non-blank character is "#" are passed over without a
        // problem.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#'))
            continue;
        auto wrong = [&](const QString& why) {
            if (problems)
                *problems << QStringLiteral("line %1 (\"%2\") is no marker: %3")
                                 .arg(number)
                                 .arg(line, why);
        };
        // Fields are position, marker and meaning: "end # (Wh.) # repeat" gives an end marker
        // "(Wh.)" meaning Repeat; a marker cannot hold "#" itself.
        const QStringList fields = line.split(u'#');
        const QString position = fields[0].trimmed();
        if (position != u"start" && position != u"end") {
            wrong(QStringLiteral("its position is start or end"));
            continue;
        }
        // The marker is what stands between the separators; "#" alone cannot be one.
        const QString marker = fields.size() > 1 ? fields[1].trimmed() : QString();
        if (marker.isEmpty()) {
            wrong(QStringLiteral("the marker is empty"));
            continue;
        }
        TitleMarker entry;
        entry.line = int(number);
        entry.atStart = position == u"start";
        entry.text = marker.toStdString();
        // The edge toward the title is the marker's last character at the start and its first at
        // the end: "Neu:" ends with ":", "(Wh.)" begins with "(", both punctuation.
        entry.innerPunctuation = isPunctuation(entry.atStart ? marker.back() : marker.front());
        const QString meaning = fields.size() > 2 ? fields[2].trimmed() : QString();
        // More than three fields reject the line even when the meaning is valid, as in
        // "start#Neu#new#x".
        if (fields.size() > 3 ||
            (!meaning.isEmpty() && meaning != u"new" && meaning != u"repeat")) {
            wrong(QStringLiteral("its meaning is new, repeat or nothing"));
            continue;
        }
        entry.meaning = meaning == u"new"      ? TitleMarker::Meaning::New
                        : meaning == u"repeat" ? TitleMarker::Meaning::Repeat
                                               : TitleMarker::Meaning::None;
        markers.m_markers.push_back(std::move(entry));
    }
    return markers;
}

TitleMarkers::Stripped TitleMarkers::strip(std::string_view title) const
{
    Stripped stripped;
    std::string_view rest = trimmed(title);
    auto take = [&](const TitleMarker& marker, std::string_view left) {
        rest = trimmed(left);
        ++stripped.removed;
        if (!stripped.first)
            stripped.first = &marker;
        stripped.repeat = stripped.repeat || marker.meaning == TitleMarker::Meaning::Repeat;
        stripped.isNew = stripped.isNew || marker.meaning == TitleMarker::Meaning::New;
    };
    // Passes over every marker until one pass takes none; each take shortens `rest`, so this ends,
    // and a later marker in the same pass already sees the shortened title.
    for (bool more = true; more;) {
        more = false;
        for (const TitleMarker& marker : m_markers) {
            const std::string_view text = marker.text;
            // A title no longer than the marker is passed over, and a match must leave something
            // not blank, so a title is never stripped to nothing.
            if (rest.size() <= text.size())
                continue;
            if (marker.atStart) {
                const std::string_view after = rest.substr(text.size());
                // With "start # Neu:" the title "Neu:Tatort" becomes "Tatort", as ":" is
                // punctuation; with "start # Neu" the title "Neuland" stays, as "l" is no blank
                // and "u" no punctuation.
                if (sameText(rest.substr(0, text.size()), text) && !trimmed(after).empty() &&
                    (isBlankByte(after.front()) || marker.innerPunctuation)) {
                    take(marker, after);
                    more = true;
                }
            } else {
                const std::string_view before = rest.substr(0, rest.size() - text.size());
                if (sameText(rest.substr(before.size()), text) && !trimmed(before).empty() &&
                    (isBlankByte(before.back()) || marker.innerPunctuation)) {
                    take(marker, before);
                    more = true;
                }
            }
        }
    }
    // When no marker was taken the title comes back as given, blanks included; else trimmed.
    stripped.title = stripped.removed > 0 ? rest : title;
    return stripped;
}

} // namespace moravel
