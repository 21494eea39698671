// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Stop.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace moravel {

namespace {

// -1 means no stop was asked for, 0 that the window asked, and a positive value is the signal
// number.
std::atomic<int> request{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

// The C-linkage handler that requestStopOnSignals installs; openForReading recognises it by its
// address.
extern "C" void onStopSignal(int signal)
{
    requestStop(signal);
}

} // namespace

void requestStop(int signal) noexcept
{
    // The exchange succeeds only while the value is still -1, so a second SIGINT after a SIGTERM
    // leaves SIGTERM recorded.
    int none = -1;
    // The first request is the one reported.
    request.compare_exchange_strong(none, signal);
}

int stopRequest() noexcept
{
    return request.load();
}

void clearStopRequest() noexcept
{
    // Without this, a request left over from the previous run would end the next one at its first
    // check.
    request.store(-1);
}

void requestStopOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    // With SA_RESTART, system calls that these signals interrupt carry on instead of failing with
    // EINTR, so a stop takes effect at the next throwIfStopped.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// A signal of 0 is the window's request and gets the plain message. Said::NothingWritten keeps
// failureText from adding its line again, and ErrorKind::Stopped maps to exit status 1.
Stopped::Stopped(int signal)
    : Error(signal > 0 ? QStringLiteral("Ended by signal %1; nothing was written.").arg(signal)
                       : QStringLiteral("The run was stopped; nothing was written."),
            ErrorKind::Stopped, Said::NothingWritten),
      m_signal(signal)
{
}

int openForReading(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    // A path that stat cannot read counts as no FIFO, so the ordinary open below reports the error
    // through errno.
    const bool fifo = ::stat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    if (!fifo)
        return ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    // A FIFO's open waits for its writer; our stop signals interrupt that wait instead of
    // restarting it, so a stop is heard there too.
    struct sigaction saved[3];
    const int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) {
        sigaction(stopSignals[i], nullptr, &saved[i]);
        // Only handlers installed by requestStopOnSignals lose SA_RESTART; default or other
        // handlers are left untouched.
        if (saved[i].sa_handler == onStopSignal) {
            struct sigaction interrupting = saved[i];
            interrupting.sa_flags &= ~SA_RESTART;
            sigaction(stopSignals[i], &interrupting, nullptr);
        }
    }
    int descriptor;
    do {
        descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR && stopRequest() < 0);
    // errno is saved here because the sigaction calls that restore the handlers may change it.
    const int error = errno;
    for (int i = 0; i < 3; ++i)
        sigaction(stopSignals[i], &saved[i], nullptr);
    errno = error;
    // A failed open after a stop request throws Stopped; any other failure returns -1 with the
    // open's errno.
    if (descriptor < 0)
        throwIfStopped();
    return descriptor;
}

void throwIfStopped()
{
    if (const int signal = stopRequest(); signal >= 0)
        throw Stopped(signal);
}

} // namespace moravel
