// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineRun.h"
#include "GrabCommand.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    // Called before QCoreApplication exists.
    moravel::cli::prepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The raw argv is checked first: when argumentsKept refuses it, the run ends as a usage error
    // before grabMain is reached.
    if (!moravel::cli::argumentsKept(QStringLiteral("tv_grab_moravel"), argc, argv, err))
        return moravel::UsageError;
    return moravel::grab::grabMain(QCoreApplication::arguments(), out, err);
}
