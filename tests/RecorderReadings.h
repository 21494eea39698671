// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How three recorders decide, on import, whether a showing is a repeat, after their public
// importers:
// - MythTV (mythfilldatabase, xmltvparser.cpp and its marking step): a previously-shown sets
//   "previously shown" and its start becomes the original air date (its date part); a missing
//   air date is filled from other showings with the same title, sub-title and description; a
//   showing first aired 14 days or less before it is then taken for a new episode again. Its
//   "New episodes only" records what is not previously shown.
// - Tvheadend (epggrab/module/xmltv.c, dvr_autorec.c): any previously-shown is a repeat, new or
//   premiere makes it new; "New / premiere / unknown" records what is no repeat.
// - Jellyfin (Jellyfin.XmlTv, XmlTvReader.cs): a previously-shown without start, or with a start
//   other than the showing's own, is previously shown; a repeat is previously shown and not new.
// Each reading gives, per programme in file order, whether the recorder would record it.

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <pugixml.hpp>

namespace recorders {

struct Read
{
    QString start, title, subTitle, desc;
    bool previouslyShown = false, hasPreviousStart = false, isNew = false, premiere = false;
    QString previousStart;
};

inline QList<Read> readAll(const pugi::xml_document& doc)
{
    QList<Read> all;
    for (pugi::xml_node p : doc.child("tv").children("programme")) {
        Read r;
        r.start = QString::fromUtf8(p.attribute("start").value());
        r.title = QString::fromUtf8(p.child("title").text().get());
        r.subTitle = QString::fromUtf8(p.child("sub-title").text().get());
        r.desc = QString::fromUtf8(p.child("desc").text().get());
        const pugi::xml_node shown = p.child("previously-shown");
        r.previouslyShown = bool(shown);
        r.hasPreviousStart = bool(shown.attribute("start"));
        r.previousStart = QString::fromUtf8(shown.attribute("start").value());
        r.isNew = bool(p.child("new"));
        r.premiere = bool(p.child("premiere"));
        all << r;
    }
    return all;
}

inline QDate dateOf(const QString& xmltvTime)
{
    return QDate::fromString(xmltvTime.left(8), QStringLiteral("yyyyMMdd"));
}

inline QList<bool> mythtv(const pugi::xml_document& doc)
{
    const QList<Read> all = readAll(doc);
    QList<QDate> airDate;
    QHash<QString, QDate> known; // by title, sub-title and description
    auto key = [](const Read& r) { return r.title + u'\x1f' + r.subTitle + u'\x1f' + r.desc; };
    for (const Read& r : all) {
        airDate << (r.hasPreviousStart ? dateOf(r.previousStart) : QDate());
        if (airDate.last().isValid() && !known.contains(key(r)))
            known.insert(key(r), airDate.last());
    }
    QList<bool> recorded;
    for (qsizetype i = 0; i < all.size(); ++i) {
        bool previouslyShown = all[i].previouslyShown;
        const QDate aired = airDate[i].isValid() ? airDate[i] : known.value(key(all[i]));
        if (previouslyShown && aired.isValid() && aired.daysTo(dateOf(all[i].start)) <= 14)
            previouslyShown = false; // "Unmarking new episode rebroadcast repeats"
        recorded << !previouslyShown;
    }
    return recorded;
}

inline QList<bool> tvheadend(const pugi::xml_document& doc)
{
    QList<bool> recorded;
    for (const Read& r : readAll(doc))
        recorded << (r.isNew || r.premiere || !r.previouslyShown);
    return recorded;
}

inline QList<bool> jellyfin(const pugi::xml_document& doc)
{
    QList<bool> recorded;
    for (const Read& r : readAll(doc)) {
        const bool previouslyShown =
            r.previouslyShown && (!r.hasPreviousStart || r.previousStart != r.start);
        recorded << !(previouslyShown && !r.isNew);
    }
    return recorded;
}

} // namespace recorders
