// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "tools/Tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using moravel::RunAndWait;

// Checks the process helpers: how a command line gives the folder its program runs in, how
// RunAndWait splits a line, starts a program, waits for it and reports its end, and how groupLives
// judges a process group. Every test writes its scripts into m_dir, which lasts as long as the
// test object.
class TestTools : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes body behind a "#!/bin/sh" line at name under m_dir and returns the absolute path,
    // ready for RunAndWait. A name with a folder part, such as "bin/grab", needs that folder made
    // first, as runsInTheProgramsFolderAndWaits does.
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = m_dir.filePath(name);
        writeText(path, "#!/bin/sh\n" + body);
        // setPermissions sets the whole mode, so only the owner may read, write and run the
        // script; without ExeOwner the start fails, as the "not executable" row of
        // missingProgramFailsAtOnce shows.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        return path;
    }

private slots:
    // Each row pairs a command line with the folder workingDirectoryFor gives: the folder of the
    // program named by the first word, with a trailing "/", or empty when that word has no folder
    // part. Arguments never count, and quotes keep a blank inside the program's path.
    void workingDirectory_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("expected");

        QTest::newRow("full program path") << "/usr/bin/tv_grab_eu"
                                           << "/usr/bin/";
        QTest::newRow("arguments holding a path do not count")
            << "/opt/grab/tv_grab_eu --output /srv/epg/listings.xml"
            << "/opt/grab/";
        QTest::newRow("quoted program path with blanks") << "\"/home/me/My Grabber/grab\" --days 3"
                                                         << "/home/me/My Grabber/";
        QTest::newRow("bare program name") << "tv_grab_eu --days 3"
                                           << "";
        // The expected folder is built from the current folder when the rows are made;
        // relativeProgramsStart sets the current folder back after changing it, so this stays
        // right.
        QTest::newRow("relative path is taken from the current folder")
            << "bin/grab" << QDir::currentPath() + "/bin/";
        QTest::newRow("dot-slash path") << "./grab.sh x" << QDir::currentPath() + "/";
        QTest::newRow("blank") << "   "
                               << "";
    }
    void workingDirectory()
    {
        QFETCH(QString, commandLine);
        QFETCH(QString, expected);
        QCOMPARE(moravel::workingDirectoryFor(commandLine), expected);
    }

    // folderPart keeps everything up to and including the last "/", and gives empty when there is
    // none. Only "/" separates: "C:\\epg\\out.xml" holds no slash, so it is a bare name, and
    // "/srv/epg/" comes back whole.
    void folderPart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file in folder") << "/srv/epg/out.xml"
                                        << "/srv/epg/";
        QTest::newRow("bare name") << "out.xml"
                                   << "";
        QTest::newRow("backslash and colon are ordinary") << "C:\\epg\\out.xml"
                                                          << "";
        QTest::newRow("folder") << "/srv/epg/"
                                << "/srv/epg/";
    }
    void folderPart()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(moravel::folderPart(path), expected);
    }

    // The script sleeps 0.3 s before writing its folder, so a RunAndWait that returned before the
    // program ended would find the marker missing or empty.
    void runsInTheProgramsFolderAndWaits()
    {
        QDir().mkpath(m_dir.filePath("bin"));
        // The marker's path is absolute because the script runs in bin, not in the test's current
        // folder.
        const QString program = script("bin/grab", "sleep 0.3\npwd > \"$1\"\n");
        const QString marker = m_dir.filePath("where.txt");
        QVERIFY(RunAndWait(QStringLiteral("%1 %2").arg(program, marker)).succeeded());
        // The program has ended when the call returns: its file is there and complete.
        QCOMPARE(readBytes(marker).trimmed(), QDir(m_dir.filePath("bin")).canonicalPath().toUtf8());
    }

    // printf '%s|' prints each argument followed by "|", so the file shows exactly how the line
    // was split: the quotes group "a b" and are removed, while $HOME, ";" and `id` arrive as plain
    // text. The script writes beside itself via dirname "$0" because it runs in its own folder.
    void argumentsAreNotExpandedByAShell()
    {
        const QString program =
            script("args", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
        QVERIFY(RunAndWait(program + QStringLiteral(" \"a b\" $HOME ; x `id`")).succeeded());
        QCOMPARE(readBytes(m_dir.filePath("args.txt")), QByteArray("a b|$HOME|;|x|`id`|"));
    }

    // Programs named with a relative folder part start from the current folder, although each
    // runs in its own folder.
    void relativeProgramsStart_data()
    {
        // Each line names the program relative to work, the current folder during the run;
        // "../work/bin/grab" leaves work and comes back in. The argument "marker" is relative too,
        // so it lands in the folder the program runs in.
        QTest::addColumn<QString>("commandLine");
        QTest::newRow("folder/program") << "bin/grab marker";
        QTest::newRow("./folder/program") << "./bin/grab marker";
        QTest::newRow("quoted, with a blank") << "\"./my bin/grab\" marker";
        QTest::newRow("../folder/program") << "../work/bin/grab marker";
    }
    void relativeProgramsStart()
    {
        QFETCH(QString, commandLine);
        QDir().mkpath(m_dir.filePath("work/bin"));
        QDir().mkpath(m_dir.filePath("work/my bin"));
        for (const QString folder : {"work/bin", "work/my bin"})
            script(folder + "/grab", "pwd > \"$1\"\n");
        const QString before = QDir::currentPath();
        QDir::setCurrent(m_dir.filePath("work"));
        const moravel::ProgramEnd end = RunAndWait(commandLine);
        // The current folder is set back before any check, because a failing QVERIFY returns at
        // once and would leave later tests running in work.
        QDir::setCurrent(before);
        QVERIFY(end.succeeded());
        // Only the quoted row uses "my bin". Finding marker in that folder, holding that folder's
        // own path, proves both where the program was found and where it ran.
        const QString ranIn = commandLine.contains("my bin") ? "work/my bin" : "work/bin";
        QCOMPARE(readBytes(m_dir.filePath(ranIn + "/marker")).trimmed(),
                 QDir(m_dir.filePath(ranIn)).canonicalPath().toUtf8());
    }

    // kind holds a ProgramEnd kind as an int; code is the exit status for Exited and the signal
    // number for Signalled. "kill -9 $$" and "kill -TERM $$" make the shell signal itself, so it
    // ends by that signal rather than by exit.
    void exitStatusAndSignalAreReported_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("exit 0") << QByteArray("exit 0\n") << int(moravel::ProgramEnd::Exited) << 0;
        QTest::newRow("exit 3") << QByteArray("exit 3\n") << int(moravel::ProgramEnd::Exited) << 3;
        QTest::newRow("killed") << QByteArray("kill -9 $$\n") << int(moravel::ProgramEnd::Signalled)
                                << 9;
        QTest::newRow("terminated")
            << QByteArray("kill -TERM $$\n") << int(moravel::ProgramEnd::Signalled) << 15;
    }
    void exitStatusAndSignalAreReported()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(int, code);
        const moravel::ProgramEnd end = RunAndWait(script("status", body));
        QCOMPARE(int(end.kind), kind);
        QCOMPARE(end.code, code);
    }

    // A watch that runs the event loop (the window's console does) may handle the program's end
    // before the wait sees it; the wait ends all the same. It once waited for ever there.
    void endsWhenTheEventLoopSawTheEndFirst()
    {
        // Stands for a caller that runs the event loop while it waits. Its first keepRunning
        // handles events for 1.5 s, far past the script's 0.3 s, so anything in the loop that
        // handles the program's end does so before the wait looks again. calls counts every
        // keepRunning; true means wait on.
        class EventLoopWatch : public moravel::ProgramWatch
        {
        public:
            int calls = 0;
            bool keepRunning() override
            {
                // The first call outlasts the program, so its end is handled right here.
                if (calls++ == 0) {
                    QElapsedTimer timer;
                    timer.start();
                    while (timer.elapsed() < 1500)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                }
                // Past 100 calls the wait counts as stuck: the exception leaves keepRunning, and
                // the catch around RunAndWait below turns it into a test failure instead of a
                // hang.
                if (calls > 100)
                    throw std::runtime_error("still waiting long after the program ended");
                return true;
            }
        } watch;
        const QString program = script("brief", "sleep 0.3\nexit 4\n");
        moravel::ProgramEnd end;
        try {
            end = RunAndWait(program, &watch);
        } catch (const std::runtime_error& error) {
            QFAIL(error.what());
        }
        QCOMPARE(int(end.kind), int(moravel::ProgramEnd::Exited));
        QCOMPARE(end.code, 4);
        // Seen within a few calls of its end, however loaded the machine.
        QVERIFY2(watch.calls < 50, qPrintable(QString::number(watch.calls)));
    }

    // A stop waits until the program's group has ended, but not for a member that has ended and
    // was never waited for: under an init that never waits (many a container) each stop of the
    // grabber took ten more seconds.
    void aGroupWhoseMembersHaveEndedDoesNotLive()
    {
        // The child makes itself the leader of a new group and sleeps in pause until a signal
        // comes; _exit leaves without running the parent's exit handlers or Qt's teardown in the
        // child.
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            ::pause();
            ::_exit(0);
        }
        QVERIFY(child > 0);
        ::setpgid(child, child); // whichever side comes first makes the group
        QVERIFY(moravel::groupLives(child));
        ::kill(child, SIGKILL);
        siginfo_t info;
        // SIGKILL ends the child. waitid with WNOWAIT waits for that end but leaves the child
        // unreaped, so it still belongs to its group, and kill(-child, 0) below still succeeds.
        QCOMPARE(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
        QCOMPARE(::kill(-child, 0), 0); // a signal still finds the group
        // groupLives must say no although the group can still be signalled, because its only
        // member has ended; after waitpid reaps it the answer stays no.
        QVERIFY(!moravel::groupLives(child));
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        QVERIFY(!moravel::groupLives(child));
    }

    void missingProgramFailsAtOnce_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::newRow("no such program") << "/nonexistent/grabber --days 1";
        QTest::newRow("no such name on PATH") << "moravel-no-such-grabber";
        QTest::newRow("not executable") << MORAVEL_TEST_DATA "/../CMakeLists.txt";
    }
    void missingProgramFailsAtOnce()
    {
        QFETCH(QString, commandLine);
        QElapsedTimer timer;
        timer.start();
        // started() must be false for a missing path, a name found nowhere on PATH and a file
        // without execute permission, and within 5 s, so a start that cannot succeed is reported
        // without a long wait.
        QVERIFY(!RunAndWait(commandLine).started());
        QVERIFY(timer.elapsed() < 5000);
    }
};

// QTEST_GUILESS_MAIN gives a QCoreApplication: the event loop EventLoopWatch drives needs no
// widgets.
QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
