// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/EpisodeNumbers.h"

#include "conversion/TextRules.h"

#include <QRegularExpression>
#include <algorithm>

namespace moravel {

namespace {

QString withoutBlanks(QString text)
{
    text.removeIf([](QChar c) { return c.isSpace() || c.unicode() < 0x20; });
    return text;
}

bool isPlaceholder(const QString& system, const QString& value)
{
    if (value.isEmpty())
        return true;
    if (system == QLatin1String("xmltv_ns"))
        return std::none_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
    if (system == QLatin1String("onscreen")) {
        static const QRegularExpression zero(QStringLiteral("^(S0+)?E0+$"),
                                             QRegularExpression::CaseInsensitiveOption);
        return zero.match(value).hasMatch();
    }
    return false;
}

} // namespace

QString episodeKey(const std::vector<xml::EpisodeNumber>& numbers)
{
    if (numbers.empty())
        return {};
    std::vector<std::pair<QString, QString>> lines;
    for (const xml::EpisodeNumber& number : numbers) {
        QString system = withoutBlanks(toQString(number.system));
        QString value = withoutBlanks(toQString(number.value));
        if (isPlaceholder(system, value))
            continue;
        const bool known = std::any_of(lines.begin(), lines.end(),
                                       [&](const auto& line) { return line.first == system; });
        if (!known)
            lines.emplace_back(std::move(system), std::move(value));
    }
    std::sort(lines.begin(), lines.end());
    QString key;
    for (const auto& [system, value] : lines)
        key += system + u'\t' + value + u'\n';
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
