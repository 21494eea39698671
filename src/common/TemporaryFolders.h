// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QStringList>

namespace moravel {

// Where a temporary file or folder of a run goes, in the order to try them: $TMPDIR as it is
// set (Qt's own answer is empty for a folder that is not there), then /tmp. A $TMPDIR that
// names no usable folder is no reason to fail a run.
inline QStringList temporaryFolders()
{
    const QString fallback = QStringLiteral("/tmp");
    const QString set = qEnvironmentVariable("TMPDIR");
    QStringList folders;
    if (!set.isEmpty() && QDir::cleanPath(set) != fallback)
        folders << set;
    folders << fallback;
    return folders;
}

} // namespace moravel
