// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/RerunMarking.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "conversion/TextRules.h"
#include "conversion/XmltvTime.h"

#include <algorithm>

namespace moravel {

std::optional<qsizetype> SeenProgrammes::find(const QString& title, const QString& subTitle,
                                              const QString& firstDescLine) const
{
    const auto it = m_first.constFind(Key{title, subTitle, firstDescLine});
    if (it == m_first.constEnd())
        return std::nullopt;
    return *it;
}

void SeenProgrammes::moveEarlier(qsizetype index, const QString& start)
{
    SeenStarts[index] = start;
    if (index < fromHistory && !movedEarlier.contains(index))
        movedEarlier.append(index);
}

void SeenProgrammes::add(const QString& title, const QString& subTitle,
                         const QString& firstDescLine, const QString& start)
{
    const qsizetype index = size();
    SeenTitles.append(title);
    SeenSubTitles.append(subTitle);
    SeenDescs.append(firstDescLine);
    SeenStarts.append(start);
    Key key{title, subTitle, firstDescLine};
    if (!m_first.contains(key))
        m_first.insert(std::move(key), index);
}

std::string prepareFavourite(const QString& favouritesLine)
{
    return trimmedControl(asciiUpper(favouritesLine)).toStdString();
}

bool RerunMarker::TryFavourite(const std::string& fragment, const Programme& programme)
{
    if (fragment.empty() || programme.preparedTitle->find(fragment) == std::string::npos)
        return false;
    const auto text = [](std::string_view utf8) {
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    };
    Showing showing{programme.node,
                    text(programme.title),
                    text(programme.subTitle),
                    firstDescriptionLine(text(programme.description)),
                    programme.node.attribute("start"),
                    std::nullopt,
                    false,
                    std::nullopt};
    if (showing.start)
        showing.instant = xmltvOrderInstant(*showing.start);
    // What finish() needs of the programme is read now, while the walk is here.
    static const char* const names[] = {"new", "premiere", "previously-shown"};
    xml::XmlNode found[3];
    programme.node.children(names, found);
    showing.firstShowing = found[0] || found[1];
    if (found[2])
        showing.knownStart = found[2].attribute("start");
    m_showings.append(std::move(showing));
    return true;
}

QList<RerunMarker::Mark> RerunMarker::finish()
{
    // Earliest first; equal times keep document order; unreadable ones come last.
    std::stable_sort(m_showings.begin(), m_showings.end(), [](const Showing& a, const Showing& b) {
        if (a.instant.has_value() != b.instant.has_value())
            return a.instant.has_value();
        return a.instant.has_value() && *a.instant < *b.instant;
    });

    QList<Mark> marks;
    QList<qsizetype> unmarked; // marks whose programme has no previously-shown start yet
    const QList<Showing> showings = std::exchange(m_showings, {});
    for (const Showing& showing : showings) {
        const auto entry = m_seen.find(showing.title, showing.subTitle, showing.firstDescLine);
        if (!entry) {
            if (!showing.start)
                throw Error(msg::NullToString);
            m_seen.add(showing.title, showing.subTitle, showing.firstDescLine, *showing.start);
            continue;
        }
        const QString firstStart = m_seen.SeenStarts.at(*entry);
        const auto firstInstant = xmltvOrderInstant(firstStart);
        // The same showing met again, or a simulcast, is no repeat.
        if (showing.start == firstStart ||
            (firstInstant && showing.instant && *firstInstant == *showing.instant))
            continue;
        // A showing before the one remembered (from a night run later) is the first showing.
        if (firstInstant && showing.instant && *showing.instant < *firstInstant) {
            m_seen.moveEarlier(*entry, *showing.start);
            continue;
        }
        // The broadcaster's word that this is a first showing stands.
        if (showing.firstShowing)
            continue;
        // What the grabber knows of the first showing is better than what this file shows.
        marks.append(
            Mark{showing.node, showing.title, showing.knownStart.value_or(firstStart), *entry});
        if (!showing.knownStart)
            unmarked.append(marks.size() - 1);
    }
    // The marks go into the document in its own order, which reads it front to back.
    std::sort(unmarked.begin(), unmarked.end(), [&marks](qsizetype a, qsizetype b) {
        return marks[a].programme.precedes(marks[b].programme);
    });
    for (const qsizetype index : unmarked)
        marks[index]
            .programme.child("previously-shown")
            .setAttribute("start", marks[index].firstStart);
    return marks;
}

} // namespace moravel
