// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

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
    // A question with Yes and No, No the default and Esc; true for Yes.
    virtual bool ask(QWidget* parent, const QString& caption, const QString& question) = 0;
    // A file to open or to create, starting at `startPath`; nothing when cancelled.
    virtual std::optional<QString> chooseFile(QWidget* parent, const QString& startPath) = 0;

    // The dialogs a person sees.
    static Dialogs& real();

    // A window the boxes are placed beside while it is shown, never over it: the console,
    // whose last lines tell why the program run first failed.
    void keepClearOf(QWidget* window) { m_keepClear = window; }

protected:
    QPointer<QWidget> m_keepClear;
};

// Where a box of `size` goes in the free screen area `area` so that it does not cover `avoid`:
// to its right, else its left, else below, else above it; where none has room, at the top of
// the area, over the first lines rather than the last.
QPoint besideOf(const QRect& area, const QRect& avoid, const QSize& size);

// A failure's message as the error box shows it: with a period unless it ends in one, or in
// another character whose code is not above that of the period.
QString withPeriod(const QString& message);
