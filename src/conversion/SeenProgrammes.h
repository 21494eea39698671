// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/MarkOptions.h"

#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace moravel {

// A favourite programme's first showing, as the run and the history know it.
struct SeenEntry
{
    QString title, subTitle, firstDescLine;
    QString episodes; // as episodeKey() gives them, empty for none
    QString start;
};

// The favourite programmes met so far: appended to and never changed otherwise but for a first
// showing found earlier, with indexes to the entries that differ, so a lookup costs the same
// however many entries there are.
class SeenProgrammes
{
public:
    qsizetype size() const { return m_titles.size(); }
    SeenEntry at(qsizetype index) const;
    const QString& startOf(qsizetype index) const { return m_starts[index]; }

    // How many entries at the front came from earlier runs (a history file), not this program.
    qsizetype fromHistory() const { return m_fromHistory; }
    // The entries added so far are the history's.
    void historyEndsHere() { m_fromHistory = size(); }
    // Entries from the history whose start a showing earlier than it replaced.
    const QList<qsizetype>& movedEarlier() const { return m_movedEarlier; }

    struct Found
    {
        qsizetype entry;
        RepeatReason reason;
    };
    // The first showing of this programme: an entry of the same texts whose episode numbers do
    // not say it is another episode (an equal number first, then one without a number, the
    // earliest entry of each), else, with `byEpisodeNumber`, an entry of the same title and an
    // equal episode number. `ownEpisode` hears whether entries of the same texts were there,
    // all with other numbers.
    std::optional<Found> find(const QString& title, const QString& subTitle,
                              const QString& firstDescLine, const QString& episodes,
                              bool byEpisodeNumber = false, bool* ownEpisode = nullptr) const;
    void add(const QString& title, const QString& subTitle, const QString& firstDescLine,
             const QString& episodes, const QString& start);
    void add(const SeenEntry& entry)
    {
        add(entry.title, entry.subTitle, entry.firstDescLine, entry.episodes, entry.start);
    }
    // An earlier showing of the entry's programme was met: it is the first showing now.
    void moveEarlier(qsizetype index, const QString& start);

private:
    // Five parallel lists, appended to all at once.
    QStringList m_titles, m_subTitles, m_descs, m_episodes, m_starts;
    qsizetype m_fromHistory = 0;
    QList<qsizetype> m_movedEarlier;
    // Entries by the hash of their texts, and by the hash of title and one episode number;
    // the texts are compared in the lists, so they are held once.
    QMultiHash<size_t, qsizetype> m_byTexts;
    QMultiHash<size_t, qsizetype> m_byNumber;
};

} // namespace moravel
