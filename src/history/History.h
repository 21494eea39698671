// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/SeenProgrammes.h"

#include <QString>
#include <memory>

struct sqlite3;

namespace moravel::history {

// The first showings of earlier runs, in an SQLite file, for nightly runs over listings whose
// first showings have dropped out. Opening it waits for any other run that holds it; nothing is
// written until commit(), and a history that is not committed stays exactly as it was. A path
// that is a symlink means the file it points to.
class History
{
public:
    // Throws Error when the file is busy for longer than the wait, is no history database, or
    // has a layout this version does not know.
    History(const QString& path, int keepDays);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Fills `seen`, which holds no entry yet, with the stored entries, oldest first: they
    // were met before anything of this run.
    void loadInto(SeenProgrammes& seen);
    // Stores the entries `seen` gained since loadInto(), drops entries that started more than
    // keepDays before `runStart` (seconds since the epoch), and makes it all permanent.
    void commit(const SeenProgrammes& seen, qint64 runStart);

private:
    void open(const QString& file);
    void store(const SeenProgrammes& seen, qint64 runStart);
    void close();
    void release();
    void exec(const char* sql);
    [[noreturn]] void fail(const QString& what);

    QString m_path;      // the history file itself
    QString m_shownPath; // as the user named it
    QString m_newPath;   // a new history being made, until it is in place
    int m_keepDays;
    struct CloseDatabase
    {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, CloseDatabase> m_db;
    bool m_committing = false;
};

} // namespace moravel::history
