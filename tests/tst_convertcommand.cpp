// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "ConvertCommand.h"
#include "common/Messages.h"
#include "common/Version.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>

using namespace moravel::cli;

namespace {

// Tests the moravel-convert command line in two ways. convert() calls convertMain in this process
// and captures its output and error text in an Outcome. realProgram() starts the built program
// through /bin/sh in m_dir/work, with an environment of the test's choosing, and returns a Run of
// raw bytes. init() empties m_dir before each test and writes a shared listing, a favourites file
// and a rules file that most tests read. The tests then check the exit status (0, 1, 2, 3 or 64,
// as the rows expect), what standard output and error say, and which files were written or left
// untouched.
struct Outcome
{
    // Stays -1 until convertMain returns, so a comparison against any real status fails if the
    // call never ran.
    int status = -1;
    // Everything the command wrote to its output stream.
    QString out;
    // Everything written to its error stream; the tests compare it whole, by its start or by what
    // it contains.
    QString err;
};

// One channel c. The title in fav.txt appears twice, a day apart, so the second showing is a
// rerun. A third programme's title and day match the rule in rules.txt. The summary checks count
// these three programmes.
const QByteArray Listing = listings(
    "<channel id=\"c\"><display-name>C</display-name></channel>"
    "<programme start=\"20261216200000 +0100\" channel=\"c\"><title>Tatort</title></programme>"
    "<programme start=\"20261217200000 +0100\" channel=\"c\"><title>Tatort</title></programme>"
    "<programme start=\"20261219180000 +0100\" "
    "channel=\"c\"><title>Sportschau</title></programme>");

} // namespace

class TestConvertCommand : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Every file of a test lives in m_dir; this joins a name to its path.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The arguments are taken by value, so the -s prefix can be added without touching the
    // caller's list.
    Outcome convert(QStringList arguments)
    {
        Outcome outcome;
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        // Never the settings beside the test program.
        if (!arguments.contains("-s"))
            arguments = QStringList{"-s", path("no-settings")} + arguments;
        // The program name comes first, as argv would hold it; convertMain returns the exit status
        // the real program would end with.
        outcome.status = convertMain(QStringList{"moravel-convert"} + arguments, out, err, false);
        return outcome;
    }

    // What the real program does from a current folder of its own, as cron jobs and shells
    // start it: `arguments` run in m_dir/work; paths are then looked for there.
    struct Run
    {
        // The shell's exit code; with the program last on its command line, this is the program's
        // own.
        int status;
        // Raw standard output and error, compared without decoding.
        QByteArray out, err;
    };
    // program defaults to the built binary MORAVEL_CONVERT; settingsFolder passes a copy in a
    // folder of its own.
    Run realProgram(const QStringList& arguments, const QString& shellPrefix = {},
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                    const QString& program = QStringLiteral(MORAVEL_CONVERT))
    {
        QProcess process;
        // m_dir/work is the current folder, so relative names in the arguments resolve there.
        process.setWorkingDirectory(path("work"));
        process.setProcessEnvironment(env);
        QStringList quoted;
        // Each argument is wrapped in single quotes, so spaces and shell characters reach the
        // program as one word.
        for (const QString& a : arguments)
            quoted << u'\'' + a + u'\'';
        // shellPrefix comes before the program's name, so it can be a pipe such as cat in.xml | or
        // a redirection ending in a semicolon.
        process.start("/bin/sh", {"-c", shellPrefix + " '" + program + "' " + quoted.join(u' ')});
        process.waitForFinished(60000);
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

private slots:
    // Qt Test calls init before each test function and each data row, so every one starts from the
    // same files.
    void init()
    {
        // The whole folder is removed and made again, clearing whatever a previous test left.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // Empty settings folders: the runs here take nothing from settings files.
        QDir().mkpath(path("no-settings"));
        // none is theRealProgram's empty settings folder; work/none is the one that -s none finds
        // from realProgram's current folder.
        QDir().mkpath(path("none"));
        QDir().mkpath(path("work/none"));
        // Every test starts from the shared listing; exitStatuses and reportListsEveryChange later
        // overwrite it with a broken start.
        writeText(path("in.xml"), Listing);
        // The favourite is written in lower case while the listing capitalises it, and the summary
        // checks still count one rerun.
        writeText(path("fav.txt"), "tatort\n");
        // Title, weekday 6 and replacement, separated by #.
        writeText(path("rules.txt"), "Sportschau#6#Sportschau am Samstag\n");
    }

    void exitStatuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err"); // what standard error starts with

        const QString in = m_dir.filePath("in.xml"), out = m_dir.filePath("out.xml");
        // A complete run: status 0, nothing on standard error.
        QTest::newRow("complete") << QStringList{"-i", in, "-o", out} << 0 << "";
        QTest::newRow("input missing")
            << QStringList{"-i", in + ".no", "-o", out} << 1 << moravel::msg::InputMissing + "\n";
        // With no option and an empty settings folder there is no input, so the message is the
        // same as for a missing file.
        QTest::newRow("nothing set at all")
            << QStringList{} << 1 << moravel::msg::InputMissing + "\n";
        QTest::newRow("output folder missing")
            << QStringList{"-i", in, "-o", m_dir.filePath("no/out.xml")} << 1
            << moravel::msg::OutputFolderMissing + "\n";
        // A program that does not exist stops the run with status 1 before anything is written.
        QTest::newRow("program missing")
            << QStringList{"-i", in, "-o", out, "-r", "/nonexistent/grab"} << 1
            << moravel::msg::CannotRun + "\n";
        // The rule's title is the one whose first start the test body breaks, so applying the rule
        // must read that start and fails with status 2; the complete row has the same broken start
        // and still passes.
        QTest::newRow("bad rule date")
            << QStringList{"-i", in, "-o", out, "-t", m_dir.filePath("bad-rules.txt")} << 2
            << "moravel-convert: " + moravel::msg::InvalidDate.arg("16.12.20x6") + "\n";
        // A named favourites file that cannot be opened is status 2, unlike a missing input's 1.
        QTest::newRow("favourites file missing")
            << QStringList{"-i", in, "-o", out, "-f", m_dir.filePath("none.txt")} << 2
            << "moravel-convert: Cannot open file";
        // Usage errors end with 64 and name what was wrong.
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << 64 << "moravel-convert: Unknown option 'frobnicate'.";
        QTest::newRow("missing value")
            << QStringList{"-i"} << 64 << "moravel-convert: Missing value after '-i'.";
        // A bare path without -i is a stray argument.
        QTest::newRow("stray argument")
            << QStringList{in} << 64 << "moravel-convert: unexpected argument";
    }
    void exitStatuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, err);
        // A rule file that only the bad-rule row reads.
        writeText(path("bad-rules.txt"), "Tatort#3#x\n");
        // Every row runs on this listing, whose first start has a letter in place of a digit.
        writeText(path("in.xml"), QByteArray(Listing).replace("20261216200000", "20x61216200000"));
        // Known previous bytes, so a failed row that wrote anything would show.
        writeText(path("out.xml"), "previous output");
        const Outcome outcome = convert(arguments);
        QCOMPARE(outcome.status, status);
        // An empty err column means standard error must stay empty; otherwise it must begin with
        // the column's text.
        QVERIFY2(err.isEmpty() ? outcome.err.isEmpty() : outcome.err.startsWith(err),
                 qPrintable(outcome.err));
        // A completed run wrote the listing; every other status leaves the previous output
        // untouched.
        if (status == 0)
            QVERIFY(readBytes(path("out.xml")).contains("<title>Tatort</title></programme>"));
        else
            QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    // What the run writes at the edges of an encoding, an attribute and the DTD's order: each
    // row a slip that would write other bytes.
    void theBytesWrittenAtTheEdges_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output"); // its name
        QTest::addColumn<QList<QByteArray>>("present");
        QTest::addColumn<QList<QByteArray>>("absent");
        const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><programme "
                                  "start=\"20261216200000\" channel=\"c\"><title>Film</title>"
                                  "</programme></tv>\n";
        // Builds two programmes with the favourite's title; the caller passes each start with its
        // own quotes, and inside goes into the second programme after its title.
        const auto tatort = [](const QByteArray& first, const QByteArray& second,
                               const QByteArray& inside = {}) {
            return "<tv><programme start=" + first + " channel=\"c\"><title>Tatort</title>" +
                   "</programme><programme start=" + second +
                   " channel=\"c\"><title>Tatort</title>" + inside + "</programme></tv>\n";
        };
        // Writes each UTF-16 code unit high byte first, with no byte-order mark.
        const auto utf16be = [](const QString& text) {
            QByteArray bytes;
            for (const QChar c : text)
                bytes += char(c.unicode() >> 8), bytes += char(c.unicode() & 0xFF);
            return bytes;
        };
        // A replacement Latin-1 cannot hold must become a numeric character reference, and no zero
        // byte may be written.
        QTest::newRow("a character Latin-1 lacks is a reference")
            << latin1
            << QByteArray("Film#3#\xC4\x80"
                          "b")
            << QStringList{} << "out.xml" << QList<QByteArray>{"<title>&#256;b</title>"}
            << QList<QByteArray>{QByteArray(1, 0)};
        // With --utf8, a character of this kind goes out as its raw UTF-8 bytes.
        QTest::newRow("U+0800 in UTF-8 takes three bytes")
            << latin1 << QByteArray("Film#3#\xE0\xA0\x80") << QStringList{"--utf8"} << "out.xml"
            << QList<QByteArray>{"<title>\xE0\xA0\x80</title>"} << QList<QByteArray>{};
        // The first start is in single quotes around a double quote; copied into the mark, the
        // quote must be written as &quot;.
        QTest::newRow("a quote in the first showing's start is escaped")
            << tatort("'20261216200000 \"x'", "\"20261217200000\"") << QByteArray() << QStringList{}
            << "out.xml"
            << QList<QByteArray>{"<previously-shown start=\"20261216200000 &quot;x\"/>"}
            << QList<QByteArray>{};
        // The whole document, declaration included, is encoded by utf16be below, so it starts with
        // no byte-order mark.
        const QString utf16 = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>\n" +
                                                tatort("\"20261216200000\"", "\"20261217200000\""));
        QTest::newRow("UTF-16BE without a byte-order mark stays big-endian")
            << utf16be(utf16) << QByteArray() << QStringList{} << "out.xml"
            << QList<QByteArray>{utf16be("<title>Tatort</title><previously-shown "
                                         "start=\"20261216200000\"/></programme>")}
            << QList<QByteArray>{};
        // &apos; is predefined in XML, so a DOCTYPE naming an external DTD must not make it an
        // undeclared entity; the second showing is still marked.
        QTest::newRow("&apos; under the XMLTV DTD is no undeclared entity")
            << "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n" +
                   tatort("\"20261216200000\"", "\"20261217200000\" x=\"a&apos;b\"")
            << QByteArray() << QStringList{} << "out.xml"
            << QList<QByteArray>{"<previously-shown start=\"20261216200000\"/></programme>"}
            << QList<QByteArray>{};
        // star-rating follows the title here, and the mark must go between them.
        QTest::newRow("the mark goes before a star-rating")
            << tatort("\"20261216200000\"", "\"20261217200000\"",
                      "<star-rating><value>3/5</value></star-rating>")
            << QByteArray() << QStringList{} << "out.xml"
            << QList<QByteArray>{"<title>Tatort</title><previously-shown "
                                 "start=\"20261216200000\"/><star-rating>"}
            << QList<QByteArray>{};
        // 20:00 at +0100 and 19:00 at +0000 on the same day are one instant, so the second is a
        // simulcast and gets no mark.
        QTest::newRow("a simulcast in another zone's notation is no repeat")
            << tatort("\"20261216200000 +0100\"", "\"20261216190000 +0000\"") << QByteArray()
            << QStringList{} << "out.xml" << QList<QByteArray>{"<title>Tatort</title>"}
            << QList<QByteArray>{"previously-shown"};
        // A control character cannot be written in XML 1.0, so the rule is dropped and the title
        // stays as it was.
        QTest::newRow("a replacement XML cannot hold leaves its rule out")
            << latin1
            << QByteArray("Film#3#A\x1F"
                          "B")
            << QStringList{} << "out.xml" << QList<QByteArray>{"<title>Film</title>"}
            << QList<QByteArray>{"\x1F"};
        // The encoding name utf8 is read as UTF-8, a character beyond U+FFFF in the title survives
        // the rewrite, and the declaration keeps its own spelling.
        QTest::newRow("UTF8 without its hyphen is UTF-8, beyond U+FFFF too")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf8\"?>\n<tv><programme "
                          "start=\"20261216200000\" channel=\"c\"><title>Film \xF0\x9F\x8E\xAC"
                          "</title></programme></tv>\n")
            << QByteArray("Film#3#Kino") << QStringList{} << "out.xml"
            << QList<QByteArray>{"<title>Kino \xF0\x9F\x8E\xAC</title>", "encoding=\"utf8\""}
            << QList<QByteArray>{};
        // The encoding stands after 1,100 blanks; the replacement's accented letter must still be
        // written as one Latin-1 byte, not as its two UTF-8 bytes.
        QTest::newRow("an encoding declared after 1,100 blanks")
            << "<?xml version=\"1.0\"" + QByteArray(1100, ' ') +
                   "encoding=\"ISO-8859-1\"?>\n<tv><programme start=\"20261216200000\" "
                   "channel=\"c\"><title>Film</title></programme></tv>\n"
            << QByteArray("Film#3#Caf\xC3\xA9") << QStringList{} << "out.xml"
            << QList<QByteArray>{"<title>Caf\xE9</title>"} << QList<QByteArray>{"\xC3\xA9"};
        // mid(4) cuts tatort's own <tv>, so an opening that declares a namespace with a one-byte
        // Latin-1 prefix takes its place; the prefixed previously-shown already there gets the
        // first showing's start added.
        QTest::newRow("a start into a previously-shown of a prefix Latin-1 holds in one byte")
            << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv xmlns:\xE9=\"urn:x\">" +
                   tatort("\"20261216200000\"", "\"20261217200000\"", "<\xE9:previously-shown/>")
                       .mid(4)
            << QByteArray() << QStringList{} << "out.xml"
            << QList<QByteArray>{"<\xE9:previously-shown start=\"20261216200000\"/>"}
            << QList<QByteArray>{};
        // iconv's one-way mappings: bytes that would read back as another character.
        const auto film = [](const char* encoding) {
            // A one-programme listing that declares the given encoding; the rows' rules rewrite
            // its title.
            return QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding +
                   "\"?>\n<tv><programme start=\"20261216200000\" channel=\"c\"><title>Film"
                   "</title></programme></tv>\n";
        };
        // The absent bytes are what the one-way mapping would write; the dash must go out as a
        // reference while the other characters are encoded.
        QTest::newRow("CP932: an em dash that would read back as U+2015")
            << film("CP932") << QByteArray("Film#3#\xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC")
            << QStringList{} << "out.xml"
            << QList<QByteArray>{"<title>&#8212; \x93\xFA\x96\x7B</title>"}
            << QList<QByteArray>{"\x81\x5C"};
        // In the same way, the yen sign becomes a reference and no backslash may appear.
        QTest::newRow("EUC-JP: a yen sign that would read back as a backslash")
            << film("EUC-JP") << QByteArray("Film#3#\xC2\xA5") << QStringList{} << "out.xml"
            << QList<QByteArray>{"<title>&#165;</title>"} << QList<QByteArray>{"\\"};
        // A four-byte EUC-TW character in the title must be decoded and written back unchanged
        // beside the new text.
        QTest::newRow("EUC-TW's four-byte characters are read, and kept")
            << QByteArray("<?xml version=\"1.0\" encoding=\"EUC-TW\"?>\n<tv><programme "
                          "start=\"20261216200000\" channel=\"c\"><title>Film \x8E\xA2\xA1\xA1"
                          "</title></programme></tv>\n")
            << QByteArray("Film#3#Kino") << QStringList{} << "out.xml"
            << QList<QByteArray>{"<title>Kino \x8E\xA2\xA1\xA1</title>"} << QList<QByteArray>{};
        // The capital .GZ suffix still selects compression: the file starts with gzip's two magic
        // bytes and holds no plain title tag.
        QTest::newRow("an output named .GZ in capitals is compressed")
            << latin1 << QByteArray() << QStringList{} << "OUT.XML.GZ"
            << QList<QByteArray>{"\x1F\x8B"} << QList<QByteArray>{"<title>"};
    }
    void theBytesWrittenAtTheEdges()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, rules);
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(QList<QByteArray>, present);
        QFETCH(QList<QByteArray>, absent);
        // Each row's input and rules go to files of their own; the favourites are the same for all
        // rows.
        writeText(path("edge.xml"), input);
        writeText(path("edge-rules.txt"), rules);
        writeText(path("edge-fav.txt"), "tatort\n");
        // -q keeps the summary out, and the row's extra arguments come last.
        const Outcome outcome =
            convert(QStringList{"-q", "-i", path("edge.xml"), "-o", path(output), "-f",
                                path("edge-fav.txt"), "-t", path("edge-rules.txt")} +
                    arguments);
        // A failed run shows its error text.
        QVERIFY2(outcome.status == 0, qPrintable(outcome.err));
        const QByteArray written = readBytes(path(output));
        // Each expected sequence must appear; when one does not, the written bytes are shown in
        // hex.
        for (const QByteArray& bytes : present)
            QVERIFY2(written.contains(bytes), written.toHex(' ').constData());
        // None of the forbidden sequences may appear.
        for (const QByteArray& bytes : absent)
            QVERIFY2(!written.contains(bytes), written.constData());
    }

    // A second run over its own output changes no byte, and its summary says that the marks
    // were there already rather than that it marked them.
    void aSecondRunFindsItsMarksThere_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("start") << "start";
        QTest::newRow("bare") << "bare";
    }
    void aSecondRunFindsItsMarksThere()
    {
        QFETCH(QString, form);
        // The examples folder, reached from MORAVEL_TEST_DATA, supplies the listing, favourites
        // and rules for both runs.
        const QString examples = QStringLiteral(MORAVEL_TEST_DATA "/../../examples/");
        const QStringList common{"-f",          examples + "Favourites.txt",
                                 "-t",          examples + "Replacements.txt",
                                 "--mark-form", form};
        // The first run marks and rewrites as its summary counts.
        const Outcome first =
            convert(QStringList{"-i", examples + "listings.xml", "-o", path("once.xml")} + common);
        QCOMPARE(first.out,
                 QStringLiteral("96 programmes, 37 reruns marked, 12 titles rewritten\n"));
        // The second run reads the first run's output, with the same favourites, rules and mark
        // form.
        const Outcome second =
            convert(QStringList{"-i", path("once.xml"), "-o", path("twice.xml")} + common);
        // Every mark is counted as already there, and no title is rewritten a second time.
        QCOMPARE(second.out, QStringLiteral("96 programmes, 0 reruns marked, 37 reruns already "
                                            "marked, 0 titles rewritten\n"));
        // Byte for byte, the same file.
        QCOMPARE(readBytes(path("twice.xml")), readBytes(path("once.xml")));
    }

    void summaryCountsWhatTheRunDid()
    {
        // With favourites and rules together, the second showing is marked and the third programme
        // retitled.
        const Outcome outcome = convert({"-i", path("in.xml"), "-o", path("out.xml"), "-f",
                                         path("fav.txt"), "-t", path("rules.txt")});
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.out, QStringLiteral("3 programmes, 1 rerun marked, 1 title rewritten\n"));
        QCOMPARE(outcome.err, QString());
        const QByteArray out = readBytes(path("out.xml"));
        // The mark carries the first showing's start, zone included.
        QVERIFY(out.contains("<previously-shown start=\"20261216200000 +0100\"/>"));
        // The rule's replacement stands in the third programme's title.
        QVERIFY(out.contains("<title>Sportschau am Samstag</title>"));

        // With -q and no favourites or rules, nothing is printed.
        const Outcome quiet = convert({"-q", "-i", path("in.xml"), "-o", path("out.xml")});
        QCOMPARE(quiet.status, 0);
        QCOMPARE(quiet.out, QString());
    }

    // A tab or a line break inside a text (a character reference) would split a report line.
    void reportFieldsStayOnTheirLine()
    {
        // &#13;, &#9; and &#10; put a carriage return, a tab and a line break into the title.
        writeText(path("breaks.xml"),
                  listings("<programme start=\"20261219180000\" channel=\"c\"><title>Sport&#13;"
                           "schau&#9;am&#10;Tag</title></programme>"));
        // The rule's text matches only the start of the title, so only that part is replaced, as
        // the report's last field shows.
        writeText(path("breaks-rules.txt"), "Sport#6#Sport-Club\n");
        // --report - sends the report to standard output, and -q keeps the summary out of it.
        const Outcome outcome = convert({"-q", "-i", path("breaks.xml"), "-o", path("out.xml"),
                                         "-t", path("breaks-rules.txt"), "--report", "-"});
        QCOMPARE(outcome.status, 0);
        // Each break becomes a space. The fields are the kind, the channel, the start, the old
        // title and the new title.
        QCOMPARE(outcome.out, QStringLiteral("title\tc\t20261219180000\tSport schau am Tag\t"
                                             "Sport-Club schau am Tag\n"));
    }

    void reportListsEveryChange()
    {
        const Outcome outcome =
            convert({"-q", "-i", path("in.xml"), "-o", path("out.xml"), "-f", path("fav.txt"), "-t",
                     path("rules.txt"), "--report", "-"});
        QCOMPARE(outcome.status, 0);
        // A rerun line adds the first showing's start, what matched (text here, episode-num in
        // markSettings) and the channel again; a title line ends with the new title.
        QCOMPARE(
            outcome.out,
            QStringLiteral("rerun\tc\t20261217200000 +0100\tTatort\t20261216200000 +0100\ttext\tc\n"
                           "title\tc\t20261219180000 +0100\tSportschau\tSportschau am Samstag\n"));

        // To a file, and only for a complete run.
        QCOMPARE(convert({"-q", "-i", path("in.xml"), "-o", path("out.xml"), "-f", path("fav.txt"),
                          "--report", path("report.tsv")})
                     .status,
                 0);
        QCOMPARE(
            readBytes(path("report.tsv")),
            QByteArray("rerun\tc\t20261217200000 +0100\tTatort\t20261216200000 +0100\ttext\tc\n"));
        // The rule's title is the one whose first start is broken, so the run fails with status 2.
        writeText(path("bad-rules.txt"), "Tatort#3#x\n");
        writeText(path("in.xml"), QByteArray(Listing).replace("20261216200000", "20x61216200000"));
        QCOMPARE(convert({"-q", "-i", path("in.xml"), "-o", path("out.xml"), "-t",
                          path("bad-rules.txt"), "--report", path("failed.tsv")})
                     .status,
                 2);
        // A failed run leaves no report file.
        QVERIFY(!QFile::exists(path("failed.tsv")));
    }

    void optionsOverrideTheSettingsFiles()
    {
        const QString settings = path("settings");
        QDir().mkpath(settings);
        // Config.txt in CR LF lines: an empty first line, then the input path and the output path.
        writeText(settings + "/Config.txt", "\r\n" + path("in.xml").toUtf8() + "\r\n" +
                                                path("from-settings.xml").toUtf8() + "\r\n");
        // The folder's favourites and rules, also in CR LF lines.
        writeText(settings + "/Favourites.txt", "tatort\r\n");
        writeText(settings + "/Replacements.txt", "Tatort#3#Mittwochskrimi\r\n");

        // Only -s: input, output, favourites and rules all come from the folder.
        Outcome outcome = convert({"-s", settings});
        QCOMPARE(outcome.out, QStringLiteral("3 programmes, 1 rerun marked, 1 title rewritten\n"));
        QVERIFY(readBytes(path("from-settings.xml")).contains("Mittwochskrimi"));

        // -o and -t replace the folder's output and rules; its favourites stay.
        outcome = convert({"-s", settings, "-o", path("from-option.xml"), "-t", path("rules.txt")});
        QCOMPARE(outcome.status, 0);
        const QByteArray out = readBytes(path("from-option.xml"));
        QVERIFY(out.contains("Sportschau am Samstag"));
        // The folder's rules are not applied once -t names others.
        QVERIFY(!out.contains("Mittwochskrimi"));
        QVERIFY(out.contains("previously-shown")); // favourites still from the settings
    }

    void utf8OptionOnLatin1Input()
    {
        // A listing declared as ISO-8859-1, with single-byte accented letters.
        writeText(path("latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                      "<tv><programme start=\"20261216\"><title>M\xFCnchen \xE0 la "
                                      "carte</title></programme></tv>");
        // --utf8 re-encodes the output, whatever the input declared.
        QCOMPARE(convert({"--utf8", "-q", "-i", path("latin1.xml"), "-o", path("utf8.xml")}).status,
                 0);
        const QByteArray out = readBytes(path("utf8.xml"));
        // The declaration is rewritten to name UTF-8.
        QVERIFY2(out.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), out.constData());
        QVERIFY(out.contains("<title>M\xC3\xBCnchen \xC3\xA0 la carte</title>"));
        // firstTitle reads the written file back and must find the same letters.
        QCOMPARE(firstTitle(path("utf8.xml")).text, QStringLiteral("München à la carte"));
    }

    void relativePaths_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output"); // relative to m_dir
        // Bare, ./ and ../ names all resolve from work, the program's current folder.
        QTest::newRow("bare names")
            << QStringList{"-i", "in.xml", "-o", "out.xml", "-f", "fav.txt"} << "work/out.xml";
        QTest::newRow("./ names") << QStringList{"-i",        "./in.xml", "-o",
                                                 "./out.xml", "-f",       "./fav.txt"}
                                  << "work/out.xml";
        // ../up.xml is written beside work, in m_dir itself.
        QTest::newRow("../ names")
            << QStringList{"-i", "../work/in.xml", "-o", "../up.xml", "-f", "../work/fav.txt"}
            << "up.xml";
        // A settings folder, a report and a history by bare name; the test body adds -o
        // from-settings.xml.
        QTest::newRow("a settings folder, a report and a history by bare name")
            << QStringList{"-s", "settings", "--report", "report.tsv", "--history", "history.db"}
            << "work/from-settings.xml";
        // -i names bin/fresh.xml, the file the grabber writes as its argument fresh.xml.
        QTest::newRow("a grabber by relative path that starts")
            << QStringList{"-r", "bin/grab fresh.xml",
                           "-i", "bin/fresh.xml",
                           "-o", "out.xml",
                           "-f", "fav.txt"}
            << "work/out.xml";
    }
    void relativePaths()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QDir().mkpath(path("work/bin"));
        QDir().mkpath(path("work/settings"));
        writeText(path("work/in.xml"), Listing);
        writeText(path("work/fav.txt"), "tatort\n");
        // Config.txt names the input by its full path and the output by a bare name.
        writeText(path("work/settings/Config.txt"),
                  "\r\n" + path("work/in.xml").toUtf8() + "\r\nfrom-settings.xml\r\n");
        writeText(path("work/settings/Favourites.txt"), "tatort\r\n");
        // The grabber runs in its own folder and writes the listings there.
        writeText(path("work/bin/grab"), "#!/bin/sh\ncp ../in.xml \"$1\"\n");
        // Owner read and execute, so the shell can run the script.
        QFile::setPermissions(path("work/bin/grab"),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (arguments.contains("-s"))
            // The output path of a settings file means the folder the program starts in.
            arguments << "-o"
                      << "from-settings.xml";
        // Every row is quiet; rows without -s get the empty folder work/none.
        const Run run = realProgram(
            QStringList{"-q"} +
            (arguments.contains("-s") ? QStringList{} : QStringList{"-s", "none"}) + arguments);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        // The favourite's second showing is marked in whichever file the row names.
        QVERIFY(readBytes(path(output)).contains("<previously-shown"));
        if (arguments.contains("--report")) {
            // The report and the history are made in work, where their bare names point.
            QVERIFY(readBytes(path("work/report.tsv")).startsWith("rerun\t"));
            QVERIFY(QFile::exists(path("work/history.db")));
        }
    }

    // Whatever the encoding and however large, listings through a pipe come out byte for byte
    // when the run changes nothing: the copy made of them is read in blocks, and characters
    // and line ends cut by a block's edge must come through whole.
    void pipedListingsComeOutByteForByte_data()
    {
        QTest::addColumn<QByteArray>("listing");
        // count programmes of one title on channel c, in CR LF lines. The time field counts up
        // from 100000, with i % 90000 keeping it to six digits, and each title ends in its index.
        auto programmes = [](const QByteArray& title, int count) {
            QByteArray body;
            for (int i = 0; i < count; ++i)
                body += "  <programme start=\"20261216" + QByteArray::number(100000 + i % 90000) +
                        " +0100\" channel='c'>\r\n    <title>" + title + QByteArray::number(i) +
                        "</title>\r\n  </programme>\r\n";
            return body;
        };
        // A UTF-8 byte-order mark, CR LF, an entity reference and a character reference must all
        // be copied as they are.
        const QByteArray small = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<tv>\r\n" +
                                 programmes("Caf\xC3\xA9 &amp; &#8364;", 3) + "</tv>\r\n";
        QTest::newRow("UTF-8, byte-order mark, CR LF") << small;
        // 30,000 programmes with multibyte titles make about 3 MB, so pieces end inside
        // characters.
        QTest::newRow("UTF-8, 3 MB")
            << "<tv>\r\n" + programmes("\xC3\x84rzte \xE2\x82\xAC \xF0\x9F\x98\x80 ", 30000) +
                   "</tv>\r\n";
        QTest::newRow("ISO-8859-1, 3 MB")
            << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<tv>\r\n" +
                   programmes("\xC4rzte \xE9t\xE9 ", 30000) + "</tv>\r\n";
        // Single-byte and double-byte code pages must pass in the same way.
        QTest::newRow("windows-1252, 3 MB")
            << "<?xml version='1.0' encoding='windows-1252'?>\r\n<tv>\r\n" +
                   programmes("\x80 \x93Zitat\x94 ", 30000) + "</tv>\r\n";
        QTest::newRow("CP932, 3 MB")
            << "<?xml version='1.0' encoding='CP932'?>\r\n<tv>\r\n" +
                   programmes("\x87\x90\xED\x40 \x93\xFA\x96\x7B ", 30000) + "</tv>\r\n";
        // Built as a QString and written below as UTF-16LE: about 6 MB.
        QString utf16 =
            QStringLiteral("<tv>\r\n") +
            QString::fromUtf8(programmes("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 ", 30000)) +
            QStringLiteral("</tv>\r\n");
        // The copy is read in a first piece of 4 KiB, then in pieces of 1 MiB.
        const QString straddling = QStringLiteral("<tv><!--") + QString(526326, u'x') +
                                   QStringLiteral("\U0001F600--></tv>");
        // The mark FF FE, then the string's UTF-16 units copied as raw bytes.
        QTest::newRow("UTF-16LE, a surrogate pair across the edge of a piece")
            << QByteArray("\xFF\xFE", 2) +
                   QByteArray(reinterpret_cast<const char*>(straddling.utf16()),
                              2 * straddling.size());
        QTest::newRow("UTF-16LE, 6 MB")
            << QByteArray("\xFF\xFE", 2) +
                   QByteArray(reinterpret_cast<const char*>(utf16.utf16()), 2 * utf16.size());
    }
    void pipedListingsComeOutByteForByte()
    {
        QFETCH(QByteArray, listing);
        QDir().mkpath(path("work"));
        writeText(path("work/piped-in.xml"), listing);
        // The listing reaches the program only through a pipe, and -o - sends the result to
        // standard output.
        const Run run =
            realProgram({"-q", "-s", "none", "-i", "-", "-o", "-"}, "cat piped-in.xml |");
        QCOMPARE(run.status, 0);
        // Whole-array equality: not one byte may differ.
        QVERIFY(run.out == listing);
    }

    // What comes through a pipe or from a device is copied once into the temporary folder, as
    // its own bytes, while it is read: what is no XML stops at once.
    void inputThatIsNoFile()
    {
        QDir().mkpath(path("work"));
        const QByteArray plain = listings("<programme start=\"1\"><title>A</title></programme>");
        writeText(path("work/in.xml"), plain);
        // TMPDIR points into m_dir, so any copy left behind can be counted.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString temporary = path("tmp");
        QDir().mkpath(temporary);
        env.insert("TMPDIR", temporary);

        // /dev/zero is no regular file and never ends; the run must stop at its first bytes with
        // status 2.
        Run run = realProgram({"-s", "none", "-i", "/dev/zero", "-o", "out.xml"}, {}, env);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith("moravel-convert: not well-formed (invalid token)\n/dev/zero\n"
                                    "Linie: 1"),
                 run.err.constData());
        // No output is written.
        QVERIFY(!QFile::exists(path("work/out.xml")));
        // Hidden names are listed too, so even a dot-named copy left behind would show.
        QCOMPARE(QDir(temporary).entryList(QDir::Files | QDir::Hidden), QStringList());

        // gzip through a pipe comes out as plain XML.
        run = realProgram({"-q", "-s", "none", "-i", "-", "-o", "-"}, "gzip -c in.xml |", env);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, plain);

        // A temporary folder that is not there is no reason to fail; the message names it.
        env.insert("TMPDIR", path("no such folder"));
        run = realProgram({"-q", "-s", "none", "-i", "-", "-o", "-"}, "cat in.xml |", env);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, plain);
        // The message names both the missing folder and /tmp.
        QVERIFY2(run.err.contains(path("no such folder").toUtf8()) && run.err.contains("/tmp"),
                 run.err.constData());
    }

    // An output named .gz, or standard output with --gzip, is the plain output compressed; a
    // .gz output read again converts like the plain one.
    void gzipOutput()
    {
        QDir().mkpath(path("work"));
        writeText(path("work/in.xml"),
                  listings("<programme start=\"20261216200000\" channel=\"c\"><title>Tatort"
                           "</title></programme>\n<programme start=\"20261219200000\" "
                           "channel=\"c\"><title>Tatort</title></programme>\n"));
        writeText(path("work/fav.txt"), "tatort\n");
        // Runs gzip -dc as a filter; a failed decompression gives text that no output can equal.
        auto gunzip = [](const QByteArray& bytes) {
            QProcess gzip;
            gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
            gzip.write(bytes);
            gzip.closeWriteChannel();
            gzip.waitForFinished();
            return gzip.exitCode() == 0 ? gzip.readAllStandardOutput() : QByteArray("<not gzip>");
        };
        // -s none resolves to work/none, and the favourites are found by bare name in work.
        const QStringList common{"-q", "-s", "none", "-f", "fav.txt"};
        QCOMPARE(realProgram(common + QStringList{"-i", "in.xml", "-o", "plain.xml"}).status, 0);
        const QByteArray plain = readBytes(path("work/plain.xml"));
        // The plain run is the reference for every compressed form.
        QVERIFY(plain.contains("<previously-shown start=\"20261216200000\"/>"));

        QCOMPARE(realProgram(common + QStringList{"-i", "in.xml", "-o", "out.xml.gz"}).status, 0);
        // An .xml.gz output starts with gzip's magic bytes and unpacks to the plain output.
        const QByteArray packed = readBytes(path("work/out.xml.gz"));
        QVERIFY(packed.startsWith("\x1F\x8B"));
        QCOMPARE(gunzip(packed), plain);

        const Run piped = realProgram(common + QStringList{"-i", "in.xml", "-o", "-", "--gzip"});
        QCOMPARE(piped.status, 0);
        // Standard output, compressed on request, unpacks to the same bytes.
        QCOMPARE(gunzip(piped.out), plain);

        // Round trip: the .gz output as input, written as .gz again, is the plain second run.
        QCOMPARE(realProgram(common + QStringList{"-i", "plain.xml", "-o", "second.xml"}).status,
                 0);
        // The compressed output, converted again to a compressed file, is compared with the plain
        // output converted again to a plain file.
        QCOMPARE(realProgram(common + QStringList{"-i", "out.xml.gz", "-o", "again.xml.gz"}).status,
                 0);
        // Unpacked, the second compressed output equals the second plain one.
        QCOMPARE(gunzip(readBytes(path("work/again.xml.gz"))), readBytes(path("work/second.xml")));
    }

    void pipes()
    {
        QDir().mkpath(path("work"));
        writeText(path("work/in.xml"), Listing);
        writeText(path("work/fav.txt"), "tatort\n");
        // In a pipe, as the XMLTV tools are used; the summary goes to standard error.
        Run run =
            realProgram({"-s", "none", "-i", "-", "-o", "-", "-f", "fav.txt"}, "cat in.xml |");
        QCOMPARE(run.status, 0);
        // The written listing begins with a UTF-8 declaration and the tv element.
        QVERIFY(run.out.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>"));
        QVERIFY(run.out.contains("<previously-shown start=\"20261216200000 +0100\"/>"));
        // The summary goes to standard error because standard output carries the listing; nothing
        // names rules, so no title is rewritten.
        QCOMPARE(run.err, QByteArray("3 programmes, 1 rerun marked, 0 titles rewritten\n"));
        writeText(path("work/piped.xml"), run.out);
        // xmllint checks well-formedness where it is installed; otherwise that check is left out.
        if (!QStandardPaths::findExecutable("xmllint").isEmpty()) {
            QProcess lint;
            lint.start("xmllint", {"--noout", path("work/piped.xml")});
            QVERIFY(lint.waitForFinished() && lint.exitCode() == 0);
        }
        // Standard input may be a redirected file or /dev/stdin; -q silences the summary.
        run = realProgram({"-q", "-s", "none", "-i", "/dev/stdin", "-o", "-"}, "exec < in.xml;");
        QCOMPARE(run.status, 0);
        // With no favourites the listing comes out unchanged.
        QCOMPARE(run.out, Listing);
        QCOMPARE(run.err, QByteArray());
        // A failed run writes nothing to standard output.
        run = realProgram({"-s", "none", "-i", "-", "-o", "-"}, "echo '<tv><programme>' |");
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.startsWith("moravel-convert: the file ends before its last element is "
                                    "closed (no element found)\n/dev/stdin\nLinie: 2"),
                 run.err.constData());
        // Standard input cannot be both the listings and where a grabber writes them.
        run = realProgram({"-s", "none", "-i", "-", "-o", "out.xml", "-r", "grab"});
        QCOMPARE(run.status, 64);
        // The listings and the report cannot both go to standard output.
        run = realProgram({"-s", "none", "-i", "in.xml", "-o", "-", "--report", "-"});
        QCOMPARE(run.status, 64);
    }

    // A playlist and a table at once, in either order: the playlist's entries keep and shift,
    // the table's lines rename, drop and win where both name a channel; the report names the
    // file and line that decided.
    void aPlaylistAndATable_data()
    {
        QTest::addColumn<bool>("tableFirst");
        QTest::newRow("playlist, then table") << false;
        QTest::newRow("table, then playlist") << true;
    }
    void aPlaylistAndATable()
    {
        QFETCH(bool, tableFirst);
        QByteArray body;
        // Five programmes at one start, on channels a.de to e.de.
        for (const char* id : {"a.de", "b.de", "c.de", "d.de", "e.de"})
            body += QByteArray("<programme start=\"20261216200000 +0100\" channel=\"") + id +
                    "\"><title>T</title></programme>\n";
        writeText(path("in.xml"), listings(body));
        writeText(path("list.m3u"), "#EXTM3U\n"
                                    "#EXTINF:-1 tvg-id=\"a.de\" tvg-shift=\"1\",A\nhttp://a\n"
                                    "#EXTINF:-1 tvg-id=\"b.de\" tvg-shift=\"1\",B\nhttp://b\n"
                                    "#EXTINF:-1 tvg-id=\"c.de\",C\nhttp://c\n");
        writeText(path("Channels.txt"), "# the recorder's ids\nb.de#B.de\n!c.de\ne.de\n");
        // Both orders of the two files are tried, and the outcome must be the same.
        QStringList files{"--channels", path("list.m3u"), "--channels", path("Channels.txt")};
        if (tableFirst)
            files = QStringList{"--channels", path("Channels.txt"), "--channels", path("list.m3u")};
        const Outcome run = convert(
            QStringList{"-q", "-i", path("in.xml"), "-o", path("out.xml"), "--report", "-"} +
            files);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        // d.de is named by neither file, so the report credits both, in the order given.
        const QString both = tableFirst ? "Channels.txt and list.m3u" : "list.m3u and Channels.txt";
        // The playlist shifts a.de by +60 minutes. The table renames b.de, winning over the
        // playlist's shift. It also drops c.de, although the playlist keeps it. The 1 in each line
        // is the number of programmes.
        QCOMPARE(run.out, "shifted\ta.de\t1\t+60\tlist.m3u:2\n"
                          "renamed\tb.de\tB.de\t1\tChannels.txt:2\n"
                          "dropped\tc.de\t1\tChannels.txt:3\n"
                          "dropped\td.de\t1\t" +
                              both + "\n");
        const QByteArray out = readBytes(path("out.xml"));
        // a.de's programme moves from 20:00 to 21:00 +0100.
        QVERIFY(out.contains("<programme start=\"20261216210000 +0100\" channel=\"a.de\">"));
        // B.de keeps its start: the playlist's shift for b.de was not applied.
        QVERIFY(out.contains("<programme start=\"20261216200000 +0100\" channel=\"B.de\">"));
        // Only the kept channels remain in the output.
        QVERIFY(out.contains("channel=\"e.de\"") && !out.contains("c.de") && !out.contains("d.de"));

        // A rename of one file to an id the other keeps cannot hold.
        writeText(path("Channels.txt"), "b.de#a.de\n");
        const Outcome clash =
            convert(QStringList{"-q", "-i", path("in.xml"), "-o", path("out.xml")} + files);
        // The clash is status 2, and the message names the playlist's line.
        QCOMPARE(clash.status, 2);
        QVERIFY2(clash.err.contains("b.de is renamed to a.de, the id of a channel that line 2 of " +
                                    path("list.m3u") + " keeps as it is"),
                 qPrintable(clash.err));
    }

    // --list-channels: each channel once, in the listings' order, with its programmes and its
    // earliest and latest start by the instant (not by the text), from a file or a pipe.
    void listsChannels()
    {
        // b.de is declared first, with a tab in its first display name and a second display name.
        QByteArray body = "<channel id=\"b.de\"><display-name>B\tEins</display-name>"
                          "<display-name>B1</display-name></channel>"
                          "<channel id=\"a.de\"><display-name>A</display-name></channel>";
        // a.de's four starts mix +0100 and +0000; c.de appears only in a programme.
        const char* const programmes[][2] = {
            {"a.de", "20261216200000 +0100"}, {"b.de", "20261216190000 +0000"},
            {"c.de", "20261217120000 +0100"}, {"a.de", "20261216183000 +0000"},
            {"a.de", "20261217060000 +0100"}, {"a.de", "20261216210000 +0100"}};
        for (const auto& [channel, start] : programmes)
            body += QByteArray("<programme start=\"") + start + "\" channel=\"" + channel +
                    "\"><title>T</title></programme>\n";
        writeText(path("in.xml"), listings(body));
        // Channels come in order of first appearance, with the tab turned into a space; c.de has
        // no channel element, so its name is empty; a.de runs from 18:30 +0000 to 06:00 +0100 on
        // the next day.
        const QString expected = "b.de\tB Eins\t1\t20261216190000 +0000\t20261216190000 +0000\n"
                                 "a.de\tA\t4\t20261216183000 +0000\t20261217060000 +0100\n"
                                 "c.de\t\t1\t20261217120000 +0100\t20261217120000 +0100\n";
        const Outcome fromFile = convert({"-i", path("in.xml"), "--list-channels"});
        QCOMPARE(fromFile.err, QString());
        QCOMPARE(fromFile.status, 0);
        QCOMPARE(fromFile.out, expected);
        // Listing the channels writes no output file.
        QVERIFY(!QFile::exists(path("out.xml")));
        // The same table, read from a compressed pipe.
        const Run piped = realProgram({"-s", "none", "-i", "-", "--list-channels"},
                                      "gzip -c '" + path("in.xml") + "' |");
        QCOMPARE(piped.status, 0);
        QCOMPARE(QString::fromUtf8(piped.out), expected);

        // A missing input is status 1, an unclosed element status 2.
        QCOMPARE(convert({"-i", path("missing.xml"), "--list-channels"}).status, 1);
        writeText(path("bad.xml"), "<tv><programme>");
        QCOMPARE(convert({"-i", path("bad.xml"), "--list-channels"}).status, 2);
    }

    // A channels line that names no channel of the listings is said also with -q, with the id
    // it differs from only in case; strict (the option or Moravel.conf's) writes nothing.
    void channelLinesThatNameNothing_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("conf"); // Moravel.conf
        QTest::addColumn<int>("status");
        // Without strict, the lines are only warned about, and the status is 0.
        QTest::newRow("quiet") << QStringList{"-q"} << QByteArray() << 0;
        QTest::newRow("--strict") << QStringList{"-q", "--strict"} << QByteArray() << 2;
        QTest::newRow("strict=yes") << QStringList{"-q"} << QByteArray("strict=yes\n") << 2;
        QTest::newRow("strict=no") << QStringList{"-q"} << QByteArray("strict=no\n") << 0;
    }
    void channelLinesThatNameNothing()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, conf);
        QFETCH(int, status);
        QDir().mkpath(path("s"));
        if (!conf.isEmpty())
            writeText(path("s/Moravel.conf"), conf);
        // The listing declares one channel; the second programme's channel has no channel element.
        writeText(path("in.xml"),
                  listings("<channel id=\"DasErste.de\"><display-name>1</display-name></channel>"
                           "<programme start=\"20261216200000 +0100\" channel=\"DasErste.de\">"
                           "<title>Tatort</title></programme>"
                           "<programme start=\"20261216200000 +0100\" channel=\"zdf.de\">"
                           "<title>heute</title></programme>"));
        // The first line differs from the declared id only in case; the second names the channel
        // that has only programmes; the third names nothing.
        writeText(path("Channels.txt"), "daserste.de\nzdf.de\nARTE.*\n");
        const Outcome run =
            convert(QStringList{"-s", path("s"), "-i", path("in.xml"), "-o", path("out.xml"),
                                "--channels", path("Channels.txt")} +
                    options);
        QCOMPARE(run.status, status);
        const QString file = path("Channels.txt");
        // The first warning suggests the id that differs only in case; the second programme's
        // channel draws no warning.
        QString said = "moravel-convert: " + file +
                       ", line 1: daserste.de: no such channel; did you mean DasErste.de?\n"
                       "moravel-convert: " +
                       file + ", line 3: ARTE.*: no such channel\n";
        // In strict mode a last line lists what named nothing and says that nothing was written.
        if (status != 0)
            said += "moravel-convert: Channels.txt names what no channel of the listings is: "
                    "daserste.de, ARTE.* (strict); nothing was written.\n";
        QCOMPARE(run.err, said);
        QCOMPARE(QFile::exists(path("out.xml")), status == 0);
    }

    // Where the settings are: beside the program only for a portable copy that holds a
    // Config.txt there, otherwise in the user's configuration folder; never in a folder of
    // installed programs, even one root can write to.
    void settingsFolder_data()
    {
        QTest::addColumn<bool>("portable");
        QTest::addColumn<bool>("xdgSet");
        QTest::addColumn<QString>("used"); // relative to m_dir
        // The portable copy wins even with XDG_CONFIG_HOME set.
        QTest::newRow("portable copy") << true << true << "prefix/bin";
        QTest::newRow("installed, XDG_CONFIG_HOME set") << false << true << "xdg/moravel";
        QTest::newRow("installed, the default ~/.config")
            << false << false << "home/.config/moravel";
    }
    void settingsFolder()
    {
        QFETCH(bool, portable);
        QFETCH(bool, xdgSet);
        QFETCH(QString, used);
        QDir().mkpath(path("work"));
        QDir().mkpath(path("prefix/bin"));
        // A copy of the program in prefix/bin, so the folder beside it can hold a Config.txt.
        const QString program = path("prefix/bin/moravel-convert");
        // QFile::copy fails when the target exists, so any earlier copy is removed first.
        QFile::remove(program);
        QVERIFY(QFile::copy(QStringLiteral(MORAVEL_CONVERT), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        writeText(path("work/in.xml"), Listing);
        // Every candidate folder exists, but prefix/bin gets a Config.txt only in the portable
        // row.
        for (const QString folder : {"prefix/bin", "xdg/moravel", "home/.config/moravel"}) {
            QDir().mkpath(path(folder));
            if (folder == "prefix/bin" && !portable)
                continue;
            // Each Config.txt sends the output into its own folder, so out.xml shows which folder
            // was read.
            writeText(path(folder + "/Config.txt"), "\r\n" + path("work/in.xml").toUtf8() + "\r\n" +
                                                        path(folder + "/out.xml").toUtf8() +
                                                        "\r\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME points into m_dir, so the default ~/.config lies where the test controls it.
        env.insert("HOME", path("home"));
        if (xdgSet)
            env.insert("XDG_CONFIG_HOME", path("xdg"));
        else
            env.remove("XDG_CONFIG_HOME");
        // No arguments at all: the settings folder alone decides the input and the output.
        const Run run = realProgram({}, {}, env, program);
        QCOMPARE(run.status, 0);
        // The summary names the folder it read, which no option named.
        QVERIFY2(run.out.endsWith("; settings from " + QDir::cleanPath(path(used)).toUtf8() + "\n"),
                 run.out.constData());
        // Only the used folder holds an out.xml.
        for (const QString folder : {"prefix/bin", "xdg/moravel", "home/.config/moravel"})
            QCOMPARE(QFile::exists(path(folder + "/out.xml")), folder == used);
        // Portable: the program, Config.txt and out.xml; installed: the program alone.
        QCOMPARE(QDir(path("prefix/bin")).entryList(QDir::Files).size(), portable ? 3 : 1);
    }

    // What the XMLTV project's own reader makes of the output: no warning about empty elements
    // the run made, and the grabber's marks kept.
    void xmltvReadsTheOutputWithoutComplaint_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QByteArray>("mark");
        QTest::newRow("start") << "start"
                               << QByteArray("<previously-shown start=\"20261216200000 +0100\"/>");
        QTest::newRow("bare") << "bare" << QByteArray("<previously-shown/>");
    }
    void xmltvReadsTheOutputWithoutComplaint()
    {
        QFETCH(QString, form);
        QFETCH(QByteArray, mark);
        // Skipped where the XMLTV tools are not installed.
        if (QStandardPaths::findExecutable("tv_cat").isEmpty() ||
            QStandardPaths::findExecutable("tv_validate_file").isEmpty())
            QSKIP("tv_cat and tv_validate_file (xmltv-util) are needed");
        // Four showings of one title. The second has a category. The third already carries a
        // grabber's mark with an older start. The fourth is flagged new.
        writeText(
            path("grabbed.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
            "<tv>\n  <channel id=\"c.example\">\n    <display-name>C</display-name>\n  </channel>\n"
            "  <programme start=\"20261216200000 +0100\" channel=\"c.example\">\n"
            "    <title>Tatort</title>\n  </programme>\n"
            "  <programme start=\"20261217200000 +0100\" channel=\"c.example\">\n"
            "    <title>Tatort</title>\n    <category>Krimi</category>\n  </programme>\n"
            "  <programme start=\"20261218200000 +0100\" channel=\"c.example\">\n"
            "    <title>Tatort</title>\n    <previously-shown start=\"20150721000000\"/>\n"
            "  </programme>\n"
            "  <programme start=\"20261219200000 +0100\" channel=\"c.example\">\n"
            "    <title>Tatort</title>\n    <new/>\n  </programme>\n</tv>\n");
        const Outcome outcome = convert({"-i", path("grabbed.xml"), "-o", path("out.xml"), "-f",
                                         path("fav.txt"), "--mark-form", form});
        // One mark is added, and the grabber's mark is counted as already there.
        QCOMPARE(outcome.out,
                 QStringLiteral("4 programmes, 1 rerun marked, 1 rerun already marked, 0 titles "
                                "rewritten\n"));
        const QByteArray out = readBytes(path("out.xml"));
        // No empty sub-title or desc was added to programmes that lack them.
        QVERIFY(!out.contains("<sub-title") && !out.contains("<desc"));
        // The mark follows the category, with the grabber's indentation.
        QVERIFY2(out.contains("    <category>Krimi</category>\n    " + mark + "\n  </programme>"),
                 out.constData());
        // The grabber's own mark is kept with its start.
        QVERIFY(out.contains("<previously-shown start=\"20150721000000\"/>"));
        // Exactly two marks, so the fourth showing, flagged new, got none.
        QCOMPARE(out.count("previously-shown"), 2);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XMLTV_SUPPLEMENT", "/usr/share/xmltv");
        // Each tool must exit with 0 and write nothing to standard error.
        for (const char* tool : {"tv_cat", "tv_validate_file"}) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(tool, {path("out.xml")});
            QVERIFY(process.waitForFinished(60000));
            QVERIFY2(process.exitCode() == 0, tool);
            QCOMPARE(process.readAllStandardError(), QByteArray());
        }
    }

    // Settings that cannot be what the user meant are named; the run says so on standard
    // error, also with -q.
    void settingsThatComeToNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err"); // what standard error says
        QTest::addColumn<bool>("marked"); // the output has a mark
        // A settings folder that is named but absent is status 1.
        QTest::newRow("a settings folder that is not there")
            << QStringList{"-s", "<dir>/nowhere"} << 1
            << "Settings folder \"<dir>/nowhere\" does not exist" << false;
        // UTF-16 favourites, with or without a byte-order mark, still match; the row's -f comes
        // after the common one and is the one used.
        QTest::newRow("favourites saved as UTF-16")
            << QStringList{"-f", "<dir>/utf16.txt"} << 0 << QString() << true;
        QTest::newRow("favourites saved as UTF-16 without a mark")
            << QStringList{"-f", "<dir>/utf16bare.txt"} << 0 << QString() << true;
        QTest::newRow("favourites with a zero byte")
            << QStringList{"-f", "<dir>/zero.txt"} << 2
            << "The file \"<dir>/zero.txt\", line 2, holds a zero byte" << false;
        QTest::newRow("favourites with a UTF-8 mark")
            << QStringList{"-f", "<dir>/utf8bom.txt"} << 0 << QString() << true;
        // Only blank lines: a warning, no mark, status 0.
        QTest::newRow("favourites of blank lines only")
            << QStringList{"-f", "<dir>/blank.txt"} << 0 << "the favourites hold no title fragment"
            << false;
        QTest::newRow("an empty favourites file")
            << QStringList{"-f", "<dir>/empty.txt"} << 0
            << "the favourites file \"<dir>/empty.txt\" is empty; no repeat is marked." << false;
        QTest::newRow("a weekday that is no weekday")
            << QStringList{"-t", "<dir>/bad-rules.txt"} << 0
            << "rule line 2 (\"Tatort#8#Krimi\") is no rule: " << true;
        // Empty names for files and folders are usage errors, status 64.
        QTest::newRow("an empty output name")
            << QStringList{"-o", ""} << 64 << "--output needs a file name" << false;
        QTest::newRow("an empty history name")
            << QStringList{"--history", ""} << 64 << "--history needs a file name" << false;
        QTest::newRow("an empty report name")
            << QStringList{"--report", ""} << 64 << "--report needs a file name" << false;
        // /dev/null as both the favourites and the rules is allowed, since neither is written.
        QTest::newRow("no favourites and no rules, one name for both")
            << QStringList{"-f", "/dev/null", "-t", "/dev/null"} << 0 << QString() << false;
        // A device is written into only as a descriptor of the run, never replaced.
        QTest::newRow("a report that is a device")
            << QStringList{"--report", "/dev/null"} << 1
            << "The report file \"/dev/null\" is a device, not a file; nothing was written."
            << false;
        QTest::newRow("a history that is a device")
            << QStringList{"--history", "/dev/null"} << 1
            << "The history file \"/dev/null\" is a device, not a file; nothing was written."
            << false;
        QTest::newRow("an empty favourites name")
            << QStringList{"-f", ""} << 64 << "--favourites needs a file name" << false;
        QTest::newRow("an empty rules name")
            << QStringList{"-t", ""} << 64 << "--rules needs a file name" << false;
        QTest::newRow("an empty settings folder name")
            << QStringList{"-s", ""} << 64 << "--settings needs a folder name" << false;
    }
    void settingsThatComeToNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, err);
        QFETCH(bool, marked);
        // UTF-16LE with its byte-order mark; the explicit length keeps the zero bytes.
        writeText(path("utf16.txt"), QByteArray("\xFF\xFEt\0a\0t\0o\0r\0t\0\r\0\n\0", 16));
        writeText(path("utf8bom.txt"), "\xEF\xBB\xBFtatort\r\n");
        // The same text, without the mark.
        writeText(path("utf16bare.txt"), QByteArray("t\0a\0t\0o\0r\0t\0\r\0\n\0", 16));
        writeText(path("zero.txt"), QByteArray("quarks\r\nT\0atort\r\n", 17));
        // Spaces and a tab on CR LF lines, and nothing else.
        writeText(path("blank.txt"), "  \r\n\t\r\n");
        writeText(path("empty.txt"), "");
        writeText(path("bad-rules.txt"), "Sportschau#6#Sportschau am Samstag\nTatort#8#Krimi\n");
        // <dir> in the arguments and in the message becomes m_dir's path.
        for (QString& argument : arguments)
            argument.replace("<dir>", m_dir.path());
        err.replace("<dir>", m_dir.path());
        const Outcome outcome = convert(
            QStringList{"-q", "-i", path("in.xml"), "-o", path("out.xml"), "-f", path("fav.txt")} +
            arguments);
        QCOMPARE(outcome.status, status);
        // The expected text must appear somewhere in standard error.
        QVERIFY2(err.isEmpty() ? outcome.err.isEmpty() : outcome.err.contains(err),
                 qPrintable(outcome.err));
        // Standard error must not carry Qt's internal file-engine warnings.
        QVERIFY2(!outcome.err.contains("QFSFileEngine"), qPrintable(outcome.err));
        // marked says whether the favourites took effect.
        QCOMPARE(readBytes(path("out.xml")).contains("previously-shown"), marked);
    }

    // A file name that is no UTF-8 (Latin-1 bytes) cannot be kept byte for byte through Qt's
    // strings: refused, naming its bytes, rather than another file written.
    void aFileNameThatIsNoUtf8()
    {
        writeText(path("work/in.xml"), Listing);
        QProcess process;
        process.setWorkingDirectory(path("work"));
        // printf's octal escape 351 puts one byte into the name, which the message shows as \xe9.
        process.start("/bin/sh", {"-c", "'" MORAVEL_CONVERT "' -q -s none -i in.xml -o "
                                        "\"$(printf 'out-\\351.xml')\""});
        QVERIFY(process.waitForFinished(60000));
        // Refused as a usage error.
        QCOMPARE(process.exitCode(), 64);
        QCOMPARE(process.readAllStandardError(),
                 QByteArray("moravel-convert: the argument \"out-\\xe9.xml\" is not UTF-8, the "
                            "encoding of file names here, and could not be kept byte for byte; "
                            "nothing was written.\n"));
        // No file starting with out was made.
        QCOMPARE(QDir(path("work")).entryList({"out*"}, QDir::Files), QStringList{});
    }

    // A service user whose home is not there (/nonexistent), or cannot be: without -s the run
    // takes what the command line names, and makes no folder where the home should be.
    void withoutAUsableHome_data()
    {
        QTest::addColumn<QString>("home");
        QTest::newRow("a home that is not there") << path("nohome");
        // /proc does not let a folder be made there.
        QTest::newRow("a home that cannot be made") << QStringLiteral("/proc/nohome");
    }
    void withoutAUsableHome()
    {
        QFETCH(QString, home);
        writeText(path("work/in.xml"), Listing);
        writeText(path("work/fav.txt"), "tatort\n");
        // A new environment with only PATH, HOME and the sanitizer options, and no
        // XDG_CONFIG_HOME.
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", home);
        // ASAN_OPTIONS is copied from the test's own environment.
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS"));
        // No -s: the run must get by on the command line alone.
        const Run run =
            realProgram({"-q", "-i", "in.xml", "-o", "out.xml", "-f", "fav.txt"}, {}, env);
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY(readBytes(path("work/out.xml")).contains("previously-shown"));
        // The home was not created.
        QVERIFY(!QFileInfo::exists(home));
    }

    // Standard output carries the listings or the report alone; a reader gone from it is a
    // failure said after the output was written, never a signal.
    void standardOutputIsForOneThing()
    {
        writeText(path("work/in.xml"), Listing);
        writeText(path("work/fav.txt"), "tatort\n");
        // Quiet, with the report on standard output and a grabber that only echoes.
        Run run = realProgram({"-q", "-i", "in.xml", "-o", "out.xml", "-f", "fav.txt", "--report",
                               "-", "-r", "/bin/echo grabbed"});
        QCOMPARE(run.status, 0);
        // Standard output holds the report alone; the grabber's echo is not on it.
        QVERIFY2(run.out.startsWith("rerun\t") && !run.out.contains("grabbed"),
                 run.out.constData());
        QCOMPARE(run.err, QByteArray()); // quiet: the program's output only when it fails
        // Not quiet, the summary goes to standard error, the program's output too.
        const Run told = realProgram({"-s", "none", "-i", "in.xml", "-o", "out.xml", "-f",
                                      "fav.txt", "--report", "-", "-r", "/bin/echo grabbed"});
        QCOMPARE(told.status, 0);
        QVERIFY2(told.out.startsWith("rerun\t") && !told.out.contains("programmes"),
                 told.out.constData());
        // Not quiet: the grabber's output comes first, then the summary.
        QCOMPARE(told.err,
                 QByteArray("grabbed\n3 programmes, 1 rerun marked, 0 titles rewritten\n"));

        QProcess process;
        process.setWorkingDirectory(path("work"));
        // The report goes into true, which reads nothing and exits; PIPESTATUS[0] gives the
        // program's own status, not the pipe's.
        process.start("bash",
                      {"-c", "'" MORAVEL_CONVERT "' -s none -i in.xml -o out.xml -f fav.txt "
                             "--report - | true; exit ${PIPESTATUS[0]}"});
        QVERIFY(process.waitForFinished(60000));
        // Status 3: the listings were written, but the report could not be.
        QCOMPARE(process.exitCode(), 3);
        QVERIFY2(process.readAllStandardError().contains("The listings were written to \"" +
                                                         QFile::encodeName(path("work/out.xml")) +
                                                         "\", but the report could not be written"),
                 "no message");
        // The listings really were written.
        QVERIFY(readBytes(path("work/out.xml")).contains("previously-shown"));
    }

    // A name for a descriptor is written into, never replaced: the log a shell appends to keeps
    // its lines. The output refuses such a name ("-o -" is standard output).
    void descriptorPaths_data()
    {
        QTest::addColumn<QString>("arguments"); // after the common ones, a shell's words
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("log"); // night.log afterwards
        QTest::addColumn<bool>("written");   // out.xml written
        // The log keeps earlier and gains the report, so it was appended to, not replaced.
        QTest::newRow("report to /dev/stdout, appended to a log")
            << "--report /dev/stdout >> night.log" << 0 << QByteArray("earlier\nrerun\t") << true;
        QTest::newRow("report to /dev/stderr, appended to a log")
            << "--report /dev/stderr 2>> night.log" << 0 << QByteArray("earlier\nrerun\t") << true;
        // Descriptor 3 is opened by the shell for appending to the log.
        QTest::newRow("report to /dev/fd/3")
            << "--report /dev/fd/3 3>> night.log" << 0 << QByteArray("earlier\nrerun\t") << true;
        QTest::newRow("report to /proc/self/fd/1") << "--report /proc/self/fd/1 >> night.log" << 0
                                                   << QByteArray("earlier\nrerun\t") << true;
        // A descriptor that cannot take the report is known before anything is written.
        QTest::newRow("report to /dev/fd/9, not open")
            << "--report /dev/fd/9 2>> night.log" << 1
            << QByteArray("earlier\nmoravel-convert: Cannot write the report to \"/dev/fd/9\": it "
                          "is not open\n")
            << false;
        // Descriptor 0 comes from fav.txt and can only be read.
        QTest::newRow("report to /dev/fd/0, open for reading")
            << "--report /dev/fd/0 < fav.txt 2>> night.log" << 1
            << QByteArray("earlier\nmoravel-convert: Cannot write the report to \"/dev/fd/0\": it "
                          "is open only for reading\n")
            << false;
        // -o to a descriptor name is refused; the error goes to standard error, so the log stays
        // as it was.
        QTest::newRow("output to /dev/stdout")
            << "-o /dev/stdout >> night.log" << 1 << QByteArray("earlier\n") << false;
    }
    void descriptorPaths()
    {
        QFETCH(QString, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, log);
        QFETCH(bool, written);
        writeText(path("work/in.xml"), Listing);
        writeText(path("work/fav.txt"), "tatort\n");
        writeText(path("work/night.log"), "earlier\n");
        QProcess process;
        process.setWorkingDirectory(path("work"));
        // bash runs the program with the row's words after the common ones, redirections included.
        process.start("bash", {"-c", "'" MORAVEL_CONVERT "' -q -s none -i in.xml -o out.xml -f "
                                     "fav.txt " +
                                         arguments});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), status);
        // Only the start of the log is compared.
        QVERIFY2(readBytes(path("work/night.log")).startsWith(log),
                 readBytes(path("work/night.log")).constData());
        QCOMPARE(QFile::exists(path("work/out.xml")), written);
    }

    // One file, one job: any two of the files a run touches that are one file, one of them
    // written (but the input and the output), stop the run before it starts, naming both.
    void oneFileOneJob_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err");
        // A report over the output or the input: one file written over another named one.
        QTest::newRow("report over the output")
            << QStringList{"--report", "<dir>/out.xml"} << "-o and --report name the same file";
        QTest::newRow("report over the input")
            << QStringList{"--report", "<dir>/in.xml"} << "-i and --report name the same file";
        QTest::newRow("history over the input")
            << QStringList{"--history", "<dir>/in.xml"} << "-i and --history name the same file";
        QTest::newRow("output over the favourites")
            << QStringList{"-o", "<dir>/fav.txt"} << "-o and -f name the same file";
        // A file the options did not name is named by where it came from.
        QTest::newRow("output over the settings folder's rules")
            << QStringList{"-s", "<dir>/conf", "-o", "<dir>/conf/Replacements.txt"}
            << "-o and the settings folder's Replacements.txt name the same file";
        QTest::newRow("the history over the settings folder's rules")
            << QStringList{"-s", "<dir>/conf", "--history", "<dir>/conf/Replacements.txt"}
            << "the settings folder's Replacements.txt and --history name the same file";
        // link.db is a symbolic link to h.db, so the two names are one file.
        QTest::newRow("report over the history, through a symlink")
            << QStringList{"--history", "<dir>/h.db", "--report", "<dir>/link.db"}
            << "--report and --history name the same file";
        QTest::newRow("output over the channels file")
            << QStringList{"--channels", "<dir>/chan.txt", "-o", "<dir>/chan.txt"}
            << "-o and --channels name the same file";
        QTest::newRow("output over the markers file")
            << QStringList{"--markers", "<dir>/marks.txt", "-o", "<dir>/marks.txt"}
            << "-o and --markers name the same file";
        // /dev/stdout and -o - are both standard output.
        QTest::newRow("report and listings both on standard output")
            << QStringList{"-o", "-", "--report", "/dev/stdout"}
            << "-o - and --report name standard output both";
    }
    void oneFileOneJob()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        writeText(path("h.db"), "");
        // The symbolic link that the history row reaches through its other name.
        QFile::link(path("h.db"), path("link.db"));
        QDir().mkpath(path("conf"));
        writeText(path("conf/Replacements.txt"), "");
        writeText(path("chan.txt"), "*\n");
        writeText(path("marks.txt"), "start#Neu:\n");
        // Each file has known bytes, so the checks below show that nothing was written.
        writeText(path("out.xml"), "previous output");
        for (QString& argument : arguments)
            argument.replace("<dir>", m_dir.path());
        const QByteArray favourites = readBytes(path("fav.txt"));
        const Outcome outcome = convert(
            QStringList{"-i", path("in.xml"), "-o", path("out.xml"), "-f", path("fav.txt")} +
            arguments);
        // Every row stops as a usage error before anything is written.
        QCOMPARE(outcome.status, 64);
        QVERIFY2(outcome.err.contains(err), qPrintable(outcome.err));
        // None of the named files changed.
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        QCOMPARE(readBytes(path("fav.txt")), favourites);
        QCOMPARE(readBytes(path("h.db")), QByteArray());
        QCOMPARE(readBytes(path("chan.txt")), QByteArray("*\n"));
        QCOMPARE(readBytes(path("marks.txt")), QByteArray("start#Neu:\n"));
        // The input as the output is the one pair allowed.
        QCOMPARE(convert({"-q", "-i", path("out.xml"), "-o", path("out.xml")}).status, 2);
    }

    // --channels wins over Moravel.conf's channels=, as every option wins over its line.
    void theChannelsOptionWins()
    {
        const QString settings = path("settings");
        QDir().mkpath(settings);
        // The channels line names a file relative to the settings folder, found there as none.txt.
        writeText(settings + "/Moravel.conf", "channels=none.txt\n");
        // It drops c, the listing's only channel.
        writeText(settings + "/none.txt", "!c\n");
        writeText(path("keep.txt"), "c\n");
        const QStringList files{"-q", "-s",           settings, "-f",           path("fav.txt"),
                                "-i", path("in.xml"), "-o",     path("out.xml")};
        Outcome outcome = convert(files);
        QCOMPARE(outcome.status, 2);
        // With every channel dropped, the run fails with status 2.
        QVERIFY2(outcome.err.contains("keeps none of the 1 channels"), qPrintable(outcome.err));
        // keep.txt keeps c and replaces the file's channels line.
        outcome = convert(files + QStringList{"--channels", path("keep.txt")});
        QCOMPARE(outcome.status, 0);
        QVERIFY(readBytes(path("out.xml")).contains("previously-shown"));
    }

    // The mark's form and matching by episode number: from Moravel.conf in the settings folder,
    // the options over it; a setting it does not know stops the run before anything is written.
    void markSettings()
    {
        const QString settings = path("settings");
        QDir().mkpath(settings);
        writeText(settings + "/Favourites.txt", "tatort\r\n");
        // bare: a mark without a start.
        writeText(settings + "/Moravel.conf", "mark-form=bare\n");
        const QStringList files{"-s", settings, "-i", path("in.xml"), "-o", path("out.xml")};
        QCOMPARE(convert(files).status, 0);
        QVERIFY(readBytes(path("out.xml")).contains("<title>Tatort</title><previously-shown/>"));
        // --mark-form start overrides the file for this run.
        QCOMPARE(convert(files + QStringList{"--mark-form", "start"}).status, 0);
        QVERIFY(readBytes(path("out.xml"))
                    .contains("<title>Tatort</title><previously-shown start=\"20261216200000 "
                              "+0100\"/>"));

        // Other descriptions, the same number: a repeat only when asked for.
        writeText(path("numbered.xml"),
                  listings("<programme start=\"20261216200000 +0100\" channel=\"c\"><title>Tatort"
                           "</title><desc>A</desc><episode-num system=\"onscreen\">S01E02"
                           "</episode-num></programme>"
                           "<programme start=\"20261217200000 +0100\" channel=\"c\"><title>Tatort"
                           "</title><desc>B</desc><episode-num system=\"onscreen\">S01E02"
                           "</episode-num></programme>"));
        // Quiet runs with the report on standard output, so empty output means no rerun.
        const QStringList numbered{"-s", settings,        "-i",       path("numbered.xml"),
                                   "-o", path("out.xml"), "--report", "-",
                                   "-q"};
        // By default, two showings with different descriptions are not a rerun, even with equal
        // episode numbers.
        QCOMPARE(convert(numbered).out, QString());
        // With the option, the report names episode-num as what matched.
        QCOMPARE(convert(numbered + QStringList{"--match-episode-numbers"}).out,
                 QStringLiteral("rerun\tc\t20261217200000 +0100\tTatort\t20261216200000 "
                                "+0100\tepisode-num\tc\n"));
        // The same through Moravel.conf, which is overwritten as each part of the test needs.
        writeText(settings + "/Moravel.conf", "match-episode-numbers=yes\n");
        QVERIFY(convert(numbered).out.endsWith("\tepisode-num\tc\n"));
        // A front end that says no (tv_grab_moravel's configuration can) wins over the file.
        ConvertRequest noMatching;
        // The request fills in what the options would; matchEpisodeNumbers set to false must win
        // over the file's yes.
        noMatching.settingsFolder = settings;
        noMatching.input = path("numbered.xml");
        noMatching.output = path("out.xml");
        noMatching.report = QStringLiteral("-");
        noMatching.quiet = true;
        noMatching.matchEpisodeNumbers = false;
        // Both streams write into one string; the inner block destroys them, which flushes them,
        // before said is compared.
        QString said;
        {
            QTextStream out(&said), err(&said);
            // runConvert takes the request directly, with no arguments to parse.
            QCOMPARE(runConvert(noMatching, out, err, false), 0);
        }
        QCOMPARE(said, QString());

        // A history named there is used unless --history names another.
        writeText(settings + "/Moravel.conf", "history=state.db\n");
        // With a history, the summary says how many marks came from it; this first run has none.
        QCOMPARE(convert(files).out,
                 QStringLiteral("3 programmes, 1 rerun marked (0 from history), 0 titles "
                                "rewritten\n"));
        // history=state.db resolves inside the settings folder.
        QVERIFY(QFile::exists(settings + "/state.db"));
        // --history names another file, and that file is the one created.
        QCOMPARE(convert(files + QStringList{"--history", path("other.db")}).status, 0);
        QVERIFY(QFile::exists(path("other.db")));

        // Previous bytes, so the failure can be seen to leave them.
        writeText(path("out.xml"), "previous output");
        writeText(settings + "/Moravel.conf", "mark-form=none\n");
        Outcome outcome = convert(files);
        // An unknown value in the file is status 2, naming the file, the line and the allowed
        // values.
        QCOMPARE(outcome.status, 2);
        QCOMPARE(outcome.err, "moravel-convert: The settings file \"" + settings +
                                  "/Moravel.conf\", line 1: mark-form is \"none\"; it can be start "
                                  "or bare\nNothing was written.\n");
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        // An unknown value as an option is a usage error, 64.
        outcome = convert(files + QStringList{"--mark-form", "plain"});
        QCOMPARE(outcome.status, 64);
        QVERIFY2(
            outcome.err.startsWith("moravel-convert: --mark-form is start or bare, not 'plain'"),
            qPrintable(outcome.err));
    }

    // The XMLTV project's own test files: its tools judge the output as they judge the input.
    void theXmltvProjectsTestFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("favourites");
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QByteArrayList>("written");

        QTest::newRow("test.xml")
            << "xmltv-project-test.xml" << QByteArray("blah\n")
            << QByteArray("blah#6#Blubb\n") // 3 June 2000 is a Saturday
            << "1 programme, 0 reruns marked, 1 title rewritten\n"
            << QByteArrayList{
                   "    <title lang=\"de\">Blubb</title>\n    <title lang=\"en\">blah</title>",
                   "    <desc lang=\"de\">\n       Blah Blah Blah.\n    </desc>"};
        // An extension element inside a desc: valid XMLTV, read as its text.
        QTest::newRow("x-whatever.xml")
            << "xmltv-x-whatever.xml" << QByteArray("hill\n")
            << QByteArray("King#3#Queen\n") // 29 August 2001 is a Wednesday
            << "2 programmes, 0 reruns marked, 1 title rewritten\n"
            << QByteArrayList{"    <title>Queen of the Hill</title>",
                              "       propane-related mirth.\n       <x-fig-roll />\n    </desc>"};
    }
    void theXmltvProjectsTestFiles()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, favourites);
        QFETCH(QByteArray, rules);
        QFETCH(QString, summary);
        QFETCH(QByteArrayList, written);
        // The input files come from MORAVEL_TEST_DATA.
        const QString in = QStringLiteral(MORAVEL_TEST_DATA "/") + file;
        writeText(path("fav.txt"), favourites);
        writeText(path("rules.txt"), rules);
        const Outcome outcome = convert(
            {"-i", in, "-o", path("out.xml"), "-f", path("fav.txt"), "-t", path("rules.txt")});
        QCOMPARE(outcome.out, summary);
        const QByteArray out = readBytes(path("out.xml"));
        for (const QByteArray& part : written)
            QVERIFY2(out.contains(part), out.constData());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XMLTV_SUPPLEMENT", "/usr/share/xmltv");
        // Returns the tool's exit code and its standard error, with the judged path replaced by
        // FILE, so messages about the input and the output can be compared.
        auto judge = [&](const QString& tool, const QString& judged) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(tool, {judged});
            process.waitForFinished(60000);
            return QString::number(process.exitCode()) + u' ' +
                   QString::fromUtf8(process.readAllStandardError()).replace(judged, "FILE");
        };
        // Each tool must say of the output exactly what it says of the input; a missing tool skips
        // the test.
        for (const char* tool : {"xmllint", "tv_validate_file", "tv_cat"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("xmllint and the XMLTV tools are needed");
            QCOMPARE(judge(tool, path("out.xml")), judge(tool, in));
        }
    }

    // The report is UTF-8 whatever the listings' encoding; a rule that would write a character
    // XML cannot hold is no rule.
    void reportIsUtf8AndBadRulesAreSkipped()
    {
        writeText(path("l1.xml"),
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><programme "
                  "start=\"20261216\" channel=\"c\"><title>Caf\xE9</title></programme></tv>\n");
        // The first rule is UTF-8 and matches the Latin-1 title; the second one's replacement
        // holds a control character, so it is left out.
        writeText(path("r1.txt"), "Caf\xC3\xA9#3#Caf\xC3\xA9 au lait\nCaf#3#x\x0By\n");
        const Outcome outcome = convert({"-q", "-i", path("l1.xml"), "-o", path("l1out.xml"), "-t",
                                         path("r1.txt"), "--report", path("report.tsv")});
        QCOMPARE(outcome.status, 0);
        // The report holds the UTF-8 form, and only the valid rule.
        QCOMPARE(readBytes(path("report.tsv")),
                 QByteArray("title\tc\t20261216\tCaf\xC3\xA9\tCaf\xC3\xA9 au lait\n"));
        // The output stays Latin-1, one byte for the accented letter.
        QVERIFY(readBytes(path("l1out.xml")).contains("<title>Caf\xE9 au lait</title>"));
    }

    // A favourites file in the Windows program's code page matches as it was meant.
    void windows1252Favourites()
    {
        // A byte that is never valid in UTF-8; read in the Windows code page, it matches the UTF-8
        // title.
        writeText(path("fav1252.txt"), "m\xFCnster\r\n");
        writeText(
            path("in1252.xml"),
            listings(
                "<programme start=\"20261216200000\" channel=\"c\"><title>Tatort M\xC3\xBCnster"
                "</title></programme><programme start=\"20261217200000\" channel=\"c\">"
                "<title>Tatort M\xC3\xBCnster</title></programme>"));
        const Outcome outcome =
            convert({"-i", path("in1252.xml"), "-o", path("out.xml"), "-f", path("fav1252.txt")});
        // Two showings, the second one marked.
        QCOMPARE(outcome.out, QStringLiteral("2 programmes, 1 rerun marked, 0 titles rewritten\n"));
        // The favourites file is left as it was.
        QCOMPARE(readBytes(path("fav1252.txt")), QByteArray("m\xFCnster\r\n"));
    }

    void theRealProgram()
    {
        QProcess process;
        // --version prints the name and MORAVEL_VERSION.
        process.start(QStringLiteral(MORAVEL_CONVERT), {"--version"});
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.readAllStandardOutput(),
                 QByteArray("moravel-convert " MORAVEL_VERSION "\n"));

        process.start(QStringLiteral(MORAVEL_CONVERT),
                      {"-s", path("none"), "-i", path("in.xml"), "-o", path("real.xml"), "-f",
                       path("fav.txt")});
        // Standard input is closed, so the program sees its end at once.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        // Run without a pipe, the program writes its summary to standard output.
        QCOMPARE(process.readAllStandardOutput(),
                 QByteArray("3 programmes, 1 rerun marked, 0 titles rewritten\n"));
        QCOMPARE(process.readAllStandardError(), QByteArray()); // not a terminal: no progress bars
        QVERIFY(readBytes(path("real.xml")).contains("previously-shown"));

        process.start(QStringLiteral(MORAVEL_CONVERT),
                      {"-s", path("none"), "-i", path("missing.xml"), "-o", path("x.xml")});
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 1);
        // A missing input is status 1, and the message ends with Nothing was written.
        QCOMPARE(process.readAllStandardError(), "Inputfile does not exist!\n" +
                                                     QFile::encodeName(path("missing.xml")) +
                                                     "\nNothing was written.\n");
    }
};

QTEST_GUILESS_MAIN(TestConvertCommand)
#include "tst_convertcommand.moc"
