// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCommand.h"

#include <QCoreApplication>
#include <QTextStream>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // Runs before the QCoreApplication is built.
    moravel::cli::prepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // When argumentsKept refuses the command line, the program ends with exit status 64 and
    // convertMain never runs.
    if (!moravel::cli::argumentsKept(QStringLiteral("moravel-convert"), argc, argv, err))
        return moravel::UsageError;
    // isatty gives nonzero only when standard error is a terminal, and that value becomes
    // errorIsTerminal, which decides whether progress bars are drawn.
    return moravel::cli::convertMain(QCoreApplication::arguments(), out, err,
                                     isatty(STDERR_FILENO));
}
