// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/Conversion.h"

#include "common/Messages.h"
#include "common/Stop.h"
#include "conversion/ChannelEdits.h"
#include "conversion/FragmentIndex.h"
#include "conversion/RerunMarking.h"
#include "conversion/TextRules.h"
#include "conversion/TitleRules.h"
#include "settings/Settings.h"
#include "tools/Fetch.h"
#include "tools/Tools.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"
#include "xml/ListingsWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <vector>

namespace moravel {

namespace {

// Lines made ready once, with an index of the texts they look for in titles. `key` gives an
// item's text.
template <typename Prepared> class PreparedLines
{
public:
    template <typename Prepare, typename Key>
    void prepare(const QStringList& lines, Prepare prepare, Key key)
    {
        m_prepared.clear();
        m_lines.clear();
        std::vector<std::string> keys;
        for (qsizetype line = 0; line < lines.size(); ++line) {
            if (auto item = prepare(lines[line])) {
                keys.push_back(key(*item));
                m_prepared.push_back(std::move(*item));
                m_lines.push_back(int(line));
            }
        }
        m_index = FragmentIndex(keys);
    }
    const std::vector<Prepared>& items() const { return m_prepared; }
    // The line an item was prepared from, from 0.
    int lineOf(int item) const { return m_lines[std::size_t(item)]; }
    // The index alone, for a test of titles on another thread.
    const FragmentIndex& index() const { return m_index; }
    // The items, in line order, whose text occurs in `preparedTitle`.
    const std::vector<int>& matching(const std::string& preparedTitle)
    {
        return m_index.matches(preparedTitle);
    }

private:
    std::vector<Prepared> m_prepared;
    std::vector<int> m_lines; // of each item
    FragmentIndex m_index;
};

// The title in ASCII capitals, as far as it was kept: what favourites and rules look for.
void prepareTitle(const xml::Programme& programme, std::string& prepared)
{
    asciiUpperInto(xml::keptPart(programme.title), prepared);
}

ProgrammeId idOf(const xml::Programme& programme)
{
    return {programme.channel ? toQString(*programme.channel) : QString(),
            programme.start ? toQString(*programme.start) : QString()};
}

// How far a read has come, in percent of what it will read.
int percent(std::uint64_t done, std::uint64_t size)
{
    return size == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done * 100 / size, 100));
}

class Run
{
public:
    Run(const RunRequest& request, const MarkOptions& marks, RunObserver& observer,
        SeenProgrammes& seen)
        : m_request(request), m_host(observer), m_seen(seen), m_seenAtStart(seen.size()),
          m_marker(seen, m_edits, marks)
    {
    }

    RunResult execute();

private:
    void check();
    void takeLines();
    void convert(RunResult& result);
    xml::ReadResult readAndVisit(xml::ListingsInput& input, RunResult& result);
    void visit(const xml::Programme& programme, RunResult& result);
    void tellDecided(const FavouriteShowing& decided, RunResult& result);
    void takeChannels();
    void takeMarkers();
    void MarkRerun(const xml::Programme& programme, const TitleMarkers::Stripped& markers,
                   std::string_view writtenTitle);
    void ApplyTitleRules(const xml::Programme& programme, const TitleMarkers::Stripped& markers,
                         RunResult& result);

    const RunRequest& m_request;
    RunObserver& m_host;
    SeenProgrammes& m_seen;
    const qsizetype m_seenAtStart; // entries known before the run
    xml::Edits m_edits;            // before the marker, which writes into it
    RerunMarker m_marker;
    // What the run works with, made absolute once as it starts.
    QString m_command, m_input, m_output;
    QString m_inputShown;                 // the input as messages name it
    QString m_url;                        // the input's URL, when it is one
    std::optional<FetchedFile> m_fetched; // nothing when the server says it did not change
    Validators m_sourceValidators;
    bool m_toStandardOutput = false;
    bool m_gzip = false;
    bool m_rules = false;
    PreparedLines<std::string> m_favourites;
    PreparedLines<TitleRule> m_ruleLines;
    std::string m_preparedTitle;
    std::optional<ChannelRules> m_channelRules;
    std::optional<ChannelEdits> m_channels;
    std::optional<TitleMarkers> m_markers;
    bool m_strip = false;      // the output's titles lose their markers
    QString m_markersFile;     // its name, for reports
    xml::Programme m_unmarked; // the programme with its title's markers taken off
};

// A readable file that is no folder: a pipe or a device counts as well.
bool inputIsThere(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// A check that stops the run before anything is read or written.
[[noreturn]] void refuse(const QString& message, Said said = Said::Nothing,
                         ErrorKind kind = ErrorKind::Check)
{
    throw Error(message, kind, said);
}

void Run::check()
{
    // With a program to run first, the input is looked for once that program has made it.
    const QString command = m_command;
    const bool runsProgram = !isBlank(command);
    auto checkInput = [this, runsProgram, &command] {
        if (!m_url.isEmpty() || inputIsThere(m_input))
            return;
        // A program named with a path runs in its own folder, where a relative --output it was
        // given leads: said when a file of the input's name is there.
        const QString ranIn =
            runsProgram ? QDir::cleanPath(workingDirectoryFor(command)) : QString();
        const bool madeThere = !ranIn.isEmpty() &&
                               ranIn != QDir::cleanPath(QFileInfo(m_input).absolutePath()) &&
                               inputIsThere(QDir(ranIn).filePath(QFileInfo(m_input).fileName()));
        refuse(madeThere     ? msg::inputMissingAfterProgram(m_inputShown, ranIn)
               : runsProgram ? msg::inputNotWrittenByProgram(
                                   m_inputShown, QFileInfo(programOf(command)).fileName())
                             : msg::inputMissing(m_inputShown));
    };
    if (!runsProgram)
        checkInput();
    const QString& output = m_output;
    if (!m_toStandardOutput) {
        const QString outputFolder = folderPart(output);
        if (outputFolder.isEmpty() || !QFileInfo(outputFolder).isDir())
            refuse(msg::outputFolderMissing(outputFolder.isEmpty() ? output : outputFolder));
        if (const auto planted = foreignSymlink(output))
            refuse(msg::plantedSymlink(*planted), Said::NothingWritten);
        // Replacing what /dev/stdout leads to would replace a log the shell appends to. A dry
        // run replaces nothing: "-o /dev/null" is where it writes nothing.
        if (!m_request.dryRun && descriptorOf(output))
            refuse(msg::outputIsADescriptor(output), Said::NothingWritten);
        if (const auto kind = m_request.dryRun ? std::nullopt : notARegularFile(output))
            refuse(msg::outputNotAFile(output, *kind), Said::NothingWritten);
    }
    if (runsProgram) {
        const ProgramEnd end = RunAndWait(command, m_host.programWatch());
        throwIfStopped();
        if (!end.started())
            refuse(msg::cannotRun(whyNotStarted(command)), Said::Nothing, ErrorKind::Program);
        // Stop at the console is no failure, but nothing was written.
        if (end.stopped)
            refuse(msg::Stopped, Said::NothingWritten, ErrorKind::Stopped);
        if (!end.succeeded())
            refuse(end.kind == ProgramEnd::Signalled
                       ? msg::programSignalled(programOf(command), end.code)
                       : msg::programExited(programOf(command), end.code),
                   Said::NothingWritten, ErrorKind::Program);
        checkInput();
    }
    // A URL is fetched once the program run first (if any) has ended, into a temporary file,
    // which is then read as any file is.
    if (!m_url.isEmpty()) {
        // The window stays alive while it comes, its first bar showing how far it is.
        m_host.setProgress(ProgressBar::Pass1, 0);
        m_host.setProgressVisible(ProgressBar::Pass1, true);
        auto shown = [this](std::uint64_t done, std::uint64_t size) {
            m_host.setProgress(ProgressBar::Pass1, percent(done, size));
            m_host.processEvents();
        };
        Fetched fetched;
        try {
            fetched = fetchUrl(m_url, m_request.sourceValidators, shown);
        } catch (...) {
            m_host.setProgressVisible(ProgressBar::Pass1, false);
            throw;
        }
        m_host.setProgressVisible(ProgressBar::Pass1, false);
        m_sourceValidators = fetched.validators;
        m_fetched = std::move(fetched.file);
        if (m_fetched)
            m_input = m_fetched->path();
    }
}

void Run::takeLines()
{
    m_favourites.prepare(
        m_request.favouriteLines,
        [](const QString& line) {
            std::string fragment = prepareFavourite(line);
            return fragment.empty() ? std::nullopt : std::optional(std::move(fragment));
        },
        [](const std::string& fragment) { return fragment; });
    m_rules = !std::all_of(m_request.ruleLines.begin(), m_request.ruleLines.end(),
                           [](const QString& line) { return isBlank(line); });
    const QRegularExpression expression = ruleExpression();
    m_ruleLines.prepare(
        m_rules ? m_request.ruleLines : QStringList(),
        [&expression](const QString& line) { return prepareRule(line, expression); },
        [](const TitleRule& rule) { return rule.search; });
}

// The channels file is read before anything runs: a bad line stops the run at once.
void Run::takeChannels()
{
    if (!m_request.channels || m_request.channels->isEmpty())
        return;
    QStringList paths;
    for (const QString& path : *m_request.channels)
        paths << QDir::current().absoluteFilePath(path);
    m_channelRules = ChannelRules::read(paths);
    if (!m_channelRules->empty())
        m_channels.emplace(*m_channelRules, m_edits);
}

void Run::takeMarkers()
{
    const MarkerMode mode = m_request.markerMode.value_or(MarkerMode::Compare);
    if (!m_request.markers || m_request.markers->isEmpty() || mode == MarkerMode::Off)
        return;
    const QString path = QDir::current().absoluteFilePath(*m_request.markers);
    QStringList problems;
    TitleMarkers markers = TitleMarkers::parse(settings::readMemoFile(path), &problems);
    m_markersFile = QFileInfo(path).fileName();
    for (const QString& problem : problems)
        m_host.markerLineLeftOut(path, problem);
    if (markers.empty())
        return;
    m_markers = std::move(markers);
    m_strip = mode == MarkerMode::Strip;
    // A history written before these markers (or with others) holds titles with them.
    m_seen.compareTitlesAs([this](std::string_view title) {
        return xml::isCut(title) ? title : m_markers->strip(title).title;
    });
}

RunResult Run::execute()
{
    RunResult result;
    m_command = m_request.runCommand;
    // A relative path means the current folder, in the window as on the command line.
    auto absolute = [](const QString& path) {
        return path.isEmpty() ? path : QDir::current().absoluteFilePath(path);
    };
    if (isUrl(m_request.input))
        m_url = m_request.input;
    else
        m_input = absolute(m_request.input);
    m_inputShown = !m_request.inputShownAs.isEmpty() ? m_request.inputShownAs
                   : !m_url.isEmpty()                ? urlShown(m_url)
                                                     : m_input;
    m_output = absolute(m_request.output);
    m_toStandardOutput = m_request.toStandardOutput;
    m_gzip = m_request.gzip ||
             (!m_toStandardOutput && m_output.endsWith(QStringLiteral(".gz"), Qt::CaseInsensitive));
    takeLines();
    takeChannels();
    takeMarkers();
    check();
    if (!m_url.isEmpty()) {
        result.sourceShown = m_inputShown;
        result.sourceValidators = m_sourceValidators;
        if (!m_fetched) {
            result.sourceUnchanged = true;
            result.completed = true;
            return result;
        }
    }

    m_host.setProgress(ProgressBar::Pass1, 0);
    m_host.setProgressVisible(ProgressBar::Pass1, true);
    try {
        try {
            convert(result);
        } catch (const std::bad_alloc&) {
            throw Error(msg::notEnoughMemoryToConvert(m_inputShown), ErrorKind::Input,
                        Said::NothingWritten);
        }
    } catch (...) {
        // Give the window back.
        m_host.setProgressVisible(ProgressBar::Pass1, false);
        m_host.setProgressVisible(ProgressBar::Pass2, false);
        throw;
    }
    m_host.setProgressVisible(ProgressBar::Pass2, false);
    result.completed = true;
    return result;
}

void Run::convert(RunResult& result)
{
    xml::ListingsInput input(m_input, m_inputShown);
    const xml::ReadResult read = readAndVisit(input, result);
    m_host.setProgress(ProgressBar::Pass1, 100);
    result.programmes = read.programmes;
    if (m_host.showsChanges()) {
        QHash<QString, QString> names;
        for (const xml::ChannelElement& channel : read.channels) {
            if (!channel.displayName.empty())
                names.insert(toQString(channel.id), toQString(channel.displayName));
        }
        m_host.channelsNamed(names);
    }
    if (m_channels) {
        m_channels->finish(read, m_host, result);
        for (const xml::ByteRange& range : read.dropped)
            m_edits.remove(range);
        if (m_request.strict.value_or(false) && !result.linesNotFound.isEmpty())
            throw Error(
                QStringLiteral("%1 names what no channel of the listings is: %2 (strict); "
                               "nothing was written.")
                    .arg(result.channelsFile, result.linesNotFound.join(QStringLiteral(", "))),
                ErrorKind::Input, Said::NothingWritten);
    }

    // The decisions on the repeats and the save drive the second.
    m_host.setProgressVisible(ProgressBar::Pass1, false);
    m_host.setProgress(ProgressBar::Pass2, 0);
    m_host.setProgressVisible(ProgressBar::Pass2, true);
    m_host.processEvents();
    m_marker.finish([&](const FavouriteShowing& decided) { tellDecided(decided, result); },
                    m_host.showsChanges());
    result.ownEpisodes = static_cast<int>(m_marker.keptByEpisodeNumber());
    throwIfStopped();
    if (m_request.dryRun) {
        m_host.setProgress(ProgressBar::Pass2, 100);
        return;
    }

    const xml::SaveRequest save{read.encoding, m_edits, m_request.utf8,
                                [&](std::uint64_t done) {
                                    m_host.setProgress(ProgressBar::Pass2,
                                                       percent(done, input.expectedSize()));
                                    m_host.processEvents();
                                },
                                m_gzip};
    if (m_toStandardOutput)
        result.notKept = xml::saveListingsToStandardOutput(input, save);
    else
        result.notKept = xml::saveListings(input, save, m_output);
    m_host.setProgress(ProgressBar::Pass2, 100);
}

// The read, which drives the first bar: each programme visited as it comes (or, read in parts,
// those the other parts picked), a message that does not name the file given its name.
xml::ReadResult Run::readAndVisit(xml::ListingsInput& input, RunResult& result)
{
    auto wanted = [this]() -> xml::Wanted {
        // What the visit looks at: a title that holds a favourite or a rule's text, or markers
        // to strip. (A title without its markers holds no more than it.)
        return [favourites = m_favourites.index(),
                rules = m_rules ? m_ruleLines.index() : FragmentIndex(),
                markers = m_strip ? &*m_markers : nullptr,
                title = std::string()](const xml::Programme& programme) mutable {
            prepareTitle(programme, title);
            return !favourites.matches(title).empty() ||
                   (programme.hasTitle && !rules.matches(title).empty()) ||
                   (markers && programme.hasTitle && !xml::isCut(programme.title) &&
                    markers->strip(programme.title).removed > 0);
        };
    };
    xml::ReadOptions options;
    if (m_channels)
        options = m_channels->readOptions(wanted);
    else
        options.wanted = wanted;
    // The front end names channels by their display names: the read collects them.
    if (m_host.showsChanges())
        options.channels = true;
    int visited = 0;
    try {
        return xml::readListings(
            input,
            [&](const xml::Programme& programme) {
                if (visited++ % 10 == 0) {
                    m_host.processEvents();
                    throwIfStopped();
                }
                visit(programme, result);
            },
            [&](std::uint64_t done) {
                m_host.setProgress(ProgressBar::Pass1, percent(done, input.expectedSize()));
                m_host.processEvents();
            },
            options);
    } catch (const Stopped&) {
        throw;
    } catch (const Error& error) {
        // Nothing read, and nothing there to read (a read in parts reads by places).
        if (input.position() == 0 && input.expectedSize() == 0)
            throw Error(msg::inputEmpty(m_inputShown), ErrorKind::Input, Said::NothingWritten);
        // A message that does not name the file gets it on its second line.
        if (!error.namedFile().isEmpty())
            throw;
        throw Error(msg::inListingsFile(error.message(), m_inputShown), error.kind(),
                    error.saysNothingWritten() ? Said::NothingWritten : Said::Nothing,
                    m_inputShown);
    }
}

void Run::visit(const xml::Programme& read, RunResult& result)
{
    // Channel rules first: marks and rules see the new ids and the shifted times.
    const xml::Programme& programme = m_channels ? m_channels->visit(read, m_host, result) : read;
    // Titles are compared without their markers; strip takes them off the output too.
    TitleMarkers::Stripped markers;
    if (m_markers && programme.hasTitle && !xml::isCut(programme.title))
        markers = m_markers->strip(programme.title);
    const xml::Programme* compared = &programme;
    if (markers.removed > 0) {
        m_unmarked = programme;
        m_unmarked.title = markers.title;
        compared = &m_unmarked;
    }
    prepareTitle(*compared, m_preparedTitle);
    MarkRerun(*compared, markers, programme.title);
    if (m_rules || (m_strip && markers.removed > 0))
        ApplyTitleRules(programme, markers, result);
}

// What the front end and the result hear of a favourite's showing once it is decided.
void Run::tellDecided(const FavouriteShowing& decided, RunResult& result)
{
    // Where markers came off, the front end hears the markers file's line as well.
    FavouriteShowing placed;
    if (decided.markerLine > 0) {
        placed = decided;
        placed.markerPlace = QStringLiteral("%1:%2").arg(m_markersFile).arg(decided.markerLine);
    }
    const FavouriteShowing& showing = decided.markerLine > 0 ? placed : decided;
    m_host.showingDecided(showing);
    const ProgrammeId id{showing.channel, showing.start};
    switch (showing.kind) {
    case FavouriteShowing::NewMarker:
        m_host.rerunNotMarked(id, showing.title, QStringLiteral("new-marker"));
        return;
    case FavouriteShowing::MarkerContradictsNew:
        m_host.rerunNotMarked(
            id, showing.title,
            QStringLiteral("a repeat marker and <new/> or <premiere/> contradict"));
        return;
    case FavouriteShowing::MarkersContradict:
        m_host.rerunNotMarked(id, showing.title,
                              QStringLiteral("a repeat marker and a new marker contradict"));
        return;
    default:
        break;
    }
    if (!showing.isRepeat())
        return;
    m_host.rerunMarked(id, showing.title, showing.firstStart, showing.reason, showing.firstChannel);
    if (showing.kind == FavouriteShowing::AlreadyMarked) {
        ++result.alreadyMarked;
        return;
    }
    ++result.reruns;
    if (showing.reason == RepeatReason::Marker)
        ++result.rerunsByMarker;
    else if (showing.entry < m_seenAtStart)
        ++result.rerunsFromEarlier;
}

// Keeps a favourite programme for the decisions on the repeats. `m_preparedTitle` holds its
// title in ASCII capitals.
void Run::MarkRerun(const xml::Programme& programme, const TitleMarkers::Stripped& markers,
                    std::string_view writtenTitle)
{
    // The first favourites line whose fragment occurs in the title.
    const std::vector<int>& matching = m_favourites.matching(m_preparedTitle);
    if (!matching.empty())
        m_marker.TryFavourite(m_favourites.items()[matching.front()], programme, m_preparedTitle,
                              {markers.repeat, markers.isNew, writtenTitle, markers.first},
                              m_favourites.lineOf(matching.front()));
}

// `programme` has its title as written; `markers` what the title is without its markers, which
// rules start from when they are stripped.
void Run::ApplyTitleRules(const xml::Programme& programme, const TitleMarkers::Stripped& markers,
                          RunResult& result)
{
    // A programme without a title has nothing to rewrite, and gets no title; one beyond the
    // bound of what is kept of a text is no title a rule was written for.
    if (!programme.hasTitle || xml::isCut(programme.title))
        return;
    // A new marker's meaning goes into a <new/>; after a <last-chance/> the XMLTV order has no
    // place for it where marks go, so such a title keeps its markers, and with them their word.
    const bool meaningLost =
        markers.isNew && !programme.isNew && !programme.premiere && programme.lastChance;
    const bool stripped = m_strip && markers.removed > 0 && !meaningLost;
    static const std::vector<int> none;
    const std::vector<int>& matching = m_rules ? m_ruleLines.matching(m_preparedTitle) : none;
    if (matching.empty() && !stripped)
        return;
    const QString title = toQString(programme.title);
    const QString base = stripped ? toQString(markers.title) : title;
    std::optional<QString> newTitle;
    if (stripped)
        newTitle = base;
    int applied = -1;
    for (int index : matching) {
        if (auto rewritten =
                ApplyRule(m_ruleLines.items()[index], programme, base, m_preparedTitle)) {
            newTitle = std::move(rewritten);
            applied = index;
        }
    }
    if (!newTitle)
        return;
    // Stripped, a rule's result loses the markers it writes as well: else the next run would
    // take them off again and find the rule's work to do once more.
    if (m_strip && m_markers && applied >= 0) {
        const QByteArray written = newTitle->toUtf8();
        const TitleMarkers::Stripped again =
            m_markers->strip(std::string_view(written.constData(), std::size_t(written.size())));
        if (again.removed > 0)
            newTitle = toQString(again.title);
        if (*newTitle == title)
            return;
    }
    const QString by =
        stripped ? QStringLiteral("%1:%2").arg(m_markersFile).arg(markers.first->line) : QString();
    if (!programme.titleIsPlain) {
        // Only a title of one text can be rewritten without losing what else it holds.
        ++result.titlesLeftAsTheyAre;
        m_host.titleLeftAsItIs(idOf(programme), title);
        return;
    }
    const QByteArray utf8 = newTitle->toUtf8();
    m_edits.replaceText(programme.titleBegin, programme.titleEnd,
                        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // The meaning of a new marker taken off stays with the programme, for the recorder and
    // for the next run.
    if (stripped && markers.isNew && !programme.isNew && !programme.premiere)
        m_edits.insertNew(programme.markPlace, programme.prefix);
    ++result.titlesRewritten;
    if (stripped)
        result.markersRemoved += markers.removed;
    if (applied >= 0)
        m_host.titleRuleLine(idOf(programme), m_ruleLines.lineOf(applied) + 1);
    m_host.titleRewritten(idOf(programme), title, *newTitle, by);
}

} // namespace

namespace {

// "1 rerun", "2 reruns": `one` and `many` hold %1 for the number.
QString counted(int n, const char* one, const char* many)
{
    return QString::fromLatin1(n == 1 ? one : many).arg(n);
}

} // namespace

QString summary(const RunResult& result, Memory memory)
{
    if (result.sourceUnchanged)
        return QStringLiteral("The listings at %1 have not changed since the last run; its output "
                              "stands.")
            .arg(result.sourceShown);
    const QString history =
        memory == Memory::History
            ? QStringLiteral(" (%1 from history)").arg(result.rerunsFromEarlier)
        : memory == Memory::Window && result.rerunsFromEarlier > 0
            ? QStringLiteral(" (%1 from earlier runs in this window)").arg(result.rerunsFromEarlier)
            : QString();
    const QString leftAsTheyAre =
        result.titlesLeftAsTheyAre == 0
            ? QString()
            : QStringLiteral(", ") +
                  counted(result.titlesLeftAsTheyAre, "%1 left as it is", "%1 left as they are") +
                  QStringLiteral(" (title holds markup, rule not applied)");
    // A second run over its own output finds its marks there and writes none again.
    const QString byMarker =
        result.rerunsByMarker == 0
            ? QString()
            : QStringLiteral(" (%1 by a title's marker)").arg(result.rerunsByMarker);
    const QString markersRemoved =
        result.markersRemoved == 0
            ? QString()
            : QStringLiteral(", ") +
                  counted(result.markersRemoved, "%1 marker removed", "%1 markers removed");
    const QString alreadyMarked =
        result.alreadyMarked == 0
            ? QString()
            : QStringLiteral(", ") + counted(result.alreadyMarked, "%1 rerun already marked",
                                             "%1 reruns already marked");
    const QString ownEpisodes =
        result.ownEpisodes == 0
            ? QString()
            : QStringLiteral(", ") + counted(result.ownEpisodes,
                                             "%1 showing with its own episode number",
                                             "%1 showings with their own episode number");
    const QString dropped =
        result.droppedChannels == 0
            ? QString()
            : QStringLiteral(" (%1 dropped on %2)")
                  .arg(result.droppedProgrammes)
                  .arg(counted(result.droppedChannels, "%1 channel", "%1 channels"));
    QString channels;
    if (!result.linesNotFound.isEmpty())
        channels += QStringLiteral("; %1 names what no channel of the listings is: %2")
                        .arg(result.channelsFile, result.linesNotFound.join(QStringLiteral(", ")));
    if (!result.shiftsDoneBefore.isEmpty())
        channels += QStringLiteral("; shifts not made again, the listings say an earlier run made "
                                   "them: %1")
                        .arg(result.shiftsDoneBefore.join(QStringLiteral(", ")));
    if (result.unclearTimes > 0)
        channels += QStringLiteral("; %1 in a clock change (the earlier instant taken)")
                        .arg(counted(result.unclearTimes, "%1 time", "%1 times"));
    return counted(result.programmes, "%1 programme", "%1 programmes") + dropped +
           QStringLiteral(", ") + counted(result.reruns, "%1 rerun marked", "%1 reruns marked") +
           history + byMarker + alreadyMarked + ownEpisodes + QStringLiteral(", ") +
           counted(result.titlesRewritten, "%1 title rewritten", "%1 titles rewritten") +
           leftAsTheyAre + markersRemoved + channels;
}

RunResult runConversion(const RunRequest& request, const MarkOptions& marks, RunObserver& observer,
                        SeenProgrammes& seen)
{
    return Run(request, marks, observer, seen).execute();
}

} // namespace moravel
