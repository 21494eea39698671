// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/ListingsInput.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace moravel {

// An http or https URL, as a listings source may be one.
bool isUrl(const QString& text);

// A URL as messages show it: a user and password in it, and the values of its query (where
// IPTV providers put them: ?username=...&password=...), are "***".
QString urlShown(const QString& url);

// What a server said of the version it sent, for asking next time whether it changed.
struct Validators
{
    QString etag, lastModified;
    bool empty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

// The body of a URL, in a temporary file without a name: nothing of it is left behind
// however the program ends.
class FetchedFile
{
public:
    explicit FetchedFile(xml::FileDescriptor file) : m_file(std::move(file)) {}
    // A path that opens the file while this object lives.
    QString path() const;

private:
    xml::FileDescriptor m_file;
};

struct Fetched
{
    std::optional<FetchedFile> file; // nothing when the server says it did not change
    Validators validators;
};

// Fetches `url` (http or https, TLS verified, at most 5 redirects, 3 tries with a pause for a
// failure that may pass) into a temporary file in $TMPDIR (else /tmp), after a check that the
// length the server names fits there. With `ifChanged`, a server that says the file has not
// changed sends nothing. Throws Error (ErrorKind::Program: nothing written) naming the URL as
// urlShown() gives it and the HTTP status or the transfer's reason; Stopped on a stop request.
// `progress` hears how many bytes came of how many (0 while the server has not said), often.
using FetchProgress = std::function<void(std::uint64_t done, std::uint64_t size)>;
Fetched fetchUrl(const QString& url, const std::optional<Validators>& ifChanged = {},
                 const FetchProgress& progress = {});

} // namespace moravel
