// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "common/Messages.h"

#include <QDir>
#include <QTest>
#include <algorithm>
#include <sys/stat.h>

namespace msg = moravel::msg;

namespace {

// Tests the conversion run through RunFixture. Each test sets fields of f.host (rules, favourites,
// input and output paths, a command, an events callback), then calls f.run either with listing
// bytes or with none, to read what is already on disk. It then compares what came back with the
// host's records: the bar positions, the events handled, the log of shown and hidden bars, and the
// messages. f.run returns the written output, or text that starts with '!' when the run failed.
// f.result gives the programme count and whether the run completed.
QByteArray channelsAndProgrammes(int channels, int programmes)
{
    QByteArray body;
    // Each channel gets the id c followed by its index, so channels=2 gives c0 and c1; only c0
    // ever carries programmes.
    for (int c = 0; c < channels; ++c)
        body += "<channel id=\"c" + QByteArray::number(c) +
                "\"><display-name>C</display-name></channel>";
    // The start's last date digit cycles with p % 10 and the title is T plus p, so programme 13
    // gets digit 3 and title T13; each programme also holds an empty sub-title and desc.
    for (int p = 0; p < programmes; ++p)
        body += "<programme start=\"2026121" + QByteArray::number(p % 10) +
                "080000 +0100\" channel=\"c0\"><title>T" + QByteArray::number(p) +
                "</title><sub-title/><desc/></programme>";
    // The body is handed to listings() from TestSupport.h, which the tests here use to build a
    // whole input.
    return listings(body);
}

} // namespace

// Each slot builds a RunFixture of its own, so no host setting or file carries over from one test
// to the next.
class TestConversion : public QObject
{
    Q_OBJECT

private slots:
    // The read drives the first bar, the decisions and the save the second; each goes from 0
    // to 100 and never back.
    void progressGoesFromStartToEnd_data()
    {
        QTest::addColumn<QStringList>("rules");
        // A rule whose title part matches no programme, so no title is rewritten while the
        // decisions still run.
        QTest::newRow("with rules") << QStringList{QStringLiteral("nothing matches#1#x")};
        // Only whitespace and an empty string: the bars must still run their full course.
        QTest::newRow("blank rules") << QStringList{QStringLiteral("  "), QString()};
    }
    void progressGoesFromStartToEnd()
    {
        QFETCH(QStringList, rules);
        RunFixture f;
        f.host.rules = rules;
        // A leading '!' is how f.run reports a failure; a passing run returns the written bytes.
        QVERIFY(!f.run(channelsAndProgrammes(2, 14)).startsWith('!'));
        // f.host.positions holds one list per bar, in the order each bar was set.
        for (const QList<int>& positions : f.host.positions) {
            QCOMPARE(positions.first(), 0);
            QCOMPARE(positions.last(), 100);
            // is_sorted accepts equal neighbours, so a repeated position passes, but any step back
            // fails.
            QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        }
        // Events are handled before the 1st and the 11th programme of the read and after each
        // block of it (here one; a read in parts has parts of fewer programmes), then as the
        // decisions and the save go on.
        if (qEnvironmentVariable("MORAVEL_THREADS", "1") == "1")
            QCOMPARE(f.host.eventsAt[0], (QList<int>{1, 1, 2}));
        // With another thread count the read's parts differ, so only the first entry, and that
        // there are at least two, are fixed.
        QCOMPARE(f.host.eventsAt[0].first(), 1);
        QVERIFY(f.host.eventsAt[0].size() >= 2);
        // The second bar, for the decisions and the save, must also have handled events.
        QVERIFY(!f.host.eventsAt[1].isEmpty());
        // The index of hide1 anchors the check of what must follow the first bar.
        const qsizetype hidden = f.host.log.indexOf("hide1");
        // The first bar is shown before any events are handled.
        QCOMPARE(f.host.log.mid(0, 2), (QStringList{"show1", "events"}));
        // The second bar appears right after the first is hidden, and it handles events at once.
        QCOMPARE(f.host.log.mid(hidden, 3), (QStringList{"hide1", "show2", "events"}));
        QCOMPARE(f.host.log.last(), QStringLiteral("hide2"));
        // All fourteen programmes are counted, although every one of them is on c0.
        QCOMPARE(f.result.programmes, 14);
        QVERIFY(f.result.completed);
    }

    // With a favourite set the decisions run, yet programmes that lack a title, a sub-title or a
    // desc come out byte for byte: nothing empty is added.
    void missingElementsAreReadAsEmptyAndNotCreated()
    {
        RunFixture f;
        f.host.favourites = QStringList{"t"};
        const QByteArray programmes =
            "<programme start=\"20261216080000\" "
            "channel=\"a\"><category>News</category></programme>"
            "<programme start=\"20261216090000\" channel=\"a\"><title>T</title><desc>D</desc>"
            "<rating><value>12</value></rating></programme>";
        // The output must equal the input exactly, rating and category included.
        QCOMPARE(f.run(listings(programmes)), listings(programmes));
    }

    void passesOverWhatIsNoProgramme()
    {
        RunFixture f;
        // A comment, a processing instruction and an unknown element sit between the programmes;
        // the starts 1 and 2 are not full times.
        const QByteArray body =
            "<channel id=\"a\"/><!-- first --><programme "
            "start=\"1\"><title>A</title><sub-title/><desc/></programme>"
            "<!-- between --><?pi data?><x-extra>keep</x-extra>"
            "<programme start=\"2\"><title>B</title><sub-title/><desc/></programme>";
        // Everything between and around the programmes passes through unchanged.
        QCOMPARE(f.run(listings(body)), listings(body));
        // Only the two programme elements are counted, not the other nodes.
        QCOMPARE(f.result.programmes, 2);
    }

    void noProgrammeIsSavedAsItIs()
    {
        RunFixture f;
        // The declaration, the DOCTYPE, the indentation and the final newline must all survive
        // when there is no programme.
        const QByteArray input = "<?xml version=\"1.0\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
                                 "<tv>\n  <channel id=\"a\">\n    <display-name>A</display-name>\n"
                                 "  </channel>\n</tv>\n";
        QCOMPARE(f.run(input), input);
        QCOMPARE(f.result.programmes, 0);
    }

    void outputMayBeTheInput()
    {
        RunFixture f;
        // Input and output are one path; the rewritten title must still appear in what was
        // written.
        f.host.output = f.host.input;
        f.host.rules = QStringList{"A#3#B"};
        const QByteArray out =
            f.run(listings("<programme start=\"20261216\"><title>A</title></programme>"));
        QVERIFY(out.contains("<title>B</title>"));
        // Only in.xml remains in the folder: there is no separate output and no temporary file
        // beside it.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{"in.xml"});
    }

    void theExternalProgramRunsFirst_data()
    {
        QTest::addColumn<bool>("inputBefore");
        QTest::newRow("stale input of an earlier night") << true;
        QTest::newRow("first night: no input until the program has run") << false;
    }
    void theExternalProgramRunsFirst()
    {
        // The grabber's case: the program writes the input, and the run reads what it wrote.
        QFETCH(bool, inputBefore);
        RunFixture f;
        const QString grabber = f.dir.filePath(QStringLiteral("grab"));
        // The script writes a fresh one-programme listing to its first argument, which is the
        // input path given in the command.
        writeText(grabber, "#!/bin/sh\nprintf '<tv><programme "
                           "start=\"1\"><title>Fresh</title></programme></tv>' > \"$1\"\n");
        // Owner read and execute only, so the shell can run the script by its path.
        QFile::setPermissions(grabber, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The command is the script's path, a space and the input path.
        f.host.command = grabber + u' ' + f.host.input;
        // In the first row a stale listing exists and must be replaced before the read; in the
        // second the input appears only once the program runs, so its absence beforehand must not
        // stop the run.
        if (inputBefore)
            writeText(f.host.input, "<tv/>");
        const QByteArray out = f.run();
        // Only the script's listing holds this title, so finding it proves that the read came
        // after the program.
        QVERIFY2(out.contains("<title>Fresh</title>"), out.constData());
        QVERIFY(f.host.messages().isEmpty());
    }

    // What the run works with is taken when it starts: a path changed meanwhile is for the
    // next run.
    // A bare name means the current folder, in the window as on the command line.
    void aBareOutputNameIsInTheCurrentFolder()
    {
        RunFixture f;
        const QString before = QDir::currentPath();
        // The fixture's folder becomes the current folder, so the bare names below resolve inside
        // it.
        QDir::setCurrent(f.dir.path());
        f.host.input = QStringLiteral("in.xml");
        f.host.output = QStringLiteral("bare.xml");
        // The input is written under its full path, to the same file the bare name in.xml means.
        writeText(f.dir.filePath("in.xml"), channelsAndProgrammes(1, 1));
        f.run();
        // The old current folder is restored before any check, because a failing QVERIFY returns
        // at once and would leave it changed.
        QDir::setCurrent(before);
        QVERIFY(f.host.messages().isEmpty());
        // bare.xml must land in the fixture's folder.
        QVERIFY(readBytes(f.dir.filePath("bare.xml")).contains("<title>T0</title>"));
    }

    void thePathsAreTakenWhenTheRunStarts()
    {
        RunFixture f;
        const QString later = f.dir.filePath(QStringLiteral("later.xml"));
        // onEvents runs while the run handles events, so the output path changes in the middle of
        // the run.
        f.host.onEvents = [&] { f.host.output = later; };
        f.run(channelsAndProgrammes(1, 2));
        // The changed path was not used.
        QVERIFY(!QFile::exists(later));
        // The path in force at the start received the output.
        QVERIFY(readBytes(f.dir.filePath(QStringLiteral("out.xml"))).contains("<title>T1</title>"));
    }

    void failuresWriteNothing_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected"); // a message shown, or "!" and a failure's start
        // windowGivenBack: the log must end by hiding both bars, as it does for failures found
        // while reading.
        QTest::addColumn<bool>("windowGivenBack");

        const QByteArray good = listings("<programme start=\"1\"><title>A</title></programme>");
        // The placeholders <input>, <dir> and <output> are replaced by real paths in the test
        // body.
        const QString inputMissing = msg::InputMissing + "\n<input>";
        const QString folderMissing = msg::OutputFolderMissing + "\n<dir>/no/";
        QTest::newRow("input missing") << "input missing" << good << inputMissing << false;
        // A folder given as input gets the same message as a missing file.
        QTest::newRow("input is a folder") << "input folder" << good << inputMissing << false;
        QTest::newRow("output folder missing")
            << "output nofolder" << good << folderMissing << false;
        QTest::newRow("program missing")
            << "command missing" << good << msg::CannotRun + "\n/nonexistent/grabber: no such file"
            << false;
        QTest::newRow("program not on PATH")
            << "command not on path" << good
            << msg::CannotRun + "\ntv_grab_nowhere: not found on PATH (/nonexistent)" << false;
        QTest::newRow("program not executable")
            << "command not executable" << good
            << msg::CannotRun + "\n<dir>/grab: not executable (permission denied)" << false;
        // The command only touches a marker, so it ends well yet leaves the input missing; the
        // message adds that.
        QTest::newRow("program does not make the input")
            << "input missing, command touches marker" << good
            << inputMissing + "\ntouch ended well, but wrote nothing there." << false;
        // Same command, but the missing output folder is reported and the marker must not exist,
        // so the check comes before the program runs.
        QTest::newRow("output folder checked before the program runs")
            << "output nofolder, command touches marker" << good << folderMissing << false;
        QTest::newRow("program fails")
            << "command exit 3" << good << msg::programExited("/bin/sh", 3) << false;
        // The shell kills itself with SIGTERM, signal 15, which the message reports.
        QTest::newRow("program ended by a signal")
            << "command kill -TERM" << good << msg::programSignalled("/bin/sh", 15) << false;
        // A folder, a FIFO and a device as output are each refused by kind, named in the message.
        QTest::newRow("output is a folder")
            << "output is folder" << good
            << msg::outputNotAFile(QStringLiteral("<output>"), QStringLiteral("folder")) << false;
        QTest::newRow("output is a FIFO")
            << "output is fifo" << good
            << msg::outputNotAFile(QStringLiteral("<output>"), QStringLiteral("named pipe (FIFO)"))
            << false;
        QTest::newRow("output is a device")
            << "output is /dev/null" << good
            << msg::outputNotAFile(QStringLiteral("/dev/null"), QStringLiteral("device")) << false;
        // Parse failures come back through f.run with a leading '!' after the bars were shown, so
        // the window is given back.
        QTest::newRow("not XML") << "" << QByteArray("hello") << "!syntax error\n<input>\nLinie: 1"
                                 << true;
        QTest::newRow("truncated")
            << "" << QByteArray("<tv><programme start=\"1\"><title>A</ti")
            << "!the file ends inside a tag (unclosed token)\n<input>\nLinie: 1" << true;
        QTest::newRow("an HTML error page")
            << "" << QByteArray("<html><body>Error 503</body></html>")
            << u'!' + msg::notXmltv(QStringLiteral("html")) + "\n<input>" << true;
        // An empty input is refused by name, not as a parse error.
        QTest::newRow("empty") << "" << QByteArray()
                               << "!The listings file \"<input>\" is empty; nothing was written."
                               << true;
        // An encoding the run does not know stops it; only the start of the message is fixed.
        QTest::newRow("unknown encoding")
            << "" << QByteArray("<?xml version=\"1.0\" encoding=\"nobody\"?><tv/>")
            << "!The listings file declares the encoding" << true;
    }
    void failuresWriteNothing()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QFETCH(bool, windowGivenBack);

        RunFixture f;
        // PATH is saved because one row replaces it.
        const QByteArray savedPath = qgetenv("PATH");
        writeText(f.host.input, input);
        // out.xml holds known bytes, so any write to it would show.
        writeText(f.host.output, "previous output");
        // The marker exists only if a command that touches it has run.
        const QString marker = f.dir.filePath(QStringLiteral("ran"));
        // Covers both rows whose setup starts with input missing.
        if (setup.startsWith("input missing"))
            f.host.input = f.dir.filePath(QStringLiteral("none.xml"));
        if (setup == "input folder")
            f.host.input = f.dir.path();
        if (setup == "command not on path") {
            f.host.command = QStringLiteral("tv_grab_nowhere");
            // A PATH of one missing folder makes the lookup of the name fail.
            qputenv("PATH", "/nonexistent");
        }
        if (setup == "command not executable") {
            f.host.command = f.dir.filePath(QStringLiteral("grab"));
            // No permission is set after the script is written, so it cannot be executed.
            writeText(f.host.command, "#!/bin/sh\n");
        }
        if (setup.startsWith("output nofolder"))
            f.host.output = f.dir.filePath(QStringLiteral("no/out.xml"));
        if (setup == "command missing")
            f.host.command = QStringLiteral("/nonexistent/grabber");
        if (setup.endsWith("command touches marker"))
            f.host.command = QStringLiteral("/bin/touch ") + marker;
        if (setup.startsWith("command exit") || setup.startsWith("command kill")) {
            // mid(8) drops the eight characters of "command " and leaves exit 3 or kill -TERM; for
            // kill, $$ makes the shell signal its own process.
            f.host.command = QStringLiteral("/bin/sh -c \"%1 $$\"").arg(setup.mid(8));
            if (setup.startsWith("command exit"))
                f.host.command = QStringLiteral("/bin/sh -c \"%1\"").arg(setup.mid(8));
        }
        if (setup == "output is folder") {
            f.host.output = f.dir.filePath(QStringLiteral("folder"));
            QDir().mkpath(f.host.output);
        }
        if (setup == "output is fifo") {
            f.host.output = f.dir.filePath(QStringLiteral("fifo"));
            // The FIFO is made with mode 0600; the QVERIFY stops the row if it cannot be made.
            QVERIFY(mkfifo(QFile::encodeName(f.host.output).constData(), 0600) == 0);
        }
        if (setup == "output is /dev/null")
            f.host.output = QStringLiteral("/dev/null");
        // The placeholders are filled after the setup, so they carry the row's final paths.
        expected.replace(QStringLiteral("<output>"), f.host.output);
        expected.replace(QStringLiteral("<input>"), f.host.input);
        expected.replace(QStringLiteral("<dir>"), f.dir.path());

        const QByteArray got = f.run();
        // PATH goes back right after the run, before any check can return early.
        qputenv("PATH", savedPath);
        if (expected.startsWith(u'!')) {
            // For a failure, the returned text must begin with the expected one, and no message is
            // shown.
            QVERIFY2(got.startsWith(expected.toUtf8()), got.constData());
            QVERIFY(f.host.messages().isEmpty());
        } else {
            // Otherwise the log holds that one message and nothing else: no bar was shown.
            QCOMPARE(f.host.log, QStringList{"message: " + expected});
        }
        // Where bars were shown, the last two log entries hide both of them.
        if (windowGivenBack)
            QCOMPARE(f.host.log.mid(f.host.log.size() - 2), (QStringList{"hide1", "hide2"}));
        // The earlier output survives every failure.
        QCOMPARE(readBytes(f.dir.filePath(QStringLiteral("out.xml"))),
                 QByteArray("previous output"));
        // Only the row whose command ran but left the input missing may leave the marker; in the
        // output-folder row it must be absent.
        QCOMPARE(QFile::exists(marker), setup.startsWith("input missing, command"));
        // No failed row counts as completed.
        QVERIFY(!f.result.completed);
    }

    void blankCommandRunsNothing()
    {
        RunFixture f;
        // Spaces and a tab only: this is treated as no command, so the existing input is read with
        // no message.
        f.host.command = QStringLiteral(" \t ");
        QVERIFY(f.run(channelsAndProgrammes(1, 1)).contains("<title>T0</title>"));
        QVERIFY(f.host.messages().isEmpty());
    }
};

// QTEST_GUILESS_MAIN gives the tests a main with a core application and no GUI.
QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
