// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/Conversion.h"

#include "common/Messages.h"
#include "common/Stop.h"
#include "conversion/FragmentIndex.h"
#include "conversion/TextRules.h"
#include "conversion/TitleRules.h"
#include "tools/Tools.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <vector>

namespace moravel {

namespace {

using xml::XmlNode;

// From `node` on, the first programme element; other nodes between programmes are passed over.
XmlNode programmeFrom(XmlNode node)
{
    while (node && !node.isElementNamed("programme"))
        node = node.nextSibling();
    return node;
}

QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Lines made ready once, and again only when the host hands out different ones, with an
// index of the texts they look for in titles. `key` gives an item's text.
template <typename Prepared> class PreparedLines
{
public:
    template <typename Prepare, typename Key>
    void update(const QStringList& lines, Prepare prepare, Key key)
    {
        if (m_valid && lines == m_lines)
            return;
        m_lines = lines;
        m_valid = true;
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
    QStringList m_lines;
    bool m_valid = false;
    std::vector<Prepared> m_prepared;
    FragmentIndex m_index;
};

class Run
{
public:
    Run(RunHost& host, SeenProgrammes& seen) : m_host(host), m_seen(seen), m_marker(seen) {}

    RunResult execute();

private:
    bool checksPass();
    void convert(RunResult& result);
    template <typename Work, typename Refresh>
    int walk(XmlNode root, int nodeCount, ProgressBar bar, Refresh refresh, Work work);
    void MarkRerun(XmlNode programme);
    bool ApplyTitleRules(XmlNode programme);

    RunHost& m_host;
    const SeenProgrammes& m_seen;
    RerunMarker m_marker;
    xml::XmlDocument m_document;
    QRegularExpression m_ruleExpression;
    PreparedLines<std::string> m_favourites;
    PreparedLines<TitleRule> m_rules;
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
    const QString command = m_host.runCommand();
    const bool runsProgram = !isBlank(command);
    auto inputExists = [this] {
        if (inputIsThere(m_host.inputFile()))
            return true;
        m_host.showMessage(msg::InputMissing);
        return false;
    };
    if (!runsProgram && !inputExists())
        return false;
    const QString output = m_host.outputFile();
    if (!m_host.writesToStandardOutput()) {
        const QString outputFolder = folderPart(output);
        if (outputFolder.isEmpty() || !QFileInfo(outputFolder).isDir()) {
            m_host.showMessage(msg::OutputFolderMissing);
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
                m_host.showMessage(msg::CannotRun);
                return false;
            }
            if (!end.succeeded()) {
                m_host.showMessage(end.kind == ProgramEnd::Signalled
                                       ? msg::programSignalled(end.code)
                                       : msg::programExited(end.code));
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

RunResult Run::execute()
{
    RunResult result;
    if (!checksPass())
        return result;

    m_host.setProgress(ProgressBar::Pass1, 0);
    m_host.setProgressVisible(ProgressBar::Pass1, true);
    m_host.setStartEnabled(false);
    try {
        try {
            convert(result);
        } catch (const std::bad_alloc&) {
            m_document.setActive(false);
            throw Error(msg::notEnoughMemoryToConvert(m_host.inputFile()));
        }
    } catch (...) {
        // Give the window back, and never let a half-worked document into the next run.
        m_document.setActive(false);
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
    m_document.setFileName(m_host.inputFile());
    m_document.setActive(true);
    const XmlNode root = m_document.documentElement();
    if (!root.isElementNamed("tv"))
        throw Error(msg::notXmltv(root.name()));
    m_ruleExpression = ruleExpression();
    const int nodeCount = root.childCount();

    result.programmes = walk(
        root, nodeCount, ProgressBar::Pass1,
        [this] {
            m_favourites.update(
                m_host.favouritesLines(),
                [](const QString& line) {
                    std::string fragment = prepareFavourite(line);
                    return fragment.empty() ? std::nullopt : std::optional(std::move(fragment));
                },
                [](const std::string& fragment) { return fragment; });
        },
        [this](XmlNode programme) { MarkRerun(programme); });
    const QList<RerunMarker::Mark> marks = m_marker.finish();
    for (const RerunMarker::Mark& mark : marks) {
        m_host.rerunMarked(mark.programme, mark.title, mark.firstStart);
        if (mark.entry < m_seen.fromHistory)
            ++result.rerunsFromHistory;
    }
    result.reruns = static_cast<int>(marks.size());

    if (!isBlank(m_host.rulesText())) {
        m_host.setProgressVisible(ProgressBar::Pass1, false);
        m_host.setProgress(ProgressBar::Pass2, 0);
        m_host.setProgressVisible(ProgressBar::Pass2, true);
        walk(
            root, nodeCount, ProgressBar::Pass2,
            [this] {
                m_rules.update(
                    m_host.ruleLines(),
                    [this](const QString& line) { return prepareRule(line, m_ruleExpression); },
                    [](const TitleRule& rule) { return rule.search; });
            },
            [this, &result](XmlNode programme) {
                if (ApplyTitleRules(programme))
                    ++result.titlesRewritten;
            });
    }

    throwIfStopped();
    m_document.setSaveAsUtf8(m_host.saveAsUtf8());
    if (m_host.writesToStandardOutput())
        m_document.saveToStandardOutput();
    else
        m_document.saveToFile(m_host.outputFile());
    m_document.setActive(false);
}

// Visits the programmes of the listings in document order, with the pass's progress bar.
template <typename Work, typename Refresh>
int Run::walk(XmlNode root, int nodeCount, ProgressBar bar, Refresh refresh, Work work)
{
    int n = 0;
    for (XmlNode programme = root.findChild("programme"); programme;
         programme = programmeFrom(programme.nextSibling())) {
        m_host.setProgress(bar, static_cast<int>(static_cast<double>(n) / nodeCount * 100));
        if (n % 10 == 0) {
            m_host.processEvents();
            throwIfStopped();
            // Nothing can change the lines but the handling of events.
            refresh();
        }
        ++n;
        work(programme);
    }
    return n;
}

// Pass 1 on one programme.
void Run::MarkRerun(XmlNode programme)
{
    static const char* const names[] = {"title", "sub-title", "desc"};
    XmlNode elements[3];
    programme.children(names, elements);
    RerunMarker::Programme texts{programme, elements[0].textUtf8(), elements[1].textUtf8(),
                                 elements[2].textUtf8(), &m_preparedTitle};
    asciiUpperInto(texts.title, m_preparedTitle);
    // The first favourites line whose fragment occurs in the title.
    const std::vector<int>& matching = m_favourites.matching(m_preparedTitle);
    if (!matching.empty())
        m_marker.TryFavourite(m_favourites.items()[matching.front()], texts);
}

bool Run::ApplyTitleRules(XmlNode programme)
{
    // A programme without a title has nothing to rewrite, and gets no title.
    XmlNode titleElement = programme.findChild("title");
    if (!titleElement)
        return false;
    const std::string_view titleUtf8 = titleElement.textUtf8();
    asciiUpperInto(titleUtf8, m_preparedTitle);
    const std::vector<int>& matching = m_rules.matching(m_preparedTitle);
    if (matching.empty())
        return false;
    const QString title = toQString(titleUtf8);
    std::optional<QString> newTitle;
    for (int index : matching) {
        if (auto rewritten = ApplyRule(m_rules.items()[index], programme, title, m_preparedTitle))
            newTitle = std::move(rewritten);
    }
    if (!newTitle)
        return false;
    titleElement.setText(*newTitle);
    m_host.titleRewritten(programme, title, *newTitle);
    return true;
}

} // namespace

QString summary(const RunResult& result, bool withHistory)
{
    const QString history = withHistory
                                ? QStringLiteral(" (%1 from history)").arg(result.rerunsFromHistory)
                                : QString();
    return QStringLiteral("%1 programmes, %2 reruns marked%3, %4 titles rewritten")
        .arg(result.programmes)
        .arg(result.reruns)
        .arg(history)
        .arg(result.titlesRewritten);
}

RunResult runConversion(RunHost& host, SeenProgrammes& seen)
{
    return Run(host, seen).execute();
}

} // namespace moravel
