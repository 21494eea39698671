// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/Conversion.h"

#include "common/Messages.h"
#include "common/Stop.h"
#include "conversion/FragmentIndex.h"
#include "conversion/TextRules.h"
#include "conversion/TitleRules.h"
#include "tools/Tools.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"
#include "xml/ListingsWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>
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
        std::vector<std::string> keys;
        for (const QString& line : lines) {
            if (auto item = prepare(line)) {
                keys.push_back(key(*item));
                m_prepared.push_back(std::move(*item));
            }
        }
        m_index = FragmentIndex(keys);
    }
    const std::vector<Prepared>& items() const { return m_prepared; }
    // The items, in line order, whose text occurs in `preparedTitle`.
    const std::vector<int>& matching(const std::string& preparedTitle)
    {
        return m_index.matches(preparedTitle);
    }

private:
    std::vector<Prepared> m_prepared;
    FragmentIndex m_index;
};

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
    Run(RunHost& host, SeenProgrammes& seen)
        : m_host(host), m_seenAtStart(seen.size()), m_marker(seen, m_edits, host.markOptions())
    {
    }

    RunResult execute();

private:
    bool checksPass();
    void takeLines();
    void convert(RunResult& result);
    void MarkRerun(const xml::Programme& programme);
    void ApplyTitleRules(const xml::Programme& programme, RunResult& result);

    RunHost& m_host;
    const qsizetype m_seenAtStart; // entries known before the run
    xml::Edits m_edits;            // before the marker, which writes into it
    RerunMarker m_marker;
    // What the run works with, taken from the host once as it starts.
    QString m_command, m_input, m_output;
    QString m_inputShown; // the input as messages name it
    bool m_toStandardOutput = false;
    bool m_gzip = false;
    bool m_rules = false;
    PreparedLines<std::string> m_favourites;
    PreparedLines<TitleRule> m_ruleLines;
    std::string m_preparedTitle;
};

// A readable file that is no folder: a pipe or a device counts as well.
bool inputIsThere(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// Names what stands at `path` when it is there and is no regular file (a symlink is followed).
std::optional<QString> notARegularFile(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("folder");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("device");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("named pipe (FIFO)");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("socket");
    return QStringLiteral("special file");
}

bool Run::checksPass()
{
    // With a program to run first, the input is looked for once that program has made it.
    const QString command = m_command;
    const bool runsProgram = !isBlank(command);
    auto inputExists = [this, runsProgram, &command] {
        if (inputIsThere(m_input))
            return true;
        // A program named with a path runs in its own folder, where a relative --output it was
        // given leads: said when a file of the input's name is there.
        const QString ranIn =
            runsProgram ? QDir::cleanPath(workingDirectoryFor(command)) : QString();
        const bool madeThere = !ranIn.isEmpty() &&
                               ranIn != QDir::cleanPath(QFileInfo(m_input).absolutePath()) &&
                               inputIsThere(QDir(ranIn).filePath(QFileInfo(m_input).fileName()));
        m_host.showMessage(madeThere ? msg::inputMissingAfterProgram(m_inputShown, ranIn)
                                     : msg::inputMissing(m_inputShown));
        return false;
    };
    if (!runsProgram && !inputExists())
        return false;
    const QString& output = m_output;
    if (!m_toStandardOutput) {
        const QString outputFolder = folderPart(output);
        if (outputFolder.isEmpty() || !QFileInfo(outputFolder).isDir()) {
            m_host.showMessage(
                msg::outputFolderMissing(outputFolder.isEmpty() ? output : outputFolder));
            return false;
        }
        if (const auto planted = foreignSymlink(output)) {
            m_host.showMessage(*planted + QStringLiteral("; nothing was written."));
            return false;
        }
        // Replacing what /dev/stdout leads to would replace a log the shell appends to.
        if (descriptorOf(output)) {
            m_host.showMessage(msg::outputIsADescriptor(output));
            return false;
        }
        if (const auto kind = notARegularFile(output)) {
            m_host.showMessage(msg::outputNotAFile(output, *kind));
            return false;
        }
    }
    if (runsProgram) {
        // No second run can start while the program runs, however long it takes.
        m_host.setStartEnabled(false);
        const ProgramEnd end = RunAndWait(command, m_host.programWatch());
        throwIfStopped();
        const bool ready = [&] {
            if (!end.started()) {
                m_host.showMessage(msg::cannotRun(whyNotStarted(command)));
                return false;
            }
            if (end.stopped) {
                m_host.programStopped();
                return false;
            }
            if (!end.succeeded()) {
                m_host.showMessage(end.kind == ProgramEnd::Signalled
                                       ? msg::programSignalled(programOf(command), end.code)
                                       : msg::programExited(programOf(command), end.code));
                return false;
            }
            return inputExists();
        }();
        if (!ready) {
            m_host.setStartEnabled(true);
            return false;
        }
    }
    return true;
}

void Run::takeLines()
{
    m_favourites.prepare(
        m_host.favouritesLines(),
        [](const QString& line) {
            std::string fragment = prepareFavourite(line);
            return fragment.empty() ? std::nullopt : std::optional(std::move(fragment));
        },
        [](const std::string& fragment) { return fragment; });
    m_rules = !isBlank(m_host.rulesText());
    const QRegularExpression expression = ruleExpression();
    m_ruleLines.prepare(
        m_rules ? m_host.ruleLines() : QStringList(),
        [&expression](const QString& line) { return prepareRule(line, expression); },
        [](const TitleRule& rule) { return rule.search; });
}

RunResult Run::execute()
{
    RunResult result;
    m_command = m_host.runCommand();
    // A relative path means the current folder, in the window as on the command line.
    auto absolute = [](const QString& path) {
        return path.isEmpty() ? path : QDir::current().absoluteFilePath(path);
    };
    m_input = absolute(m_host.inputFile());
    m_inputShown = m_host.inputShownAs().isEmpty() ? m_input : m_host.inputShownAs();
    m_output = absolute(m_host.outputFile());
    m_toStandardOutput = m_host.writesToStandardOutput();
    m_gzip = m_host.writesGzip() ||
             (!m_toStandardOutput && m_output.endsWith(QStringLiteral(".gz"), Qt::CaseInsensitive));
    takeLines();
    if (!checksPass())
        return result;

    m_host.setProgress(ProgressBar::Pass1, 0);
    m_host.setProgressVisible(ProgressBar::Pass1, true);
    m_host.setStartEnabled(false);
    try {
        try {
            convert(result);
        } catch (const std::bad_alloc&) {
            throw Error(msg::notEnoughMemoryToConvert(m_inputShown));
        }
    } catch (...) {
        // Give the window back.
        m_host.setProgressVisible(ProgressBar::Pass1, false);
        m_host.setProgressVisible(ProgressBar::Pass2, false);
        m_host.setStartEnabled(true);
        throw;
    }
    m_host.setProgressVisible(ProgressBar::Pass2, false);
    m_host.setStartEnabled(true);
    result.completed = true;
    if (m_host.batchMode())
        m_host.quit();
    return result;
}

void Run::convert(RunResult& result)
{
    xml::ListingsInput input(m_input);
    // The read drives the first bar; titles are rewritten and favourites kept as it goes.
    int visited = 0;
    auto readAll = [&](auto... arguments) {
        try {
            return xml::readListings(input, arguments...);
        } catch (const Stopped&) {
            throw;
        } catch (const Error& error) {
            if (input.position() == 0)
                throw Error(msg::inputEmpty(m_inputShown));
            // A message that does not name the file gets it on its second line.
            if (error.message().contains(m_input)) {
                if (m_inputShown == m_input)
                    throw;
                throw Error(QString(error.message()).replace(m_input, m_inputShown));
            }
            throw Error(msg::inListingsFile(error.message(), m_inputShown));
        }
    };
    const xml::ReadResult read = readAll(
        [&](const xml::Programme& programme) {
            if (visited++ % 10 == 0) {
                m_host.processEvents();
                throwIfStopped();
            }
            asciiUpperInto(programme.title, m_preparedTitle);
            MarkRerun(programme);
            if (m_rules)
                ApplyTitleRules(programme, result);
        },
        [&](std::uint64_t done) {
            m_host.setProgress(ProgressBar::Pass1, percent(done, input.expectedSize()));
        });
    m_host.setProgress(ProgressBar::Pass1, 100);
    result.programmes = read.programmes;

    // The decisions on the repeats and the save drive the second.
    m_host.setProgressVisible(ProgressBar::Pass1, false);
    m_host.setProgress(ProgressBar::Pass2, 0);
    m_host.setProgressVisible(ProgressBar::Pass2, true);
    m_host.processEvents();
    m_marker.finish([&](const RerunMarker::Mark& mark) {
        m_host.rerunMarked({mark.channel, mark.start}, mark.title, mark.firstStart, mark.reason);
        if (mark.alreadyMarked) {
            ++result.alreadyMarked;
            return;
        }
        ++result.reruns;
        if (mark.entry < m_seenAtStart)
            ++result.rerunsFromEarlier;
    });
    result.ownEpisodes = static_cast<int>(m_marker.keptByEpisodeNumber());
    throwIfStopped();
    if (m_host.dryRun()) {
        m_host.setProgress(ProgressBar::Pass2, 100);
        return;
    }

    const xml::SaveRequest save{read.encoding, m_edits, m_host.saveAsUtf8(),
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

// Keeps a favourite programme for the decisions on the repeats. `m_preparedTitle` holds its
// title in ASCII capitals.
void Run::MarkRerun(const xml::Programme& programme)
{
    // The first favourites line whose fragment occurs in the title.
    const std::vector<int>& matching = m_favourites.matching(m_preparedTitle);
    if (!matching.empty())
        m_marker.TryFavourite(m_favourites.items()[matching.front()], programme, m_preparedTitle);
}

void Run::ApplyTitleRules(const xml::Programme& programme, RunResult& result)
{
    // A programme without a title has nothing to rewrite, and gets no title.
    if (!programme.hasTitle)
        return;
    const std::vector<int>& matching = m_ruleLines.matching(m_preparedTitle);
    if (matching.empty())
        return;
    const QString title = toQString(programme.title);
    std::optional<QString> newTitle;
    for (int index : matching) {
        if (auto rewritten =
                ApplyRule(m_ruleLines.items()[index], programme, title, m_preparedTitle))
            newTitle = std::move(rewritten);
    }
    if (!newTitle)
        return;
    if (!programme.titleIsPlain) {
        // Only a title of one text can be rewritten without losing what else it holds.
        ++result.titlesLeftAsTheyAre;
        m_host.titleLeftAsItIs(idOf(programme), title);
        return;
    }
    const QByteArray utf8 = newTitle->toUtf8();
    m_edits.replaceText(programme.titleBegin, programme.titleEnd,
                        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    ++result.titlesRewritten;
    m_host.titleRewritten(idOf(programme), title, *newTitle);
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
    return counted(result.programmes, "%1 programme", "%1 programmes") + QStringLiteral(", ") +
           counted(result.reruns, "%1 rerun marked", "%1 reruns marked") + history + alreadyMarked +
           ownEpisodes + QStringLiteral(", ") +
           counted(result.titlesRewritten, "%1 title rewritten", "%1 titles rewritten") +
           leftAsTheyAre;
}

RunResult runConversion(RunHost& host, SeenProgrammes& seen)
{
    return Run(host, seen).execute();
}

} // namespace moravel
