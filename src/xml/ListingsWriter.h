// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/Encoding.h"
#include "xml/Programme.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace moravel::xml {

class ListingsInput;

struct SaveRequest
{
    const Encoding& encoding; // what the read found
    const Edits& edits;
    bool utf8 = false; // write UTF-8 whatever the input's encoding
    std::function<void(std::uint64_t bytesCopied)> progress;
    bool gzip = false; // compress what is written with gzip
};

// Reads the input a second time and writes it with the edits put in: every other byte as it
// was (or converted to UTF-8 when asked), the new texts escaped and encoded for the output.
// The file at `path` is replaced only once everything is written, keeping its mode, owner and
// extended attributes (its ACL). Throws Error naming the output and the cause; Stopped when a
// stop was asked for. Returns, once written, what of the old file could not be kept, or empty.
QString saveListings(ListingsInput& input, const SaveRequest& request, const QString& path);

// The same to standard output, which gets nothing until all is written and checked; a failure
// of standard output after its first byte is returned, not thrown.
QString saveListingsToStandardOutput(ListingsInput& input, const SaveRequest& request);

} // namespace moravel::xml
