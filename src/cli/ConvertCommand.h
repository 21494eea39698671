#pragma once

#include <QStringList>

class QTextStream;

namespace moravel::cli {

enum ExitStatus
{
    Completed = 0,   // the output is written
    CheckFailed = 1, // input missing, output folder missing, or the program could not run
    Failed = 2,      // anything else; no output written
    UsageError = 64,
};

// moravel-convert: `arguments` as the program got them, its own name first. `errorIsTerminal`
// decides whether progress bars are drawn on `err`.
int convertMain(const QStringList& arguments, QTextStream& out, QTextStream& err,
                bool errorIsTerminal);

} // namespace moravel::cli
