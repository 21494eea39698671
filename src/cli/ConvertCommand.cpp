#include "ConvertCommand.h"

#include "History.h"

#include "common/Error.h"
#include "conversion/Conversion.h"
#include "settings/Settings.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace moravel::cli {

namespace {

const QString Version = QStringLiteral("moravel-convert 0.2");

// What one run needs, from the settings folder first and the options over it.
struct Values
{
    settings::ConfigValues config;
    QString favourites; // memo texts
    QString rules;
    bool utf8 = false;
    bool quiet = false;
};

// The run's host on a terminal: values from the options, messages and progress on stderr.
class CommandHost : public RunHost
{
public:
    CommandHost(const Values& values, QTextStream& err, bool drawProgress)
        : m_values(values), m_favouriteLines(settings::memoLines(values.favourites)),
          m_ruleLines(settings::memoLines(values.rules)), m_err(err), m_drawProgress(drawProgress)
    {
    }

    QString inputFile() override { return m_values.config.inputFile; }
    QString outputFile() override { return m_values.config.outputFile; }
    QString runCommand() override { return m_values.config.runCommand; }
    QStringList favouritesLines() override { return m_favouriteLines; }
    QString rulesText() override { return m_values.rules; }
    QStringList ruleLines() override { return m_ruleLines; }
    bool batchMode() override { return false; }
    bool saveAsUtf8() override { return m_values.utf8; }

    void showMessage(const QString& text) override { m_err << text << Qt::endl; }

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
    void setStartEnabled(bool) override {}

    // Takes a bar that is still drawn off the terminal, before anything else is printed.
    void clearProgress()
    {
        for (int bar = 0; bar < 2; ++bar)
            setProgressVisible(ProgressBar(bar), false);
    }
    ~CommandHost() override { clearProgress(); }

    // One tab-separated line per change, for --report.
    void rerunMarked(const xml::XmlNode& programme, const QString& title,
                     const QString& firstStart) override
    {
        report({QStringLiteral("rerun"), programme.attribute("channel").value_or(QString()),
                programme.attribute("start").value_or(QString()), title, firstStart});
    }
    void titleRewritten(const xml::XmlNode& programme, const QString& oldTitle,
                        const QString& newTitle) override
    {
        report({QStringLiteral("title"), programme.attribute("channel").value_or(QString()),
                programme.attribute("start").value_or(QString()), oldTitle, newTitle});
    }
    const QStringList& reportLines() const { return m_report; }
    void processEvents() override {}
    void quit() override {}

private:
    void report(QStringList fields)
    {
        // A tab or line break inside a field would split the line.
        static const QRegularExpression breaks(QStringLiteral("[\t\r\n]"));
        for (QString& field : fields)
            field.replace(breaks, QStringLiteral(" "));
        m_report << fields.join(u'\t');
    }

    void draw(ProgressBar bar)
    {
        constexpr int Width = 40;
        const int position = std::max(0, m_position[int(bar)]);
        const int filled = position * Width / 100;
        m_err << "\r" << (bar == ProgressBar::Pass1 ? "Marking reruns  " : "Rewriting titles")
              << " [" << QString(filled, u'#') << QString(Width - filled, u' ') << "] " << position
              << "%" << Qt::flush;
    }

    const Values& m_values;
    QStringList m_favouriteLines;
    QStringList m_ruleLines;
    QTextStream& m_err;
    QStringList m_report;
    bool m_drawProgress;
    bool m_visible[2] = {false, false};
    int m_position[2] = {-1, -1};
};

QString readMemoIfThere(const QString& path)
{
    return QFileInfo(path).isFile() ? settings::readMemoFile(path) : QString();
}

void writeReport(const QString& path, const QStringList& lines, QTextStream& out)
{
    const QString text = lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
    if (path == QLatin1String("-"))
        out << text << Qt::flush;
    else
        settings::writeFileSafely(path, text.toUtf8());
}

} // namespace

int convertMain(const QStringList& arguments, QTextStream& out, QTextStream& err,
                bool errorIsTerminal)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Marks repeat showings of favourite programmes and rewrites titles in an "
                       "XMLTV listings file."));
    const QCommandLineOption input({"i", "input"}, "input listings file", "FILE");
    const QCommandLineOption output({"o", "output"}, "output listings file (may equal the input)",
                                    "FILE");
    const QCommandLineOption run({"r", "run"}, "program to run first and wait for (\"\" runs none)",
                                 "COMMAND");
    const QCommandLineOption favourites({"f", "favourites"},
                                        "favourite title fragments, one a line", "FILE");
    const QCommandLineOption rules(
        {"t", "rules"}, "title rules, Searchtext#Weekday#Replacetext, one a line", "FILE");
    const QCommandLineOption settingsDir(
        {"s", "settings"}, "folder holding Config.txt, Favourites.txt, Replacements.txt", "DIR");
    const QCommandLineOption utf8("utf8",
                                  "write the output as UTF-8 whatever the input's encoding");
    const QCommandLineOption quiet({"q", "quiet"}, "no progress and no summary");
    const QCommandLineOption report(
        "report", "write one tab-separated line per change to FILE (\"-\": standard output)",
        "FILE");
    const QCommandLineOption history(
        "history", "remember first showings across runs in this SQLite file", "FILE");
    const QCommandLineOption historyDays("history-days", "forget first showings after N days (28)",
                                         "N", "28");
    const QCommandLineOption help({"h", "help"}, "usage");
    const QCommandLineOption version({"v", "version"}, "print \"" + Version + "\"");
    parser.addOptions({input, output, run, favourites, rules, settingsDir, utf8, quiet, report,
                       history, historyDays, help, version});

    if (!parser.parse(arguments)) {
        err << "moravel-convert: " << parser.errorText() << "\n"
            << "Usage: moravel-convert [-i FILE] [-o FILE] [-r COMMAND] [-f FILE] [-t FILE] [-s "
               "DIR] "
               "[--utf8] [-q]\nTry 'moravel-convert --help' for more.\n"
            << Qt::flush;
        return UsageError;
    }
    if (parser.isSet(help)) {
        const QString text = parser.helpText();
        out << "Usage: moravel-convert [OPTIONS]" << text.mid(text.indexOf(u'\n')) << Qt::flush;
        return Completed;
    }
    if (parser.isSet(version)) {
        out << Version << Qt::endl;
        return Completed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "moravel-convert: unexpected argument '" << parser.positionalArguments().first()
            << "'\nTry 'moravel-convert --help' for more.\n"
            << Qt::flush;
        return UsageError;
    }

    bool daysOk = false;
    const int keepDays = parser.value(historyDays).toInt(&daysOk);
    if (!daysOk || keepDays < 1) {
        err << "moravel-convert: --history-days needs a whole number of days, 1 or more\n"
            << Qt::flush;
        return UsageError;
    }

    Values values;
    values.utf8 = parser.isSet(utf8);
    values.quiet = parser.isSet(quiet);
    try {
        const QString folder =
            parser.isSet(settingsDir) ? parser.value(settingsDir) : settings::settingsFolder();
        const QDir dir(folder);
        const QString configFile = dir.filePath(settings::ConfigFile);
        if (QFileInfo(configFile).isFile())
            values.config = settings::readConfigFile(configFile);
        values.favourites = readMemoIfThere(dir.filePath(settings::FavouritesFile));
        values.rules = readMemoIfThere(dir.filePath(settings::ReplacementsFile));

        if (parser.isSet(input))
            values.config.inputFile = parser.value(input);
        if (parser.isSet(output))
            values.config.outputFile = parser.value(output);
        if (parser.isSet(run))
            values.config.runCommand = parser.value(run);
        if (parser.isSet(favourites))
            values.favourites = settings::readMemoFile(parser.value(favourites));
        if (parser.isSet(rules))
            values.rules = settings::readMemoFile(parser.value(rules));

        CommandHost host(values, err, errorIsTerminal && !values.quiet);
        SeenProgrammes seen;
        // Waits here while another run holds the history.
        std::optional<History> memory;
        if (parser.isSet(history)) {
            memory.emplace(parser.value(history), keepDays);
            memory->loadInto(seen);
        }
        const qint64 runStart = QDateTime::currentSecsSinceEpoch();
        const RunResult result = runConversion(host, seen);
        host.clearProgress();
        if (!result.completed)
            return CheckFailed;
        // Only now that the output is written do the new first showings count.
        if (memory)
            memory->commit(seen, runStart);
        if (parser.isSet(report))
            writeReport(parser.value(report), host.reportLines(), out);
        if (!values.quiet)
            out << summary(result, memory.has_value()) << Qt::endl;
        return Completed;
    } catch (const Error& error) {
        err << "moravel-convert: " << error.message() << Qt::endl;
        return Failed;
    } catch (const std::exception& error) {
        err << "moravel-convert: " << error.what() << Qt::endl;
        return Failed;
    }
}

} // namespace moravel::cli
