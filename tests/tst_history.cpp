// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "ConvertCommand.h"
#include "job/Job.h"
#include "history/History.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <QTextStream>
#include <QTimeZone>

using namespace moravel::cli;

namespace {

QByteArray showing(const QByteArray& date, const QByteArray& title)
{
    return "<programme start=\"" + date + "201500 +0100\" channel=\"das-erste.de\"><title>" +
           title + "</title><sub-title>Schattenlicht</sub-title></programme>";
}

// A showing of episode `number` (xmltv_ns), with no other text to tell the episodes apart.
QByteArray episode(const QByteArray& date, const QByteArray& number)
{
    return "<programme start=\"" + date +
           "201500 +0100\" channel=\"das-erste.de\"><title>Tatort"
           "</title><episode-num system=\"xmltv_ns\">" +
           number + "</episode-num></programme>";
}

// Runs the sqlite3 program on `database`; false when it is missing or fails.
bool sqlite(const QString& database, const QString& sql, QByteArray* out = nullptr)
{
    QProcess process;
    process.start("sqlite3", {database, sql});
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

QByteArray day(const QByteArray& date, const QByteArray& title = "Tatort")
{
    return listings(showing(date, title));
}

// The nights here are fixed dates in December 2026 (a Thursday rule needs its weekday); kept
// for a century, they do not drop out of the history as the calendar passes them.
QStringList keepForACentury()
{
    return {"--history-days", "36500"};
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    struct Outcome
    {
        int status;
        QString out, err;
    };

    Outcome convert(const QByteArray& listing, QStringList extra = {})
    {
        if (!extra.contains("--history-days"))
            extra += keepForACentury();
        writeText(path("in.xml"), listing);
        Outcome outcome{-1, {}, {}};
        QTextStream out(&outcome.out), err(&outcome.err);
        outcome.status = convertMain(QStringList{"moravel-convert", "-s", path("none"), "-i",
                                                 path("in.xml"), "-o", path("out.xml"), "-f",
                                                 path("fav.txt"), "--history", path("history.db")} +
                                         extra,
                                     out, err, false);
        return outcome;
    }

private slots:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // Empty settings folders: the runs here take nothing from settings files.
        QDir().mkpath(path("none"));
        writeText(path("fav.txt"), "tatort\n");
        writeText(path("rules.txt"), "Tatort#4#Tatort am Donnerstag\n");
    }

    // Where renameat2 takes no flags (NFS, 9p, sshfs, FUSE), the first history is put in place
    // all the same, and the next night marks from it.
    void aFirstHistoryWhereRenamingTakesNoFlags()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", NO_RENAME_FLAGS);
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        for (const QByteArray& date : {QByteArray("20261216"), QByteArray("20261217")}) {
            writeText(path("in.xml"), day(date));
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(MORAVEL_CONVERT),
                          QStringList{"-s", path("none"), "-i", path("in.xml"), "-o",
                                      path("out.xml"), "-f", path("fav.txt"), "--history",
                                      path("history.db")} +
                              keepForACentury());
            QVERIFY(process.waitForFinished(60000));
            QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        }
        QVERIFY(readBytes(path("out.xml")).contains("<previously-shown start=\"20261216"));
        QCOMPARE(QDir(m_dir.path()).entryList({"history.db.new-*"}, QDir::Files), QStringList{});
    }

    void remembersFirstShowingsAcrossRuns()
    {
        Outcome first = convert(day("20261216"));
        QCOMPARE(first.status, 0);
        QCOMPARE(
            first.out,
            QStringLiteral("1 programme, 0 reruns marked (0 from history), 0 titles rewritten\n"));
        QVERIFY(!readBytes(path("out.xml")).contains("previously-shown"));

        // The next night's listings no longer hold the first showing.
        Outcome second = convert(day("20261217"));
        QCOMPARE(
            second.out,
            QStringLiteral("1 programme, 1 rerun marked (1 from history), 0 titles rewritten\n"));
        QVERIFY(readBytes(path("out.xml"))
                    .contains("<previously-shown start=\"20261216201500 +0100\"/>"));
    }

    // The history keeps the texts, and they decide, not their hash: loaded with a hash that
    // makes every hash equal, another sub-title is still another programme.
    void theHistorysTextsDecideOverTheirHash()
    {
        QCOMPARE(convert(day("20261216")).status, 0);
        const auto everyHashEqual = [](std::string_view, std::string_view, std::string_view) {
            return moravel::TextHash{7, 7};
        };
        moravel::SeenProgrammes seen(moravel::SeenProgrammes::Texts::Kept, everyHashEqual);
        moravel::history::History(path("history.db"), 36500).loadInto(seen);
        QCOMPARE(seen.size(), 1);
        const std::uint32_t none = seen.episodesId("");
        QVERIFY(seen.find(seen.textsId("Tatort", "Schattenlicht", ""), none));
        QVERIFY(!seen.find(seen.textsId("Tatort", "Schattenlicht 2", ""), none));
        QVERIFY(!seen.find(seen.textsId("Tatort ", "Schattenlicht", ""), none));
    }

    // The history's days count from the run's "now" as the request gives it: a first showing
    // of 16 December kept for two days is there a day later, and gone three days later.
    void theDaysCountFromTheRunsNow()
    {
        FakeHost host;
        host.input = path("now-in.xml");
        host.output = path("now-out.xml");
        host.favourites = {"Tatort"};
        moravel::RunRequest request = host.request();
        request.history = path("now.db");
        request.historyDays = 2;
        const qint64 shown =
            QDateTime(QDate(2026, 12, 16), QTime(19, 15), QTimeZone::utc()).toSecsSinceEpoch();
        auto runAt = [&](qint64 now, const QByteArray& listings) {
            writeText(host.input, listings);
            request.now = now;
            moravel::SeenProgrammes memory;
            moravel::runJob(request, host, memory);
            moravel::SeenProgrammes stored;
            moravel::history::History(path("now.db"), 36500).loadInto(stored);
            return stored.size();
        };
        QCOMPARE(runAt(shown + 3600, day("20261216")), 1);
        QCOMPARE(runAt(shown + 86400, day("20261217", "Weltspiegel")), 1);
        QCOMPARE(runAt(shown + 3 * 86400, day("20261219", "Weltspiegel")), 0);
    }

    void theSameListingsTwiceMarkNothingWithItsOwnStart()
    {
        QCOMPARE(convert(day("20261216")).status, 0);
        const Outcome again = convert(day("20261216"));
        QCOMPARE(
            again.out,
            QStringLiteral("1 programme, 0 reruns marked (0 from history), 0 titles rewritten\n"));
        QVERIFY(!readBytes(path("out.xml")).contains("previously-shown"));
        // An earlier file seen after a later one marks nothing either.
        QCOMPARE(
            convert(day("20261210")).out,
            QStringLiteral("1 programme, 0 reruns marked (0 from history), 0 titles rewritten\n"));
    }

    void aFailedRunLeavesTheHistoryAsItWas()
    {
        QCOMPARE(convert(day("20261216")).status, 0);
        const QByteArray before = readBytes(path("history.db"));
        writeText(path("bad-rules.txt"), "Tatort#3#x\n");
        writeText(path("out.xml"), "previous output");
        const Outcome failed = convert(day("2026121x", "Tatort") + day("20261218", "Tatort"),
                                       {"-t", path("bad-rules.txt")});
        QCOMPARE(failed.status, 2);
        QCOMPARE(readBytes(path("history.db")), before);
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));

        // A run that fails with no history file yet leaves none behind.
        QFile::remove(path("history.db"));
        QCOMPARE(convert(day("20261216"), {"-t", path("bad-rules.txt"), "-i", path("missing.xml")})
                     .status,
                 1);
        QVERIFY(!QFile::exists(path("history.db")));
    }

    void forgetsAfterTheGivenDays()
    {
        // A showing of long ago is forgotten at once; one of next year is kept.
        QCOMPARE(convert(day("20200101"), {"--history-days", "28"}).status, 0);
        QCOMPARE(
            convert(day("20200102"), {"--history-days", "28"}).out,
            QStringLiteral("1 programme, 0 reruns marked (0 from history), 0 titles rewritten\n"));
        QCOMPARE(convert(day("20991230")).status, 0);
        QCOMPARE(
            convert(day("20991231")).out,
            QStringLiteral("1 programme, 1 rerun marked (1 from history), 0 titles rewritten\n"));
        QCOMPARE(convert(day("20991231"), {"--history-days", "0"}).status, 64);
    }

    void refusesWhatIsNoHistory_data()
    {
        QTest::addColumn<QByteArray>("damage"); // what replaces part of a good history file
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a database at all")
            << QByteArray("just some text, no database\n") << -1 << "is not a history database";
        QTest::newRow("a damaged header")
            << QByteArray(16, 'x') << 0 << "is not a history database";
        QTest::newRow("damaged pages") << QByteArray(3000, '\xA5') << 4096 << "is damaged";
    }
    void refusesWhatIsNoHistory()
    {
        QFETCH(QByteArray, damage);
        QFETCH(int, at);
        QFETCH(QString, message);
        QCOMPARE(convert(day("20261216")).status, 0);
        QByteArray file = readBytes(path("history.db"));
        if (at < 0)
            file = damage;
        else
            file.replace(at, damage.size(), damage);
        writeText(path("history.db"), file);
        writeText(path("out.xml"), "previous output");
        const Outcome outcome = convert(day("20261217"));
        QCOMPARE(outcome.status, 2);
        QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
        QCOMPARE(readBytes(path("history.db")), file);
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    void twoRunsAtOnce()
    {
        QCOMPARE(convert(day("20261201", "Polizeiruf")).status, 0);
        writeText(path("in.xml"), day("20261216"));
        writeText(path("in2.xml"), day("20261217"));
        auto start = [&](QProcess& p, const QString& input, const QString& output,
                         const QStringList& extra, int timeoutMs) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("MORAVEL_HISTORY_TIMEOUT_MS", QString::number(timeoutMs));
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(MORAVEL_CONVERT),
                    QStringList{"-s", path("none"), "-i", input, "-o", output, "-f",
                                path("fav.txt"), "--history", path("history.db")} +
                        keepForACentury() + extra);
            QVERIFY(p.waitForStarted());
        };
        // The grabber runs while its run holds the history; it says so with a file.
        auto holding = [&](const QString& marker) {
            return QStringList{"-r",
                               QStringLiteral("/bin/sh -c \"touch %1; sleep 2\"").arg(marker)};
        };
        // The first run holds the history while its grabber runs; the second waits for it.
        QProcess first, second;
        start(first, path("in.xml"), path("out1.xml"), holding(path("first-holds")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("first-holds")), 20000);
        start(second, path("in2.xml"), path("out2.xml"), {}, 60000);
        QVERIFY(first.waitForFinished(30000) && second.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(),
                 QByteArray("1 programme, 1 rerun marked (1 from history), 0 titles rewritten\n"));

        // A run that waits past its time fails and writes nothing.
        QProcess holder, late;
        start(holder, path("in.xml"), path("out3.xml"), holding(path("holder-holds")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("holder-holds")), 20000);
        start(late, path("in2.xml"), path("out4.xml"), {}, 300);
        QVERIFY(late.waitForFinished(30000) && holder.waitForFinished(30000));
        QCOMPARE(late.exitCode(), 2);
        QVERIFY(late.readAllStandardError().contains("is in use by another run"));
        QVERIFY(!QFile::exists(path("out4.xml")));
        QCOMPARE(holder.exitCode(), 0);
    }

    // A history that cannot be written once the output is: exit 3, and the message says that
    // the listings were written and the history was not.
    void aHistoryFailingAfterTheOutput()
    {
        QDir().mkpath(path("state"));
        const Outcome outcome = convert(day("20261216"), {"--history", path("state/history.db"),
                                                          "-r", "/bin/rm -rf " + path("state")});
        QCOMPARE(outcome.status, 3);
        QVERIFY2(outcome.err.startsWith("moravel-convert: The listings were written to \"" +
                                        path("out.xml") +
                                        "\", but the history was not: The history file \"" +
                                        path("state/history.db") + "\""),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.endsWith("; it is as it was.\n"), qPrintable(outcome.err));
        QVERIFY(readBytes(path("out.xml")).contains("<title>Tatort</title>"));
    }

    // Moravel.conf's history-days keeps first showings as long as it says, unless
    // --history-days says otherwise.
    void daysFromTheSettingsFile()
    {
        QDir().mkpath(path("conf"));
        writeText(path("conf/Moravel.conf"), "history-days=36500\n");
        auto night = [&](const QByteArray& date, const QStringList& extra = {}) {
            writeText(path("in.xml"), day(date));
            QString out, err;
            QTextStream outStream(&out), errStream(&err);
            const int status =
                convertMain(QStringList{"moravel-convert", "-s", path("conf"), "-i", path("in.xml"),
                                        "-o", path("out.xml"), "-f", path("fav.txt"), "--history",
                                        path("history.db")} +
                                extra,
                            outStream, errStream, false);
            outStream.flush();
            errStream.flush();
            return status == 0 ? out : err;
        };
        const QString none = "1 programme, 0 reruns marked (0 from history), 0 titles rewritten\n";
        const QString one = "1 programme, 1 rerun marked (1 from history), 0 titles rewritten\n";
        QCOMPARE(night("20200101"), none);
        QCOMPARE(night("20200102"), one); // 28 days would have forgotten it at once
        QCOMPARE(night("20200103", {"--history-days", "28"}), one); // then forgets it
        QCOMPARE(night("20200104"), none);
    }

    // Two runs that both start before there is a history: the first to finish puts its history
    // in place; the other adds to it, or, failing, leaves it alone.
    void twoRunsMakingTheFirstHistory_data()
    {
        QTest::addColumn<bool>("laterRunFails");
        QTest::newRow("both complete") << false;
        QTest::newRow("the later run fails") << true;
    }
    void twoRunsMakingTheFirstHistory()
    {
        QFETCH(bool, laterRunFails);
        writeText(path("a.xml"), day("20261216", "Tatort"));
        writeText(path("b.xml"), day("20261216", "Tatort Spezial"));
        // Run A has begun its history and waits in its grabber until run B is done.
        QProcess a;
        a.start(QStringLiteral(MORAVEL_CONVERT),
                QStringList{"-s", path("none"), "-i", path("a.xml"), "-o", path("out-a.xml"), "-f",
                            path("fav.txt"), "--history", path("history.db"), "-r",
                            QStringLiteral("/bin/sh -c \"touch %1; while [ ! -e %2 ]; do sleep "
                                           "0.05; done; exit %3\"")
                                .arg(path("a-waits"), path("go"), laterRunFails ? "3" : "0")} +
                    keepForACentury());
        QVERIFY(a.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("a-waits")), 20000);
        QVERIFY(!QFile::exists(path("history.db")));
        QCOMPARE(convert(day("20261216", "Tatort Spezial")).status, 0);
        QVERIFY(QFile::exists(path("history.db")));
        writeText(path("go"), "");
        QVERIFY(a.waitForFinished(30000));
        QCOMPARE(a.exitCode(), laterRunFails ? 1 : 0);

        QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
        QCOMPARE(files.filter("history"), QStringList{"history.db"});
        // Next night: both first showings are known, or only B's when A failed.
        const Outcome next = convert(
            listings(showing("20261217", "Tatort") + showing("20261217", "Tatort Spezial")));
        QVERIFY2(next.out.contains(laterRunFails ? "1 rerun marked (1 from history)"
                                                 : "2 reruns marked (2 from history)"),
                 qPrintable(next.out + next.err));
    }

    // Nights run out of order mark the same showings: a showing earlier than the one the history
    // holds becomes the first showing.
    void anEarlierNightRunLater()
    {
        QCOMPARE(convert(day("20261217")).status, 0);
        QCOMPARE(
            convert(listings(showing("20261214", "Tatort") + showing("20261215", "Tatort"))).out,
            QStringLiteral("2 programmes, 1 rerun marked (1 from history), 0 titles rewritten\n"));
        QVERIFY(readBytes(path("out.xml"))
                    .contains("<previously-shown start=\"20261214201500 +0100\"/>"));
        // The history now holds the 14th: the 17th is its repeat.
        QCOMPARE(convert(day("20261217")).status, 0);
        QVERIFY(readBytes(path("out.xml"))
                    .contains("<previously-shown start=\"20261214201500 +0100\"/>"));
    }

    // A history written before Markers.txt existed holds titles with their markers: a night
    // with markers compares them without, and a first showing found earlier than the history's
    // replaces it under the title compared, once.
    void aHistoryWrittenBeforeTheMarkers()
    {
        writeText(path("markers.txt"), "start#Neu:\nend#(Wh.)#repeat\n");
        const QStringList markers{"--markers", path("markers.txt")};
        QCOMPARE(convert(day("20261216", "Neu: Tatort")).status, 0);
        QCOMPARE(convert(day("20261218", "Tatort (Wh.)"), markers).status, 0);
        QVERIFY(readBytes(path("out.xml"))
                    .contains("<previously-shown start=\"20261216201500 +0100\"/>"));
        QCOMPARE(convert(day("20261215"), markers).status, 0);
        QByteArray rows;
        QVERIFY(sqlite(path("history.db"), "SELECT title, start_text FROM seen", &rows));
        QCOMPARE(rows, QByteArray("Tatort|20261215201500 +0100\n"));
        QCOMPARE(convert(day("20261219", "Neu: Tatort"), markers).status, 0);
        QVERIFY(readBytes(path("out.xml"))
                    .contains("<previously-shown start=\"20261215201500 +0100\"/>"));
    }

    // A dry run says what a run would do, and writes neither the output nor the history.
    void aDryRunWritesNothing()
    {
        QCOMPARE(convert(day("20261216")).status, 0);
        const QByteArray history = readBytes(path("history.db"));
        writeText(path("out.xml"), "previous output");
        const QByteArray next =
            listings(showing("20261217", "Tatort") + showing("20261218", "Tatort Spezial"));
        const Outcome dry =
            convert(next, {"--dry-run", "--report", path("report.tsv"), "-t", path("rules.txt")});
        QCOMPARE(dry.status, 0);
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        QCOMPARE(readBytes(path("history.db")), history);
        const QByteArray report = readBytes(path("report.tsv"));
        // A first showing from the history: its channel is not known.
        QVERIFY2(report.startsWith("rerun\tdas-erste.de\t20261217201500 +0100\tTatort\t"
                                   "20261216201500 +0100\ttext\t\n"),
                 report.constData());

        const Outcome real = convert(next, {"-t", path("rules.txt")});
        QCOMPARE(real.out, dry.out);
        QCOMPARE(readBytes(path("report.tsv")), report); // not written again
        QVERIFY(readBytes(path("out.xml")).contains("<title>Tatort am Donnerstag</title>"));

        // Its checks are a real run's: a missing output folder fails it alike. A device it
        // would never write to is no failure: "-o /dev/null" says where nothing goes.
        QCOMPARE(convert(next, {"--dry-run", "-o", path("missing/out.xml")}).status, 1);
        const Outcome nowhere =
            convert(next, {"--dry-run", "-o", "/dev/null", "-t", path("rules.txt")});
        QCOMPARE(nowhere.status, 0);
        QCOMPARE(nowhere.out, dry.out);
        QCOMPARE(convert(next, {"-o", "/dev/null"}).status, 1);
    }

    // Episodes of the same texts are told apart by their numbers across nights as well.
    void episodeNumbersAcrossNights()
    {
        QCOMPARE(convert(listings(episode("20261216", "0.4."))).status, 0);
        QCOMPARE(convert(listings(episode("20261217", "0.5."))).out,
                 QStringLiteral("1 programme, 0 reruns marked (0 from history), 1 showing with "
                                "its own episode number, 0 titles rewritten\n"));
        const Outcome third =
            convert(listings(episode("20261218", "0.5.") + episode("20261219", "0.4.")));
        QCOMPARE(third.out, QStringLiteral("2 programmes, 2 reruns marked (2 from history), 0 "
                                           "titles rewritten\n"));
        const QByteArray out = readBytes(path("out.xml"));
        QVERIFY(
            out.contains("0.5.</episode-num><previously-shown start=\"20261217201500 +0100\"/>"));
        QVERIFY(
            out.contains("0.4.</episode-num><previously-shown start=\"20261216201500 +0100\"/>"));
    }

    // A history of the first layout (no episode numbers) is upgraded by the first run that
    // completes, its entries kept; a run that fails leaves it as it was.
    void aHistoryOfTheFirstLayoutIsUpgraded()
    {
        const QString db = path("history.db");
        const bool made = sqlite(
            db, "CREATE TABLE moravel_history (key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO moravel_history VALUES ('version', '1');"
                "CREATE TABLE seen (title TEXT NOT NULL, sub_title TEXT NOT NULL, first_desc_line "
                "TEXT NOT NULL, start_text TEXT NOT NULL, start_instant INTEGER, recorded_at "
                "INTEGER NOT NULL);"
                "CREATE UNIQUE INDEX seen_programme ON seen (title, sub_title, first_desc_line);"
                "INSERT INTO seen VALUES ('Tatort', 'Schattenlicht', '', '20261215201500 +0100', "
                "1797361500, 1797361500);");
        if (!made)
            QSKIP("the sqlite3 program is needed to make a history of the first layout");
        const QByteArray before = readBytes(db);
        writeText(path("bad-rules.txt"), "Tatort#3#x\n");
        QCOMPARE(convert(day("2026121x"), {"-t", path("bad-rules.txt")}).status, 2);
        QCOMPARE(readBytes(db), before);

        QCOMPARE(convert(day("20261216")).out,
                 QStringLiteral("1 programme, 1 rerun marked (1 from history), 0 titles "
                                "rewritten\n"));
        QVERIFY(readBytes(path("out.xml"))
                    .contains("<previously-shown start=\"20261215201500 +0100\"/>"));
        QByteArray rows;
        QVERIFY(sqlite(db,
                       "SELECT value FROM moravel_history; SELECT title, episode_nums, "
                       "start_text FROM seen ORDER BY rowid",
                       &rows));
        QCOMPARE(rows, QByteArray("2\nTatort||20261215201500 +0100\n"));
        // The upgraded history takes numbers like a new one.
        QCOMPARE(
            convert(listings(episode("20261217", "1.2.") + episode("20261218", "1.3."))).status, 0);
        QVERIFY(sqlite(db, "SELECT count(*) FROM seen WHERE episode_nums != ''", &rows));
        QCOMPARE(rows, QByteArray("2\n"));
    }

    void historyOfAnotherLayoutIsLeftAlone()
    {
        QCOMPARE(convert(day("20261216")).status, 0);
        QProcess sqlite;
        sqlite.start("sqlite3", {path("history.db"),
                                 "UPDATE moravel_history SET value = '9' WHERE key = 'version'"});
        if (!sqlite.waitForFinished() || sqlite.exitCode() != 0)
            QSKIP("the sqlite3 program is needed to make a history of another layout");
        const QByteArray before = readBytes(path("history.db"));
        writeText(path("out.xml"), "previous output");
        const Outcome outcome = convert(day("20261217"));
        QCOMPARE(outcome.status, 2);
        QVERIFY2(outcome.err.contains("has the layout version 9"), qPrintable(outcome.err));
        QCOMPARE(readBytes(path("history.db")), before);
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    void historyThroughASymlink_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("to a history") << false;
        QTest::newRow("dangling, to where the history will be") << true;
    }
    void historyThroughASymlink()
    {
        QFETCH(bool, dangling);
        QDir().mkpath(path("state"));
        QVERIFY(QFile::link(path("state/real.db"), path("history.db")));
        if (!dangling)
            QCOMPARE(convert(day("20261215", "Polizeiruf")).status, 0);

        // A failed run leaves the link and its target as they were.
        writeText(path("bad-rules.txt"), "Tatort#3#x\n");
        QCOMPARE(convert(day("2026121x"), {"-t", path("bad-rules.txt")}).status, 2);
        QVERIFY(QFileInfo(path("history.db")).isSymLink());
        QCOMPARE(QFile::exists(path("state/real.db")), !dangling);
        QCOMPARE(QDir(path("state")).entryList(QDir::Files).size(), dangling ? 0 : 1);

        QCOMPARE(convert(day("20261216")).status, 0);
        QVERIFY(QFileInfo(path("history.db")).isSymLink());
        QVERIFY(QFileInfo(path("state/real.db")).size() > 0);
        QVERIFY(convert(day("20261217")).out.contains("1 rerun marked (1 from history)"));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
