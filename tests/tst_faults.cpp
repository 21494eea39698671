// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

// Faults around the real moravel-convert: the previous output must always stay whole.
class TestFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A listings file of about `programmes` kilobytes.
    void writeListings(const QString& file, int programmes)
    {
        QByteArray body;
        for (int i = 0; i < programmes; ++i)
            body += "<programme start=\"202612" + QByteArray::number(10 + i % 18) +
                    "200000\" channel=\"c\"><title>Film " + QByteArray::number(i % 50) +
                    "</title><desc>" + QByteArray(900, 'd') + "</desc></programme>\n";
        writeText(file, listings(body));
    }

    struct Result
    {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::NormalExit;
        QByteArray err;
    };

    Result convert(const QStringList& arguments, const QString& shellPrefix = {})
    {
        QProcess process;
        QStringList all{"-q", "-s", path("no-settings")};
        all += arguments;
        if (shellPrefix.isEmpty()) {
            process.start(QStringLiteral(MORAVEL_CONVERT), all);
        } else {
            QStringList quoted;
            for (const QString& a : all)
                quoted << u'\'' + a + u'\'';
            process.start("/bin/sh", {"-c", shellPrefix + "; exec '" MORAVEL_CONVERT "' " +
                                                quoted.join(u' ')});
        }
        process.waitForFinished(60000);
        return {process.exitCode(), process.exitStatus(), process.readAllStandardError()};
    }

    // A sticky world-writable folder, as /tmp is, and beside it a file of root's own for a
    // symlink another user plants there to name.
    QString sharedFolderAndSecret()
    {
        const QString shared = path("shared");
        QDir().mkpath(shared);
        if (::chmod(QFile::encodeName(shared).constData(), 01777) != 0)
            qFatal("cannot make %s sticky", qPrintable(shared));
        writeText(path("secret"), "root's own");
        return shared;
    }

    // A run of in.xml with `link` as its output, or as the file `option` names.
    QStringList naming(const QStringList& more, const QString& option, const QString& link) const
    {
        QStringList arguments{"-i", path("in.xml"), "-o", path("out.xml")};
        if (option == "-o")
            arguments[3] = link;
        else
            arguments << option << link;
        return arguments + more;
    }

    QStringList leftovers() const
    {
        QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
        files.removeAll("in.xml");
        files.removeAll("out.xml");
        return files;
    }

    // Whether process `pid` has `file` open.
    static bool holdsOpen(pid_t pid, const QString& file)
    {
        const QByteArray wanted = QFile::encodeName(file);
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t size =
                ::readlink(QFile::encodeName(fds + '/' + fd).constData(), target, sizeof target);
            if (size > 0 && QByteArray(target, size) == wanted)
                return true;
        }
        return false;
    }
    // The state letter of /proc/PID/stat: 'R', 'S', 'T' (stopped), 'Z' ..., or 0 when gone.
    static char processState(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        return end >= 0 && end + 2 < line.size() ? line[end + 2] : 0;
    }

private slots:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // Empty settings folders: the runs here take nothing from settings files.
        QDir().mkpath(path("no-settings"));
        QDir().mkpath(path("none"));
        writeListings(path("in.xml"), 2000);
        writeText(path("out.xml"), "previous output");
    }

    void aFileSizeLimitHalfwayThroughTheSave()
    {
        const Result r = convert({"-i", path("in.xml"), "-o", path("out.xml")}, "ulimit -f 500");
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, "moravel-convert: Cannot write the output file \"" +
                            path("out.xml").toUtf8() +
                            "\": File too large\nNothing was written.\n");
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        QCOMPARE(leftovers(), QStringList());
    }

    // At every memory limit the program starts under, the run either completes or says memory
    // ran out, exit 2, and leaves the old output as it was; it never aborts.
    void outOfMemoryAnywhere()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than any limit here allows");
#endif
        // Every programme a favourite with a description of its own: what the run keeps grows
        // with the number of programmes (a few hundred bytes each).
        QByteArray body;
        for (int i = 0; i < 80000; ++i)
            body += "<programme start=\"202612" + QByteArray::number(10 + i % 18) +
                    "200000\" channel=\"c\"><title>F\xFClm " + QByteArray::number(i % 50) +
                    "</title><desc>" + QByteArray::number(i / 2) + "</desc></programme>\n";
        writeText(path("latin1.xml"),
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv>\n" + body + "</tv>\n");
        writeText(path("fav.txt"), "f\xC3\xBClm\n");
        const Result unlimited =
            convert({"-i", path("latin1.xml"), "-o", path("full.xml"), "-f", path("fav.txt")});
        QCOMPARE(unlimited.exitCode, 0);
        // Below some limit the system's loader cannot map the program's libraries: the program
        // never runs, and that limit depends on the system's libraries, not on it.
        int lowest = 40000;
        while (convert({"--version"}, QStringLiteral("ulimit -v %1").arg(lowest)).exitCode != 0) {
            lowest += 10000;
            QVERIFY2(lowest < 150000, "the program does not start under 150 MB");
        }
        int completed = 0, outOfMemory = 0;
        for (int limit = lowest; limit <= lowest + 140000; limit += 10000) {
            writeText(path("out.xml"), "previous output");
            const Result r =
                convert({"-i", path("latin1.xml"), "-o", path("out.xml"), "-f", path("fav.txt")},
                        QStringLiteral("ulimit -v %1").arg(limit));
            QCOMPARE(r.status, QProcess::NormalExit);
            if (r.exitCode == 0) {
                ++completed;
                QCOMPARE(readBytes(path("out.xml")), readBytes(path("full.xml")));
                continue;
            }
            QVERIFY2(r.exitCode == 2 && r.err.contains("Not enough memory"),
                     qPrintable(QStringLiteral("limit %1: exit %2: %3")
                                    .arg(limit)
                                    .arg(r.exitCode)
                                    .arg(QString::fromUtf8(r.err))));
            ++outOfMemory;
            QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        }
        QVERIFY(completed > 0);
        QVERIFY(outOfMemory > 0);
    }

    // Whatever cannot be completed after the output was written has an exit status of its own.
    void whatFollowsTheOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("outputWritten");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("report into a missing folder")
            << QStringList{"--report", "no/report.tsv"} << "" << 1 << false
            << QByteArray("moravel-convert: Cannot create the report file");
        QTest::newRow("report to a full disk")
            << QStringList{"-q", "--report", "-"} << "exec >/dev/full" << 3 << true
            << QByteArray("moravel-convert: The listings were written to \"<out>\", but the report "
                          "could not be written to standard output.");
        QTest::newRow("summary to a full disk")
            << QStringList{} << "exec >/dev/full" << 3 << true
            << QByteArray(
                   "moravel-convert: The listings were written to \"<out>\", but the summary "
                   "could not be written.");
        QTest::newRow("listings to a full disk")
            << QStringList{"-o", "-"} << "exec >/dev/full" << 2 << false
            << QByteArray("moravel-convert: Cannot write the listings to standard output: No space "
                          "left on device");
    }
    void whatFollowsTheOutput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shell);
        QFETCH(int, exitCode);
        QFETCH(bool, outputWritten);
        QFETCH(QByteArray, err);
        writeText(path("fav.txt"), "film 1\n");
        QStringList all{"-i", "in.xml", "-o", "out.xml", "-f", "fav.txt"};
        all += arguments;
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        QStringList quoted;
        for (const QString& a : all)
            quoted << u'\'' + a + u'\'';
        process.start("/bin/sh",
                      {"-c", (shell.isEmpty() ? QString() : shell + "; ") +
                                 "exec '" MORAVEL_CONVERT "' -s none " + quoted.join(u' ')});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(
            errors.startsWith(QByteArray(err).replace("<out>", QFile::encodeName(path("out.xml")))),
            errors.constData());
        QCOMPARE(readBytes(path("out.xml")) != "previous output", outputWritten);
        QCOMPARE(leftovers(), QStringList{"fav.txt"});
    }

    // SIGTERM, SIGINT or SIGHUP while the run reads or writes: it ends with 128+signal, the old
    // output and the history as they were, and no temporary file left, also where the
    // filesystem has no O_TMPFILE and the save needs a named temporary file.
    void endedBySignals()
    {
        writeListings(path("in.xml"), 20000);
        writeText(path("fav.txt"), "film 1\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", NO_TMPFILE);
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        // A history with something in it, to see that it stays as it was.
        QProcess first;
        first.start(QStringLiteral(MORAVEL_CONVERT),
                    {"-q", "-s", path("none"), "-i", path("in.xml"), "-o", path("first.xml"),
                     "--history", path("history.db")});
        QVERIFY(first.waitForFinished(60000) && first.exitCode() == 0);
        QFile::remove(path("first.xml"));
        const QByteArray history = readBytes(path("history.db"));
        const QStringList before{"fav.txt", "history.db"};

        const int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
        for (int round = 0; round < 6; ++round) {
            writeText(path("out.xml"), "previous output");
            writeText(path("history.db"), history);
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(MORAVEL_CONVERT),
                          {"-q", "-s", path("none"), "-i", path("in.xml"), "-o", path("out.xml"),
                           "-f", path("fav.txt"), "--history", path("history.db")});
            QVERIFY(process.waitForStarted());
            const auto pid = pid_t(process.processId());
            // The signal comes in the state the round tests: while the listings are read and
            // nothing is written yet, or while the first half of the output is written to its
            // temporary file. The program is held still once it seems there, and gets the
            // signal only when it is still there, else it is let go on.
            const bool whileWriting = round % 2 == 1;
            auto there = [&] {
                if (!holdsOpen(pid, path("in.xml")))
                    return false;
                const QStringList files = leftovers();
                if (!whileWriting)
                    return files == before;
                const QStringList made = QStringList(files).filter(QRegularExpression("^out"));
                return made.size() == 1 &&
                       QFileInfo(path(made[0])).size() < QFileInfo(path("in.xml")).size() / 2;
            };
            bool held = false;
            while (!held && !process.waitForFinished(0)) {
                if (!there())
                    continue;
                ::kill(pid, SIGSTOP);
                while (processState(pid) != 'T' && processState(pid) != 'Z') {
                }
                held = there();
                if (!held)
                    ::kill(pid, SIGCONT);
            }
            QVERIFY2(held, whileWriting ? "the run ended before it was seen writing"
                                        : "the run ended before it was seen reading");
            const int signal = stopSignals[round % 3];
            ::kill(pid, signal);
            ::kill(pid, SIGCONT);
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 128 + signal);
            QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
            QCOMPARE(readBytes(path("history.db")), history);
            QCOMPARE(leftovers(), before);
        }
    }

    // With "-o -" standard output gets the listings whole or nothing: a run stopped at any
    // moment, the save among them, has written no byte there.
    void standardOutputWholeOrNothing()
    {
        writeListings(path("in.xml"), 40000);
        writeText(path("fav.txt"), "film 1\n");
        struct Round
        {
            QByteArray out;
            bool completed = false;
        };
        // Runs moravel-convert and sends it SIGTERM after `stopAfterMs` (never when negative).
        auto run = [&](qint64 stopAfterMs) {
            Round round;
            QProcess process;
            process.start(
                QStringLiteral(MORAVEL_CONVERT),
                {"-q", "-s", path("none"), "-i", path("in.xml"), "-o", "-", "-f", path("fav.txt")});
            if (!process.waitForStarted())
                return round;
            QElapsedTimer timer;
            timer.start();
            while ((stopAfterMs < 0 || timer.elapsed() < stopAfterMs) &&
                   process.state() == QProcess::Running) {
                process.waitForReadyRead(5);
                round.out += process.readAllStandardOutput();
            }
            if (process.state() == QProcess::Running && process.processId() > 0)
                ::kill(pid_t(process.processId()), SIGTERM);
            // The loop may have seen it end already; waiting again would report a failure.
            if (process.state() != QProcess::NotRunning)
                process.waitForFinished(60000);
            round.out += process.readAllStandardOutput();
            round.completed = process.state() == QProcess::NotRunning &&
                              process.exitStatus() == QProcess::NormalExit &&
                              process.exitCode() == 0;
            return round;
        };
        // A whole run tells how long one takes on this machine; the stops are spread over it.
        QElapsedTimer whole;
        whole.start();
        const Round complete = run(-1);
        const qint64 duration = whole.elapsed();
        QVERIFY(complete.completed && complete.out.endsWith("</tv>\n"));

        int stopped = 0;
        for (int round = 0; round < 16; ++round) {
            const Round result = run(duration * round / 16);
            if (result.completed) {
                QCOMPARE(result.out, complete.out);
                continue;
            }
            ++stopped;
            QVERIFY2(result.out.isEmpty(),
                     qPrintable(QStringLiteral("round %1: %2 bytes after a stop")
                                    .arg(round)
                                    .arg(result.out.size())));
        }
        QVERIFY(stopped > 3); // some rounds were stopped, not all done before the signal
    }

    // A signal while the grabber runs ends the grabber too.
    void endedWhileTheGrabberRuns()
    {
        writeText(path("grab"), "#!/bin/sh\necho $$ > \"$1\"\nsleep 60\n");
        QFile::setPermissions(path("grab"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcess process;
        process.start(QStringLiteral(MORAVEL_CONVERT),
                      {"-q", "-s", path("none"), "-i", path("in.xml"), "-o", path("out.xml"), "-r",
                       path("grab") + " " + path("grabber.pid")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readBytes(path("grabber.pid")).endsWith("\n"), 20000);
        const pid_t grabber = readBytes(path("grabber.pid")).trimmed().toInt();
        QVERIFY(grabber > 0 && process.processId() > 0);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        QVERIFY(processEnded(grabber));
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    // A stop signal ends every wait within a second or two: the program run first and what it
    // started (its own process group), a history another run holds, a pipe whose writer is
    // slow. Each ends with 128+N and writes nothing.
    void aStopEndsEveryWait_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("a wrapper's grabber") << "wrapper";
        QTest::newRow("a history in use") << "history";
        QTest::newRow("a slow pipe") << "pipe";
        // Its writer has yet to open it: the wait is in open() itself.
        QTest::newRow("a pipe nobody writes yet") << "unopened";
        QTest::newRow("favourites from a pipe nobody writes yet") << "favourites";
    }
    void aStopEndsEveryWait()
    {
        QFETCH(QString, wait);
        // The wrapper starts the grabber and waits for it, as grabber wrappers do.
        writeText(path("wrap"), "#!/bin/sh\nsleep 60 &\necho $! > \"$1\"\nwait\n");
        QFile::setPermissions(path("wrap"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QStringList arguments{"-q",           "-s", path("none"),   "-i",
                              path("in.xml"), "-o", path("out.xml")};
        // A writer that sends the start of the listings into a FIFO and then takes its time.
        QVERIFY(::mkfifo(QFile::encodeName(path("slow")).constData(), 0600) == 0);
        QProcess writer;
        writer.start("/bin/sh", {"-c", "exec > '" + path("slow") + "'; head -c 100 '" +
                                           path("in.xml") + "'; exec sleep 60"});
        QProcess holder; // holds the history: its run waits for the slow writer
        if (wait == "wrapper")
            arguments << "-r" << path("wrap") + " " + path("child.pid");
        if (wait == "history") {
            QVERIFY(convert({"-i", path("in.xml"), "-o", path("first.xml"), "--history",
                             path("history.db")})
                        .exitCode == 0);
            holder.start(QStringLiteral(MORAVEL_CONVERT),
                         {"-q", "-s", path("none"), "-i", path("slow"), "-o", path("first.xml"),
                          "--history", path("history.db")});
            QVERIFY(holder.waitForStarted());
            QTest::qWait(1000);
            arguments << "--history" << path("history.db");
        }
        if (wait == "pipe")
            arguments[arguments.indexOf(path("in.xml"))] = path("slow");
        QVERIFY(::mkfifo(QFile::encodeName(path("unopened")).constData(), 0600) == 0);
        if (wait == "unopened")
            arguments[arguments.indexOf(path("in.xml"))] = path("unopened");
        if (wait == "favourites")
            arguments << "-f" << path("unopened");
        QProcess process;
        process.start(QStringLiteral(MORAVEL_CONVERT), arguments);
        QVERIFY(process.waitForStarted());
        if (wait == "wrapper")
            QTRY_VERIFY_WITH_TIMEOUT(readBytes(path("child.pid")).endsWith("\n"), 20000);
        else
            QTest::qWait(1500);
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(process.state() == QProcess::Running && process.processId() > 0,
                 process.readAllStandardError().constData());
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        // Generous: a loaded machine may be slow, but not a whole wait slow.
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        if (wait == "wrapper") {
            const pid_t child = readBytes(path("child.pid")).trimmed().toInt();
            QVERIFY(child > 0);
            QVERIFY2(processEnded(child), "the wrapper's grabber lives on");
        }
        for (QProcess* other : {&holder, &writer}) {
            if (other->state() == QProcess::Running) {
                other->kill();
                other->waitForFinished();
            }
        }
    }

    // What may stand where the output goes: a file, or a link to one, is replaced; anything
    // else is refused before the run converts anything, and left as it was.
    void outputTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err"); // "%1" stands for the output's path
        const QByteArray refused =
            "The Outputfile \"%1\" is a %2, not a file; nothing was written.\n";
        QTest::newRow("regular file") << "file" << 0 << QByteArray();
        QTest::newRow("symlink to a file") << "symlink" << 0 << QByteArray();
        QTest::newRow("dangling symlink") << "dangling" << 0 << QByteArray();
        QTest::newRow("device") << "device" << 1 << QByteArray(refused).replace("%2", "device");
        QTest::newRow("FIFO") << "fifo" << 1
                              << QByteArray(refused).replace("%2", "named pipe (FIFO)");
        QTest::newRow("socket") << "socket" << 1 << QByteArray(refused).replace("%2", "socket");
        QTest::newRow("folder") << "folder" << 1 << QByteArray(refused).replace("%2", "folder");
    }
    void outputTargets()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        const QString out = path("target");
        const QByteArray name = QFile::encodeName(out);
        int server = -1;
        if (kind == "file")
            writeText(out, "previous output");
        if (kind == "symlink")
            writeText(path("real.xml"), "previous output");
        if (kind == "symlink" || kind == "dangling")
            QVERIFY(QFile::link(path("real.xml"), out));
        if (kind == "device") {
            // A stand-in for /dev/null: if it were replaced, only this copy would be.
            if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("making a device needs root");
        }
        if (kind == "fifo")
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        if (kind == "socket") {
            server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            QVERIFY(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        }
        if (kind == "folder")
            QVERIFY(QDir().mkpath(out));
        struct stat before
        {
        };
        ::lstat(name.constData(), &before);

        const Result r = convert({"-i", path("in.xml"), "-o", out});
        if (server >= 0)
            ::close(server);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.err, QByteArray(err).replace("%1", name));
        struct stat after
        {
        };
        QVERIFY(::lstat(name.constData(), &after) == 0);
        if (exitCode != 0) {
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_ino, before.st_ino);
            return;
        }
        // A link stays a link; the listings are in the file it names.
        QCOMPARE(S_ISLNK(after.st_mode), kind != "file");
        QCOMPARE(readBytes(out), readBytes(path("in.xml")));
    }

    // The replaced output keeps the old file's mode, owner and group, so the recorder that
    // could read it still can; a new one gets the umask's mode.
    void ownerAndModeKept_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("0640, owned by nobody") << 0640 << true;
        QTest::newRow("0444") << 0444 << false;
        QTest::newRow("0000") << 0000 << false;
        QTest::newRow("0604") << 0604 << false;
        QTest::newRow("new file") << -1 << false;
    }
    void ownerAndModeKept()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        const QByteArray out = QFile::encodeName(path("out.xml"));
        if (mode < 0)
            QFile::remove(path("out.xml"));
        else
            QVERIFY(::chmod(out.constData(), mode_t(mode)) == 0);
        if (otherOwner) {
            const passwd* nobody = ::getpwnam("nobody");
            if (::geteuid() != 0 || !nobody)
                QSKIP("giving a file to nobody needs root");
            QVERIFY(::chown(out.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        }
        struct stat before
        {
        };
        ::stat(out.constData(), &before);
        const mode_t mask = ::umask(022);
        ::umask(mask);

        // The run needs to be able to replace it, which a file of 0444 or 0000 does not stop.
        const Result r = convert({"-i", path("in.xml"), "-o", path("out.xml")});
        QCOMPARE(r.exitCode, 0);
        struct stat after
        {
        };
        QVERIFY(::stat(out.constData(), &after) == 0);
        QCOMPARE(int(after.st_mode & 07777), mode < 0 ? int(0666 & ~mask) : mode);
        if (mode >= 0) {
            QCOMPARE(after.st_uid, before.st_uid);
            QCOMPARE(after.st_gid, before.st_gid);
        }
    }

    // As root, in a sticky world-writable folder, a symlink another user planted is not
    // followed to what it points at, for the output, the history or the report.
    void plantedSymlinksAreNotFollowed_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("output") << "-o";
        QTest::newRow("history") << "--history";
        QTest::newRow("report") << "--report";
    }
    // Planted while the program run first runs, after the checks before it: the save and the
    // making of a first history look again.
    void symlinksPlantedDuringTheRunAreNotFollowed_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("output") << "-o";
        QTest::newRow("a first history") << "--history";
    }
    void symlinksPlantedDuringTheRunAreNotFollowed()
    {
        QFETCH(QString, option);
        if (::geteuid() != 0 || !::getpwnam("nobody"))
            QSKIP("planting another user's symlink needs root");
        const QString shared = sharedFolderAndSecret();
        const QString link = shared + "/late";
        writeText(path("plant"), "#!/bin/sh\nln -s '" + path("secret").toUtf8() + "' '" +
                                     link.toUtf8() + "' && chown -h nobody '" + link.toUtf8() +
                                     "'\n");
        QFile::setPermissions(path("plant"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const Result r = convert(naming({"-r", path("plant")}, option, link));
        QCOMPARE(r.exitCode, option == "-o" ? 1 : 3);
        QVERIFY2(r.err.contains("is a symlink another user"), r.err.constData());
        QCOMPARE(readBytes(path("secret")), QByteArray("root's own"));
        QCOMPARE(QDir(shared).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"late"});
    }

    void plantedSymlinksAreNotFollowed()
    {
        QFETCH(QString, option);
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("planting another user's symlink needs root");
        const QString link = sharedFolderAndSecret() + "/planted";
        QVERIFY(QFile::link(path("secret"), link));
        QVERIFY(::lchown(QFile::encodeName(link).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        const QStringList arguments = naming({}, option, link);
        const Result r = convert(arguments);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("is a symlink another user"), r.err.constData());
        QCOMPARE(readBytes(path("secret")), QByteArray("root's own"));
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        // One of this user's own is followed.
        QVERIFY(::lchown(QFile::encodeName(link).constData(), 0, 0) == 0);
        if (option == "-o")
            QCOMPARE(convert(arguments).exitCode, 0);
    }

    // The replaced output keeps its extended attributes and its ACL, so a recorder's user given
    // read access keeps it.
    void attributesAndAclKept()
    {
        const QByteArray out = QFile::encodeName(path("out.xml"));
        if (::setxattr(out.constData(), "user.moravel-test", "kept", 4, 0) != 0)
            QSKIP("this file system holds no extended attributes");
        const bool acl = QProcess::execute("setfacl", {"-m", "u:nobody:r", path("out.xml")}) == 0;
        const Result r = convert({"-i", path("in.xml"), "-o", path("out.xml")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        char value[16] = {};
        QCOMPARE(int(::getxattr(out.constData(), "user.moravel-test", value, sizeof value)), 4);
        QCOMPARE(QByteArray(value), QByteArray("kept"));
        if (!acl)
            QSKIP("setfacl (acl) is needed for the ACL's part");
        QProcess getfacl;
        getfacl.start("getfacl", {"-c", path("out.xml")});
        QVERIFY(getfacl.waitForFinished());
        QVERIFY2(getfacl.readAllStandardOutput().contains("user:nobody:r--"), "the ACL is lost");
    }

    // Deep nesting passes through in its own shape: the output is as large as the input.
    void deepNesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("10,000") << 10000;
        QTest::newRow("100,000") << 100000;
    }
    void deepNesting()
    {
        QFETCH(int, depth);
        const QByteArray deep = "<x-deep>" + QByteArray("<a>").repeated(depth) + "x" +
                                QByteArray("</a>").repeated(depth) + "</x-deep>\n";
        writeText(path("deep.xml"),
                  listings("<programme start=\"20261216\"><title>A</title></programme>\n" + deep));
        const Result r = convert({"-i", path("deep.xml"), "-o", path("out.xml")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readBytes(path("out.xml")), readBytes(path("deep.xml")));
    }

    // The grabber's night through the real program: a first night that makes the input, and
    // a grabber that fails, whose stale input is not converted.
    void grabberNights_data()
    {
        QTest::addColumn<QByteArray>("grabber");
        QTest::addColumn<bool>("inputBefore");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("first night")
            << QByteArray("cp in.xml \"$1\"") << false << 0 << QByteArray();
        QTest::newRow("grabber fails")
            << QByteArray("echo 'grab: 503' >&2; exit 3") << true << 1
            << QByteArray("grab: 503\nThe external program \"<grab>\" ended with exit status 3; "
                          "nothing was written.\n");
        QTest::newRow("grabber killed")
            << QByteArray("kill -TERM $$") << true << 1
            << QByteArray("The external program \"<grab>\" was ended by signal 15; nothing was "
                          "written.\n");
        QTest::newRow("writes an HTML page")
            << QByteArray("echo '<html><body>Error 503</body></html>' > \"$1\"") << true << 2
            << QByteArray("moravel-convert: Not an XMLTV listings file: the root element is "
                          "<html>.\n<raw>\nNothing was written.\n");
    }
    void grabberNights()
    {
        QFETCH(QByteArray, grabber);
        QFETCH(bool, inputBefore);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        writeText(path("grab"), "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n" + grabber + "\n");
        QFile::setPermissions(path("grab"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString raw = path("raw.xml");
        if (inputBefore)
            writeText(raw, readBytes(path("in.xml")));
        const QByteArray before = readBytes(raw);
        const Result r =
            convert({"-i", raw, "-o", path("out.xml"), "-r", path("grab") + " " + raw});
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.err, QByteArray(err)
                            .replace("<raw>", QFile::encodeName(raw))
                            .replace("<grab>", QFile::encodeName(path("grab"))));
        if (exitCode == 0)
            QCOMPARE(readBytes(path("out.xml")), readBytes(path("in.xml")));
        else
            QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    void killedDuringTheSave()
    {
        // Kill it at many moments; whenever it dies, out.xml is the old file or the whole new one.
        writeListings(path("in.xml"), 20000);
        int killedMidway = 0;
        for (int delay = 20; delay <= 400; delay += 20) {
            writeText(path("out.xml"), "previous output");
            QProcess process;
            process.start(QStringLiteral(MORAVEL_CONVERT),
                          {"-q", "-s", path("none"), "-i", path("in.xml"), "-o", path("out.xml")});
            QVERIFY(process.waitForStarted());
            QTest::qWait(delay);
            process.kill(); // SIGKILL: no handler runs
            process.waitForFinished();
            const QByteArray out = readBytes(path("out.xml"));
            if (out == "previous output") {
                ++killedMidway;
            } else {
                QVERIFY(out.endsWith("</tv>\n"));
                QCOMPARE(out.count("<programme "), 20000);
            }
            for (const QString& file : leftovers())
                QFile::remove(path(file)); // the unfinished temporary file of a killed save
        }
        QVERIFY(killedMidway > 0);
    }

    // Run from a terminal, the program run first has the terminal's foreground, so a password
    // prompt (ssh, sudo) is answered: in the background it would be stopped (SIGTTIN), and the
    // run with it.
    void aProgramThatAsksAtTheTerminal()
    {
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("script (util-linux) makes the terminal");
        // A chroot without /dev/pts has no terminal to make.
        QProcess probe;
        probe.start("script", {"-qec", "tty", "/dev/null"});
        if (!probe.waitForFinished(20000) || probe.exitCode() != 0 ||
            !probe.readAllStandardOutput().startsWith("/dev/"))
            QSKIP("no terminal can be made here (no /dev/pts)");
        writeListings(path("in.xml"), 10);
        writeText(path("asks"),
                  "#!/bin/sh\nprintf 'Password: ' > /dev/tty\nread answer < /dev/tty\n"
                  "[ \"$answer\" = secret ] && cp in.xml raw.xml\n");
        QFile::setPermissions(path("asks"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start("/bin/sh",
                      {"-c",
                       "(sleep 2; printf 'secret\\n') | timeout 30 script -qec \"'" MORAVEL_CONVERT
                       "' -q -s none -i raw.xml -o out.xml -r ./asks\" /dev/null"});
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());
        QCOMPARE(readBytes(path("out.xml")), readBytes(path("in.xml")));
    }

    // A SIGKILL of moravel-convert (timeout -s KILL, a supervisor, the OOM killer) ends the
    // program it runs first too: nothing else could.
    void aKilledRunEndsItsProgram()
    {
        writeText(path("grab"),
                  "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/grab.pid\"\nexec sleep 60\n");
        QFile::setPermissions(path("grab"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcess process;
        process.start(QStringLiteral(MORAVEL_CONVERT),
                      {"-q", "-s", path("no-settings"), "-i", path("in.xml"), "-o", path("out.xml"),
                       "-r", path("grab")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readBytes(path("grab.pid")).endsWith("\n"), 20000);
        process.kill();
        QVERIFY(process.waitForFinished(20000));
        const pid_t grabber = pid_t(readBytes(path("grab.pid")).trimmed().toInt());
        QVERIFY(grabber > 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(grabber), 10000);
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    // "-i -" reads standard input from its descriptor: a socket (systemd's StandardInput=socket,
    // inetd), and a file from where the descriptor stands, not from its start.
    void standardInputAsItStands()
    {
        writeListings(path("in.xml"), 50);
        writeText(path("offset.xml"), "JUNK" + readBytes(path("in.xml")));
        const Result fromOffset =
            convert({"-i", "-", "-o", "out.xml"},
                    "cd '" + m_dir.path() +
                        "' && exec < offset.xml && dd bs=4 count=1 of=/dev/null status=none");
        QVERIFY2(fromOffset.exitCode == 0, fromOffset.err.constData());
        QCOMPARE(readBytes(path("out.xml")), readBytes(path("in.xml")));

        int ends[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
        writeText(path("out.xml"), "previous output");
        QProcess process;
        const int child = ends[1];
        process.setChildProcessModifier([child] { ::dup2(child, 0); });
        process.start(QStringLiteral(MORAVEL_CONVERT),
                      {"-q", "-s", path("no-settings"), "-i", "-", "-o", path("out.xml")});
        QVERIFY(process.waitForStarted());
        ::close(ends[1]);
        const QByteArray listing = readBytes(path("in.xml"));
        QCOMPARE(::write(ends[0], listing.constData(), size_t(listing.size())),
                 ssize_t(listing.size()));
        ::close(ends[0]);
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QCOMPARE(readBytes(path("out.xml")), listing);
    }

    // What comes through a pipe: its gzip magic told though the writer hands over one byte
    // first, and, where no file can be made without a name (NFS, vfat), the named temporary
    // copies gone when the run ends, the input's and standard output's.
    void aPipeThatGivesOneByteFirst()
    {
        writeListings(path("in.xml"), 200);
        QDir().mkpath(path("tmp"));
        const QString prefix =
            "cd '" + m_dir.path() +
            "' && gzip -c in.xml > in.xml.gz && mkfifo pipe && "
            "{ (printf '\\037'; sleep 0.3; tail -c +2 in.xml.gz) > pipe & } && exec < pipe && "
            "export TMPDIR='" +
            path("tmp") +
            "' LD_PRELOAD='" NO_TMPFILE "' "
            "ASAN_OPTIONS=verify_asan_link_order=0";
        const Result r = convert({"-i", "-", "-o", "-"}, prefix);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(QDir(path("tmp")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{});
    }

    // A program named with a path runs in its own folder, so a relative --output of it is made
    // there: the message says where it ran.
    void aProgramThatWritesInItsOwnFolder()
    {
        QDir().mkpath(path("bin"));
        writeText(path("bin/grab"), "#!/bin/sh\necho '<tv/>' > \"$1\"\n");
        QFile::setPermissions(path("bin/grab"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const Result r = convert({"-i", "raw.xml", "-o", "out.xml", "-r", "bin/grab raw.xml"},
                                 "cd '" + m_dir.path() + "'");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err,
                 "Inputfile does not exist!\n" + QFile::encodeName(path("raw.xml")) +
                     "\nthe program ran in " + QFile::encodeName(path("bin")) +
                     "; a relative --output of it is in that folder\nNothing was written.\n");
        QVERIFY(QFile::exists(path("bin/raw.xml")));
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    void aProgramThatRemovesTheInput()
    {
        const Result r = convert(
            {"-i", path("in.xml"), "-o", path("out.xml"), "-r", "/bin/rm " + path("in.xml")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "Inputfile does not exist!\n" + QFile::encodeName(path("in.xml")) +
                            "\nrm ended well, but wrote nothing there.\nNothing was written.\n");
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    void anExternalProgramThatCrashes()
    {
        writeText(path("crash"), "#!/bin/sh\nkill -SEGV $$\n");
        QFile::setPermissions(path("crash"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const Result r =
            convert({"-i", path("in.xml"), "-o", path("out.xml"), "-r", path("crash")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "The external program \"" + QFile::encodeName(path("crash")) +
                            "\" was ended by signal 11; nothing was written.\n");
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
