// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCommand.h"
#include "common/OutOfMemory.h"
#include "common/Stop.h"

#include <QCoreApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // Past a file-size limit a write should fail and be reported, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader gone from a pipe is a failed write, reported, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    // A signal to end ends the run cleanly: the program run first too, nothing half-written.
    moravel::requestStopOnSignals();
    moravel::endCleanlyWhenOutOfMemory();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return moravel::cli::convertMain(QCoreApplication::arguments(), out, err,
                                     isatty(STDERR_FILENO));
}
