// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/Conversion.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <unistd.h>

// A host that answers from fixed values and shows nothing.
class FuzzHost : public moravel::RunHost
{
public:
    QString input, output;
    QStringList favourites, rules;

    QString inputFile() override { return input; }
    QString outputFile() override { return output; }
    QString runCommand() override { return {}; }
    QStringList favouritesLines() override { return favourites; }
    QString rulesText() override { return rules.join(u'\n'); }
    QStringList ruleLines() override { return rules; }
    bool batchMode() override { return false; }
    void showMessage(const QString&) override {}
    void setProgress(moravel::ProgressBar, int) override {}
    void setProgressVisible(moravel::ProgressBar, bool) override {}
    void setStartEnabled(bool) override {}
    void processEvents() override {}
    void quit() override {}
};

// A folder of its own in memory for the files of one fuzzing process.
inline QString fuzzFolder()
{
    static const QString folder = [] {
        QString path = QStringLiteral("/dev/shm/moravel-fuzz-%1").arg(getpid());
        QDir().mkpath(path);
        return path + u'/';
    }();
    return folder;
}
