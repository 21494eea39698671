// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/RunRequest.h"
#include "conversion/SeenProgrammes.h"

namespace moravel {

struct RunResult
{
    bool completed = false; // true once the output is written
    int programmes = 0;
    int reruns = 0;        // marks written
    int alreadyMarked = 0; // repeats whose mark was there already
    // Of `reruns`, those whose first showing was known before the run: from a history, or
    // from earlier runs in the same window.
    int rerunsFromEarlier = 0;
    int titlesRewritten = 0;
    int rerunsByMarker = 0;      // of `reruns`, marked as repeats by a title's marker alone
    int markersRemoved = 0;      // taken off the output's titles
    int titlesLeftAsTheyAre = 0; // a rule applied, but the title holds markup
    int ownEpisodes = 0;         // showings not marked for their own episode number
    QString notKept;             // what of the replaced output's attributes was lost, or empty
    // What the channels file did: programmes and channels dropped, its lines that name no
    // channel of the listings (as written), shifts an earlier run made ("BBCOne.uk +60"),
    // times read in a clock change.
    int droppedProgrammes = 0, droppedChannels = 0;
    QString channelsFile; // its name, for the summary
    QStringList linesNotFound, shiftsDoneBefore;
    int unclearTimes = 0;
    // An input that is a URL: what the server said of the file, and whether it said that the
    // file has not changed since the last run (then nothing was read or written).
    Validators sourceValidators;
    bool sourceUnchanged = false;
    QString sourceShown; // the URL as messages show it
};

// What the run knew of first showings before it started.
enum class Memory
{
    None,    // only its own listings
    History, // a history file
    Window   // earlier runs in this window
};
// "N programmes, M reruns marked, K titles rewritten", with "(H from history)" after the
// reruns when a history was used ("(H from earlier runs in this window)" when there were
// such), and the showings that episode numbers kept unmarked.
QString summary(const RunResult& result, Memory memory = Memory::None);

// One conversion run, from the checks of the paths to the saved output file, its repeats
// looked up in `seen` and added to it. Every failure, a check's too, reaches the caller as an
// Error whose kind says what failed, once the bars are hidden again; no output is written then.
RunResult runConversion(const RunRequest& request, const MarkOptions& marks, RunObserver& observer,
                        SeenProgrammes& seen);

} // namespace moravel
