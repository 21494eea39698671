#pragma once

#include <QString>

// Every text the program shows, in one place. The German ones are the failure
// texts the program has always shown, kept word for word.
namespace moravel::msg {

inline const QString InputMissing = QStringLiteral("Inputfile does not exist!");
inline const QString OutputFolderMissing = QStringLiteral("Folder of Outputfile does not exist!");
inline const QString CannotRun = QStringLiteral("Could not run external program!");

inline const QString NoSingleTextNode =
    QStringLiteral("Element enthält keinen einzelnen Textknoten");
inline const QString NullToString =
    QStringLiteral("Variante des Typs (Null) konnte nicht in Typ (String) konvertiert werden");
// %1 is the date text: day part, ".", month part, ".", year part.
inline const QString InvalidDate = QStringLiteral("'%1' ist kein gültiges Datum");
// Parser reason, the line number and the start of the faulty line.
inline QString loadFailure(const QString& reason, qint64 line, const QString& lineStart)
{
    return QStringLiteral("%1\nLinie: %2\n%3").arg(reason, QString::number(line), lineStart);
}

} // namespace moravel::msg
