// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Tools.h"

#include "common/Stop.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace moravel {

namespace {

// How long a program asked to end may take before it is killed.
constexpr int GraceMs = 5000;
// How often the watch is asked while the program runs.
constexpr int PollMs = 50;

QStringList wordsOf(const QString& commandLine)
{
    QStringList words = QProcess::splitCommand(commandLine);
    // A relative folder part means the current folder, not the one the program will run in.
    if (!words.isEmpty() && words.first().contains(u'/') && QDir::isRelativePath(words.first()))
        words.first() = QDir::cleanPath(QDir::current().absoluteFilePath(words.first()));
    return words;
}

} // namespace

QString folderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString programOf(const QString& commandLine)
{
    const QStringList words = wordsOf(commandLine);
    return words.isEmpty() ? QString() : words.first();
}

QString workingDirectoryFor(const QString& commandLine)
{
    return folderPart(programOf(commandLine));
}

QString whyNotStarted(const QString& commandLine)
{
    const QString program = programOf(commandLine);
    if (program.isEmpty())
        return QStringLiteral("the command line names no program");
    if (!program.contains(u'/')) {
        const QString path = qEnvironmentVariable("PATH");
        if (QStandardPaths::findExecutable(program).isEmpty())
            return QStringLiteral("%1: not found on PATH (%2)").arg(program, path);
        return QStringLiteral("%1: cannot be started").arg(program);
    }
    const QFileInfo info(program);
    if (!info.exists())
        return QStringLiteral("%1: no such file").arg(program);
    if (info.isDir())
        return QStringLiteral("%1: is a folder").arg(program);
    if (!info.isExecutable())
        return QStringLiteral("%1: not executable (permission denied)").arg(program);
    return QStringLiteral("%1: cannot be started").arg(program);
}

ProgramEnd RunAndWait(const QString& commandLine, ProgramWatch* watch)
{
    QStringList words = wordsOf(commandLine);
    if (words.isEmpty())
        return {};
    QProcess process;
    process.setProgram(words.takeFirst());
    process.setArguments(words);
    process.setWorkingDirectory(folderPart(process.program()));
    const bool capture = watch && watch->capturesOutput();
    process.setProcessChannelMode(capture ? QProcess::MergedChannels : QProcess::ForwardedChannels);
    // Nobody is there to answer a program that reads its input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        if (watch)
            watch->ended({});
        return {};
    }

    auto pass = [&] {
        if (capture && process.bytesAvailable() > 0)
            watch->output(process.readAll());
    };
    bool ending = false;
    int endingFor = 0;
    while (!process.waitForFinished(PollMs)) {
        pass();
        if (!ending && (stopRequest() >= 0 || (watch && !watch->keepRunning()))) {
            ending = true;
            process.terminate();
        } else if (ending && (endingFor += PollMs) >= GraceMs) {
            process.kill();
        }
    }
    pass();
    const ProgramEnd end{process.exitStatus() == QProcess::CrashExit ? ProgramEnd::Signalled
                                                                     : ProgramEnd::Exited,
                         process.exitCode(), ending};
    if (watch)
        watch->ended(end);
    return end;
}

} // namespace moravel
