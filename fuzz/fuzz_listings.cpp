// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as the listings file, through load, both passes and save; what a complete
// run saved must convert again.
#include "FuzzHost.h"

#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzHost host;
    host.input = fuzzFolder() + QStringLiteral("in.xml");
    host.output = fuzzFolder() + QStringLiteral("out.xml");
    host.favourites = {QStringLiteral("news"), QStringLiteral("film"), QStringLiteral("  ä "),
                       QString()};
    host.rules = {QStringLiteral("News#3#Nachrichten"), QStringLiteral("film#6#Samstagsfilm"),
                  QStringLiteral("a#1#b#2#c")};
    QFile file(host.input);
    if (!file.open(QIODevice::WriteOnly))
        abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    moravel::SeenProgrammes seen;
    bool completed = false;
    try {
        completed = host.run(seen).completed;
    } catch (const moravel::Error&) {
    }
    if (!completed)
        return 0;
    // What was saved must convert again: an output Moravel writes is never one it refuses.
    host.input = host.output;
    try {
        host.run(seen);
    } catch (const moravel::Error& error) {
        fprintf(stderr, "the saved output was refused: %s\n", error.what());
        abort();
    }
    return 0;
}
