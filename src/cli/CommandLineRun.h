// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"
#include "conversion/MarkOptions.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class QTextStream;

// The run of a command-line program, shared by moravel-convert and tv_grab_moravel: the
// settings folder and the options over it, the report, the summary, the exit status.
namespace moravel::cli {

// "-" for a path: standard input or output.
inline const QString StandardStream = QStringLiteral("-");

// Where the output of the program run first goes.
enum class ProgramOutput
{
    Forwarded,       // where ours goes
    ToStandardError, // all of it, as it comes
    OnFailureOnly    // to standard error, only when it fails
};

// What a command-line front end's process needs before anything else: a file-size limit and a
// gone pipe reader are failed writes, reported, not a silent end; SIGTERM, SIGINT and SIGHUP
// end a run cleanly; no memory left ends it with a message.
void prepareProcess();

// One run of a command-line front end, as its options ask for it; what is not given comes
// from the settings folder.
struct ConvertRequest
{
    QString name = QStringLiteral("moravel-convert"); // before every message
    // Every line of every message begins with the name, the check's too (in a recorder's
    // log, which mixes many programs' lines).
    bool namesEveryLine = false;
    QString settingsFolder;                           // empty: the usual one
    // Said when no favourites file is there at all, naming what names one: the grabber's
    // configuration. Empty: a run of title rules alone is fine.
    QString favouritesOption;
    // Paths as given ("-": a standard stream); relative ones mean the current folder.
    std::optional<QString> input, output, run, favourites, rules, report, history;
    std::optional<QStringList> channels; // a playlist and a table may be both
    QString channelsGivenBy = QStringLiteral("--channels");
    std::optional<QString> markers;
    QString markersGivenBy = QStringLiteral("--markers");
    std::optional<MarkerMode> markerMode;
    std::optional<bool> strict; // empty: as Moravel.conf says
    QString inputShownAs; // how messages name the input; empty: by its path
    std::optional<MarkForm> markForm;
    std::optional<bool> matchEpisodeNumbers;
    bool utf8 = false, gzip = false, quiet = false;
    bool dryRun = false;            // the output and the history are not written
    bool listChannels = false;      // the input's channels listed, nothing converted
    std::optional<int> historyDays; // empty: as Moravel.conf says, else 28
    ProgramOutput programOutput = ProgramOutput::Forwarded;
    // Files of the front end's own that the run must leave alone, with how the user named them.
    QList<std::pair<QString, QString>> otherFiles;
};

// The run, its history, report and summary; the exit status.
int runConvert(const ConvertRequest& request, QTextStream& out, QTextStream& err,
               bool errorIsTerminal);

// False, having said so on `err` after `name`, when one of the program's arguments is no text
// in the system's encoding (a file name in Latin-1 on a UTF-8 system): it cannot be kept as it
// is from the command line to the file it names, so it is refused rather than changed.
bool argumentsKept(const QString& name, int argc, char* argv[], QTextStream& err);

// Writes `text` to a stream on standard output; false when the system did not take it all.
bool print(QTextStream& stream, const QString& text);

} // namespace moravel::cli
