// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/Tools.h"

#include <QDialog>
#include <QStringDecoder>

class Dialogs;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The console of the program run first: its output as it comes, the command line and the
// folder it runs in as caption, and Stop. While the program runs, it keeps the window alive by
// handling events, and Esc or closing it asks whether to stop the program: a run that goes on
// unseen could not be stopped. It closes by itself when the program ends well; when it fails,
// it stays open with its last lines.
class ProgramConsole : public QDialog, public moravel::ProgramWatch
{
    Q_OBJECT

public:
    ProgramConsole(QWidget* parent, Dialogs& dialogs);

    // Shown empty for a new run of `commandLine`.
    void begin(const QString& commandLine);
    // Ends the program as Stop does: SIGTERM, SIGKILL a few seconds later.
    void stop() { m_stopRequested = true; }
    bool isRunning() const { return m_running; }
    // The program of the last run ended, and not well.
    bool failed() const { return m_failed; }
    QString text() const;

    bool keepRunning() override;
    bool capturesOutput() const override { return true; }
    void output(const QByteArray& bytes) override;
    void ended(const moravel::ProgramEnd& end) override;

    // Esc and the close button.
    void reject() override;

private:
    Dialogs& m_dialogs;
    QPlainTextEdit* m_output;
    QLabel* m_state;
    QPushButton* m_stop;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    bool m_stopRequested = false;
    bool m_running = false;
    bool m_failed = false;
};
