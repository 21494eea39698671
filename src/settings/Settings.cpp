// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Settings.h"

#include "common/Error.h"
#include "common/Stop.h"
#include "tools/Tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace moravel::settings {

namespace {

// Appends "/" only when it is missing, so callers can add a file name by plain concatenation:
// "/opt/moravel" becomes "/opt/moravel/", and "/opt/moravel/" stays as it is.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QByteArray readFile(const QString& path)
{
    // A FIFO's wait for its writer is one a stop ends.
    const int descriptor = openForReading(path);
    // With AutoCloseHandle the QFile owns the descriptor once its open succeeds, and closes it
    // when it goes out of scope, after a good read or a failed one.
    QFile file;
    if (descriptor < 0 ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString why =
            descriptor < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
        // Only in this branch does QFile not own the descriptor, so it is closed by hand. `why` is
        // taken first, so closing cannot change the reason shown.
        if (descriptor >= 0)
            ::close(descriptor);
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(path, why));
    }
    QByteArray bytes = file.readAll();
    // readAll returns what it got even when a read fails part way. The error flag is checked so
    // that a cut-off file is never parsed as if it were whole.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    return bytes;
}

} // namespace

namespace {

// The code page of the files the Windows program wrote: Latin-1 but for 0x80 to 0x9F.
constexpr char16_t Windows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

// The whole input is decoded only to learn whether it is valid UTF-8, and the text is thrown away.
// Stateless keeps no state between calls, so this one call judges all the bytes. Empty input
// counts as UTF-8, and so does plain ASCII.
bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    return !utf8.hasError();
}

// Makes one character per byte, so the text is as long as the bytes. Bytes 0x00 to 0x7F and 0xA0
// to 0xFF keep their value as the code point (0x41 gives U+0041). Only 0x80 to 0x9F are looked up
// in the table, at index byte minus 0x80. It cannot fail.
QString windows1252Text(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(byte >= 0x80 && byte < 0xA0 ? Windows1252[byte - 0x80] : byte);
    }
    return text;
}

// Works the other way round. A character in the two ranges that keep their value is its own byte.
// Any other is searched for in the table, and its index plus 0x80 is the byte. One character the
// table lacks makes the whole conversion give nothing, never a partly converted result.
std::optional<QByteArray> windows1252Bytes(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            bytes[i] = char(c);
            continue;
        }
        const auto* found = std::find(std::begin(Windows1252), std::end(Windows1252), c);
        if (found == std::end(Windows1252))
            return std::nullopt;
        bytes[i] = char(0x80 + (found - std::begin(Windows1252)));
    }
    return bytes;
}

// Decodes once as UTF-8. If any sequence is invalid, the whole input is read as Windows-1252
// instead, so a file is never read half in one encoding and half in the other.
QString settingsText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? windows1252Text(bytes) : text;
}

QString settingsFolder()
{
    // A portable copy keeps its settings beside the program; an installed one never does.
    const QString beside = withSlash(QCoreApplication::applicationDirPath());
    // Only a regular file named Config.txt in the executable's folder makes a portable copy. A
    // folder of that name does not.
    if (QFileInfo(beside + ConfigFile).isFile())
        return beside;
    // AppConfigLocation is built from the names QCoreApplication holds, so main must set them
    // before this runs.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // Made only in a home that is there: never in / (root without $HOME), never a service
    // user's /nonexistent.
    const QString home = QDir::homePath();
    // Without a usable home the path is still returned; only the folder is not created.
    if (home != QLatin1String("/") && QFileInfo(home).isDir())
        QDir().mkpath(config);
    return withSlash(config);
}

// Matches exact, case-sensitive names: "start" and "bare" match, while "Start" gives nothing,
// which callers turn into their own error.
std::optional<MarkForm> markFormNamed(QStringView name)
{
    if (name == QLatin1String("start"))
        return MarkForm::Start;
    if (name == QLatin1String("bare"))
        return MarkForm::Bare;
    return std::nullopt;
}

void readNameValueLines(const QByteArray& bytes, const QString& path, const QString& kind,
                        const std::function<void(const QString& name, const QString& value,
                                                 const SettingWrong& wrong)>& take)
{
    // Splits on LF only. The CR of a CR LF file is removed by trimmed() below, along with the
    // blanks at either end.
    const QStringList lines = settingsText(bytes).split(u'\n');
    // Counts every line from 1, blank and comment lines included, so the number in an error is the
    // line an editor shows.
    for (qsizetype number = 1; number <= lines.size(); ++number) {
        const QString line = lines[number - 1].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Built for each line because it captures this line's number. `take` gets it to make an
        // error that names the file, the kind and that line.
        const SettingWrong wrong = [&](const QString& what) {
            return Error(
                QStringLiteral("The %1 \"%2\", line %3: %4").arg(kind, path).arg(number).arg(what));
        };
        // Only the first "=" splits, so "history=a=b.txt" gives the name history with the value
        // "a=b.txt". A line such as "=x" reaches `take` with an empty name.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            throw wrong(QStringLiteral("\"%1\" is no name=value line").arg(line));
        take(line.left(equals).trimmed(), line.mid(equals + 1).trimmed(), wrong);
    }
}

// Accepts only the exact lowercase words. "Yes" or "1" throw an error that names the setting and
// the value given.
bool yesOrNo(const QString& name, const QString& value, const SettingWrong& wrong)
{
    if (value != QLatin1String("yes") && value != QLatin1String("no"))
        throw wrong(QStringLiteral("%1 is \"%2\"; it can be yes or no").arg(name, value));
    return value == QLatin1String("yes");
}

// Returns true when it took the line, so the caller tries its own names on false. A known name
// with a bad value throws rather than returning false.
bool takeMarkSetting(const QString& name, const QString& value, MarkOptions& options,
                     const SettingWrong& wrong)
{
    if (name == QLatin1String("mark-form")) {
        const auto form = markFormNamed(value);
        if (!form)
            throw wrong(QStringLiteral("mark-form is \"%1\"; it can be start or bare").arg(value));
        options.form = *form;
        return true;
    }
    if (name == QLatin1String("match-episode-numbers")) {
        options.matchEpisodeNumbers = yesOrNo(name, value, wrong);
        return true;
    }
    return false;
}

// toInt rejects anything that is not a plain whole number, such as "7d" or "1.5", and the check
// also refuses 0 and negatives: "28" gives 28, "0" throws.
int historyDaysNamed(const QString& value, const SettingWrong& wrong)
{
    bool ok = false;
    const int days = value.toInt(&ok);
    if (!ok || days < 1)
        throw wrong(
            QStringLiteral("history-days is \"%1\"; it is a whole number of days, 1 or more")
                .arg(value));
    return days;
}

// Empty stays empty, meaning no path. "~" and "~/..." take the home folder's place ("~/h.xml"
// becomes home plus "/h.xml"). "~name/..." is not expanded and counts as relative. A relative path
// resolves against `folder`, and an absolute one passes unchanged.
QString pathInSettings(const QString& value, const QString& folder)
{
    if (value.isEmpty())
        return value;
    if (value == u'~' || value.startsWith(QLatin1String("~/")))
        return QDir::homePath() + value.mid(1);
    return QDir(folder).absoluteFilePath(value);
}

// Turns markerModeNamed's empty result for an unknown name into the same file-and-line error as
// the other settings.
MarkerMode markerModeNamedIn(const QString& value, const SettingWrong& wrong)
{
    if (const auto mode = markerModeNamed(value))
        return *mode;
    throw wrong(
        QStringLiteral("marker-mode is \"%1\"; it can be compare, strip or off").arg(value));
}

Preferences parsePreferences(const QByteArray& bytes, const QString& path)
{
    Preferences preferences;
    // Relative paths mean the folder of this file itself, made absolute so the result does not
    // depend on the working directory.
    const QString folder = QFileInfo(path).absolutePath();
    readNameValueLines(bytes, path, QStringLiteral("settings file"),
                       [&](const QString& name, const QString& value, const SettingWrong& wrong) {
                           // Each channels line is appended, so two lines give two files. For
                           // every other setting the last line wins. Any name not handled here or
                           // in takeMarkSetting throws, listing the names that exist.
                           if (name == QLatin1String("history"))
                               preferences.history = pathInSettings(value, folder);
                           else if (name == QLatin1String("channels"))
                               preferences.channels << pathInSettings(value, folder);
                           else if (name == QLatin1String("markers"))
                               preferences.markers = pathInSettings(value, folder);
                           else if (name == QLatin1String("marker-mode"))
                               preferences.markerMode = markerModeNamedIn(value, wrong);
                           else if (name == QLatin1String("history-days"))
                               preferences.historyDays = historyDaysNamed(value, wrong);
                           else if (name == QLatin1String("strict"))
                               preferences.strict = yesOrNo(name, value, wrong);
                           else if (!takeMarkSetting(name, value, preferences.marks, wrong))
                               throw wrong(QStringLiteral("there is no setting \"%1\" (there are "
                                                          "mark-form, match-episode-numbers, "
                                                          "history, history-days, channels, "
                                                          "markers, marker-mode and strict)")
                                               .arg(name));
                       });
    return preferences;
}

Preferences readPreferencesFile(const QString& path)
{
    // A missing file gives every default. One that is there but cannot be read, or holds a wrong
    // line, throws.
    if (!QFileInfo::exists(path))
        return {};
    return parsePreferences(readFile(path), path);
}

ConfigValues parseConfig(const QByteArray& bytes)
{
    // Config.txt holds three lines: run command, input file and output file, in that order. CR is
    // dropped while bytes are gathered, so CR LF and LF files read alike, and anything after the
    // third value is ignored.
    constexpr char CtrlZ = '\x1A';
    QByteArray values[3];
    int index = 0;
    QByteArray current;
    // After a Ctrl-Z the rest of its line is passed over.
    bool skipping = false;
    for (const char byte : bytes) {
        if (index >= 3)
            break;
        // While skipping after a Ctrl-Z, an LF ends the skip without ending a value, since the
        // Ctrl-Z already did. Another Ctrl-Z gives an empty value. Trace: "a\x1A\r\nb\r\nc" gives
        // a, b and c, and the CR LF after the Ctrl-Z is passed over.
        if (skipping) {
            if (byte == '\n')
                skipping = false;
            else if (byte == CtrlZ)
                values[index++].clear(); // the next value begins and ends at this Ctrl-Z
            continue;
        }
        if (byte == '\n' || byte == CtrlZ) {
            values[index++] = std::exchange(current, {});
            skipping = byte == CtrlZ;
        } else if (byte != '\r') {
            current.append(byte);
        }
    }
    // The last value may end without an LF. After a Ctrl-Z, current is already empty, so skipping
    // loses nothing. Missing lines leave their values empty: "cmd" alone gives an empty input and
    // output.
    if (index < 3 && !skipping)
        values[index] = current;
    // Decodes each value on its own, so one can be UTF-8 and another Windows-1252.
    return {settingsText(values[0]), settingsText(values[1]), settingsText(values[2])};
}

// Always writes UTF-8 with CR LF after each line, whatever encoding it was read in, so a
// Windows-1252 file becomes UTF-8 once saved. parseConfig reads back the same three values as long
// as none holds a line break or Ctrl-Z.
QByteArray formatConfig(const ConfigValues& values)
{
    return values.runCommand.toUtf8() + "\r\n" + values.inputFile.toUtf8() + "\r\n" +
           values.outputFile.toUtf8() + "\r\n";
}

ConfigValues readConfigFile(const QString& path)
{
    return parseConfig(readFile(path));
}

void writeConfigFile(const QString& path, const ConfigValues& values)
{
    writeFileSafely(path, formatConfig(values));
}

namespace {

// UTF-16 saved without a byte-order mark (iconv -t UTF-16LE, .NET's Encoding.Unicode) shows in
// its zero bytes: in every other place, the high byte of each Latin character.
std::optional<QStringDecoder::Encoding> bomlessUtf16(const QByteArray& bytes)
{
    // Only an even length of two or more can be UTF-16. All zeros must sit on one side, and there
    // in at least half the code units. "A\0B\0" has two zeros at odd places and two units, so it
    // is UTF-16LE. Text with no zero bytes gives nothing.
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    qsizetype zerosAtEven = 0, zerosAtOdd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0')
            ++(i % 2 == 0 ? zerosAtEven : zerosAtOdd);
    }
    const qsizetype units = bytes.size() / 2;
    if (zerosAtEven == 0 && zerosAtOdd * 2 >= units)
        return QStringDecoder::Utf16LE;
    if (zerosAtOdd == 0 && zerosAtEven * 2 >= units)
        return QStringDecoder::Utf16BE;
    return std::nullopt;
}

} // namespace

QString memoTextFromBytes(const QByteArray& bytes, const QString& path)
{
    // A byte-order mark says the encoding: UTF-16 as an editor may save it, or UTF-8; UTF-16
    // without one shows in its zero bytes.
    QString text;
    // The byte-order mark decides first. Only without one is the zero-byte test made, and only
    // when that also fails is a UTF-8 mark stripped and the text read as UTF-8 or Windows-1252.
    const bool marked = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (const auto utf16 =
            marked ? std::optional(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                                : QStringDecoder::Utf16BE)
                   : bomlessUtf16(bytes)) {
        QStringDecoder decoder(*utf16);
        // The mark is dropped before decoding, so it does not become a character at the start of
        // the first line.
        text = decoder.decode(marked ? bytes.mid(2) : bytes);
    } else {
        text = settingsText(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    }
    // Replaces CR LF first and then any lone CR, so "a\r\nb\rc" becomes three lines, not four.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Cut at a zero byte, a favourite "Tatort" would be "T", a favourite of every title with a T.
    if (const qsizetype zero = text.indexOf(u'\0'); zero >= 0)
        throw Error(QStringLiteral("The file \"%1\", line %2, holds a zero byte, which no "
                                   "favourite or rule holds; nothing was written.")
                        .arg(path)
                        .arg(text.left(zero).count(u'\n') + 1),
                    ErrorKind::Input, Said::NothingWritten, path);
    return text;
}

QByteArray memoTextToBytes(const QString& text)
{
    // Writes UTF-8 with no byte-order mark and turns every LF into CR LF. memoTextFromBytes turns
    // these bytes back into the same LF text.
    QByteArray bytes = text.toUtf8();
    bytes.replace("\n", "\r\n");
    return bytes;
}

QString readMemoFile(const QString& path)
{
    return memoTextFromBytes(readFile(path), path);
}

void writeMemoFile(const QString& path, const QString& text)
{
    writeFileSafely(path, memoTextToBytes(text));
}

QStringList memoLines(const QString& text)
{
    // A trailing LF would leave an empty last element, which is dropped: "a\nb\n" and "a\nb" both
    // give two lines, and empty text gives none. Lines over 4096 characters are cut, not refused.
    constexpr qsizetype MaxLineLength = 4096;
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.size() > MaxLineLength)
            line.truncate(MaxLineLength);
    }
    return lines;
}

void writeFileSafely(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file beside `path`, and commit() renames it over the old
    // file. If any step fails, the old file stays and the temporary one is discarded when `file`
    // is destroyed.
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    // An attribute that could not be kept is not worth a failed save of a settings file.
    if (opened)
        keepOwnerModeAndAttributes(path, file.handle());
    // The short-circuit order matters: nothing is written unless the open worked, and commit runs
    // only after the whole buffer went out. A short write counts as failure.
    if (!opened || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
}

} // namespace moravel::settings
