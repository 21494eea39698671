// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QTextStream;

namespace moravel::cli {

enum ExitStatus
{
    Completed = 0,   // the output is written
    CheckFailed = 1, // input or output folder missing, output no file, report not creatable,
                     // or the program run first could not run or failed
    Failed = 2,      // anything else; no output written
    WrittenIncompletely = 3, // the output is written; the history, report or summary is not
    UsageError = 64,
};

// moravel-convert: `arguments` as the program got them, its own name first. `errorIsTerminal`
// decides whether progress bars are drawn on `err`.
int convertMain(const QStringList& arguments, QTextStream& out, QTextStream& err,
                bool errorIsTerminal);

} // namespace moravel::cli
