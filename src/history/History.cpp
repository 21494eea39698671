// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/History.h"

#include "common/Error.h"
#include "common/Stop.h"
#include "conversion/TextRules.h"
#include "conversion/XmltvTime.h"
#include "tools/Tools.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace moravel::history {

namespace {

// The layout of the tables below. A history of layout 1 (without episode numbers) is upgraded
// in the run's transaction, so a run that fails leaves it as it was; one of a layout this
// version does not know is not touched.
constexpr const char* LayoutVersion = "2";
constexpr const char* Schema =
    "CREATE TABLE moravel_history (key TEXT PRIMARY KEY, value TEXT);"
    "INSERT INTO moravel_history VALUES ('version', '2');"
    "CREATE TABLE seen (title TEXT NOT NULL, sub_title TEXT NOT NULL, first_desc_line TEXT NOT "
    "NULL,"
    " start_text TEXT NOT NULL, start_instant INTEGER, recorded_at INTEGER NOT NULL,"
    " episode_nums TEXT NOT NULL DEFAULT '');"
    "CREATE UNIQUE INDEX seen_programme ON seen (title, sub_title, first_desc_line, "
    "episode_nums);";
constexpr const char* UpgradeFrom1 =
    "ALTER TABLE seen ADD COLUMN episode_nums TEXT NOT NULL DEFAULT '';"
    "DROP INDEX seen_programme;"
    "CREATE UNIQUE INDEX seen_programme ON seen (title, sub_title, first_desc_line, "
    "episode_nums);"
    "UPDATE moravel_history SET value = '2' WHERE key = 'version';";

// How long a run waits for another one that holds the history.
int busyTimeoutMs()
{
    // Tests shorten the wait; a person never needs to.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("MORAVEL_HISTORY_TIMEOUT_MS", &ok);
    return ok && ms >= 0 ? ms : 60'000;
}

class Statement
{
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    bool ok() const { return m_statement; }
    sqlite3_stmt* get() const { return m_statement; }
    void bind(int index, std::string_view utf8)
    {
        sqlite3_bind_text(m_statement, index, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // Valid until the next step.
    std::string_view text(int column) const
    {
        const auto* bytes = sqlite3_column_text(m_statement, column);
        return bytes ? std::string_view(reinterpret_cast<const char*>(bytes),
                                        std::size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string_view();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace

// The file a path names, through any symlinks, even where the last one points nowhere yet.
QString followLinks(QString path)
{
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        path = info.symLinkTarget();
    }
    return path;
}

History::History(const QString& path, int keepDays)
    : m_path(followLinks(path)), m_shownPath(path), m_keepDays(keepDays)
{
    try {
        if (QFileInfo::exists(m_path)) {
            open(m_path);
        } else {
            // A new history is made under a name of its own and put in place on commit, so no
            // other run ever sees it half made, and a failed run leaves nothing behind.
            QTemporaryFile file(m_path + QStringLiteral(".new-XXXXXX"));
            file.setAutoRemove(false);
            if (!file.open())
                throw Error(QStringLiteral("The history file \"%1\" cannot be created (%2); "
                                           "nothing was written.")
                                .arg(m_shownPath, file.errorString()),
                            ErrorKind::History, Said::NothingWritten);
            m_newPath = file.fileName();
            file.close();
            open(m_newPath);
        }
    } catch (...) {
        release();
        throw;
    }
}

void History::open(const QString& file)
{
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &opened,
                                   SQLITE_OPEN_READWRITE, nullptr);
    m_db.reset(opened); // a handle even where it failed, for its message
    if (rc != SQLITE_OK)
        fail(QStringLiteral("cannot be opened"));
    // Waits for another run in steps, so that a stop request ends the wait at once.
    sqlite3_busy_handler(
        m_db.get(),
        [](void*, int tries) -> int {
            constexpr int StepMs = 100;
            if (stopRequest() >= 0 || tries * StepMs >= busyTimeoutMs())
                return 0;
            sqlite3_sleep(StepMs);
            return 1;
        },
        nullptr);

    // The write lock is taken now and held to the end: a second run waits here.
    const int begun = sqlite3_exec(m_db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    throwIfStopped();
    if (begun == SQLITE_BUSY)
        throw Error(
            QStringLiteral("The history file \"%1\" is in use by another run, which did not end "
                           "within %2 seconds; nothing was written.")
                .arg(m_shownPath)
                .arg(busyTimeoutMs() / 1000),
            ErrorKind::History, Said::NothingWritten);
    if (begun != SQLITE_OK)
        fail(QStringLiteral("is not a history database"));

    Statement tables(m_db.get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!tables.ok())
        fail(QStringLiteral("is not a history database"));
    QStringList names;
    int step;
    while ((step = sqlite3_step(tables.get())) == SQLITE_ROW)
        names << toQString(tables.text(0));
    if (step != SQLITE_DONE)
        fail(QStringLiteral("is damaged"));
    if (names.isEmpty()) {
        exec(Schema);
        return;
    }
    if (!names.contains(QStringLiteral("moravel_history")) ||
        !names.contains(QStringLiteral("seen")))
        fail(QStringLiteral("is not a history database (it holds other tables)"));

    {
        Statement check(m_db.get(), "PRAGMA quick_check");
        if (!check.ok() || sqlite3_step(check.get()) != SQLITE_ROW || check.text(0) != "ok")
            fail(QStringLiteral("is damaged"));
    }
    const QString version = [this] {
        Statement select(m_db.get(), "SELECT value FROM moravel_history WHERE key = 'version'");
        if (!select.ok() || sqlite3_step(select.get()) != SQLITE_ROW)
            fail(QStringLiteral("is not a history database (it has no layout version)"));
        return toQString(select.text(0));
    }(); // no statement may still be open while the upgrade changes the tables
    if (version == QLatin1String("1")) {
        exec(UpgradeFrom1);
        return;
    }
    if (version != QLatin1String(LayoutVersion))
        throw Error(QStringLiteral("The history file \"%1\" has the layout version %2, which this "
                                   "version of Moravel does not know (it knows %3); nothing was "
                                   "written.")
                        .arg(m_shownPath, version, QLatin1String(LayoutVersion)),
                    ErrorKind::History, Said::NothingWritten);
}

History::~History()
{
    release();
}

void History::CloseDatabase::operator()(sqlite3* db) const
{
    // A transaction still open (a failure, a stop) leaves the file as it was.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void History::close()
{
    m_db.reset();
}

void History::release()
{
    close();
    // Only the history this run was making, never one in place, is removed.
    if (!m_newPath.isEmpty()) {
        QFile::remove(m_newPath);
        QFile::remove(m_newPath + QStringLiteral("-journal"));
        m_newPath.clear();
    }
}

void History::loadInto(SeenProgrammes& seen)
{
    Statement select(m_db.get(),
                     "SELECT title, sub_title, first_desc_line, episode_nums, start_text "
                     "FROM seen ORDER BY rowid");
    if (!select.ok())
        fail(QStringLiteral("is not a history database"));
    Q_ASSERT(seen.size() == 0);
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW)
        seen.add({select.text(0), select.text(1), select.text(2), select.text(3), select.text(4)});
    if (step != SQLITE_DONE)
        fail(QStringLiteral("is damaged"));
    seen.historyEndsHere();
}

void History::commit(const SeenProgrammes& seen, qint64 runStart)
{
    // The output is written by now: a failure leaves the history as it was, not "nothing".
    m_committing = true;
    store(seen, runStart);
    exec("COMMIT");
    if (m_newPath.isEmpty())
        return;
    close();
    // In place only where no history is yet: one another run made meanwhile stays.
    const QByteArray made = QFile::encodeName(m_newPath), target = QFile::encodeName(m_path);
    int placed =
        ::renameat2(AT_FDCWD, made.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    // NFS, 9p, sshfs, ecryptfs and FUSE refuse the flag: a second name, which is never made
    // over an existing one either, then the first name gone.
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        placed = ::link(made.constData(), target.constData());
        if (placed == 0)
            ::unlink(made.constData());
    }
    if (placed == 0) {
        m_newPath.clear();
        return;
    }
    const int error = errno;
    if (error != EEXIST)
        throw Error(QStringLiteral("The history file \"%1\" cannot be created (%2).")
                        .arg(m_shownPath, QString::fromLocal8Bit(std::strerror(error))),
                    ErrorKind::History);
    // Not another run, but a symlink another user planted in a shared folder meanwhile: the
    // file it names is not made a history.
    if (const auto planted = foreignSymlink(m_path)) {
        ::unlink(made.constData());
        m_newPath.clear();
        throw Error(*planted, ErrorKind::History);
    }
    // That run committed first; this run's first showings go into its history.
    release();
    open(m_path);
    store(seen, runStart);
    exec("COMMIT");
}

void History::store(const SeenProgrammes& seen, qint64 runStart)
{
    Statement insert(m_db.get(), "INSERT OR IGNORE INTO seen (title, sub_title, first_desc_line, "
                                 "start_text, start_instant, recorded_at, episode_nums) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok())
        fail(QStringLiteral("cannot be written"));
    for (qsizetype i = seen.fromHistory(); i < seen.size(); ++i) {
        const SeenEntry entry = seen.at(i);
        sqlite3_reset(insert.get());
        insert.bind(1, entry.title);
        insert.bind(2, entry.subTitle);
        insert.bind(3, entry.firstDescLine);
        insert.bind(4, entry.start);
        if (const auto instant = xmltvInstant(entry.start))
            sqlite3_bind_int64(insert.get(), 5, *instant);
        else
            sqlite3_bind_null(insert.get(), 5);
        sqlite3_bind_int64(insert.get(), 6, runStart);
        insert.bind(7, entry.episodes);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            fail(QStringLiteral("cannot be written"));
    }
    // First showings found earlier than the history had them, under the title the run
    // compared (a row of the same programme stored under it already gives way).
    Statement move(m_db.get(),
                   "UPDATE OR REPLACE seen SET start_text = ?, start_instant = ?, "
                   "title = ? WHERE title = ? AND sub_title = ? AND first_desc_line = ? "
                   "AND episode_nums = ?");
    if (!move.ok())
        fail(QStringLiteral("cannot be written"));
    for (const qsizetype i : seen.movedEarlier()) {
        const SeenEntry entry = seen.at(i);
        sqlite3_reset(move.get());
        move.bind(1, entry.start);
        if (const auto instant = xmltvInstant(entry.start))
            sqlite3_bind_int64(move.get(), 2, *instant);
        else
            sqlite3_bind_null(move.get(), 2);
        move.bind(3, entry.title);
        move.bind(4, seen.storedTitleOf(i));
        move.bind(5, entry.subTitle);
        move.bind(6, entry.firstDescLine);
        move.bind(7, entry.episodes);
        if (sqlite3_step(move.get()) != SQLITE_DONE)
            fail(QStringLiteral("cannot be written"));
    }
    Statement expire(m_db.get(), "DELETE FROM seen WHERE COALESCE(start_instant, recorded_at) < ?");
    sqlite3_bind_int64(expire.get(), 1, runStart - qint64(m_keepDays) * 86400);
    if (!expire.ok() || sqlite3_step(expire.get()) != SQLITE_DONE)
        fail(QStringLiteral("cannot be written"));
}

void History::exec(const char* sql)
{
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot be written"));
}

void History::fail(const QString& what)
{
    throw Error(QStringLiteral("The history file \"%1\" %2 (%3); %4.")
                    .arg(m_shownPath, what,
                         QString::fromUtf8(m_db ? sqlite3_errmsg(m_db.get()) : "out of memory"),
                         m_committing ? QStringLiteral("it is as it was")
                                      : QStringLiteral("nothing was written")),
                ErrorKind::History, m_committing ? Said::Nothing : Said::NothingWritten);
}

} // namespace moravel::history
