// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/Conversion.h"

#include <QStringList>

namespace moravel {

// What a completed run did, and what of it was not kept once the output was written.
struct JobOutcome
{
    RunResult result;
    Memory memory = Memory::None;
    // How every later failure's message begins: "The listings were written to ...".
    QString written;
    // Each a sentence: the history not written, the old output's attributes not kept.
    QStringList notKept;
};

// One whole run as every front end starts it: Moravel.conf read, the history opened (waiting
// for another run that holds it) and loaded, the run, the history committed. Without a history
// the first showings of earlier runs are those in `memory` (the window's; the command line's is
// empty), and the run adds its own to it; with one, `memory` becomes what the history holds
// after the run. Throws what the run throws; once the output is written nothing throws, and
// what was not kept is in the outcome.
JobOutcome runJob(const RunRequest& request, RunObserver& observer, SeenProgrammes& memory);

} // namespace moravel
