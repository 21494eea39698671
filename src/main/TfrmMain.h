// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChangesWindow.h"
#include "conversion/Conversion.h"
#include "conversion/SeenProgrammes.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

class ChangesWindow;
class Dialogs;
class ProgramConsole;
class RuleLineMarker;
class QCloseEvent;
class QLineEdit;

namespace Ui {
class TfrmMain;
}

// How the program was started.
struct StartOptions
{
    bool batchRequested = false; // "-batch" was the first argument
    QString settingsFolder;      // empty: the usual settings folder
    Dialogs* dialogs = nullptr;  // null: the real dialogs
};

// True when the first argument, its letters A to Z made small, is "-batch".
bool batchRequested(const QStringList& arguments);

// Where a window of `size` goes on a screen whose free area is `area`: at `wanted` when it fits
// there, else moved as little as makes it fit (to the area's corner when it is larger).
QPoint placeWithin(const QRect& area, const QSize& size, const QPoint& wanted);

// The one window: settings, favourites, rules, and the Start button that runs a conversion.
class TfrmMain : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmMain(const StartOptions& options = {});
    ~TfrmMain() override;

    // The conversion settings, always equal to their edits.
    QString InputFile;
    QString OutputFile;
    QString RunCommand;
    // The favourite programmes met since the window opened.
    moravel::SeenProgrammes Seen;
    QString ConfigFileName;
    QString FavouritesFileName;
    QString ReplacementsFileName;
    QString PreferencesFileName; // Moravel.conf: how repeats are marked, never written here
    bool BatchMode = false;

    QTimer Timer1;

    // What the last complete run did; nothing before the first or after one that ended early.
    const std::optional<moravel::RunResult>& lastResult() const { return m_lastResult; }
    // The console of the program run first, once one has run.
    ProgramConsole* console() const { return m_console; }
    // What the last run or preview changed, and the window that shows it (null until opened).
    const RunChanges& changes() const { return m_changes; }
    ChangesWindow* changesWindow() const { return m_changesWindow; }

public slots:
    void Button1Click();
    void Button2Click();
    void btnConvertClick();
    void Timer1Timer();
    void Button3Click();
    void Button4Click();
    void btnChannelsClick();
    void btnPreviewClick();
    void btnChangesClick();
    void btnSettingsClick();
    void EditRunCommandChange(const QString& text);
    void EditInputFileChange(const QString& text);
    void EditOutputFileChange(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    class RunObserver;
    friend class RunObserver;

    void FormCreate();
    void FormClose(QCloseEvent* event);
    void LoadConfig();
    void SaveConfig();
    void browse(QLineEdit* edit, QString& field, bool asCommand = false);
    void fitToFont();
    // The run's summary in its row, which grows (the window with it) for one that needs more
    // lines than it has.
    void showRunResult(const QString& text);
    // Moves the window to `wanted`, or as near as lets it fit the screen's free area.
    void placeOnScreen(const QPoint& wanted);
    // The channels file runs read: Moravel.conf's channels= (when `asConfigured`), else the
    // settings folder's Channels.txt.
    QString channelsFileName(bool asConfigured) const;
    // Runs a handler's body; a failure that escapes it is shown in the error box, for a run
    // with the line that says nothing was written.
    enum class Guard
    {
        Handler,
        Run
    };
    template <typename Body> bool guarded(Body body, Guard guard = Guard::Handler);
    // A failure, ending in a period: in the error box, or in batch mode on standard error and
    // in a box that closes by itself.
    void showFailure(const QString& text);
    void batchFailure(const QString& text);
    // A check or the program run first stopped the run: in the message dialog, as the
    // window's own failures always were, or as a batch run's failure.
    void showCheckFailure(const QString& text);
    void setInputsReadOnly(bool readOnly);
    QString applicationTitle() const;

    std::unique_ptr<Ui::TfrmMain> ui;
    Dialogs* m_dialogs;
    bool m_batchRequested;
    QString m_settingsFolder;
    QRect m_resultRow;      // the summary's row as laid out, before any growth
    int m_resultGrowth = 0; // how much taller it is now
    QString m_lastChosenPath;
    bool m_running = false;
    bool m_focusedOnce = false;
    bool m_framed = false; // placed again with the window manager's frame
    std::optional<moravel::RunResult> m_lastResult;
    // What the settings files held when read, so that unchanged ones are not written again.
    std::optional<moravel::settings::ConfigValues> m_configRead;
    std::optional<QString> m_favouritesRead;
    std::optional<QString> m_rulesRead;
    std::optional<QStringList> m_favouritesLines;
    std::optional<QStringList> m_ruleLines;
    RuleLineMarker* m_ruleMarker = nullptr;
    ProgramConsole* m_console = nullptr;
    RunChanges m_changes;
    ChangesWindow* m_changesWindow = nullptr;
    // One run: the real one, or a preview that writes nothing and leaves Seen as it was.
    void runOnce(bool preview);
};

// The window of this program, once it exists.
extern TfrmMain* frmMain;
