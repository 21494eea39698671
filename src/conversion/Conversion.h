// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/RerunMarking.h"
#include "conversion/RunHost.h"

namespace moravel {

struct RunResult
{
    bool completed = false; // false: one of the three checks stopped the run
    int programmes = 0;
    int reruns = 0;
    int rerunsFromHistory = 0; // of `reruns`, those whose first showing came from a history
    int titlesRewritten = 0;
    int titlesLeftAsTheyAre = 0; // a rule applied, but the title holds markup
    int ownEpisodes = 0;         // showings not marked for their own episode number
};

// "N programmes, M reruns marked, K titles rewritten", with "(H from history)" after the
// reruns when a history was used, and the showings that episode numbers kept unmarked.
QString summary(const RunResult& result, bool withHistory = false);

// One conversion run, from the checks of the paths to the saved output file. A failure after
// the checks gives the host's window back and reaches the caller as an Error; no output is
// written then.
RunResult runConversion(RunHost& host, SeenProgrammes& seen);

} // namespace moravel
