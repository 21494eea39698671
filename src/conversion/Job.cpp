// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/Job.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "history/History.h"
#include "settings/Settings.h"

#include <QDateTime>
#include <QDir>
#include <optional>

namespace moravel {

JobOutcome runJob(const RunRequest& request, RunObserver& observer, SeenProgrammes& memory)
{
    // Preferences come from the file, or are defaults. The request's mark form and episode
    // matching override them.
    const settings::Preferences preferences =
        request.preferencesFile.isEmpty() ? settings::Preferences()
                                          : settings::readPreferencesFile(request.preferencesFile);
    MarkOptions marks = preferences.marks;
    if (request.markForm)
        marks.form = *request.markForm;
    if (request.matchEpisodeNumbers)
        marks.matchEpisodeNumbers = *request.matchEpisodeNumbers;
    // A history named in the request, even an empty one, wins over the preference. An empty name
    // means no history.
    const QString historyFile = request.history.value_or(preferences.history);

    // With a history the first showings are those it holds, which include this window's
    // earlier runs; without one, those of `memory`.
    std::optional<history::History> history;
    SeenProgrammes remembered;
    if (!historyFile.isEmpty()) {
        // A relative history path is resolved against the current directory.
        history.emplace(QDir::current().absoluteFilePath(historyFile),
                        request.historyDays.value_or(preferences.historyDays));
        history->loadInto(remembered);
    }
    SeenProgrammes& seen = history ? remembered : memory;
    // Taken before the conversion and handed to commit.
    const qint64 runStart = QDateTime::currentSecsSinceEpoch();

    JobOutcome outcome;
    // A failed conversion throws here, so no history is committed and `memory` stays as it was.
    outcome.result = runConversion(request, marks, observer, seen);
    outcome.memory = history ? Memory::History : Memory::Window;
    // The output is written; what follows can no longer unwrite it.
    outcome.written =
        request.dryRun
            ? QStringLiteral("The dry run is complete")
            : msg::listingsWritten(request.toStandardOutput
                                       ? QString()
                                       : QDir::current().absoluteFilePath(request.output));
    if (!outcome.result.notKept.isEmpty())
        outcome.notKept << outcome.result.notKept;
    // A dry run writes no history. A failed commit doesn't fail the job: it is reported with the
    // message that the listings were written.
    if (history && !request.dryRun) {
        try {
            history->commit(seen, runStart);
        } catch (const Error& error) {
            outcome.notKept << msg::historyNotWritten(outcome.written, error.message());
        }
    }
    // With a history, the window's memory becomes what the history held plus this run's additions,
    // also after a dry run.
    if (history)
        memory = std::move(remembered);
    return outcome;
}

} // namespace moravel
