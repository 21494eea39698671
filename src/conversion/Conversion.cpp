#include "conversion/Conversion.h"

#include "common/Messages.h"
#include "conversion/TextRules.h"
#include "conversion/TitleRules.h"
#include "tools/Tools.h"

#include <QFileInfo>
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

std::string_view utf8Text(XmlNode element)
{
    return element.textUtf8();
}

QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Lines made ready once and again only when the host hands out different ones.
template <typename Prepared> class PreparedLines
{
public:
    template <typename Prepare> void update(const QStringList& lines, Prepare prepare)
    {
        if (m_valid && lines == m_lines)
            return;
        m_lines = lines;
        m_valid = true;
        m_prepared.clear();
        for (const QString& line : lines) {
            if (auto item = prepare(line))
                m_prepared.push_back(std::move(*item));
        }
    }
    const std::vector<Prepared>& items() const { return m_prepared; }

private:
    QStringList m_lines;
    bool m_valid = false;
    std::vector<Prepared> m_prepared;
};

class Run
{
public:
    Run(RunHost& host, SeenProgrammes& seen) : m_host(host), m_marker(seen) {}

    RunResult execute();

private:
    bool checksPass();
    void convert(RunResult& result);
    template <typename Work, typename Refresh>
    int walk(XmlNode first, int nodeCount, ProgressBar bar, Refresh refresh, Work work);
    void MarkRerun(XmlNode programme);
    bool ApplyTitleRules(XmlNode programme);

    RunHost& m_host;
    RerunMarker m_marker;
    xml::XmlDocument m_document;
    QRegularExpression m_ruleExpression;
    PreparedLines<std::string> m_favourites;
    PreparedLines<TitleRule> m_rules;
    std::string m_preparedTitle;
};

bool Run::checksPass()
{
    if (!QFileInfo(m_host.inputFile()).isFile()) {
        m_host.showMessage(msg::InputMissing);
        return false;
    }
    const QString outputFolder = folderPart(m_host.outputFile());
    if (outputFolder.isEmpty() || !QFileInfo(outputFolder).isDir()) {
        m_host.showMessage(msg::OutputFolderMissing);
        return false;
    }
    const QString command = m_host.runCommand();
    if (!isBlank(command) && !RunAndWait(command)) {
        m_host.showMessage(msg::CannotRun);
        return false;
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
        convert(result);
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
    XmlNode first = programmeFrom(root.findChild("programme"));
    m_ruleExpression = ruleExpression();
    const int nodeCount = root.childCount();

    result.programmes = walk(
        first, nodeCount, ProgressBar::Pass1,
        [this] { m_favourites.update(m_host.favouritesLines(), [](const QString& line) {
                     std::string fragment = prepareFavourite(line);
                     return fragment.empty() ? std::nullopt : std::optional(std::move(fragment));
                 }); },
        [this](XmlNode programme) { MarkRerun(programme); });
    const QList<RerunMarker::Mark> marks = m_marker.finish();
    for (const RerunMarker::Mark& mark : marks)
        m_host.rerunMarked(mark.programme, mark.title, mark.firstStart);
    result.reruns = static_cast<int>(marks.size());

    if (!isBlank(m_host.rulesText())) {
        first = programmeFrom(root.findChild("programme"));
        m_host.setProgressVisible(ProgressBar::Pass1, false);
        m_host.setProgress(ProgressBar::Pass2, 0);
        m_host.setProgressVisible(ProgressBar::Pass2, true);
        walk(
            first, nodeCount, ProgressBar::Pass2,
            [this] { m_rules.update(m_host.ruleLines(), [this](const QString& line) {
                         return prepareRule(line, m_ruleExpression);
                     }); },
            [this, &result](XmlNode programme) {
                if (ApplyTitleRules(programme))
                    ++result.titlesRewritten;
            });
    }

    m_document.setSaveAsUtf8(m_host.saveAsUtf8());
    m_document.saveToFile(m_host.outputFile());
    m_document.setActive(false);
}

template <typename Work, typename Refresh>
int Run::walk(XmlNode first, int nodeCount, ProgressBar bar, Refresh refresh, Work work)
{
    int n = 0;
    for (XmlNode programme = first; programme; programme = programmeFrom(programme.nextSibling())) {
        m_host.setProgress(bar, static_cast<int>(static_cast<double>(n) / nodeCount * 100));
        if (n % 10 == 0) {
            m_host.processEvents();
            // Nothing can change the lines but the handling of events.
            refresh();
        }
        ++n;
        work(programme);
    }
    return n;
}

void Run::MarkRerun(XmlNode programme)
{
    RerunMarker::Programme texts{programme, utf8Text(programme.child("title")),
                                 utf8Text(programme.child("sub-title")),
                                 utf8Text(programme.child("desc")), &m_preparedTitle};
    asciiUpperInto(texts.title, m_preparedTitle);
    for (const std::string& fragment : m_favourites.items()) {
        if (m_marker.TryFavourite(fragment, texts))
            break;
    }
}

bool Run::ApplyTitleRules(XmlNode programme)
{
    XmlNode titleElement = programme.child("title");
    const std::string_view titleUtf8 = utf8Text(titleElement);
    asciiUpperInto(titleUtf8, m_preparedTitle);
    std::optional<QString> title;
    std::optional<QString> newTitle;
    for (const TitleRule& rule : m_rules.items()) {
        if (m_preparedTitle.find(rule.search) == std::string::npos)
            continue;
        if (!title)
            title = toQString(titleUtf8);
        if (auto rewritten = ApplyRule(rule, programme, *title, m_preparedTitle))
            newTitle = std::move(rewritten);
    }
    if (!newTitle)
        return false;
    titleElement.setText(*newTitle);
    m_host.titleRewritten(programme, *title, *newTitle);
    return true;
}

} // namespace

RunResult runConversion(RunHost& host, SeenProgrammes& seen)
{
    return Run(host, seen).execute();
}

} // namespace moravel
