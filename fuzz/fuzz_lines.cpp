// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary favourites and rule lines against a fixed document.
#include "FuzzHost.h"

#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace {

// The fixed listings every input runs against: a description of two lines, one title written in
// several cases of umlauts, a start without an offset, a start holding only a year, a programme
// with no start, and non-Latin text with an emoji.
const char* const Document =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>"
    "<channel id=\"a\"><display-name>A</display-name></channel>"
    "<programme start=\"20261216200000 +0100\" channel=\"a\"><title>Die Nachrichten</title>"
    "<desc>Eins\nzwei</desc></programme>"
    "<programme start=\"20261219200000 +0100\" channel=\"a\"><title>Ärger im Öl ÖL "
    "öl</title></programme>"
    "<programme start=\"20261217200000\" channel=\"a\"><title>Die "
    "Nachrichten</title><desc>Eins</desc></programme>"
    "<programme start=\"2026\" "
    "channel=\"a\"><title>#1#2#</title><sub-title>x</sub-title></programme>"
    "<programme channel=\"a\"><title>Ελλάδα 日本 😀</title></programme>"
    "</tv>\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Written once per process, so every input reads the same file; a failed write aborts rather
    // than letting each run fail on a missing input.
    static const bool written = [] {
        QFile file(fuzzFolder() + QStringLiteral("in.xml"));
        return file.open(QIODevice::WriteOnly) && file.write(Document) > 0;
    }();
    if (!written)
        abort();
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A form feed splits the favourites from the rules.
    const qsizetype split = text.indexOf(u'\f');
    FuzzHost host;
    host.input = fuzzFolder() + QStringLiteral("in.xml");
    host.output = fuzzFolder() + QStringLiteral("out.xml");
    // With no form feed, all of the text is favourites and the rules stay empty; "news\fa#1#b"
    // gives favourites {"news"} and rules {"a#1#b"}.
    host.favourites = text.left(split < 0 ? text.size() : split).split(u'\n');
    host.rules = split < 0 ? QStringList() : text.mid(split + 1).split(u'\n');
    moravel::SeenProgrammes seen;
    // A refusal through moravel::Error counts as an expected outcome of odd lines; any other
    // exception or a crash is what the fuzzer reports.
    try {
        host.run(seen);
    } catch (const moravel::Error&) {
    }
    return 0;
}
