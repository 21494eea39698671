// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineRun.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/OutOfMemory.h"
#include "common/Stop.h"
#include "conversion/ChannelList.h"
#include "conversion/Conversion.h"
#include "job/Job.h"
#include "conversion/Report.h"
#include "conversion/TextRules.h"
#include "conversion/TitleRules.h"
#include "settings/Settings.h"
#include "tools/Fetch.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>

namespace moravel::cli {

namespace {

// What one run needs, from the settings folder first and the options over it.
struct Values
{
    settings::ConfigValues config;
    QString favourites; // memo texts
    QString rules;
};

// The output of the program run first, on standard error: as it comes, or only when it fails.
class ToStandardError : public ProgramWatch
{
public:
    explicit ToStandardError(bool onFailureOnly) : m_onFailureOnly(onFailureOnly) {}
    bool capturesOutput() const override { return true; }
    void output(const QByteArray& bytes) override
    {
        if (!m_onFailureOnly) {
            write(bytes);
            return;
        }
        // A grabber can write for an hour; its last lines tell why it failed.
        m_kept += bytes;
        if (m_kept.size() > 2 * KeptBytes)
            m_kept.remove(0, m_kept.size() - KeptBytes);
    }
    void ended(const ProgramEnd& end) override
    {
        if (!end.succeeded())
            write(m_kept.size() > KeptBytes ? "...\n" + m_kept.right(KeptBytes) : m_kept);
        m_kept.clear();
    }

private:
    static constexpr qsizetype KeptBytes = 64 << 10;
    static void write(const QByteArray& bytes)
    {
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    bool m_onFailureOnly;
    QByteArray m_kept;
};

// What a run on a terminal shows: progress on standard error, the program's output as asked,
// the report lines collected.
class CommandObserver : public RunObserver
{
public:
    CommandObserver(ProgramOutput programOutput, QTextStream& err, bool drawProgress, bool reports,
                    const QString& name)
        : m_programOutput(programOutput),
          m_toStandardError(programOutput == ProgramOutput::OnFailureOnly), m_err(err),
          m_drawProgress(drawProgress), m_reports(reports), m_name(name)
    {
    }

    ProgramWatch* programWatch() override
    {
        return m_programOutput == ProgramOutput::Forwarded ? nullptr : &m_toStandardError;
    }

    void setProgress(ProgressBar bar, int position) override
    {
        if (!m_drawProgress || !m_visible[int(bar)] || position == m_position[int(bar)])
            return;
        m_position[int(bar)] = position;
        draw(bar);
    }
    void setProgressVisible(ProgressBar bar, bool visible) override
    {
        if (m_visible[int(bar)] == visible)
            return;
        m_visible[int(bar)] = visible;
        if (!m_drawProgress)
            return;
        if (visible)
            draw(bar);
        else
            m_err << "\r\033[K" << Qt::flush; // clear the line
    }

    // Takes a bar that is still drawn off the terminal, before anything else is printed.
    void clearProgress()
    {
        for (int bar = 0; bar < 2; ++bar)
            setProgressVisible(ProgressBar(bar), false);
    }
    ~CommandObserver() override { clearProgress(); }

    // One tab-separated line per change, for --report.
    void rerunMarked(const ProgrammeId& programme, const QString& title, const QString& firstStart,
                     RepeatReason reason, const QString& firstChannel) override
    {
        if (m_reports)
            m_report.rerunMarked(programme, title, firstStart, reason, firstChannel);
    }
    void titleRewritten(const ProgrammeId& programme, const QString& oldTitle,
                        const QString& newTitle, const QString& by) override
    {
        if (m_reports)
            m_report.titleRewritten(programme, oldTitle, newTitle, by);
    }
    void rerunNotMarked(const ProgrammeId& programme, const QString& title,
                        const QString& why) override
    {
        if (m_reports)
            m_report.rerunNotMarked(programme, title, why);
    }
    void titleLeftAsItIs(const ProgrammeId& programme, const QString& title) override
    {
        if (m_reports)
            m_report.titleLeftAsItIs(programme, title);
    }
    void channelChanged(const ChannelChange& change) override
    {
        if (m_reports)
            m_report.channelChanged(change);
    }
    void timeUnclear(const ProgrammeId& programme, const QString& why) override
    {
        if (m_reports)
            m_report.timeUnclear(programme, why);
    }
    void markerLineLeftOut(const QString& file, const QString& problem) override
    {
        // Said also with -q, as a rule line that is no rule is.
        clearProgress();
        m_err << m_name << ": " << file << ", " << problem << "; it is left out." << Qt::endl;
    }
    void channelLineNamesNothing(const QString& file, const QString& problem) override
    {
        // Also with -q: a slip of one letter drops a channel, and the run still succeeds.
        clearProgress();
        m_err << m_name << ": " << file << ", " << problem << Qt::endl;
    }
    QStringList reportLines() const { return m_report.lines(); }

private:
    void draw(ProgressBar bar)
    {
        constexpr int Width = 40;
        const int position = std::max(0, m_position[int(bar)]);
        const int filled = position * Width / 100;
        m_err << "\r" << (bar == ProgressBar::Pass1 ? "Marking reruns  " : "Rewriting titles")
              << " [" << QString(filled, u'#') << QString(Width - filled, u' ') << "] " << position
              << "%" << Qt::flush;
    }

    ProgramOutput m_programOutput;
    ToStandardError m_toStandardError;
    QTextStream& m_err;
    Report m_report;
    bool m_drawProgress;
    bool m_reports; // collect report lines
    QString m_name; // of the program, before its messages
    bool m_visible[2] = {false, false};
    int m_position[2] = {-1, -1};
};

QString readMemoIfThere(const QString& path)
{
    return QFileInfo(path).isFile() ? settings::readMemoFile(path) : QString();
}

// A path as the user meant it: relative to the folder moravel-convert was started in. A URL
// stays as it is.
QString absolute(const QString& path)
{
    return path.isEmpty() || path == StandardStream || isUrl(path)
               ? path
               : QDir::current().absoluteFilePath(path);
}

// The report file, made before the run so that a report that cannot be written is known
// before anything is converted; written only when the run is complete.
// A path that names a descriptor (/dev/stderr ...) is written into, as "-" is, never replaced.
class ReportFile
{
public:
    explicit ReportFile(const QString& path)
        : m_path(path), m_descriptor(descriptorOf(path)), m_file(path)
    {
        if (m_descriptor) {
            // Known before the run: a report that could not be written after it would leave the
            // listings replaced and the history committed.
            const int flags = ::fcntl(*m_descriptor, F_GETFL);
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
                throw Error(QStringLiteral("Cannot write the report to \"%1\": it is %2")
                                .arg(path, flags < 0 ? QStringLiteral("not open")
                                                     : QStringLiteral("open only for reading")));
            if (!m_stream.open(*m_descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered))
                throw Error(QStringLiteral("Cannot write the report to \"%1\": %2")
                                .arg(path, m_stream.errorString()));
            return;
        }
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw Error(QStringLiteral("Cannot create the report file \"%1\": %2")
                            .arg(path, m_file.errorString()));
    }
    // False, with the reason in `error`, when it could not be written.
    bool write(const QStringList& lines, QString& error)
    {
        const QByteArray bytes =
            lines.isEmpty() ? QByteArray() : (lines.join(u'\n') + u'\n').toUtf8();
        const bool written = m_descriptor ? m_stream.write(bytes) == bytes.size()
                                          : m_file.write(bytes) == bytes.size() && m_file.commit();
        if (written)
            return true;
        error = QStringLiteral("The report file \"%1\" could not be written: %2")
                    .arg(m_path, m_descriptor ? m_stream.errorString() : m_file.errorString());
        return false;
    }

private:
    QString m_path;
    std::optional<int> m_descriptor;
    QSaveFile m_file;
    QFile m_stream; // on the descriptor
};

// The settings folder's Config.txt, favourites and rules, with what the options name in their
// place.
Values valuesOf(const ConvertRequest& request, const QDir& dir)
{
    Values values;
    const QString configFile = dir.filePath(settings::ConfigFile);
    if (QFileInfo(configFile).isFile())
        values.config = settings::readConfigFile(configFile);
    values.favourites = readMemoIfThere(dir.filePath(settings::FavouritesFile));
    values.rules = readMemoIfThere(dir.filePath(settings::ReplacementsFile));

    if (request.input)
        values.config.inputFile = *request.input == StandardStream ? QStringLiteral("/dev/stdin")
                                                                   : absolute(*request.input);
    if (request.output)
        values.config.outputFile = absolute(*request.output);
    if (request.run)
        values.config.runCommand = *request.run;
    if (request.favourites)
        values.favourites = settings::readMemoFile(absolute(*request.favourites));
    if (request.rules)
        values.rules = settings::readMemoFile(absolute(*request.rules));
    return values;
}

// --list-channels: each channel of the input, a line each.
int printChannels(const QString& inputFile, const QString& inputShownAs, QTextStream& out,
                  QTextStream& err)
{
    QString input = inputFile;
    QString shownAs = inputShownAs;
    std::optional<FetchedFile> fetched;
    if (isUrl(input)) {
        shownAs = urlShown(input);
        fetched = std::move(fetchUrl(input).file);
        input = fetched->path();
    } else if (input.isEmpty() || !QFileInfo::exists(input) || QFileInfo(input).isDir()) {
        err << msg::inputMissing(input.isEmpty() ? QStringLiteral("(none given)") : input)
            << Qt::endl;
        return CheckFailed;
    }
    QStringList lines;
    for (const ListedChannel& channel : listChannels(input, shownAs)) {
        Report::add(lines, {channel.id, channel.displayName, QString::number(channel.programmes),
                            channel.firstStart, channel.lastStart});
    }
    return print(out, lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n') ? Completed : Failed;
}

// What the options and the settings folder ask of the run, each file named as the user named
// it.
RunRequest runRequestOf(const ConvertRequest& request, const Values& values, const QDir& dir)
{
    RunRequest run;
    run.input = values.config.inputFile;
    run.inputShownAs = request.inputShownAs;
    run.output = values.config.outputFile;
    run.runCommand = values.config.runCommand;
    run.favouriteLines = settings::memoLines(values.favourites);
    run.ruleLines = settings::memoLines(values.rules);
    run.utf8 = request.utf8;
    run.gzip = request.gzip;
    run.toStandardOutput = request.output == StandardStream;
    run.dryRun = request.dryRun;
    run.preferencesFile = dir.filePath(settings::PreferencesFile);
    run.markForm = request.markForm;
    run.matchEpisodeNumbers = request.matchEpisodeNumbers;
    // The option's history, else the one Moravel.conf names, which the job reads.
    if (request.history)
        run.history = absolute(*request.history);
    run.historyDays = request.historyDays;
    if (request.channels) {
        run.channels = QStringList();
        for (const QString& file : *request.channels)
            *run.channels << absolute(file);
        run.channelsGivenBy = request.channelsGivenBy;
    }
    run.channelsInFolder = dir.filePath(settings::ChannelsFile);
    if (request.markers) {
        run.markers = absolute(*request.markers);
        run.markersGivenBy = request.markersGivenBy;
    }
    run.markersInFolder = dir.filePath(settings::MarkersFile);
    run.markerMode = request.markerMode;
    run.strict = request.strict;
    // A file the options did not name is named by where it came from.
    const QString fromFolder = QStringLiteral("the settings folder's ");
    auto givenBy = [&](bool given, const char* option, const QString& otherwise) {
        return given ? QString::fromLatin1(option) : otherwise;
    };
    run.inputGivenBy = givenBy(request.input.has_value(), "-i", fromFolder + settings::ConfigFile);
    if (request.input == StandardStream)
        run.inputGivenBy = QStringLiteral("-i -");
    run.outputGivenBy =
        givenBy(request.output.has_value(), "-o", fromFolder + settings::ConfigFile);
    run.historyGivenBy =
        givenBy(request.history.has_value(), "--history",
                QStringLiteral("history= of ") + fromFolder + settings::PreferencesFile);
    run.otherFiles.append(
        {givenBy(request.favourites.has_value(), "-f", fromFolder + settings::FavouritesFile),
         request.favourites ? absolute(*request.favourites)
                            : dir.filePath(settings::FavouritesFile)});
    run.otherFiles.append(
        {givenBy(request.rules.has_value(), "-t", fromFolder + settings::ReplacementsFile),
         request.rules ? absolute(*request.rules) : dir.filePath(settings::ReplacementsFile)});
    run.otherFiles.append({fromFolder + settings::ConfigFile, dir.filePath(settings::ConfigFile)});
    run.otherFiles.append(
        {fromFolder + settings::PreferencesFile, dir.filePath(settings::PreferencesFile)});
    for (const auto& [givenBy, path] : request.otherFiles)
        run.otherFiles.append({givenBy, absolute(path), true});

    return run;
}

// What cannot be what the user meant is named, also with -q; the run goes on.
void warnOfSettings(const RunRequest& run, const ConvertRequest& request, const QDir& dir,
                    QTextStream& err)
{
    const QString prefix = request.name + QStringLiteral(": ");
    const QStringList& ruleLines = run.ruleLines;
    const QRegularExpression expression = ruleExpression();
    for (qsizetype i = 0; i < ruleLines.size(); ++i) {
        const QString problem = ruleLineProblem(ruleLines[i], expression);
        if (!problem.isEmpty())
            err << prefix << "rule line " << i + 1 << " (\"" << ruleLines[i]
                << "\") is no rule: " << problem << "; it is left out." << Qt::endl;
    }
    // A run without favourites marks nothing, which must not pass for a night without
    // repeats.
    const QStringList& favouriteLines = run.favouriteLines;
    const QString favouritesFile =
        request.favourites ? absolute(*request.favourites) : dir.filePath(settings::FavouritesFile);
    const bool favouritesThere = QFileInfo(favouritesFile).isFile();
    if (!favouritesThere && !request.favouritesOption.isEmpty())
        err << prefix << "there are no favourites: \"" << favouritesFile << "\" is not there "
            << "and " << request.favouritesOption << " names no other; no repeat is marked."
            << Qt::endl;
    else if (favouritesThere && favouriteLines.isEmpty())
        err << prefix << "the favourites file \"" << favouritesFile
            << "\" is empty; no repeat is marked." << Qt::endl;
    else if (!favouriteLines.isEmpty() &&
             std::all_of(favouriteLines.begin(), favouriteLines.end(),
                         [](const QString& line) { return isBlank(line); }))
        err << prefix << "the favourites hold no title fragment, only blank lines; no "
            << "repeat is marked." << Qt::endl;
}

// The message of the failure that ended a run, and the exit status it gives.
int failureStatus(std::exception_ptr failure, const ConvertRequest& request, QTextStream& err)
{
    const QString prefix = request.name + QStringLiteral(": ");
    try {
        std::rethrow_exception(failure);
    } catch (const Stopped& stopped) {
        err << prefix << stopped.message() << Qt::endl;
        return 128 + std::max(stopped.signal(), 0);
    } catch (const Error& error) {
        if (error.kind() == ErrorKind::Usage) {
            err << prefix << error.message() << "\nTry '" << request.name << " --help' for more."
                << Qt::endl;
            return UsageError;
        }
        // A check's message stands as the window shows it; any other names this program.
        const bool check = error.kind() == ErrorKind::Check || error.kind() == ErrorKind::Program ||
                           error.kind() == ErrorKind::Stopped;
        QString text = failureText(error);
        if (request.namesEveryLine)
            text.replace(u'\n', u'\n' + prefix);
        err << (check && !request.namesEveryLine ? QString() : prefix) << text << Qt::endl;
        return exitStatusOf(error.kind());
    } catch (const std::bad_alloc&) {
        err << prefix << "Not enough memory; nothing was written." << Qt::endl;
        return Failed;
    } catch (const std::exception& error) {
        err << prefix << QString::fromLocal8Bit(error.what()) << "\nNothing was written."
            << Qt::endl;
        return Failed;
    }
}

// Writes the report once the output is written: into its file, or onto standard output. How
// the sentence that says the output is written goes on when it could not be, or empty.
QString writeReport(const QStringList& lines, std::optional<ReportFile>& file, QTextStream& out)
{
    QString error;
    if (file)
        return file->write(lines, error) ? QString()
                                         : QStringLiteral(", but the report was not: ") + error;
    if (!print(out, lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n'))
        return QStringLiteral(", but the report could not be written to standard output.");
    return {};
}

// Where the report goes: its name as given ("-" for standard output, also through its
// descriptor), its path, its file opened before the run.
struct ReportTarget
{
    std::optional<QString> name;
    QString path;
    std::optional<ReportFile> file;
};

// Checks and opens the report's file before anything is read; the exit status when it cannot be
// written where it is named.
std::optional<int> prepareReport(const ConvertRequest& request, ReportTarget& report,
                                 QTextStream& err)
{
    const QString prefix = request.name + QStringLiteral(": ");
    // The report into standard output's descriptor is the report to "-".
    report.name = request.report && descriptorOf(*request.report) == 1
                      ? std::optional(StandardStream)
                      : request.report;
    const std::optional<QString>& reportName = report.name;
    if (request.output == StandardStream && reportName == StandardStream) {
        err << prefix << "-o - and --report name standard output both" << Qt::endl;
        return UsageError;
    }
    report.path = absolute(reportName.value_or(QString()));
    const QString& reportPath = report.path;
    if (const auto planted = foreignSymlink(reportPath)) {
        err << prefix << msg::plantedSymlink(*planted) << Qt::endl;
        return CheckFailed;
    }
    // A device, FIFO or socket is written into only as a descriptor of this run; replacing
    // it (/dev/null as root) would break the system's.
    if (const auto kind = reportName && reportName != StandardStream && !descriptorOf(reportPath)
                              ? notARegularFile(reportPath)
                              : std::nullopt) {
        err << prefix << "The report file \"" << reportPath << "\" is a " << *kind
            << ", not a file; nothing was written." << Qt::endl;
        return CheckFailed;
    }

    if (reportName && reportPath != StandardStream) {
        try {
            report.file.emplace(reportPath);
        } catch (const Error& error) {
            err << prefix << error.message() << Qt::endl;
            return CheckFailed;
        }
    }
    return std::nullopt;
}

} // namespace

bool argumentsKept(const QString& name, int argc, char* argv[], QTextStream& err)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (QFile::encodeName(QFile::decodeName(bytes)) == bytes)
            continue;
        QString shown;
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            shown += byte >= 0x20 && byte < 0x7F
                         ? QString(QChar(byte))
                         : QStringLiteral("\\x%1").arg(byte, 2, 16, QChar(u'0'));
        }
        err << name << ": the argument \"" << shown
            << "\" is not UTF-8, the encoding of file names here, and could not be kept byte "
               "for byte; nothing was written.\n"
            << Qt::flush;
        return false;
    }
    return true;
}

bool print(QTextStream& stream, const QString& text)
{
    stream << text;
    stream.flush();
    return stream.status() == QTextStream::Ok;
}

void prepareProcess()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    requestStopOnSignals();
    endCleanlyWhenOutOfMemory();
}

int runConvert(const ConvertRequest& request, QTextStream& out, QTextStream& err,
               bool errorIsTerminal)
{
    const QString prefix = request.name + QStringLiteral(": ");
    const bool toStandardOutput = request.output == StandardStream;
    // With the listings on standard output, everything else goes to standard error.
    // So do they with the report there: standard output holds one thing.
    const bool reportToStandardOutput =
        request.report && (*request.report == StandardStream || descriptorOf(*request.report) == 1);
    QTextStream& summaryStream = toStandardOutput || reportToStandardOutput ? err : out;
    try {
        const QString folder = !request.settingsFolder.isEmpty() ? absolute(request.settingsFolder)
                                                                 : settings::settingsFolder();
        // The usual folder that cannot be made (a service user whose home is /nonexistent) is no
        // reason to fail: what the command line names is enough.
        if (!request.settingsFolder.isEmpty() && !QFileInfo(folder).isDir()) {
            err << prefix << "Settings folder \"" << folder
                << "\" does not exist; nothing was written." << Qt::endl;
            return CheckFailed;
        }
        const QDir dir(folder);
        const Values values = valuesOf(request, dir);

        if (request.listChannels)
            return printChannels(values.config.inputFile, request.inputShownAs, out, err);

        ReportTarget report;
        if (const std::optional<int> refused = prepareReport(request, report, err))
            return *refused;
        const std::optional<QString>& reportName = report.name;
        const QString& reportPath = report.path;
        std::optional<ReportFile>& reportFile = report.file;

        RunRequest run = runRequestOf(request, values, dir);
        if (reportName && reportName != StandardStream)
            run.otherFiles.prepend({QStringLiteral("--report"), reportPath, true});

        CommandObserver observer(request.programOutput, err, errorIsTerminal && !request.quiet,
                                 request.report.has_value(), request.name);
        warnOfSettings(run, request, dir, err);

        // Nothing is remembered after the run: texts need not be kept, their hashes tell them
        // apart. (A history keeps its own.)
        SeenProgrammes noEarlierRuns(SeenProgrammes::Texts::Hashed);
        // Waits while another run holds the history.
        const JobOutcome outcome = runJob(run, observer, noEarlierRuns);
        observer.clearProgress();

        // The output is written; what follows can no longer unwrite it, and every message from
        // here on says so.
        QStringList failures = outcome.notKept;
        const QString& written = outcome.written;
        if (reportName) {
            if (const QString failed = writeReport(observer.reportLines(), reportFile, out);
                !failed.isEmpty())
                failures << written + failed;
        }
        // Which settings a run read is not plain when no option named them: a portable copy's
        // beside the program, or the user's configuration folder.
        const QString settingsRead =
            request.settingsFolder.isEmpty()
                ? QStringLiteral("; settings from %1").arg(QDir::cleanPath(folder))
                : QString();
        if (!request.quiet &&
            !print(summaryStream, summary(outcome.result, outcome.memory) + settingsRead + u'\n'))
            failures << written + QStringLiteral(", but the summary could not be written.");
        for (const QString& failure : failures)
            err << prefix << failure << Qt::endl;
        return failures.isEmpty() ? Completed : WrittenIncompletely;
    } catch (...) {
        return failureStatus(std::current_exception(), request, err);
    }
}

} // namespace moravel::cli
