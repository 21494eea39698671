// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Dialogs.h"
#include "TfrmMain.h"

#include <QStringList>
#include <QTest>
#include <memory>

// Answers the window's dialogs without a modal loop and writes down what they showed.
class FakeDialogs : public Dialogs
{
public:
    // Each dialog call appends its kind and text here ("message: ", "error: ", "countdown N: ",
    // "question: ") and its caption to `captions` at the same index; chooseFile adds to neither.
    QStringList shown; // "message: ...", "error: ..."
    QStringList captions;
    QStringList startPaths;
    // What every chooseFile call returns; left empty, each call returns no file.
    std::optional<QString> nextFile;

    void showMessage(QWidget*, const QString& caption, const QString& text) override
    {
        shown << QStringLiteral("message: ") + text;
        captions << caption;
    }
    void showError(QWidget*, const QString& caption, const QString& text) override
    {
        shown << QStringLiteral("error: ") + text;
        captions << caption;
    }
    void showCountdown(QWidget*, const QString& caption, const QString& text,
                       int seconds) override
    {
        shown << QStringLiteral("countdown %1: ").arg(seconds) + text;
        captions << caption;
    }
    // The same answer for every question, false unless a test sets it.
    bool nextAnswer = false;
    bool ask(QWidget*, const QString& caption, const QString& question) override
    {
        shown << QStringLiteral("question: ") + question;
        captions << caption;
        return nextAnswer;
    }
    // Only the start path is written down, in `startPaths`, so file choices never show up in
    // `shown`.
    std::optional<QString> chooseFile(QWidget*, const QString& startPath) override
    {
        startPaths << startPath;
        return nextFile;
    }
};

// A shown window with its settings in `settingsFolder` and its dialogs answered by `dialogs`.
inline std::unique_ptr<TfrmMain> makeWindow(const QString& settingsFolder, FakeDialogs& dialogs,
                                            bool batch = false)
{
    // Starts the fake afresh, so nothing shown by an earlier window carries over; this also resets
    // `nextAnswer` and `nextFile`, so a test sets them after makeWindow.
    dialogs = FakeDialogs();
    StartOptions options;
    options.batchRequested = batch;
    options.settingsFolder = settingsFolder;
    options.dialogs = &dialogs;
    auto window = std::make_unique<TfrmMain>(options);
    window->show();
    window->activateWindow();
    // A window that is not exposed only gives a warning; it is still returned and the test goes
    // on.
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not exposed");
    return window;
}

// Looks a widget up by its object name; a missing one stops the whole run with qFatal instead of
// handing back a null pointer.
template <typename T> T* find(TfrmMain& w, const char* name)
{
    T* widget = w.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}
