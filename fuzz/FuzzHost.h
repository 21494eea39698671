// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/Conversion.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <unistd.h>

// A front end of fixed values that shows nothing.
class FuzzHost : public moravel::RunObserver
{
public:
    QString input, output;
    QStringList favourites, rules;

    moravel::RunResult run(moravel::SeenProgrammes& seen)
    {
        moravel::RunRequest request;
        request.input = input;
        request.output = output;
        request.favouriteLines = favourites;
        request.ruleLines = rules;
        return moravel::runConversion(request, {}, *this, seen);
    }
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
