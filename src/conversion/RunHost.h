// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Messages.h"
#include "conversion/RerunMarking.h"
#include "tools/Tools.h"

#include <QString>
#include <QStringList>

namespace moravel {

// Which programme a change is in, for reports: its attributes, empty when it has none.
struct ProgrammeId
{
    QString channel, start;
};

enum class ProgressBar
{
    Pass1,
    Pass2
};

// Everything a conversion run reads and everything it does besides the files: the window,
// the command line and the tests each drive the same run through one of these.
class RunHost
{
public:
    virtual ~RunHost() = default;

    virtual QString inputFile() = 0;
    // How messages name the input, when not by its path: a file the run made for itself.
    virtual QString inputShownAs() { return {}; }
    virtual QString outputFile() = 0;
    virtual QString runCommand() = 0;
    virtual QStringList favouritesLines() = 0;
    virtual QString rulesText() = 0;
    virtual QStringList ruleLines() = 0;
    virtual bool batchMode() = 0;

    // A message the user must see before the run goes on.
    virtual void showMessage(const QString& text) = 0;
    // The user stopped the program run first (the console's Stop): no failure.
    virtual void programStopped() { showMessage(msg::Stopped); }
    virtual void setProgress(ProgressBar bar, int position) = 0;
    virtual void setProgressVisible(ProgressBar bar, bool visible) = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    // Lets the user interface handle what is pending; the lines may have changed afterwards.
    virtual void processEvents() = 0;
    // Ends the program once the run has returned.
    virtual void quit() = 0;

    // Write the output as UTF-8 whatever the input's encoding.
    virtual bool saveAsUtf8() { return false; }
    // Do all but write the output: the changes are reported, nothing is saved.
    virtual bool dryRun() { return false; }
    // How repeats are marked and found.
    virtual MarkOptions markOptions() { return {}; }
    // Compress the output with gzip, as an output file whose name ends in ".gz" always is.
    virtual bool writesGzip() { return false; }
    // Write the output to standard output instead of outputFile(), all at once at the end.
    virtual bool writesToStandardOutput() { return false; }
    // What happens while the program run first runs; null: its output goes where ours goes.
    virtual ProgramWatch* programWatch() { return nullptr; }
    // What the run changed (the changes count only if the run completes): the titles as the
    // read meets them, then the marks, earliest showing first.
    virtual void rerunMarked(const ProgrammeId& /*programme*/, const QString& /*title*/,
                             const QString& /*firstStart*/, RepeatReason /*reason*/)
    {
    }
    virtual void titleRewritten(const ProgrammeId& /*programme*/, const QString& /*oldTitle*/,
                                const QString& /*newTitle*/)
    {
    }
    // A rule would apply to a title that holds markup (a comment, an element ...), which is
    // left as it is.
    virtual void titleLeftAsItIs(const ProgrammeId& /*programme*/, const QString& /*title*/) {}
};

} // namespace moravel
