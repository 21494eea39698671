// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineRun.h"
#include "GrabCommand.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    moravel::cli::prepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (const auto odd = moravel::cli::argumentNotKept(argc, argv)) {
        err << "tv_grab_moravel: the argument \"" << *odd
            << "\" is not UTF-8, the encoding of file names here, and could not be kept byte "
               "for byte; nothing was written.\n"
            << Qt::flush;
        return moravel::UsageError;
    }
    return moravel::grab::grabMain(QCoreApplication::arguments(), out, err);
}
