// SPDX-License-Identifier: GPL-3.0-or-later
#include "GrabCommand.h"
#include "common/OutOfMemory.h"
#include "common/Stop.h"

#include <QCoreApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>

int main(int argc, char* argv[])
{
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader gone from a pipe is a failed write, reported, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    moravel::requestStopOnSignals();
    moravel::endCleanlyWhenOutOfMemory();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return moravel::grab::grabMain(QCoreApplication::arguments(), out, err);
}
