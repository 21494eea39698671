// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramConsole.h"

#include "Dialogs.h"
#include "tools/Tools.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// A grabber can write for an hour; the console keeps its last lines.
constexpr int MaxLines = 5000;
} // namespace

ProgramConsole::ProgramConsole(QWidget* parent, Dialogs& dialogs)
    : QDialog(parent), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("ProgramConsole"));
    setModal(false);
    // A console left open keeps no program alive: closing the main window ends Moravel.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_output = new QPlainTextEdit(this);
    m_output->setObjectName(QStringLiteral("ConsoleOutput"));
    m_output->setReadOnly(true);
    m_output->setMaximumBlockCount(MaxLines);
    m_output->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_state = new QLabel(this);
    m_stop = new QPushButton(tr("Stop"), this);
    m_stop->setObjectName(QStringLiteral("ConsoleStop"));
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_running)
            stop();
        else
            close();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_state, 1);
    buttons->addWidget(m_stop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_output);
    layout->addLayout(buttons);
    resize(640, 320);
}

void ProgramConsole::begin(const QString& commandLine)
{
    // A relative --output of the program is in the folder it runs in, which is not always ours.
    const QString folder = moravel::workingDirectoryFor(commandLine);
    setWindowTitle(tr("%1 (in %2)")
                       .arg(commandLine,
                            QDir::toNativeSeparators(folder.isEmpty() ? QDir::currentPath()
                                                                      : QDir::cleanPath(folder))));
    m_output->clear();
    m_decoder.resetState();
    m_state->setText(tr("Running ..."));
    m_stop->setText(tr("Stop"));
    m_stopRequested = false;
    m_running = true;
    m_failed = false;
    show();
    raise();
}

QString ProgramConsole::text() const
{
    return m_output->toPlainText();
}

bool ProgramConsole::keepRunning()
{
    // The wait is the window's event loop: it repaints, takes input, and lets Stop be pressed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 40);
    return !m_stopRequested;
}

void ProgramConsole::reject()
{
    // Once a stop is asked for (Stop, or the main window closing, which closes us too) there is
    // nothing to ask: the program is ending.
    if (!m_running || m_stopRequested) {
        QDialog::reject();
        return;
    }
    if (m_dialogs.ask(this, windowTitle(),
                      tr("The program is still running. Stop it? Nothing will be written.")))
        stop();
}

void ProgramConsole::output(const QByteArray& bytes)
{
    QString text = m_decoder.decode(bytes);
    if (text.isEmpty())
        return;
    QScrollBar* bar = m_output->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    // Whole lines go in as blocks; a line still being written is finished by the next output.
    QTextCursor cursor(m_output->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (atEnd)
        bar->setValue(bar->maximum());
}

void ProgramConsole::ended(const moravel::ProgramEnd& end)
{
    m_running = false;
    m_failed = !end.succeeded();
    if (end.succeeded()) {
        close();
        return;
    }
    m_state->setText(end.stopped && m_stopRequested ? tr("Stopped; nothing was written.")
                     : end.kind == moravel::ProgramEnd::NotStarted ? tr("Could not be started.")
                     : end.kind == moravel::ProgramEnd::Signalled
                         ? tr("Ended by signal %1.").arg(end.code)
                         : tr("Ended with exit status %1.").arg(end.code));
    m_stop->setText(tr("Close"));
}
