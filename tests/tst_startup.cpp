// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "WindowSupport.h"
#include "common/Messages.h"

#include "common/Version.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <csignal>

namespace {

// Two programmes with the same title on channel c, one day apart. Together with the rule
// Film#3#Wednesday Film from installProgram, a full batch run on them gives the summary "2
// programmes, 1 rerun marked, 1 title rewritten" and an output holding "previously-shown".
const QByteArray Listing =
    listings("<programme start=\"20261216200000\" channel=\"c\"><title>Film</title></programme>"
             "<programme start=\"20261217200000\" channel=\"c\"><title>Film</title></programme>");

} // namespace

// Each test function starts from an empty temporary folder (see init). The window tests build the
// window in process with FakeDialogs. The last tests start the built program binary as a child
// process and judge it by its exit code, its standard error and the files left beside it.
class TestStartUp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Whatever message boxes the window raises land in shown. Tests expect it empty, or holding
    // exactly one error text.
    FakeDialogs m_dialogs;

    // makeWindow uses the temporary folder as the settings folder, so this names Config.txt,
    // Favourites.txt and the other files the window reads and writes.
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // With batch true the window behaves as if started with -batch. It then arms Timer1 only when
    // both the input and the output path are set.
    std::unique_ptr<TfrmMain> makeWindow(bool batch)
    {
        return ::makeWindow(m_dir.path(), m_dialogs, batch);
    }

    // A copy of the real program in a folder of its own, with its settings beside it.
    QString installProgram(const QString& folder, const QByteArray& config)
    {
        QDir().mkpath(folder);
        const QString program = folder + "/moravel";
        // QFile::copy does not overwrite an existing file, so a copy left from an earlier call is
        // removed first.
        QFile::remove(program);
        if (!QFile::copy(QStringLiteral(MORAVEL_BINARY), program))
            qFatal("cannot copy the program");
        writeText(folder + "/in.xml", Listing);
        writeText(folder + "/Config.txt", config);
        writeText(folder + "/Favourites.txt", "film\r\n");
        // With Listing, this rule turns the weekday-3 programme's title into Wednesday Film. That
        // rewrite is what the summary and out.xml checks of a finished batch run look for.
        writeText(folder + "/Replacements.txt", "Film#3#Wednesday Film");
        return program;
    }

    // Config.txt holds three lines: run command, input file, output file. The leading CR LF leaves
    // the command empty. For folder /t this gives "\r\n/t/in.xml\r\n/t/out.xml\r\n". Without an
    // output path the third line stays empty, which keeps batch mode unarmed.
    static QByteArray configFor(const QString& folder, bool withOutput = true)
    {
        return "\r\n" + (folder + "/in.xml").toUtf8() + "\r\n" +
               (withOutput ? (folder + "/out.xml").toUtf8() : QByteArray()) + "\r\n";
    }

private slots:
    // Removing and recreating the folder keeps settings files written by one test from being read
    // by the next.
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    // --help and --version need no window, and no display.
    void helpAndVersionWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("--version") << QStringList{"--version"} << false << 0
                                   << QByteArray("moravel " MORAVEL_VERSION "\n") << QByteArray();
        QTest::newRow("--help") << QStringList{"--help"} << false << 0
                                << QByteArray("Usage: moravel [-batch]\n") << QByteArray();
        QTest::newRow("no display")
            << QStringList{} << false << 1 << QByteArray()
            << QByteArray("moravel: the window needs a graphical display, and there is none; "
                          "moravel-convert converts without one.\n");
    }
    void helpAndVersionWithoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QProcess process;
        // All three display variables are removed, so no graphical platform can be chosen. --help
        // and --version must still succeed, while a plain start must exit with 1 and the message
        // of the third row.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(variable);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MORAVEL_BINARY), arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        // Only the start of standard output is compared, so help text after the usage line does
        // not fail the check.
        QVERIFY(process.readAllStandardOutput().startsWith(out));
        QCOMPARE(process.readAllStandardError(), err);
    }

    void withoutSettingsFiles()
    {
        auto w = makeWindow(true);
        QVERIFY(w->InputFile.isEmpty() && w->OutputFile.isEmpty() && w->RunCommand.isEmpty());
        QVERIFY(find<QPlainTextEdit>(*w, "MemoFavourites")->toPlainText().isEmpty());
        QVERIFY(!w->Timer1.isActive());
        QVERIFY(w->close());
        // Closing with no settings files present creates them: Config.txt as three empty CR LF
        // lines, the other two as empty files.
        QCOMPARE(readBytes(path("Config.txt")), QByteArray("\r\n\r\n\r\n"));
        QCOMPARE(readBytes(path("Favourites.txt")), QByteArray());
        QCOMPARE(readBytes(path("Replacements.txt")), QByteArray());
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    void restoresAndWritesBackTheSettings()
    {
        // LF endings are used on purpose. Since a rewrite uses CR LF, the byte-for-byte checks
        // after closing show whether each file was rewritten.
        writeText(path("Config.txt"), "grab --days 2\n/srv/in.xml\n/srv/out.xml\n");
        writeText(path("Favourites.txt"), "film\ntatort\n");
        writeText(path("Replacements.txt"), "News#1#Monday News\r\nSport#6#x");
        auto w = makeWindow(false);
        QCOMPARE(find<QLineEdit>(*w, "EditRunCommand")->text(), QStringLiteral("grab --days 2"));
        QCOMPARE(w->RunCommand, QStringLiteral("grab --days 2"));
        QCOMPARE(w->InputFile, QStringLiteral("/srv/in.xml"));
        QCOMPARE(find<QLineEdit>(*w, "EditOutputFile")->text(), QStringLiteral("/srv/out.xml"));
        QCOMPARE(find<QPlainTextEdit>(*w, "MemoFavourites")->toPlainText(),
                 QStringLiteral("film\ntatort\n"));
        QCOMPARE(w->ConfigFileName, path("Config.txt"));
        QVERIFY(!w->Timer1.isActive()); // no "-batch"
        // Unchanged files are left byte for byte as they were.
        QVERIFY(w->close());
        QCOMPARE(readBytes(path("Config.txt")),
                 QByteArray("grab --days 2\n/srv/in.xml\n/srv/out.xml\n"));
        QCOMPARE(readBytes(path("Favourites.txt")), QByteArray("film\ntatort\n"));
        QCOMPARE(readBytes(path("Replacements.txt")),
                 QByteArray("News#1#Monday News\r\nSport#6#x"));

        // A changed one is written with CR LF; the others stay.
        auto again = makeWindow(false);
        // Only the output path changes, so only Config.txt is rewritten in CR LF. Favourites.txt
        // keeps its LF bytes.
        find<QLineEdit>(*again, "EditOutputFile")->setText("/srv/new.xml");
        QVERIFY(again->close());
        QCOMPARE(readBytes(path("Config.txt")),
                 QByteArray("grab --days 2\r\n/srv/in.xml\r\n/srv/new.xml\r\n"));
        QCOMPARE(readBytes(path("Favourites.txt")), QByteArray("film\ntatort\n"));
    }

    // Files of the Windows program are in its code page: read as such, left alone unless
    // changed, then written as UTF-8.
    void windows1252SettingsFiles()
    {
        // These bytes are not valid UTF-8. The window must read them in the code page and show the
        // text expected on the next check.
        writeText(path("Favourites.txt"), "M\xFCnster\r\n\x84Krimi\x93\r\n");
        writeText(path("Replacements.txt"), "Tatort#3#Tatort M\xFCnster\r\n");
        auto w = makeWindow(false);
        QCOMPARE(find<QPlainTextEdit>(*w, "MemoFavourites")->toPlainText(),
                 QStringLiteral("M\u00FCnster\n\u201EKrimi\u201C\n"));
        QVERIFY(w->close());
        QCOMPARE(readBytes(path("Favourites.txt")), QByteArray("M\xFCnster\r\n\x84Krimi\x93\r\n"));

        auto again = makeWindow(false);
        // appendPlainText starts a new line. The memo text "Tatort#3#Tatort Münster\n" thus
        // becomes "…Münster\n\nSport#6#…", which is written as UTF-8 with CR LF. That explains the
        // empty line in the expected bytes.
        find<QPlainTextEdit>(*again, "MemoReplace")->appendPlainText("Sport#6#Sport am Samstag");
        QVERIFY(again->close());
        QCOMPARE(readBytes(path("Replacements.txt")),
                 QByteArray("Tatort#3#Tatort M\xC3\xBCnster\r\n\r\nSport#6#Sport am Samstag"));
        // Favourites.txt was not changed, so it keeps its code-page bytes, while Replacements.txt
        // beside it is now UTF-8.
        QCOMPARE(readBytes(path("Favourites.txt")), QByteArray("M\xFCnster\r\n\x84Krimi\x93\r\n"));
    }

    void batchNeedsBothPaths_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("armed");
        // An empty run command does not stop batch mode; only the input and output paths are
        // required.
        QTest::newRow("both paths, no command") << QByteArray("\n/in\n/out\n") << true;
        QTest::newRow("input only") << QByteArray("grab\n/in\n\n") << false;
        QTest::newRow("output only") << QByteArray("grab\n\n/out\n") << false;
    }
    void batchNeedsBothPaths()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, armed);
        writeText(path("Config.txt"), config);
        auto w = makeWindow(true);
        QCOMPARE(w->Timer1.isActive(), armed);
        // The interval is 5000 ms in every row, whether the timer is armed or not.
        QCOMPARE(w->Timer1.interval(), 5000);
    }

    void batchSwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("batch");
        // The switch is matched without regard to case, and only as the first argument after the
        // program name. Prefixes other than a single dash do not count.
        QTest::newRow("-batch") << QStringList{"moravel", "-batch"} << true;
        QTest::newRow("-BATCH") << QStringList{"moravel", "-BATCH"} << true;
        QTest::newRow("-Batch") << QStringList{"moravel", "-Batch"} << true;
        QTest::newRow("/batch") << QStringList{"moravel", "/batch"} << false;
        QTest::newRow("--batch") << QStringList{"moravel", "--batch"} << false;
        QTest::newRow("batch") << QStringList{"moravel", "batch"} << false;
        QTest::newRow("second argument") << QStringList{"moravel", "x", "-batch"} << false;
        QTest::newRow("none") << QStringList{"moravel"} << false;
    }
    void batchSwitch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, batch);
        // batchRequested takes the whole argument list, with the program name at index 0.
        QCOMPARE(batchRequested(arguments), batch);
    }

    void aFileThatCannotBeWrittenKeepsTheWindowOpen()
    {
        auto w = makeWindow(false);
        find<QPlainTextEdit>(*w, "MemoReplace")->setPlainText("a#1#b");
        // A folder at the file's path makes creating Favourites.txt fail.
        QDir().mkpath(path("Favourites.txt")); // a folder where the file should go
        // The failure refuses the close, keeps the window visible and raises one error. It also
        // leaves Replacements.txt and Config.txt unwritten.
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(m_dialogs.shown.size(), 1);
        QVERIFY2(m_dialogs.shown.first().startsWith("error: Cannot create file \"" +
                                                    path("Favourites.txt")),
                 qPrintable(m_dialogs.shown.first()));
        QVERIFY(!QFile::exists(path("Replacements.txt")));
        QVERIFY(!QFile::exists(path("Config.txt")));
        // Once the cause is gone, closing again writes everything.
        QDir().rmdir(path("Favourites.txt"));
        // Once the folder is gone, the same close succeeds and writes the memo text as it stands.
        QVERIFY(w->close());
        QCOMPARE(readBytes(path("Replacements.txt")), QByteArray("a#1#b"));
    }

    void closingDuringTheWaitWritesAndStartsNoRun()
    {
        writeText(path("in.xml"), Listing);
        // Both paths are set, so the batch window arms its timer.
        writeText(path("Config.txt"), configFor(m_dir.path()));
        auto w = makeWindow(true);
        QVERIFY(w->Timer1.isActive());
        // Closing during the wait stops the timer and writes the settings files. No run happens,
        // so out.xml never appears.
        QVERIFY(w->close());
        QVERIFY(!w->Timer1.isActive());
        QVERIFY(QFile::exists(path("Favourites.txt")));
        QVERIFY(!QFile::exists(path("out.xml")));
    }

    void theBatchTimerDuringARunStartsNoSecondRun()
    {
        writeText(path("in.xml"), Listing);
        writeText(path("Config.txt"), configFor(m_dir.path()));
        writeText(path("Favourites.txt"), "film");
        auto w = makeWindow(true);
        // The automatic start is stopped so that the only run is the one started by hand below.
        w->Timer1.stop();
        // While the run started by hand is going, point the input elsewhere and let the timer fire:
        // a second run would stop at once with its message.
        bool fired = false;
        // A zero-delay single shot fires only if the event loop runs while btnConvertClick is
        // still working; fired proves that it did.
        QTimer::singleShot(0, w.get(), [&] {
            find<QLineEdit>(*w, "EditInputFile")->setText(path("missing.xml"));
            // If this timer call started a second run, the missing input would raise a message in
            // m_dialogs.
            w->Timer1Timer();
            fired = true;
        });
        w->btnConvertClick();
        QVERIFY(fired);
        QVERIFY(w->BatchMode);
        QVERIFY(m_dialogs.shown.isEmpty());
        // The output comes from the hand-started run on the first input, with the rerun marked.
        QVERIFY(readBytes(path("out.xml")).contains("previously-shown"));
    }

    // SIGTERM closes the real window as its close box does, also while a grabber runs: the
    // grabber ends, the settings are written, Moravel ends with no run going on.
    void aSignalClosesTheWindowWhileTheGrabberRuns()
    {
        const QString folder = path("signalled");
        QDir().mkpath(folder);
        // The grabber writes its process id, then sleeps, so the signal arrives while the grabber
        // is still running.
        writeText(folder + "/grab",
                  "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/grab.pid\"\nsleep 60\n");
        QFile::setPermissions(folder + "/grab", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The grabber path becomes the first line (the run command). mid(2) drops the two bytes of
        // configFor's leading CR LF that would otherwise add an empty command line.
        const QString program =
            installProgram(folder, (folder + "/grab\r\n").toUtf8() + configFor(folder).mid(2));
        // Written in LF, so a CR LF file after the signal would show a rewrite the test does not
        // expect.
        writeText(folder + "/Favourites.txt", "film\n"); // LF: rewritten only if changed
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(program, {"-platform", "offscreen", "-batch"});
        // The pid file ends in a newline only once echo has finished, so the grabber is known to
        // be running.
        QTRY_VERIFY_WITH_TIMEOUT(readBytes(folder + "/grab.pid").endsWith("\n"), 20000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(15000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const pid_t grabber = pid_t(readBytes(folder + "/grab.pid").trimmed().toInt());
        // The grabber must have ended along with the program, not been left sleeping.
        QVERIFY(processEnded(grabber));
        // The run was cut short, so no output file is written.
        QVERIFY(!QFile::exists(folder + "/out.xml"));
        QCOMPARE(readBytes(folder + "/Favourites.txt"), QByteArray("film\n"));
    }

    void theRealProgramInBatchMode()
    {
        // ends is whether the process ends on its own within the wait. status is its exit code
        // when it does.
        struct Case
        {
            QString name;
            QStringList arguments;
            bool withOutput = true;
            bool ends = false;
            int status = 0; // how it ends
            QByteArray err; // what standard error says
        };
        // A batch run that completes says what it did, as moravel-convert does.
        const QByteArray summary = "moravel: 2 programmes, 1 rerun marked, 1 title rewritten\n";
        // Only exact -batch variants, in any case, start a run. The other rows keep their window
        // open and are killed later. inputonly lacks an output path, so batch mode is never armed.
        const QList<Case> cases{
            {"upper", {"-BATCH"}, true, true, 0, summary},
            {"mixed", {"-Batch"}, true, true, 0, summary},
            {"slash", {"/batch"}, true, false, 0, {}},
            {"double", {"--batch"}, true, false, 0, {}},
            {"bare", {"batch"}, true, false, 0, {}},
            {"second", {"x", "-batch"}, true, false, 0, {}},
            {"inputonly", {"-batch"}, false, false, 0, {}},
            // A failed batch run ends by itself, its box closed for it.
            {"noinput", {"-batch"}, true, true, 1, "moravel: Inputfile does not exist!\n"},
            {"badinput", {"-batch"}, true, true, 2, "moravel: not well-formed (invalid token)\n"},
            // The grabber's own words go first.
            {"grabberfails",
             {"-batch"},
             true,
             true,
             1,
             "grab: 503\nmoravel: The external program \"/bin/sh\" ended with "
             "exit status 3"}};
        // Each QProcess has this as parent, so leftover objects go with the test object.
        QList<QProcess*> processes;
        // A snapshot of each settings file before the start. Every case, whether it succeeded or
        // failed, must leave them byte for byte.
        QMap<QString, QByteArray> settingsBefore;
        // Started before any program: however long the starts take on a loaded machine, each
        // program's five seconds lie inside what this clock measures.
        QElapsedTimer timer;
        timer.start();
        // All programs start before any is waited for, so their five-second waits overlap instead
        // of adding up.
        for (const Case& c : cases) {
            const QString folder = path("run-") + c.name;
            const QString program = installProgram(folder, configFor(folder, c.withOutput));
            if (c.name == "noinput")
                QFile::remove(folder + "/in.xml");
            if (c.name == "badinput")
                writeText(folder + "/in.xml", "\x89PNG");
            if (c.name == "grabberfails")
                writeText(folder + "/Config.txt",
                          "/bin/sh -c \"echo 'grab: 503' >&2; exit 3\"" + configFor(folder));
            for (const char* file : {"/Config.txt", "/Favourites.txt", "/Replacements.txt"})
                settingsBefore[folder + file] = readBytes(folder + file);
            auto* process = new QProcess(this);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.insert("MORAVEL_BATCH_MESSAGE_SECONDS", "2");
            process->setProcessEnvironment(env);
            // Started from another folder, it still finds its settings beside itself.
            process->setWorkingDirectory(QDir::tempPath());
            process->start(program, QStringList{"-platform", "offscreen"} + c.arguments);
            processes << process;
        }
        for (int i = 0; i < cases.size(); ++i) {
            // One may have been seen ending while another was waited for.
            if (cases[i].ends)
                QVERIFY2(processes[i]->state() == QProcess::NotRunning ||
                             processes[i]->waitForFinished(20000),
                         qPrintable(cases[i].name));
        }
        // The run waits its five seconds (a coarse timer may fire 5 % early).
        QVERIFY(timer.elapsed() >= 4750);
        // The wait reaches 7 s after the first start, so that a row not meant to run has had time
        // past its wait to show that it did not. std::max keeps the wait from going negative.
        QTest::qWait(std::max<qint64>(0, 7000 - timer.elapsed()));
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const QString folder = path("run-") + c.name;
            QProcess* process = processes[i];
            const QByteArray err = process->readAllStandardError();
            // A failed run exits normally with the expected code and writes its message to
            // standard error, but no out.xml.
            if (c.ends && c.status != 0) {
                QCOMPARE(process->exitStatus(), QProcess::NormalExit);
                QVERIFY2(process->exitCode() == c.status, qPrintable(c.name));
                QVERIFY2(err.contains(c.err), err.constData());
                QVERIFY2(!QFile::exists(folder + "/out.xml"), qPrintable(c.name));
            } else if (c.ends) {
                QCOMPARE(process->exitStatus(), QProcess::NormalExit);
                QCOMPARE(process->exitCode(), 0);
                QVERIFY2(err.contains(c.err), err.constData()); // Qt may warn around it
                const QByteArray out = readBytes(folder + "/out.xml");
                QVERIFY2(out.contains("<title>Wednesday Film</title>") &&
                             out.contains("previously-shown"),
                         out.constData());
            } else {
                // A row that must not run is still open with no output, and is killed here.
                QVERIFY2(process->state() == QProcess::Running, qPrintable(c.name));
                QVERIFY2(!QFile::exists(folder + "/out.xml"), qPrintable(c.name));
                process->kill();
                process->waitForFinished();
            }
            for (const char* file : {"/Config.txt", "/Favourites.txt", "/Replacements.txt"})
                QCOMPARE(readBytes(folder + file), settingsBefore[folder + file]);
        }
    }
};

// QTEST_MAIN creates a QApplication, which the widget tests need.
QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
