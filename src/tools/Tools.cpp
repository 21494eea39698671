#include "tools/Tools.h"

#include <QProcess>
#include <QStringList>

namespace moravel {

QString folderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString workingDirectoryFor(const QString& commandLine)
{
    const QStringList words = QProcess::splitCommand(commandLine);
    return words.isEmpty() ? QString() : folderPart(words.first());
}

bool RunAndWait(const QString& commandLine)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        return false;
    QProcess process;
    process.setProgram(words.takeFirst());
    process.setArguments(words);
    process.setWorkingDirectory(workingDirectoryFor(commandLine));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Nobody is there to answer a program that reads its input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    return true;
}

} // namespace moravel
