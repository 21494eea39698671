// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Stop.h"

#include <atomic>
#include <csignal>

namespace moravel {

namespace {

std::atomic<int> request{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

extern "C" void onStopSignal(int signal)
{
    requestStop(signal);
}

} // namespace

void requestStop(int signal) noexcept
{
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
    request.store(-1);
}

void requestStopOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

Stopped::Stopped(int signal)
    : Error(signal > 0 ? QStringLiteral("Ended by signal %1; nothing was written.").arg(signal)
                       : QStringLiteral("The run was stopped; nothing was written."),
            ErrorKind::Stopped, Said::NothingWritten),
      m_signal(signal)
{
}

void throwIfStopped()
{
    if (const int signal = stopRequest(); signal >= 0)
        throw Stopped(signal);
}

} // namespace moravel
