// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"

namespace moravel {

// A request to end the run early, made by a signal (SIGTERM, SIGINT, SIGHUP) or by the window.
// The run ends at its next step: the program run first is ended, nothing is written, the old
// output and the history stay as they were.

// Sets the request; safe inside a signal handler.
void requestStop(int signal) noexcept;
// The signal that asked for the stop (0 when the window did), or -1 when none was asked for.
int stopRequest() noexcept;
// Forgets a request, for the next run.
void clearStopRequest() noexcept;
// SIGTERM, SIGINT and SIGHUP request a stop from now on.
void requestStopOnSignals();

// What a stopped run throws; it carries the signal that stopped it, or 0.
class Stopped : public Error
{
public:
    explicit Stopped(int signal);
    int signal() const { return m_signal; }

private:
    int m_signal;
};

// Throws Stopped when a stop has been requested.
void throwIfStopped();

// open(path, O_RDONLY | O_CLOEXEC), and for a FIFO whose writer has not opened it yet a wait
// that a stop signal ends (Stopped); -1 with errno otherwise.
int openForReading(const QString& path);

} // namespace moravel
