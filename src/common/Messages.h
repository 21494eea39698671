// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Every text the program shows, in one place. The German ones are the failure
// texts the program has always shown, kept word for word.
namespace moravel::msg {

inline const QString InputMissing = QStringLiteral("Inputfile does not exist!");
inline const QString OutputFolderMissing = QStringLiteral("Folder of Outputfile does not exist!");
inline const QString CannotRun = QStringLiteral("Could not run external program!");

// Those texts, each with a second line that names the file or program and the cause.
inline QString inputMissing(const QString& path)
{
    return InputMissing + u'\n' + path;
}
// The input not there after the program run first ran in `folder`, its own, not ours.
// The program run first ended well, but the input is not there.
inline QString inputNotWrittenByProgram(const QString& path, const QString& program)
{
    return inputMissing(path) +
           QStringLiteral("\n%1 ended well, but wrote nothing there.").arg(program);
}

inline QString inputMissingAfterProgram(const QString& path, const QString& folder)
{
    return inputMissing(path) +
           QStringLiteral("\nthe program ran in %1; a relative --output of it is in that folder")
               .arg(folder);
}
inline QString outputFolderMissing(const QString& folder)
{
    return OutputFolderMissing + u'\n' + folder;
}
inline QString cannotRun(const QString& why)
{
    return CannotRun + u'\n' + why;
}
// A failure while reading, with the listings file named on its second line.
inline QString inListingsFile(const QString& failure, const QString& path)
{
    const qsizetype lineEnd = failure.indexOf(u'\n');
    return lineEnd < 0 ? failure + u'\n' + path
                       : failure.left(lineEnd) + u'\n' + path + failure.mid(lineEnd);
}
inline QString inputEmpty(const QString& path)
{
    return QStringLiteral("The listings file \"%1\" is empty; nothing was written.").arg(path);
}
// After the output was put in place every message begins so, for a later failure cannot
// unwrite it. An empty `path` is standard output.
inline QString listingsWritten(const QString& path)
{
    return path.isEmpty() ? QStringLiteral("The listings were written to standard output")
                          : QStringLiteral("The listings were written to \"%1\"").arg(path);
}
inline QString historyNotWritten(const QString& written, const QString& why)
{
    return written + QStringLiteral(", but the history was not: ") + why;
}
// Stop pressed while the program run first runs: no failure.
inline const QString Stopped = QStringLiteral("Stopped; nothing was written.");

inline const QString NullToString =
    QStringLiteral("Variante des Typs (Null) konnte nicht in Typ (String) konvertiert werden");
// %1 is the date text: day part, ".", month part, ".", year part.
inline const QString InvalidDate = QStringLiteral("'%1' ist kein gültiges Datum");
// Parser reason, the line number and the start of the faulty line.
inline QString loadFailure(const QString& reason, qint64 line, const QString& lineStart)
{
    return QStringLiteral("%1\nLinie: %2\n%3").arg(reason, QString::number(line), lineStart);
}

// A symlink another user planted, which is not followed (its reason), before anything is written.
inline QString plantedSymlink(const QString& why)
{
    return why + QStringLiteral("; nothing was written.");
}

inline const QString EntitiesDeclared =
    QStringLiteral("The listings file's DOCTYPE declares entities, which Moravel cannot expand; "
                   "the file is left as it is.");

// The root element's name.
inline QString notXmltv(const QString& root)
{
    return QStringLiteral("Not an XMLTV listings file: the root element is <%1>.").arg(root);
}

// The output path and what stands there instead of a file ("device", "folder" ...).
inline QString outputNotAFile(const QString& path, const QString& kind)
{
    return QStringLiteral("The Outputfile \"%1\" is a %2, not a file; nothing was written.")
        .arg(path, kind);
}

inline QString outputIsADescriptor(const QString& path)
{
    return QStringLiteral("The Outputfile \"%1\" names an open descriptor, not a file (\"-o -\" "
                          "writes standard output); nothing was written.")
        .arg(path);
}

// The program run first, as its command line names it, and how it ended.
inline QString programExited(const QString& program, int status)
{
    return QStringLiteral("The external program \"%1\" ended with exit status %2; nothing was "
                          "written.")
        .arg(program)
        .arg(status);
}
inline QString programSignalled(const QString& program, int signal)
{
    return QStringLiteral("The external program \"%1\" was ended by signal %2; nothing was "
                          "written.")
        .arg(program)
        .arg(signal);
}

inline QString notEnoughMemoryToLoad(const QString& path)
{
    return QStringLiteral("Not enough memory to load the listings file \"%1\"; nothing was "
                          "written.")
        .arg(path);
}
inline QString notEnoughMemoryToConvert(const QString& path)
{
    return QStringLiteral("Not enough memory to convert the listings file \"%1\"; nothing was "
                          "written.")
        .arg(path);
}

} // namespace moravel::msg
