// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace moravel {

// What failed, which decides the exit status and how a front end shows it.
enum class ErrorKind
{
    Check,   // a check before the run: a path, a file that is no file, a settings file
    Program, // the program run first: it could not start, failed, or was stopped at its console
    Input,   // the listings: not readable, not well-formed, not XMLTV, changed while read
    Output,  // the output could not be written
    History, // the history could not be opened, read or written
    Stopped, // a signal, the window closing, or Stop at the program's console
    Usage    // the files asked for cannot be: two of them are one file
};

// Whether a message already says what became of the output, so that nobody adds it again.
enum class Said
{
    Nothing,
    NothingWritten // "...; nothing was written."
};

// The one failure type of the core: the message the user sees, and what failed.
class Error : public std::exception
{
public:
    // `namedFile`: the file the message names, so nobody names it again.
    explicit Error(QString message, ErrorKind kind = ErrorKind::Input, Said said = Said::Nothing,
                   QString namedFile = {})
        : m_message(std::move(message)), m_what(m_message.toUtf8()), m_kind(kind), m_said(said),
          m_namedFile(std::move(namedFile))
    {
    }

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }
    ErrorKind kind() const noexcept { return m_kind; }
    // The message says that nothing was written.
    bool saysNothingWritten() const noexcept { return m_said == Said::NothingWritten; }
    const QString& namedFile() const noexcept { return m_namedFile; }

private:
    QString m_message;
    QByteArray m_what;
    ErrorKind m_kind;
    Said m_said;
    QString m_namedFile;
};

// The exit status of every front end, which says what became of the output.
enum ExitStatus
{
    Completed = 0,           // the output is written
    CheckFailed = 1,         // a check or the program run first failed; nothing written
    Failed = 2,              // any other failure; nothing written
    WrittenIncompletely = 3, // the output is written; the history, report or summary is not
    UsageError = 64,
};

// A failure's exit status (a signal's is 128 + the signal, which Stopped knows).
inline ExitStatus exitStatusOf(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Check:
    case ErrorKind::Program:
    case ErrorKind::Stopped:
        return CheckFailed;
    case ErrorKind::Usage:
        return UsageError;
    case ErrorKind::Input:
    case ErrorKind::Output:
    case ErrorKind::History:
        break;
    }
    return Failed;
}

// A failure's message as it is shown: ending in the line that nothing was written unless it
// says so already.
inline QString failureText(const Error& error)
{
    return error.saysNothingWritten() ? error.message()
                                      : error.message() + QStringLiteral("\nNothing was written.");
}

} // namespace moravel
