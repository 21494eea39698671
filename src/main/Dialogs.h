// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

class QWidget;

// The modal dialogs of the window, behind one seam so tests can answer them.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // The message dialog: no icon, one "OK" that Enter and Esc press.
    virtual void showMessage(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The error box: a failure nobody foresaw.
    virtual void showError(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A batch run's failure: the message box that closes by itself after `seconds`, counting
    // them down on its button, or at once on OK; nobody needs to be there.
    virtual void showCountdown(QWidget* parent, const QString& caption, const QString& text,
                               int seconds) = 0;
    // A file to open or to create, starting at `startPath`; nothing when cancelled.
    virtual std::optional<QString> chooseFile(QWidget* parent, const QString& startPath) = 0;

    // The dialogs a person sees.
    static Dialogs& real();
};

// A failure's message as the error box shows it: with a period unless it ends in one, or in
// another character whose code is not above that of the period.
QString withPeriod(const QString& message);
