// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/XmlDocument.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace moravel {

// The favourite programmes met so far: four parallel lists, appended to all at once and never
// changed otherwise, plus an index to the first entry of each (title, sub-title, first
// description line), so a lookup costs the same however many entries there are.
class SeenProgrammes
{
public:
    QStringList SeenTitles;
    QStringList SeenSubTitles;
    QStringList SeenDescs;
    QStringList SeenStarts;

    // How many entries at the front came from earlier runs (a history file), not this program.
    qsizetype fromHistory = 0;
    // Entries from the history whose start a showing earlier than it replaced.
    QList<qsizetype> movedEarlier;

    qsizetype size() const { return SeenTitles.size(); }
    // The first entry with these texts, compared exactly.
    std::optional<qsizetype> find(const QString& title, const QString& subTitle,
                                  const QString& firstDescLine) const;
    void add(const QString& title, const QString& subTitle, const QString& firstDescLine,
             const QString& start);
    // An earlier showing of the entry's programme was met: it is the first showing now.
    void moveEarlier(qsizetype index, const QString& start);

private:
    struct Key
    {
        QString title, subTitle, firstDescLine;
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.title, key.subTitle, key.firstDescLine);
        }
    };
    QHash<Key, qsizetype> m_first;
};

// A favourites line made ready for matching: ASCII capitals, trimmed, as UTF-8 bytes.
std::string prepareFavourite(const QString& favouritesLine);

// Pass 1's rerun marking. `TryFavourite` matches a favourite against a programme's title and
// keeps the programme when it matches; `finish` then looks the kept ones up in order of their
// start time, so a showing is only ever marked as the repeat of an earlier one, and a seen entry
// always holds the earliest showing met. A programme marked `new` or `premiere` is never marked;
// a `previously-shown` the grabber wrote keeps its start.
class RerunMarker
{
public:
    explicit RerunMarker(SeenProgrammes& seen) : m_seen(seen) {}

    // The texts of the programme pass 1 works on.
    struct Programme
    {
        xml::XmlNode node;
        std::string_view title, subTitle, description; // UTF-8, as the document holds them
        const std::string* preparedTitle = nullptr;    // the title in ASCII capitals
    };

    // True when the prepared fragment occurs in the title; the programme is then kept.
    bool TryFavourite(const std::string& fragment, const Programme& programme);

    struct Mark
    {
        xml::XmlNode programme;
        QString title;
        QString firstStart;
        qsizetype entry; // the seen entry of the first showing
    };
    // Marks the repeats and remembers the new programmes. Throws when a new programme has no
    // start; the entries added before stay, so the lists stay in step.
    QList<Mark> finish();

private:
    struct Showing
    {
        xml::XmlNode node;
        QString title, subTitle, firstDescLine;
        std::optional<QString> start;
        std::optional<qint64> instant;
        bool firstShowing = false;         // marked new or premiere
        std::optional<QString> knownStart; // of a previously-shown the grabber wrote
    };
    SeenProgrammes& m_seen;
    QList<Showing> m_showings;
};

} // namespace moravel
