// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"
#include "conversion/MarkOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace moravel::settings {

inline const QString ConfigFile = QStringLiteral("Config.txt");
inline const QString FavouritesFile = QStringLiteral("Favourites.txt");
inline const QString ReplacementsFile = QStringLiteral("Replacements.txt");
inline const QString PreferencesFile = QStringLiteral("Moravel.conf");
inline const QString ChannelsFile = QStringLiteral("Channels.txt");
inline const QString MarkersFile = QStringLiteral("Markers.txt");

// Where the settings files live, ending in "/": beside the executable when that folder holds a
// Config.txt (a portable copy), else the user's configuration folder ($XDG_CONFIG_HOME/moravel).
QString settingsFolder();

// The text of a settings file's bytes: UTF-8, or, when they are no valid UTF-8, Windows-1252,
// the code page of the files the Windows program wrote.
QString settingsText(const QByteArray& bytes);
bool isUtf8(const QByteArray& bytes);
// Windows-1252 both ways; a character that code page has no byte for gives nothing.
QString windows1252Text(const QByteArray& bytes);
std::optional<QByteArray> windows1252Bytes(const QString& text);

// The three lines of Config.txt.
struct ConfigValues
{
    QString runCommand;
    QString inputFile;
    QString outputFile;
    bool operator==(const ConfigValues&) const = default;
};

ConfigValues parseConfig(const QByteArray& bytes);
QByteArray formatConfig(const ConfigValues& values);
// Both throw Error with the reason when the file cannot be read or written.
ConfigValues readConfigFile(const QString& path);
void writeConfigFile(const QString& path, const ConfigValues& values);

// How long a history keeps a first showing, unless a setting or an option says otherwise.
inline constexpr int DefaultHistoryDays = 28;

// Moravel.conf: "name=value" lines, blanks around either allowed, "#" starting a comment line.
// It holds "mark-form=start|bare", "match-episode-numbers=yes|no", "history=PATH" (a path
// may start with "~/"; a relative one means the file's folder), "history-days=N" and
// "channels=PATH" (the channels file in place of the settings folder's Channels.txt),
// "markers=PATH" and "marker-mode=compare|strip|off"; what it
// does not name keeps its default, and a missing file names nothing. Anything else throws
// Error naming the file, the line and what is wrong: a misspelt setting must not go unnoticed.
struct Preferences
{
    MarkOptions marks;
    QString history; // empty: none
    int historyDays = DefaultHistoryDays;
    // Empty: the settings folder's Channels.txt, if it is there; a playlist and a table may be
    // named both, a line each.
    QStringList channels;
    QString markers; // empty: the settings folder's Markers.txt, if it is there
    std::optional<MarkerMode> markerMode;
    bool strict = false; // a channels line that names nothing fails the run
};
Preferences parsePreferences(const QByteArray& bytes, const QString& path);
// A path in a settings file: "~/" is the home folder, a relative path means `folder`.
QString pathInSettings(const QString& value, const QString& folder);

// The name=value lines of such a file, in order, blank and "#" lines passed over. `take` gets
// each, and `wrong`, which makes the Error that names the file (a `kind`, "settings file" ...),
// the line and what is wrong with it.
using SettingWrong = std::function<Error(const QString& what)>;
void readNameValueLines(const QByteArray& bytes, const QString& path, const QString& kind,
                        const std::function<void(const QString& name, const QString& value,
                                                 const SettingWrong& wrong)>& take);
// The value of a yes-or-no setting.
bool yesOrNo(const QString& name, const QString& value, const SettingWrong& wrong);
// Takes mark-form or match-episode-numbers into `options`; false for any other name.
bool takeMarkSetting(const QString& name, const QString& value, MarkOptions& options,
                     const SettingWrong& wrong);
// The value of a marker-mode line: compare, strip or off.
MarkerMode markerModeNamedIn(const QString& value, const SettingWrong& wrong);
// The value of a history-days line: a whole number of days, 1 or more.
int historyDaysNamed(const QString& value, const SettingWrong& wrong);
Preferences readPreferencesFile(const QString& path);
// The settings values the options take.
std::optional<MarkForm> markFormNamed(QStringView name);

// A memo's text ("\n" between lines) from a memo file's bytes, and back (CR LF between lines).
// Throws Error naming `path` and the line for a zero byte, which no memo holds.
QString memoTextFromBytes(const QByteArray& bytes, const QString& path = {});
QByteArray memoTextToBytes(const QString& text);
QString readMemoFile(const QString& path);
void writeMemoFile(const QString& path, const QString& text);

// The lines a memo yields: an empty last line is not counted, each line at most 4096 characters.
QStringList memoLines(const QString& text);

// Writes `bytes` to `path` through a temporary file renamed over it, so a failure leaves the
// old file whole. Throws Error naming the file and the reason.
void writeFileSafely(const QString& path, const QByteArray& bytes);

} // namespace moravel::settings
