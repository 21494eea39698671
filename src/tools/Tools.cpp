// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Tools.h"

#include "common/Stop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace moravel {

namespace {

// How long a program asked to end may take before it is killed.
constexpr int GraceMs = 5000;
// How often the watch is asked while the program runs.
constexpr int PollMs = 50;

QStringList wordsOf(const QString& commandLine)
{
    QStringList words = QProcess::splitCommand(commandLine);
    // A relative folder part means the current folder, not the one the program will run in.
    if (!words.isEmpty() && words.first().contains(u'/') && QDir::isRelativePath(words.first()))
        words.first() = QDir::cleanPath(QDir::current().absoluteFilePath(words.first()));
    return words;
}

// While the program runs, the terminal's foreground is its group when it was ours, as a shell
// gives it: a password prompt of ssh or sudo is answered then, where in the background it
// would stop the program (SIGTTIN) and the run with it.
class TerminalForeground
{
public:
    explicit TerminalForeground(pid_t group)
        : m_terminal(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY))
    {
        m_handedOver = m_terminal >= 0 && ::tcgetpgrp(m_terminal) == ::getpgrp() &&
                       ::tcsetpgrp(m_terminal, group) == 0;
        // It may have read from the terminal before it was handed over, and been stopped for
        // it (SIGTTIN): it goes on, as a shell's job does.
        if (m_handedOver)
            ::kill(-group, SIGCONT);
    }
    ~TerminalForeground()
    {
        if (m_handedOver) {
            // Taking it back from the background would stop us too, unless SIGTTOU is blocked.
            sigset_t block, saved;
            sigemptyset(&block);
            sigaddset(&block, SIGTTOU);
            pthread_sigmask(SIG_BLOCK, &block, &saved);
            ::tcsetpgrp(m_terminal, ::getpgrp());
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        }
        if (m_terminal >= 0)
            ::close(m_terminal);
    }
    TerminalForeground(const TerminalForeground&) = delete;
    TerminalForeground& operator=(const TerminalForeground&) = delete;

private:
    int m_terminal;
    bool m_handedOver = false;
};

// Ends the program's group when we end, however we end: also by a SIGKILL (a timeout, a
// supervisor, the OOM killer), which leaves us no moment to end it, and which the program's
// own end signal (PR_SET_PDEATHSIG) passes on to the program only, not to what it started (a
// wrapper's grabber, its sleep). A process of its own that waits for our end; between fork and
// _exit it makes system calls only, as a child of a process with threads must.
class GroupGuard
{
public:
    explicit GroupGuard(pid_t group)
    {
        const pid_t parent = ::getpid();
        sigset_t heard, saved;
        sigemptyset(&heard);
        sigaddset(&heard, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &heard, &saved);
        m_guard = ::fork();
        if (m_guard == 0)
            guard(parent, group, heard);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    ~GroupGuard()
    {
        if (m_guard > 0) {
            ::kill(m_guard, SIGKILL);
            ::waitpid(m_guard, nullptr, 0);
        }
    }
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;

private:
    [[noreturn]] static void guard(pid_t parent, pid_t group, const sigset_t& heard)
    {
        // It holds nothing of ours open: not the pipe a recorder reads our listings from.
        const int none = ::open("/dev/null", O_RDWR);
        for (int file = 0; file < 3 && none >= 0; ++file)
            ::dup2(none, file);
        if (::close_range(3, ~0U, 0) != 0) {
            for (int file = 3; file < 4096; ++file)
                ::close(file);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
        // The signal comes when the thread that started us ends, which need not be our end;
        // a look now and then sees an end that came before the signal was asked for.
        const timespec look{1, 0};
        while (::getppid() == parent)
            ::sigtimedwait(&heard, nullptr, &look);
        ::kill(-group, SIGTERM);
        const timespec pause{0, 100 * 1000 * 1000};
        for (int waited = 0; waited < GraceMs && ::kill(-group, 0) == 0; waited += 100)
            ::nanosleep(&pause, nullptr);
        ::kill(-group, SIGKILL);
        ::_exit(0);
    }

    pid_t m_guard = -1;
};

} // namespace

bool groupLives(pid_t group)
{
    if (::kill(-group, 0) != 0)
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return true; // no way to tell an ended member from a living one
    bool lives = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[sizeof "/proc//stat" + sizeof entry->d_name];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int file = ::open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        char stat[512];
        const ssize_t size = ::read(file, stat, sizeof stat - 1);
        ::close(file);
        if (size <= 0)
            continue;
        stat[size] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
        const char* afterName = std::strrchr(stat, ')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (afterName && std::sscanf(afterName + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z' && state != 'X') {
            lives = true;
            break;
        }
    }
    ::closedir(proc);
    return lives;
}

QString folderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString programOf(const QString& commandLine)
{
    const QStringList words = wordsOf(commandLine);
    return words.isEmpty() ? QString() : words.first();
}

QString workingDirectoryFor(const QString& commandLine)
{
    return folderPart(programOf(commandLine));
}

std::optional<int> descriptorOf(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("/dev/stdin"))
        return 0;
    if (clean == QLatin1String("/dev/stdout"))
        return 1;
    if (clean == QLatin1String("/dev/stderr"))
        return 2;
    const QString own = QStringLiteral("/proc/%1/fd/").arg(QCoreApplication::applicationPid());
    for (const QString& prefix :
         {QStringLiteral("/dev/fd/"), QStringLiteral("/proc/self/fd/"), own}) {
        if (!clean.startsWith(prefix))
            continue;
        bool ok = false;
        const int fd = clean.mid(prefix.size()).toInt(&ok);
        if (ok && fd >= 0)
            return fd;
    }
    return std::nullopt;
}

QString fileIdentity(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        return QStringLiteral("inode %1:%2").arg(info.st_dev).arg(info.st_ino);
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? file.absolutePath() : folder) + u'/' + file.fileName();
}

std::optional<QString> foreignSymlink(const QString& path)
{
    struct stat link, folder;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return std::nullopt;
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::stat(parent.constData(), &folder) != 0)
        return std::nullopt;
    const bool sticky = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!sticky || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid)
        return std::nullopt;
    return QStringLiteral("\"%1\" is a symlink another user (uid %2) made in the shared folder "
                          "\"%3\"; it is not followed")
        .arg(path)
        .arg(link.st_uid)
        .arg(QString::fromLocal8Bit(parent));
}

QStringList keepOwnerModeAndAttributes(const QString& path, int descriptor)
{
    struct stat old;
    const QByteArray name = QFile::encodeName(path);
    if (descriptor < 0 || ::stat(name.constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return {};
    if (::fchown(descriptor, old.st_uid, old.st_gid) != 0) [[maybe_unused]]
        const int ignored = ::fchown(descriptor, uid_t(-1), old.st_gid);
    ::fchmod(descriptor, old.st_mode & 07777);

    QStringList notKept;
    const ssize_t size = ::listxattr(name.constData(), nullptr, 0);
    if (size <= 0)
        return notKept; // none, or a file system without them
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(name.constData(), names.data(), names.size());
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* attribute = names.data() + at;
        const ssize_t length = ::getxattr(name.constData(), attribute, nullptr, 0);
        std::vector<char> value(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
        if (length < 0 ||
            ::getxattr(name.constData(), attribute, value.data(), value.size()) != length ||
            ::fsetxattr(descriptor, attribute, value.data(), value.size(), 0) != 0)
            notKept << QString::fromLocal8Bit(attribute) + QStringLiteral(" (") +
                           QString::fromLocal8Bit(std::strerror(errno)) + u')';
    }
    return notKept;
}

std::optional<QString> notARegularFile(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("folder");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("device");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("named pipe (FIFO)");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("socket");
    return QStringLiteral("special file");
}

QString whyNotStarted(const QString& commandLine)
{
    const QString program = programOf(commandLine);
    if (program.isEmpty())
        return QStringLiteral("the command line names no program");
    if (!program.contains(u'/')) {
        const QString path = qEnvironmentVariable("PATH");
        if (QStandardPaths::findExecutable(program).isEmpty())
            return QStringLiteral("%1: not found on PATH (%2)").arg(program, path);
        return QStringLiteral("%1: cannot be started").arg(program);
    }
    const QFileInfo info(program);
    if (!info.exists())
        return QStringLiteral("%1: no such file").arg(program);
    if (info.isDir())
        return QStringLiteral("%1: is a folder").arg(program);
    if (!info.isExecutable())
        return QStringLiteral("%1: not executable (permission denied)").arg(program);
    return QStringLiteral("%1: cannot be started").arg(program);
}

ProgramEnd RunAndWait(const QString& commandLine, ProgramWatch* watch)
{
    QStringList words = wordsOf(commandLine);
    if (words.isEmpty())
        return {};
    QProcess process;
    process.setProgram(words.takeFirst());
    process.setArguments(words);
    process.setWorkingDirectory(folderPart(process.program()));
    const bool capture = watch && watch->capturesOutput();
    process.setProcessChannelMode(capture ? QProcess::MergedChannels : QProcess::ForwardedChannels);
    // Nobody is there to answer a program that reads its input.
    process.setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that a stop ends what it started too (a wrapper's grabber); and
    // it ends when we do, though a SIGKILL leaves us no moment to end it (the GroupGuard ends
    // the rest of its group then).
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
    });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        if (watch)
            watch->ended({});
        return {};
    }

    auto pass = [&] {
        if (capture && process.bytesAvailable() > 0)
            watch->output(process.readAll());
    };
    const pid_t group = static_cast<pid_t>(process.processId());
    const GroupGuard guard(group);
    const TerminalForeground foreground(group);
    bool ending = false;
    QElapsedTimer endingFor, asked;
    asked.start();
    // The state, not waitForFinished's answer, says whether it has ended: a watch that runs the
    // event loop may see the end first, and waitForFinished is false for a process that has.
    while (process.state() != QProcess::NotRunning) {
        // Captured output is taken as it comes, a pipe's worth at a time: waitForFinished
        // would gather all a program writes meanwhile, and a grabber may write hundreds of MB.
        if (capture)
            process.waitForReadyRead(PollMs);
        else if (process.waitForFinished(PollMs))
            break;
        pass();
        // The watch is asked a few times a second, however fast the output comes.
        if (asked.elapsed() < PollMs && process.state() != QProcess::NotRunning)
            continue;
        asked.restart();
        if (!ending && (stopRequest() >= 0 || (watch && !watch->keepRunning()))) {
            ending = true;
            endingFor.start();
            ::kill(-group, SIGTERM);
        } else if (ending && endingFor.elapsed() >= GraceMs) {
            ::kill(-group, SIGKILL);
        }
    }
    pass();
    // What else of the group lives on after a stop is ended too, and waited for.
    if (ending) {
        while (groupLives(group) && endingFor.elapsed() < GraceMs)
            QThread::msleep(PollMs);
        if (groupLives(group)) {
            ::kill(-group, SIGKILL);
            for (int waited = 0; groupLives(group) && waited < GraceMs; waited += PollMs)
                QThread::msleep(PollMs);
        }
    }
    const ProgramEnd end{process.exitStatus() == QProcess::CrashExit ? ProgramEnd::Signalled
                                                                     : ProgramEnd::Exited,
                         process.exitCode(), ending};
    if (watch)
        watch->ended(end);
    return end;
}

} // namespace moravel
