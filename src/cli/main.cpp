// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCommand.h"

#include <QCoreApplication>
#include <QTextStream>
#include <unistd.h>

int main(int argc, char* argv[])
{
    moravel::cli::prepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (const auto odd = moravel::cli::argumentNotKept(argc, argv)) {
        err << "moravel-convert: the argument \"" << *odd
            << "\" is not UTF-8, the encoding of file names here, and could not be kept byte "
               "for byte; nothing was written.\n"
            << Qt::flush;
        return moravel::UsageError;
    }
    return moravel::cli::convertMain(QCoreApplication::arguments(), out, err,
                                     isatty(STDERR_FILENO));
}
