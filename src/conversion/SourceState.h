// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/MarkOptions.h"
#include "conversion/RunRequest.h"
#include "tools/Fetch.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace moravel {

// What a completed run from a URL knew of it, kept beside its history ("….source"), so that the
// next run can ask the server whether the file changed. It is asked only while all else is as
// it was: the same URL, output, settings and Moravel, and the output as that run left it; the
// URL itself is kept only as a hash (it may hold a password).
class SourceState
{
public:
    SourceState(const QString& historyFile, const RunRequest& run, const MarkOptions& marks);

    // The validators to ask with, when the last run's state is this one's.
    std::optional<Validators> validators() const;
    // Keeps `validators` for the output as this run left it; false when the file cannot be
    // written.
    bool keep(const Validators& validators) const;

private:
    QByteArray key() const; // of the run's request and the output as it is now

    QString m_file;
    QByteArray m_request; // what of the request decides the output
    QString m_output;
};

} // namespace moravel
