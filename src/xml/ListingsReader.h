// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/Encoding.h"
#include "xml/Programme.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::xml {

class ListingsInput;

// What one read of the listings found besides the programmes.
struct ReadResult
{
    Encoding encoding;
    int programmes = 0;
    int parts = 1; // read at once, each on its own thread; 1 for a read in one pass

    // With ReadOptions::channels:
    std::uint64_t rootEnd = 0; // where the root's start tag ends
    std::string firstIndent;   // the blanks before the root's first child on its line (UTF-8)
    std::vector<ChannelElement> channels; // in file order
    std::vector<ByteRange> dropped;       // the dropped elements, runs of them joined
    // The programmes of each channel id their attributes name, dropped ones too, in the
    // order the ids first appear.
    std::vector<std::pair<std::string, int>> programmesOf;
};

// One streaming pass of expat over the listings: every `programme` of the `tv` root is handed
// to `visit` as a record, and `progress` hears how many of the file's bytes were read. Throws
// Error with the parser's reason and line when the file is no well-formed XMLTV document, when
// its DOCTYPE declares entities, or when it changed while it was read; what `visit` throws
// ends the read and comes through.
//
// With `wanted`, a regular file of an 8-bit or UTF-8 encoding is read in parts at once, one
// thread each (MORAVEL_THREADS sets how many; 1 reads in one pass): `wanted` makes, once for
// each part read on another thread, the test of which programmes `visit` needs; the others
// it is not shown. The programmes come in the file's order either way.
using Wanted = std::function<bool(const Programme&)>;
ReadResult readListings(ListingsInput& input, const std::function<void(const Programme&)>& visit,
                        const std::function<void(std::uint64_t bytesRead)>& progress,
                        const std::function<Wanted()>& wanted = {});

// What a read that changes channels needs besides.
struct ReadOptions
{
    std::function<Wanted()> wanted;
    // Channels and their programmes are counted, programmes get their values' places and
    // their element's range, and `channel` elements are collected.
    bool channels = false;
    // Which channel ids are dropped, asked on any thread: their `channel` and `programme`
    // elements are never visited, their ranges go to ReadResult::dropped.
    std::function<bool(std::string_view id)> drops;
    // A comment between the root's start tag and its first child: its text, and its bytes.
    // It may be heard twice.
    std::function<void(std::string_view text, ByteRange bytes)> leadingComment;
};
ReadResult readListings(ListingsInput& input, const std::function<void(const Programme&)>& visit,
                        const std::function<void(std::uint64_t bytesRead)>& progress,
                        const ReadOptions& options);

} // namespace moravel::xml
