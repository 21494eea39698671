// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/Encoding.h"
#include "xml/Programme.h"

#include <cstdint>
#include <functional>

namespace moravel::xml {

class ListingsInput;

// What one read of the listings found besides the programmes.
struct ReadResult
{
    Encoding encoding;
    int programmes = 0;
    int parts = 1; // read at once, each on its own thread; 1 for a read in one pass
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

} // namespace moravel::xml
