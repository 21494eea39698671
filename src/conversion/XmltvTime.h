// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string_view>

namespace moravel {

// An XMLTV time as seconds since the epoch in UTC, or nothing when it cannot be read:
// YYYYMMDDhhmmss or an initial part of it ("200209" is 1 September 2002, 00:00), then nothing
// (UTC), "+hhmm", "-hhmm", "+hh:mm", "+hh" or a common zone name ("BST", "CEST", "EST" ...).
std::optional<qint64> xmltvInstant(QStringView text);
// The same of its UTF-8 bytes, as the reader hands them over: no conversion first.
std::optional<qint64> xmltvInstant(std::string_view utf8);

// The same for putting showings in order: a time whose zone cannot be read still counts by its
// date and time as written, as if it were UTC.
std::optional<qint64> xmltvOrderInstant(QStringView text);
std::optional<qint64> xmltvOrderInstant(std::string_view utf8);

} // namespace moravel
