// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/SourceState.h"

#include "common/Version.h"
#include "settings/Settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace moravel {

namespace {

// The bytes a file adds to the hash: "-" for no path or an empty one, "?" when it cannot be
// opened, else its whole content, so editing the file changes the hash even when its name stays
// the same.
QByteArray bytesOf(const std::optional<QString>& path)
{
    if (!path || path->isEmpty())
        return "-";
    QFile file(*path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
}

} // namespace

// m_output is made absolute against the current directory, so the key follows the file itself, not
// the way the run named it.
SourceState::SourceState(const QString& historyFile, const RunRequest& run,
                         const MarkOptions& marks)
    : m_file(historyFile + QStringLiteral(".source")),
      m_output(QDir::current().absoluteFilePath(run.output))
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each part goes in behind its length and a colon, so parts cannot run into each other: "ab"
    // then "c" hashes "2:ab1:c", while "a" then "bc" hashes "1:a2:bc".
    auto add = [&hash](const QByteArray& bytes) {
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    add(MORAVEL_VERSION);
    add(run.input.toUtf8());
    add(m_output.toUtf8());
    add(run.favouriteLines.join(u'\n').toUtf8());
    add(run.ruleLines.join(u'\n').toUtf8());
    add(QByteArray::number(int(marks.form)) + QByteArray::number(marks.matchEpisodeNumbers) +
        QByteArray::number(run.utf8) + QByteArray::number(run.gzip) +
        QByteArray::number(int(run.markerMode.value_or(MarkerMode::Compare))) +
        QByteArray::number(run.strict.value_or(false)));
    add(bytesOf(run.preferencesFile));
    for (const QString& file : run.channels.value_or(QStringList()))
        add(bytesOf(file));
    add(bytesOf(run.markers));
    m_request = hash.result();
}

// Empty while the output is no file; else the request hash with the output's size and modification
// time in milliseconds, as hex, so any change to the output since keep() makes the key differ.
QByteArray SourceState::key() const
{
    const QFileInfo output(m_output);
    if (!output.isFile())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(m_request);
    hash.addData(QByteArray::number(output.size()) + ' ' +
                 QByteArray::number(output.lastModified().toMSecsSinceEpoch()));
    return hash.result().toHex();
}

std::optional<Validators> SourceState::validators() const
{
    QFile file(m_file);
    const QByteArray key = this->key();
    if (key.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Validators validators;
    QByteArray kept;
    // Lines without a known name are passed over; a later line of the same name wins.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        const QByteArray name = line.left(equals), value = line.mid(equals + 1);
        if (name == "key")
            kept = value;
        else if (name == "etag")
            validators.etag = QString::fromLatin1(value);
        else if (name == "last-modified")
            validators.lastModified = QString::fromLatin1(value);
    }
    if (kept != key || validators.empty())
        return std::nullopt;
    return validators;
}

// Returns the result of removing the old state when there is nothing to keep, and false when
// writeFileSafely throws an Error; the state file holds the key, etag and last-modified lines that
// validators() reads back.
bool SourceState::keep(const Validators& validators) const
{
    const QByteArray key = this->key();
    try {
        if (key.isEmpty() || validators.empty()) {
            // Nothing to ask with next time: a state of an earlier run must not stand.
            if (QFileInfo::exists(m_file))
                return QFile::remove(m_file);
            return true;
        }
        settings::writeFileSafely(
            m_file, "key=" + key + "\netag=" + validators.etag.toLatin1() +
                        "\nlast-modified=" + validators.lastModified.toLatin1() + '\n');
    } catch (const Error&) {
        return false;
    }
    return true;
}

} // namespace moravel
