#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace moravel {

// An XMLTV time ("20261216203000 +0100", "202612162030", "20261216 UTC" ...) as seconds
// since the epoch in UTC, or nothing when it cannot be read. Without a zone it counts as UTC.
std::optional<qint64> xmltvInstant(QStringView text);

} // namespace moravel
