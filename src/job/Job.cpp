// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/Job.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "conversion/SourceState.h"
#include "history/History.h"
#include "settings/Settings.h"
#include "tools/Fetch.h"
#include "tools/Tools.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <optional>

namespace moravel {

namespace {

// Any two of the files a run touches that are one file, one of them written (but the input and
// the output), stop it before anything is read: each file has one job. A history that another
// user planted as a symlink in a shared folder is not followed, and one that is a device, FIFO
// or socket is not replaced.
void checkFiles(const RunRequest& request, const QString& historyFile)
{
    struct File
    {
        QString givenBy, path;
        bool input = false, output = false, written = false;
    };
    QList<File> files{{request.inputGivenBy, request.input, true, false, false},
                      {request.outputGivenBy, request.toStandardOutput ? QString() : request.output,
                       false, true, true}};
    for (const RunRequest::OtherFile& other : request.otherFiles)
        files.append({other.givenBy, other.path, false, false, other.written});
    files.append({request.historyGivenBy, historyFile, false, false, true});
    QList<std::pair<const File*, QString>> seen; // with its identity
    for (const File& file : files) {
        if (file.path.isEmpty() || (file.input && isUrl(file.path)))
            continue;
        const QString path = QDir::current().absoluteFilePath(file.path);
        const std::optional<int> descriptor = descriptorOf(path);
        const QString identity =
            descriptor ? QStringLiteral("descriptor %1").arg(*descriptor) : fileIdentity(path);
        for (const auto& [other, otherIdentity] : seen) {
            if (identity == otherIdentity && (other->written || file.written) &&
                !(other->input && file.output))
                throw Error(
                    QStringLiteral("%1 and %2 name the same file, \"%3\"; each file has one job")
                        .arg(other->givenBy, file.givenBy, file.path),
                    ErrorKind::Usage);
        }
        seen.append({&file, identity});
    }
    if (const auto planted = foreignSymlink(historyFile))
        throw Error(msg::plantedSymlink(*planted), ErrorKind::Check, Said::NothingWritten);
    if (const auto kind = historyFile.isEmpty() ? std::nullopt : notARegularFile(historyFile))
        throw Error(QStringLiteral("The history file \"%1\" is a %2, not a file; nothing was "
                                   "written.")
                        .arg(historyFile, *kind),
                    ErrorKind::Check, Said::NothingWritten);
}

// The file (or files) an option names, else Moravel.conf's line, else the settings folder's
// file where it is there; `givenBy` says which, for messages.
template <typename Files>
void chooseFile(std::optional<Files>& chosen, QString& givenBy, const Files& inPreferences,
                const QString& inFolder, const QString& folderName)
{
    if (chosen)
        return;
    if (!inPreferences.isEmpty()) {
        chosen = inPreferences;
    } else if (!inFolder.isEmpty() && QFileInfo(inFolder).isFile()) {
        chosen = Files{inFolder};
        givenBy = QStringLiteral("the settings folder's ") + folderName;
    }
}

} // namespace

JobOutcome runJob(const RunRequest& request, RunObserver& observer, SeenProgrammes& memory)
{
    const settings::Preferences preferences =
        request.preferencesFile.isEmpty() ? settings::Preferences()
                                          : settings::readPreferencesFile(request.preferencesFile);
    MarkOptions marks = preferences.marks;
    if (request.markForm)
        marks.form = *request.markForm;
    if (request.matchEpisodeNumbers)
        marks.matchEpisodeNumbers = *request.matchEpisodeNumbers;
    const QString historyFile = request.history.value_or(preferences.history);
    RunRequest run = request;
    chooseFile(run.channels, run.channelsGivenBy, preferences.channels, request.channelsInFolder,
               settings::ChannelsFile);
    if (run.channels) {
        for (const QString& file : *run.channels)
            run.otherFiles.append({run.channelsGivenBy, file});
    }
    // The markers file the same way; Moravel.conf's mode unless an option names one.
    chooseFile(run.markers, run.markersGivenBy, preferences.markers, request.markersInFolder,
               settings::MarkersFile);
    if (!request.markerMode)
        run.markerMode = preferences.markerMode;
    if (!request.strict)
        run.strict = preferences.strict;
    if (run.markers && !run.markers->isEmpty())
        run.otherFiles.append({run.markersGivenBy, *run.markers});
    checkFiles(run, historyFile);

    // With a history the first showings are those it holds, which include this window's
    // earlier runs; without one, those of `memory`.
    std::optional<history::History> history;
    SeenProgrammes remembered;
    if (!historyFile.isEmpty()) {
        history.emplace(QDir::current().absoluteFilePath(historyFile),
                        request.historyDays.value_or(preferences.historyDays));
        history->loadInto(remembered);
    }
    SeenProgrammes& seen = history ? remembered : memory;
    const qint64 runStart = request.now.value_or(QDateTime::currentSecsSinceEpoch());
    // A URL read into a file with a history may be asked whether it changed since the last run:
    // with the same settings and that run's output in place, its output stands.
    std::optional<SourceState> source;
    if (history && isUrl(run.input) && !run.toStandardOutput && !run.dryRun) {
        source.emplace(QDir::current().absoluteFilePath(historyFile), run, marks);
        run.sourceValidators = source->validators();
    }

    JobOutcome outcome;
    outcome.result = runConversion(run, marks, observer, seen);
    outcome.memory = history ? Memory::History : Memory::Window;
    if (outcome.result.sourceUnchanged) {
        outcome.written = QStringLiteral("The output stands as the last run wrote it");
        memory = std::move(remembered);
        return outcome;
    }
    // The output is written; what follows can no longer unwrite it.
    outcome.written =
        request.dryRun
            ? QStringLiteral("The dry run is complete")
            : msg::listingsWritten(request.toStandardOutput
                                       ? QString()
                                       : QDir::current().absoluteFilePath(request.output));
    if (!outcome.result.notKept.isEmpty())
        outcome.notKept << outcome.result.notKept;
    if (history && !request.dryRun) {
        try {
            history->commit(seen, runStart);
        } catch (const Error& error) {
            outcome.notKept << msg::historyNotWritten(outcome.written, error.message());
        }
    }
    if (source && !source->keep(outcome.result.sourceValidators))
        outcome.notKept << outcome.written +
                               QStringLiteral(", but what the server said of the file could not "
                                              "be kept beside the history; the next run fetches "
                                              "it whole.");
    if (history)
        memory = std::move(remembered);
    return outcome;
}

} // namespace moravel
