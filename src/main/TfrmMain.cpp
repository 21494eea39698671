// SPDX-License-Identifier: GPL-3.0-or-later
#include "TfrmMain.h"

#include "ui_TfrmMain.h"

#include "ChannelsDialog.h"
#include "Dialogs.h"
#include "ProgramConsole.h"
#include "RuleLineMarker.h"
#include "SettingsDialog.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "common/Stop.h"
#include "common/Version.h"
#include "job/Job.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cmath>
#include <cstdio>
#include <exception>

TfrmMain* frmMain = nullptr;

namespace settings = moravel::settings;

namespace {

// A memo's text exactly as typed, for the run and for its settings file alike: the memo's own
// plain-text view would turn no-break spaces into plain ones.
QString memoText(const QPlainTextEdit* memo)
{
    QString text = memo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

} // namespace

bool batchRequested(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return false;
    QString first = arguments.at(1);
    for (QChar& c : first) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() - u'A' + u'a');
    }
    return first == QLatin1String("-batch");
}

// What the window shows of a run: the bars, its events handled meanwhile, the console of the
// program run first.
class TfrmMain::RunObserver : public moravel::RunObserver
{
public:
    explicit RunObserver(TfrmMain& window) : w(window) {}

    void setProgress(moravel::ProgressBar bar, int position) override
    {
        progressBar(bar)->setValue(position);
    }
    void setProgressVisible(moravel::ProgressBar bar, bool visible) override
    {
        progressBar(bar)->setVisible(visible);
    }
    moravel::ProgramWatch* programWatch() override
    {
        if (!w.m_console) {
            w.m_console = new ProgramConsole(&w, *w.m_dialogs);
            w.m_dialogs->keepClearOf(w.m_console);
        }
        w.m_console->begin(w.RunCommand);
        return w.m_console;
    }
    void processEvents() override { QCoreApplication::processEvents(); }

    // What the Changes window shows, and Save… writes as the report.
    void rerunMarked(const moravel::ProgrammeId& programme, const QString& title,
                     const QString& firstStart, moravel::RepeatReason reason,
                     const QString& firstChannel) override
    {
        w.m_changes.report.rerunMarked(programme, title, firstStart, reason, firstChannel);
    }
    void rerunNotMarked(const moravel::ProgrammeId& programme, const QString& title,
                        const QString& why) override
    {
        w.m_changes.report.rerunNotMarked(programme, title, why);
    }
    void titleRewritten(const moravel::ProgrammeId& programme, const QString& oldTitle,
                        const QString& newTitle, const QString& by) override
    {
        w.m_changes.report.titleRewritten(programme, oldTitle, newTitle, by);
        // The line that did it: the rule's, and the markers' taken off before it.
        QStringList lines;
        if (m_ruleLine > 0)
            lines << QStringLiteral("%1:%2").arg(settings::ReplacementsFile).arg(m_ruleLine);
        if (!by.isEmpty())
            lines << by;
        m_ruleLine = 0;
        w.m_changes.titles.push_back({programme, oldTitle, newTitle, lines.join(u' ')});
    }
    void titleRuleLine(const moravel::ProgrammeId&, int line) override { m_ruleLine = line; }
    void titleLeftAsItIs(const moravel::ProgrammeId& programme, const QString& title) override
    {
        w.m_changes.report.titleLeftAsItIs(programme, title);
        w.m_changes.titles.push_back({programme, title, {}, {}});
    }
    void channelChanged(const moravel::ChannelChange& change) override
    {
        w.m_changes.report.channelChanged(change);
        w.m_changes.channels.push_back(change);
    }
    void timeUnclear(const moravel::ProgrammeId& programme, const QString& why) override
    {
        w.m_changes.report.timeUnclear(programme, why);
    }
    void showingDecided(const moravel::FavouriteShowing& showing) override
    {
        w.m_changes.showings.push_back(showing);
    }
    bool showsChanges() const override { return true; }
    void channelsNamed(const QHash<QString, QString>& nameOfId) override
    {
        w.m_changes.channelNames = nameOfId;
    }
    // The window has no place of its own for the markers file's lines; standard error has,
    // which a batch run's log keeps.
    void markerLineLeftOut(const QString& file, const QString& problem) override
    {
        std::fprintf(stderr, "moravel: %s, %s; it is left out.\n", qPrintable(file),
                     qPrintable(problem));
    }

private:
    int m_ruleLine = 0; // of the rule that made the title about to be told, or 0
    QProgressBar* progressBar(moravel::ProgressBar bar) const
    {
        return bar == moravel::ProgressBar::Pass1 ? w.ui->ProgressBar1 : w.ui->ProgressBar2;
    }
    TfrmMain& w;
};

TfrmMain::TfrmMain(const StartOptions& options)
    : ui(std::make_unique<Ui::TfrmMain>()),
      m_dialogs(options.dialogs ? options.dialogs : &Dialogs::real()),
      m_batchRequested(options.batchRequested), m_settingsFolder(options.settingsFolder)
{
    frmMain = this;
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    fitToFont();
    m_ruleMarker = new RuleLineMarker(ui->MemoReplace);

    Timer1.setInterval(5000);
    connect(&Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
    connect(ui->btnConvert, &QPushButton::clicked, this, &TfrmMain::btnConvertClick);
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TfrmMain::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TfrmMain::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TfrmMain::Button4Click);
    connect(ui->btnChannels, &QPushButton::clicked, this, &TfrmMain::btnChannelsClick);
    connect(ui->btnPreview, &QPushButton::clicked, this, &TfrmMain::btnPreviewClick);
    connect(ui->btnChanges, &QPushButton::clicked, this, &TfrmMain::btnChangesClick);
    connect(ui->btnSettings, &QPushButton::clicked, this, &TfrmMain::btnSettingsClick);
    connect(ui->EditRunCommand, &QLineEdit::textChanged, this, &TfrmMain::EditRunCommandChange);
    connect(ui->EditInputFile, &QLineEdit::textChanged, this, &TfrmMain::EditInputFileChange);
    connect(ui->EditOutputFile, &QLineEdit::textChanged, this, &TfrmMain::EditOutputFileChange);
    // The run reads the memo lines again only once they have changed.
    connect(ui->MemoFavourites, &QPlainTextEdit::textChanged, this,
            [this] { m_favouritesLines.reset(); });
    connect(ui->MemoReplace, &QPlainTextEdit::textChanged, this, [this] { m_ruleLines.reset(); });

    guarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

QString TfrmMain::applicationTitle() const
{
    return QGuiApplication::applicationDisplayName();
}

template <typename Body> bool TfrmMain::guarded(Body body, Guard guard)
{
    QString message;
    try {
        body();
        return true;
    } catch (const moravel::Stopped&) {
        return false; // the window is closing, or a signal asked it to
    } catch (const moravel::Error& error) {
        message = guard == Guard::Run ? moravel::failureText(error) : error.message();
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
        if (guard == Guard::Run)
            message += QStringLiteral("\nNothing was written.");
    }
    showFailure(message);
    return false;
}

void TfrmMain::showFailure(const QString& text)
{
    if (BatchMode)
        batchFailure(withPeriod(text));
    else
        m_dialogs->showError(this, applicationTitle(), withPeriod(text));
}

void TfrmMain::showCheckFailure(const QString& text)
{
    // Unattended, the log gets the failed program's last lines, which tell why.
    if (BatchMode && m_console && m_console->failed()) {
        const QByteArray lines = m_console->text().toUtf8();
        std::fwrite(lines.constData(), 1, std::size_t(lines.size()), stderr);
    }
    if (BatchMode)
        batchFailure(text);
    else
        m_dialogs->showMessage(this, applicationTitle(), text);
}

void TfrmMain::batchFailure(const QString& text)
{
    // Unattended: the log hears of it, and the box goes by itself.
    std::fprintf(stderr, "moravel: %s\n", qPrintable(text));
    std::fflush(stderr);
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("MORAVEL_BATCH_MESSAGE_SECONDS", &ok);
    m_dialogs->showCountdown(this, applicationTitle(), text, ok && seconds > 0 ? seconds : 60);
}

void TfrmMain::setInputsReadOnly(bool readOnly)
{
    // A run takes its inputs at Start; nothing typed meanwhile may look as if it counted.
    for (QLineEdit* edit : {ui->EditRunCommand, ui->EditInputFile, ui->EditOutputFile})
        edit->setReadOnly(readOnly);
    for (QPlainTextEdit* memo : {ui->MemoFavourites, ui->MemoReplace})
        memo->setReadOnly(readOnly);
    for (QPushButton* browse : {ui->Button1, ui->Button2, ui->Button4})
        browse->setEnabled(!readOnly);
}

void TfrmMain::FormCreate()
{
    const QString caption = QStringLiteral("Moravel V " MORAVEL_VERSION);
    QGuiApplication::setApplicationDisplayName(caption);
    setWindowTitle(caption);
    RunCommand.clear();
    InputFile.clear();
    OutputFile.clear();
    BatchMode = false;

    const QString folder =
        m_settingsFolder.isEmpty() ? settings::settingsFolder() : m_settingsFolder;
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    ConfigFileName = base + settings::ConfigFile;
    FavouritesFileName = base + settings::FavouritesFile;
    ReplacementsFileName = base + settings::ReplacementsFile;
    PreferencesFileName = base + settings::PreferencesFile;

    // A settings file that cannot be read is said, and is not written over at close unless its
    // field or memo is changed: it counts as read as the empty values it shows.
    std::optional<moravel::Error> failure;
    if (QFileInfo(ConfigFileName).isFile()) {
        try {
            LoadConfig();
        } catch (const moravel::Error& error) {
            failure = error;
            m_configRead = settings::ConfigValues{RunCommand, InputFile, OutputFile};
        }
    }
    auto loadMemo = [&failure](QPlainTextEdit* memo, const QString& file,
                               std::optional<QString>& read) {
        if (!QFileInfo(file).isFile())
            return;
        try {
            memo->setPlainText(settings::readMemoFile(file));
        } catch (const moravel::Error& error) {
            if (!failure)
                failure = error;
        }
        read = memoText(memo);
    };
    loadMemo(ui->MemoFavourites, FavouritesFileName, m_favouritesRead);
    loadMemo(ui->MemoReplace, ReplacementsFileName, m_rulesRead);
    if (failure)
        throw *failure;
    if (!InputFile.isEmpty() && !OutputFile.isEmpty() && m_batchRequested)
        Timer1.start();
}

void TfrmMain::LoadConfig()
{
    const settings::ConfigValues values = settings::readConfigFile(ConfigFileName);
    m_configRead = values;
    RunCommand = values.runCommand;
    InputFile = values.inputFile;
    OutputFile = values.outputFile;
    ui->EditRunCommand->setText(RunCommand);
    ui->EditInputFile->setText(InputFile);
    ui->EditOutputFile->setText(OutputFile);
}

void TfrmMain::SaveConfig()
{
    // A file is left byte for byte as it was unless its values changed.
    const settings::ConfigValues values{RunCommand, InputFile, OutputFile};
    if (values != m_configRead)
        settings::writeConfigFile(ConfigFileName, values);
    m_configRead = values;
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    FormClose(event);
}

void TfrmMain::FormClose(QCloseEvent* event)
{
    const bool saved = guarded([this] {
        auto saveMemo = [](const QPlainTextEdit* memo, const QString& file,
                           std::optional<QString>& read) {
            const QString text = memoText(memo);
            if (text != read)
                settings::writeMemoFile(file, text);
            read = text;
        };
        saveMemo(ui->MemoFavourites, FavouritesFileName, m_favouritesRead);
        saveMemo(ui->MemoReplace, ReplacementsFileName, m_rulesRead);
        SaveConfig();
    });
    // A file that could not be written keeps the window open, so the user can try again.
    if (saved) {
        Timer1.stop(); // closing before the batch start means no batch run
        // A run in progress ends with the window: its program too, and nothing is written.
        if (m_running) {
            if (m_console)
                m_console->stop();
            moravel::requestStop(0);
        }
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        ui->btnConvert->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TfrmMain::Timer1Timer()
{
    Timer1.stop();
    BatchMode = true;
    // A run in progress ends the program itself when it completes.
    if (!m_running)
        btnConvertClick();
}

void TfrmMain::btnConvertClick()
{
    runOnce(false);
}

void TfrmMain::btnPreviewClick()
{
    runOnce(true);
}

void TfrmMain::btnChangesClick()
{
    if (!m_changesWindow)
        m_changesWindow = new ChangesWindow(m_changes, *m_dialogs, this);
    m_changesWindow->refresh();
    m_changesWindow->show();
    m_changesWindow->raise();
    m_changesWindow->activateWindow();
}

void TfrmMain::btnSettingsClick()
{
    SettingsDialog dialog(PreferencesFileName, *m_dialogs, this);
    dialog.exec();
}

void TfrmMain::runOnce(bool preview)
{
    if (m_running)
        return;
    m_running = true;
    moravel::clearStopRequest();
    m_lastResult.reset();
    showRunResult({});
    RunObserver observer(*this);
    setInputsReadOnly(true);
    // No second run can start while this one runs, however long its program takes.
    ui->btnConvert->setEnabled(false);
    ui->btnPreview->setEnabled(false);
    ui->btnChanges->setEnabled(false);
    // The run has read the settings and reads the input: they are not changed under it.
    ui->btnSettings->setEnabled(false);
    ui->btnChannels->setEnabled(false);
    m_changes.clear();
    m_changes.seenBefore = Seen.size();
    if (m_changesWindow)
        m_changesWindow->refresh();
    // A preview remembers nothing of what it saw.
    std::optional<moravel::SeenProgrammes> scratch;
    if (preview)
        scratch.emplace(Seen);
    std::optional<moravel::JobOutcome> outcome;
    std::optional<moravel::ExitStatus> failed; // how a batch run that failed ends
    const auto run = [&] {
        if (!m_favouritesLines)
            m_favouritesLines = settings::memoLines(memoText(ui->MemoFavourites));
        if (!m_ruleLines)
            m_ruleLines = settings::memoLines(memoText(ui->MemoReplace));
        moravel::RunRequest request;
        request.input = InputFile;
        request.output = OutputFile;
        request.runCommand = RunCommand;
        request.favouriteLines = *m_favouritesLines;
        request.dryRun = preview;
        m_changes.favourites = *m_favouritesLines;
        request.ruleLines = *m_ruleLines;
        request.preferencesFile = PreferencesFileName;
        request.channelsInFolder = channelsFileName(false);
        request.markersInFolder =
            QFileInfo(PreferencesFileName).dir().filePath(settings::MarkersFile);
        // The settings files are no listings: a run over one would lose it.
        for (const QString& file :
             {ConfigFileName, FavouritesFileName, ReplacementsFileName, PreferencesFileName})
            request.otherFiles.append({QFileInfo(file).fileName(), file});
        try {
            outcome = moravel::runJob(request, observer, scratch ? *scratch : Seen);
        } catch (const moravel::Stopped&) {
            throw;
        } catch (const moravel::Error& error) {
            failed = moravel::exitStatusOf(error.kind());
            switch (error.kind()) {
            case moravel::ErrorKind::Stopped:
                // Stop pressed at the console: no failure; the console says so and stays open.
                showRunResult(moravel::msg::Stopped);
                if (BatchMode)
                    std::fprintf(stderr, "moravel: %s\n", qPrintable(moravel::msg::Stopped));
                return;
            case moravel::ErrorKind::Check:
            case moravel::ErrorKind::Program:
            case moravel::ErrorKind::Usage:
                showCheckFailure(moravel::failureText(error));
                return;
            default:
                throw;
            }
        }
    };
    if (!guarded(run, Guard::Run) && !failed)
        failed = moravel::Failed;
    setInputsReadOnly(false);
    ui->btnConvert->setEnabled(true);
    ui->btnPreview->setEnabled(true);
    ui->btnSettings->setEnabled(true);
    ui->btnChannels->setEnabled(true);
    m_running = false;
    if (outcome) {
        m_lastResult = outcome->result;
        ui->btnChanges->setEnabled(true);
        if (m_changesWindow)
            m_changesWindow->refresh();
        if (preview)
            btnChangesClick();
        // In batch mode the program ends now: the log reads the summary, as moravel-convert's.
        const QString said = (preview ? QStringLiteral("Preview, nothing written: ") : QString()) +
                             moravel::summary(outcome->result, outcome->memory);
        if (BatchMode) {
            std::fprintf(stderr, "moravel: %s\n", qPrintable(said));
            std::fflush(stderr);
        } else {
            showRunResult(said);
        }
        // Written, but not all of it kept.
        for (const QString& notKept : outcome->notKept)
            showFailure(notKept);
    }
    // A batch run ends with moravel-convert's exit status: 0 done, 1 for a check or the program
    // run first, 2 for any other failure, 3 for a history not written after the output was.
    if (BatchMode && outcome)
        QCoreApplication::exit(outcome->notKept.isEmpty() ? 0 : 3);
    else if (BatchMode && failed && moravel::stopRequest() < 0)
        QCoreApplication::exit(*failed);
}

void TfrmMain::browse(QLineEdit* edit, QString& field, bool asCommand)
{
    const std::optional<QString> chosen = m_dialogs->chooseFile(this, m_lastChosenPath);
    if (!chosen)
        return;
    m_lastChosenPath = *chosen;
    // The Run line is split into words at blanks; a path that holds one is one word in quotes.
    const bool quote = asCommand && (chosen->contains(u' ') || chosen->contains(u'\t'));
    const QString text = quote ? u'"' + *chosen + u'"' : *chosen;
    edit->setText(text);
    field = text;
}

void TfrmMain::Button1Click()
{
    browse(ui->EditInputFile, InputFile);
}

void TfrmMain::Button2Click()
{
    browse(ui->EditOutputFile, OutputFile);
}

void TfrmMain::Button4Click()
{
    browse(ui->EditRunCommand, RunCommand, true);
}

// The folder of the README: beside this program as installed (under any prefix), else where
// the build installs it; empty for a copy that was never installed.
static QString documentationFolder()
{
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/" MORAVEL_DOC_FROM_BIN));
    for (const QString& folder : {installed, QStringLiteral(MORAVEL_DOC_DIR)}) {
        if (QFileInfo(folder + QStringLiteral("/README.md")).isFile())
            return folder;
    }
    return {};
}

void TfrmMain::Button3Click()
{
    const QString folder = documentationFolder();
    const QString howTo =
        folder.isEmpty()
            ? QStringLiteral("How to use it: the README.md and the man pages (man/) of its\n"
                             "sources; this copy is not installed.")
            : QStringLiteral(
                  "How to use it: man moravel, man moravel-convert, and the README in\n") +
                  folder;
    m_dialogs->showMessage(
        this, applicationTitle(),
        QStringLiteral("Moravel " MORAVEL_VERSION ", made by the Moravel developers.\n"
                       "\n"
                       "Free software under the GNU General Public License, version 3 or later:\n"
                       "you may share and change it under its terms. It comes with no warranty.\n"
                       "\n") +
            howTo + u'\n');
}

void TfrmMain::EditRunCommandChange(const QString& text)
{
    RunCommand = text;
}

void TfrmMain::EditInputFileChange(const QString& text)
{
    InputFile = text;
}

void TfrmMain::EditOutputFileChange(const QString& text)
{
    OutputFile = text;
}

void TfrmMain::showRunResult(const QString& text)
{
    QLabel* label = ui->lblRunResult;
    if (m_resultRow.isNull())
        m_resultRow = label->geometry();
    label->setText(text);
    const int growth =
        text.isEmpty()
            ? 0
            : std::max(0, label->heightForWidth(m_resultRow.width()) - m_resultRow.height());
    const int by = growth - m_resultGrowth;
    if (by == 0)
        return;
    // The rows below move down (or back up) by as much.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != label && child->geometry().top() >= m_resultRow.bottom())
            child->move(child->x(), child->y() + by);
    }
    label->resize(m_resultRow.width(), m_resultRow.height() + growth);
    setFixedSize(width(), height() + by);
    m_resultGrowth = growth;
    // A window grown past the screen's bottom moves up as far as the screen allows.
    if (const QScreen* shown = screen(); shown && isVisible()) {
        const QRect room = shown->availableGeometry();
        const int over = frameGeometry().bottom() - room.bottom();
        if (over > 0)
            move(x(), std::max(room.top(), y() - over));
    }
}

void TfrmMain::fitToFont()
{
    // The window was laid out for an 8-point font whose text is 13 pixels high. Where the
    // desktop's font needs more room, everything grows in proportion.
    const QFontMetrics metrics(font());
    auto textWidth = [&](const QLabel* label) {
        return metrics.horizontalAdvance(label->text().remove(u'&')) + 6;
    };
    double scale = std::max(1.0, metrics.height() / 13.0);
    const std::pair<const QLabel*, int> room[] = {
        {ui->Label7, 50},  {ui->Label1, 50},  {ui->Label2, 50}, {ui->Label3, 254},
        {ui->Label4, 254}, {ui->Label5, 258}, {ui->Label6, 258}};
    for (const auto& [label, width] : room)
        scale = std::max(scale, double(textWidth(label)) / width);
    scale =
        std::max(scale, (metrics.horizontalAdvance(ui->Button3->text().remove(u'&')) + 16) / 121.0);
    if (scale > 1.0)
        scale = std::ceil(scale * 20) / 20; // in steps of 5 %

    auto scaled = [scale](const QRect& r) {
        return QRect(qRound(r.x() * scale), qRound(r.y() * scale), qRound(r.width() * scale),
                     qRound(r.height() * scale));
    };
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->parentWidget() == this || child->parentWidget() == ui->Panel1 ||
            child->parentWidget() == ui->Panel2) {
            child->setGeometry(scaled(child->geometry()));
            if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty())
                label->resize(textWidth(label), std::max(label->height(), metrics.height()));
        }
    }
    setFixedSize(qRound(529 * scale), qRound(462 * scale));
    placeOnScreen({248, 173});
}

QString TfrmMain::channelsFileName(bool asConfigured) const
{
    // Moravel.conf may name another; a Moravel.conf that cannot be read is said by the run.
    if (asConfigured) {
        try {
            // Of a playlist and a table, the table is the file the dialog edits.
            const QStringList named = settings::readPreferencesFile(PreferencesFileName).channels;
            for (const QString& file : named) {
                QFile opened(file);
                if (!opened.open(QIODevice::ReadOnly) ||
                    !opened.read(64).trimmed().startsWith("#EXTM3U"))
                    return file;
            }
            if (!named.isEmpty())
                return named.first();
        } catch (const moravel::Error&) {
        }
    }
    return QFileInfo(PreferencesFileName).dir().filePath(settings::ChannelsFile);
}

void TfrmMain::btnChannelsClick()
{
    InputFile = ui->EditInputFile->text();
    const QString input =
        InputFile.isEmpty() ? QString() : QDir::current().absoluteFilePath(InputFile);
    ChannelsDialog dialog(input, channelsFileName(true), this);
    if (!dialog.cancelled())
        dialog.exec();
}

void TfrmMain::placeOnScreen(const QPoint& wanted)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Until the window manager has framed the window its frame is not known: a title bar's
    // height stands in for it.
    QSize size = frameSize();
    if (size == this->size())
        size.rheight() += style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
    move(screen ? placeWithin(screen->availableGeometry(), size, wanted) : wanted);
}

void TfrmMain::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Once framed, the frame's real size decides whether the window still fits.
    if (!m_framed && isVisible() && frameSize() != size()) {
        m_framed = true;
        placeOnScreen(frameGeometry().topLeft());
    }
}

QPoint placeWithin(const QRect& area, const QSize& size, const QPoint& wanted)
{
    // Moved as little as makes it fit; a window larger than the area starts at its corner.
    const int x = std::max(area.left(), std::min(wanted.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(wanted.y(), area.bottom() + 1 - size.height()));
    return {x, y};
}
