// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommandLineRun.h"

#include <QStringList>

class QTextStream;

namespace moravel::cli {

// moravel-convert: `arguments` as the program got them, its own name first. `errorIsTerminal`
// decides whether progress bars are drawn on `err`.
int convertMain(const QStringList& arguments, QTextStream& out, QTextStream& err,
                bool errorIsTerminal);

} // namespace moravel::cli
