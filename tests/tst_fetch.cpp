// SPDX-License-Identifier: GPL-3.0-or-later
// A URL as the listings source: fetched over HTTP from a local provider (tests/http/server.py),
// then read as a file is; a failed fetch writes nothing and says why, never the credentials;
// nothing is left in the temporary folder.
#include "TestSupport.h"
#include "cli/ConvertCommand.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <zlib.h>

using namespace moravel;

namespace {

// Two showings of one title on one channel, a day apart. The favourites file names "tatort", so a
// successful conversion is expected to write Marked, where the second showing gains a
// previously-shown element that gives the first's start.
const QByteArray Listing =
    listings("<channel id=\"c\"><display-name>C</display-name></channel>\n"
             "<programme start=\"20261216200000 +0100\" channel=\"c\"><title>Tatort</title>"
             "</programme>\n"
             "<programme start=\"20261217200000 +0100\" channel=\"c\"><title>Tatort</title>"
             "</programme>\n");
const QByteArray Marked = QByteArray(Listing).replace(
    "<programme start=\"20261217200000 +0100\" channel=\"c\"><title>Tatort</title>",
    "<programme start=\"20261217200000 +0100\" channel=\"c\"><title>Tatort</title>"
    "<previously-shown start=\"20261216200000 +0100\"/>");

// Makes a gzip stream, not a bare zlib one: windowBits 15 + 16 selects zlib's gzip wrapper. The
// buffer is sized from deflateBound with 32 bytes to spare so that one deflate call with Z_FINISH
// can take the whole input. The buffer is then cut to total_out.
QByteArray gzipped(const QByteArray& bytes)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(bytes.size()))) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

class TestFetch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_base; // http://127.0.0.1:PORT

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // status stays -1 unless convertMain returns a value for it.
    struct Outcome
    {
        int status = -1;
        QString out, err;
    };
    // Runs the command in this process with an empty "settings" folder and catches its standard
    // output and error in strings. The flushes are needed because QTextStream buffers, and without
    // them the strings could be returned incomplete.
    Outcome convert(const QStringList& arguments)
    {
        Outcome outcome;
        QTextStream out(&outcome.out), err(&outcome.err);
        outcome.status = cli::convertMain(
            QStringList{"moravel-convert", "-s", path("settings")} + arguments, out, err, false);
        out.flush();
        err.flush();
        return outcome;
    }

private slots:
    // Serves the same Listing both plain and gzipped. The server's first line of output is its
    // port, so the loop waits, up to 30 seconds each time, until a whole line can be read.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("python3 is needed for the provider's server");
        QDir().mkpath(path("served"));
        QDir().mkpath(path("settings"));
        QDir().mkpath(path("tmp"));
        writeText(path("served/listings.xml"), Listing);
        writeText(path("served/listings.xml.gz"), gzipped(Listing));
        writeText(path("fav.txt"), "tatort\n");
        m_server.start("python3",
                       {QStringLiteral(MORAVEL_TEST_DATA "/../http/server.py"), path("served")});
        QVERIFY(m_server.waitForStarted());
        while (!m_server.canReadLine())
            QVERIFY(m_server.waitForReadyRead(30000));
        m_base = "http://127.0.0.1:" + QString::fromLatin1(m_server.readLine().trimmed());
        // A stalled server is given up on soon, and tries follow one another quickly.
        qputenv("MORAVEL_FETCH_TIMEOUT_MS", "1500");
        qputenv("MORAVEL_FETCH_PAUSE_MS", "50");
        // The fetch's temporary files go to the test's own tmp folder, so the tests can check that
        // nothing is left there.
        qputenv("TMPDIR", path("tmp").toLocal8Bit());
    }
    void cleanupTestCase()
    {
        m_server.kill();
        m_server.waitForFinished();
    }
    // Each test starts with no out.xml from an earlier one.
    void init() { QFile::remove(path("out.xml")); }

    // The url is a path on the local server. A row with status 0 expects an empty standard error,
    // and any other row expects the given text somewhere in it. Five redirects pass and six fail.
    // Two busy answers are survived, and three fail "after 3 tries", as a stalled server also
    // does.
    void fetched_data()
    {
        QTest::addColumn<QString>("url"); // after the server's address
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said"); // what standard error holds, "" for nothing
        QTest::newRow("a file") << "/listings.xml" << 0 << "";
        QTest::newRow("gzip") << "/listings.xml.gz" << 0 << "";
        QTest::newRow("five redirects") << "/redirect/5/listings.xml" << 0 << "";
        QTest::newRow("busy twice, the third try") << "/busy/2/listings.xml" << 0 << "";
        QTest::newRow("six redirects")
            << "/redirect/6/listings.xml" << 1 << "/redirect/6/listings.xml: more than 5 redirects";
        QTest::newRow("404") << "/missing.xml" << 1
                             << "/missing.xml: the server answered HTTP 404 Not Found;";
        QTest::newRow("busy three times")
            << "/busy/3/listings.xml" << 1
            << "the server answered HTTP 503 Busy (after 3 tries); nothing was written.";
        QTest::newRow("a stalled server") << "/stall" << 1 << "(after 3 tries)";
        QTest::newRow("longer than the space") << "/huge" << 1 << "the temporary folder has";
    }
    // out.xml holds "yesterday" before each run. A success must replace it with Marked, and a
    // failure must leave it byte for byte.
    void fetched()
    {
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(QString, said);
        writeText(path("out.xml"), "yesterday");
        const Outcome run =
            convert({"-q", "-i", m_base + url, "-o", path("out.xml"), "-f", path("fav.txt")});
        QCOMPARE(run.status, status);
        if (said.isEmpty())
            QCOMPARE(run.err, QString());
        else
            QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QCOMPARE(readBytes(path("out.xml")), status == 0 ? Marked : QByteArray("yesterday"));
        // Success or failure, the temporary folder must be empty, hidden entries included.
        QCOMPARE(
            QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // A user and password in the URL, or in its query as IPTV providers put them, are never
    // printed.
    void credentialsAreNeverShown()
    {
        const QString address = m_base;
        const Outcome run = convert({"-i",
                                     address.left(7) + "moravel:Secret1@" + address.mid(7) +
                                         "/missing.xml?username=moravel&password=Secret2",
                                     "-o", path("out.xml")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("http://***@127.0.0.1:") &&
                     run.err.contains("/missing.xml?username=***&password=***"),
                 qPrintable(run.err));
        QVERIFY(!run.err.contains("Secret") && !run.err.contains("moravel:"));
    }

    // With a history, the next run asks whether the file changed: unchanged, with the same
    // settings and the last output in place, nothing is fetched or written and it says so;
    // a changed file, other favourites or a changed output are fetched and converted whole.
    void anUnchangedFileSaysSo()
    {
        const QString url = m_base + "/night.xml";
        writeText(path("served/night.xml"), Listing);
        const QStringList arguments{"-i",
                                    url,
                                    "-o",
                                    path("out.xml"),
                                    "-f",
                                    path("fav.txt"),
                                    "--history",
                                    path("history.db"),
                                    "--history-days",
                                    "36500"};
        // Every run uses the same arguments, so only the served file, the output and fav.txt
        // change between runs.
        auto run = [&] { return convert(arguments); };
        const QString unchanged =
            "The listings at " + url + " have not changed since the last run; its output stands.\n";
        // The first run has no history to compare with, so it fetches and converts.
        QCOMPARE(run().status, 0);
        QCOMPARE(readBytes(path("out.xml")), Marked);
        const Outcome second = run();
        QCOMPARE(second.status, 0);
        QCOMPARE(second.out, unchanged);
        QCOMPARE(readBytes(path("out.xml")), Marked);

        // An output changed by hand no longer counts as the last output, so the next run converts
        // again, and the one after that is unchanged once more.
        writeText(path("out.xml"), "changed by hand");
        QVERIFY(run().out != unchanged);
        QCOMPARE(readBytes(path("out.xml")), Marked);
        QCOMPARE(run().out, unchanged);

        // Other favourites count as other settings, so the next run converts, and the run after it
        // is unchanged.
        writeText(path("fav.txt"), "tatort\nquarks\n");
        QVERIFY(run().out != unchanged);
        QCOMPARE(run().out, unchanged);

        // Changing the served file makes the run fetch and convert the new text.
        writeText(path("served/night.xml"), QByteArray(Listing).replace("Tatort", "Quarks"));
        const Outcome changed = run();
        QVERIFY(changed.out != unchanged);
        QCOMPARE(readBytes(path("out.xml")), QByteArray(Marked).replace("Tatort", "Quarks"));
        // Without a history nothing is asked: the file is fetched whole every time.
        QVERIFY(convert({"-i", url, "-o", path("out.xml")}).out != unchanged);
        QVERIFY(convert({"-i", url, "-o", path("out.xml")}).out != unchanged);
        // The history runs also leave nothing in the temporary folder.
        QCOMPARE(
            QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // --list-channels reads a URL as it reads a file.
    void listsTheChannelsOfAUrl()
    {
        // The gzipped file is listed as the plain one would be. Each line gives, tab-separated,
        // the channel id, its name, its number of showings, and its first and last start.
        const Outcome run = convert({"-i", m_base + "/listings.xml.gz", "--list-channels"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("c\tC\t2\t20261216200000 +0100\t20261217200000 +0100\n"));
    }
};

QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"
