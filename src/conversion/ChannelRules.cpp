// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/ChannelRules.h"

#include "common/Error.h"
#include "settings/Settings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <cmath>
#include <set>

namespace moravel {

namespace {

// Converts to UTF-8, the encoding the rules' ids and shift texts are kept in.
std::string utf8Of(const QString& text)
{
    return text.toStdString();
}

// "+0200" for 120 minutes east of UTC.
std::string offsetText(int minutes)
{
    // The hours are taken modulo 100 so the text is always a sign and four digits and fits the
    // buffer. For -90 minutes this gives "-0130".
    const int size = std::abs(minutes);
    char text[8];
    std::snprintf(text, sizeof text, "%c%02d%02d", minutes < 0 ? '-' : '+', size / 60 % 100,
                  size % 60);
    return text;
}

std::optional<int> offsetMinutes(const QString& text)
{
    // Takes "+hh:mm" or "+hhmm" with hours up to 23 and minutes up to 59. For "-05:30" it returns
    // -330.
    static const QRegularExpression offset(QStringLiteral("^([+-])(\\d\\d):?(\\d\\d)$"));
    const QRegularExpressionMatch match = offset.match(text);
    if (!match.hasMatch() || match.captured(2).toInt() > 23 || match.captured(3).toInt() > 59)
        return std::nullopt;
    const int minutes = match.captured(2).toInt() * 60 + match.captured(3).toInt();
    return match.captured(1) == u'-' ? -minutes : minutes;
}

// A zero shift stays default-constructed, so "0" or "0.0" means no shift at all. Otherwise the
// text is signed: 60 gives "+60" (the '+' is inserted here), and -90 gives "-90" because
// std::to_string writes the minus.
Shift minutesShift(int minutes)
{
    Shift shift;
    if (minutes != 0) {
        shift.kind = Shift::Kind::Minutes;
        shift.minutes = minutes;
        shift.text = std::to_string(minutes);
        if (minutes > 0)
            shift.text.insert(0, 1, '+');
    }
    return shift;
}

// The shift field of a line: minutes, "@+hhmm" or "@Zone/Name"; nothing when it is none of them.
std::optional<Shift> shiftNamed(const QString& text)
{
    // An empty field is a valid line with no shift. It does not count as an error.
    Shift shift;
    if (text.isEmpty())
        return shift;
    // "@" starts either an offset or a zone name. An offset is stored in a fixed form, so
    // "@+02:00" gets the text "@+0200". A zone keeps the text exactly as written.
    if (text.startsWith(u'@')) {
        const QString rest = text.mid(1);
        if (const auto minutes = offsetMinutes(rest)) {
            shift.kind = Shift::Kind::Offset;
            shift.minutes = *minutes;
            // Appended, not "@" + …: GCC 12 warns falsely (-Wrestrict) on a literal and a
            // temporary string joined.
            shift.text = std::string("@").append(offsetText(*minutes));
            return shift;
        }
        const QTimeZone zone(rest.toUtf8());
        // An empty rest (the field was just "@") or a zone this Qt build does not know is refused.
        if (rest.isEmpty() || !zone.isValid())
            return std::nullopt;
        shift.kind = Shift::Kind::Zone;
        shift.zone = zone;
        shift.text = utf8Of(text);
        return shift;
    }
    // Allows an optional sign and up to six digits. Anything else, such as "1h" or "+1.5", is
    // refused.
    static const QRegularExpression minutes(QStringLiteral("^[+-]?\\d{1,6}$"));
    if (!minutes.match(text).hasMatch())
        return std::nullopt;
    return minutesShift(text.toInt());
}

// An M3U tvg-shift: hours, with "." or "," before the decimals.
std::optional<Shift> hoursShift(QString text)
{
    // A comma counts as a decimal point, so "-0,25" reads as -0.25 hours.
    text = text.trimmed().replace(u',', u'.');
    if (text.isEmpty())
        return Shift();
    bool ok = false;
    const double hours = text.toDouble(&ok);
    // Values beyond 48 hours, or not finite, are refused. Accepted values are rounded to whole
    // minutes: "1.5" gives 90.
    if (!ok || !std::isfinite(hours) || std::abs(hours) > 48)
        return std::nullopt;
    return minutesShift(static_cast<int>(std::lround(hours * 60)));
}

struct Time
{
    // Month and day default to 1, so a value that writes only the year (or year and month) still
    // forms a valid QDate.
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int digits = 0;        // how many the value wrote
    std::string_view rest; // what follows them: blanks and a zone, or nothing
};

std::optional<Time> timeOf(std::string_view value)
{
    Time time;
    // Counts the leading digits, at most 14. Four digits give the year, and each further pair
    // fills month, day, hour, minute and second in turn.
    while (time.digits < int(value.size()) && time.digits < 14 &&
           value[std::size_t(time.digits)] >= '0' && value[std::size_t(time.digits)] <= '9')
        ++time.digits;
    // Fewer than four digits, or an odd count, cannot be split into these fields.
    if (time.digits < 4 || time.digits % 2 != 0)
        return std::nullopt;
    auto field = [&](int at) {
        return (value[std::size_t(at)] - '0') * 10 + (value[std::size_t(at) + 1] - '0');
    };
    time.year = field(0) * 100 + field(2);
    int* const parts[] = {&time.month, &time.day, &time.hour, &time.minute, &time.second};
    for (int at = 4, k = 0; at < time.digits; at += 2, ++k)
        *parts[k] = field(at);
    time.rest = value.substr(std::size_t(time.digits));
    // A second of 60 is let through as a leap second. wallSeconds then turns it into the next
    // minute.
    if (!QDate::isValid(time.year, time.month, time.day) || time.hour > 23 || time.minute > 59 ||
        time.second > 60)
        return std::nullopt;
    return time;
}

// A leap second (":60") counts as the second after ":59", as XMLTV's readers take it.
qint64 wallSeconds(const Time& time)
{
    // The written clock is read as if it were UTC. Only differences between such values matter, so
    // no real zone is needed. The seconds are added outside QTime so that 60 is accepted.
    return QDateTime(QDate(time.year, time.month, time.day), QTime(time.hour, time.minute),
                     QTimeZone::utc())
               .toSecsSinceEpoch() +
           time.second;
}

// The first `digits` digits of a wall clock time.
std::string digitsOf(qint64 seconds, int digits)
{
    // Writes all fourteen digits and keeps the first `digits`. The buffer holds fourteen digits
    // and the terminator for any four-digit year.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", at.date().year(),
                  at.date().month(), at.date().day(), at.time().hour(), at.time().minute(),
                  at.time().second());
    return std::string(text, std::size_t(digits));
}

} // namespace

std::optional<std::string> shiftedTime(std::string_view value, const Shift& shift, QString* unclear)
{
    // No shift, or a value that does not start with a valid time, gives nothing.
    const std::optional<Time> time = shift.any() ? timeOf(value) : std::nullopt;
    if (!time)
        return std::nullopt;
    // The rest is split into the blanks that follow the digits and the zone after them. The blanks
    // are kept when the zone is rewritten.
    const std::size_t blanks = time->rest.find_first_not_of(' ');
    const std::string_view zone =
        blanks == std::string_view::npos ? std::string_view() : time->rest.substr(blanks);
    const std::string_view separator = time->rest.substr(0, time->rest.size() - zone.size());
    const std::string written(value.substr(0, std::size_t(time->digits)));
    std::string shifted;
    switch (shift.kind) {
    case Shift::Kind::Minutes: {
        const qint64 seconds = wallSeconds(*time) + qint64(shift.minutes) * 60;
        // As precise as written, unless the moved time needs more digits.
        int digits = time->digits;
        // Precision is raised two digits at a time until the truncated text reads back as the same
        // instant. For example, "YYYYMMDDhh" moved by +30 minutes fails at 10 digits (its minutes
        // would be lost) and is written with 12. The zone text after the digits is kept unchanged.
        while (digits < 14 && wallSeconds(*timeOf(digitsOf(seconds, digits))) != seconds)
            digits += 2;
        shifted = digitsOf(seconds, digits) + std::string(time->rest);
        break;
    }
    case Shift::Kind::Offset:
        // The written clock stays the same and only the zone is replaced, so the same digits are
        // now read under the line's offset. A value without a zone gets one blank before the
        // offset.
        shifted = written + (zone.empty() ? std::string(" ") : std::string(separator)) +
                  offsetText(shift.minutes);
        break;
    case Shift::Kind::Zone: {
        const qint64 wall = wallSeconds(*time);
        auto offsetAt = [&](qint64 utc) {
            return shift.zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utc, QTimeZone::utc()));
        };
        // The offsets a day before and after; those under which the wall clock reads as written.
        const int before = offsetAt(wall - 86400), after = offsetAt(wall + 86400);
        const bool beforeFits = offsetAt(wall - before) == before;
        const bool afterFits = offsetAt(wall - after) == after;
        int offset = beforeFits ? before : after;
        // When the two offsets differ and both fit, the clock occurs twice (the clocks went back).
        // When neither fits, it falls in the gap (the clocks went forward). In both cases the
        // larger offset is taken: for a wall clock in a spring gap between +3600 and +7200,
        // neither fits and +7200 is chosen.
        if (before != after && beforeFits == afterFits) {
            // Twice or never: the earlier instant is the one with the larger offset.
            offset = std::max(before, after);
            // The explanation is only built when the caller asks for it. The time is still shifted
            // either way.
            if (unclear)
                *unclear = QStringLiteral("%1 %2 in %3")
                               .arg(QString::fromUtf8(written.data(), qsizetype(written.size())),
                                    beforeFits ? QStringLiteral("exists twice")
                                               : QStringLiteral("does not exist"),
                                    QString::fromUtf8(shift.zone.id()));
        }
        shifted = written + (zone.empty() ? std::string(" ") : std::string(separator)) +
                  offsetText(offset / 60);
        break;
    }
    case Shift::Kind::None:
        break;
    }
    // Shift::Kind::None leaves `shifted` empty. A result equal to the input counts as no change,
    // so the caller makes no edit.
    if (shifted.empty() || shifted == value)
        return std::nullopt;
    return shifted;
}

// A glob match in which only '*' is special, matching any run of characters, including none. On a
// mismatch, the last star takes one more character and matching resumes after it. For "a*c"
// against "abcc": the star first takes "b", the first "c" matches, and the end is hit with the id
// left over. The star then takes "bc" and the last "c" matches.
bool matchesPattern(std::string_view pattern, std::string_view id)
{
    // The last star seen and where the id stood then: a mismatch later takes one more
    // character into that star.
    std::size_t p = 0, i = 0, star = std::string_view::npos, starAt = 0;
    while (i < id.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starAt = i;
        } else if (p < pattern.size() && pattern[p] == id[i]) {
            ++p;
            ++i;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            i = ++starAt;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty end. So an empty id matches only a pattern that is empty or
    // made only of stars.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool ChannelRules::names(const ChannelLine& line, std::string_view id)
{
    // An exact line also names the id it renames to, so a line still recognises output that an
    // earlier run already renamed.
    if (line.pattern)
        return matchesPattern(line.id, id);
    return id == line.id || (!line.newId.empty() && id == line.newId);
}

ChannelRules ChannelRules::read(const QString& path, const QString& shownAs)
{
    return parse(settings::readMemoFile(path), shownAs);
}

ChannelRules ChannelRules::read(const QStringList& paths)
{
    // A single file is returned just as parsed. Its rename check already ran inside parse for a
    // table.
    if (paths.size() == 1)
        return read(paths.first(), paths.first());
    std::vector<ChannelRules> files;
    ChannelRules all;
    for (const QString& path : paths) {
        files.push_back(read(path, path));
        all.m_files << path;
    }
    std::set<std::string> named;
    // Tables are merged first, in the order given, then playlists. An exact id already named by an
    // earlier line is skipped, so the first line wins. Patterns are always kept. Each line records
    // which file it came from, in the order of m_files.
    for (const bool playlists : {false, true}) {
        for (std::size_t file = 0; file < files.size(); ++file) {
            if (files[file].m_playlist != playlists)
                continue;
            for (ChannelLine line : files[file].m_lines) {
                if (!line.pattern && !named.insert(line.id).second)
                    continue;
                line.file = int(file);
                all.m_lines.push_back(std::move(line));
            }
        }
    }
    // The merged lines need their own index, rename check and serial. Renames can now clash across
    // files, and the pattern cache must not mix this set with the single files.
    all.index();
    all.checkRenames();
    all.newSerial();
    return all;
}

QString ChannelRules::shownAs() const
{
    return m_files.join(QStringLiteral(" and "));
}

QString ChannelRules::place(const ChannelLine& line) const
{
    return QStringLiteral("%1:%2").arg(QFileInfo(fileOf(line)).fileName()).arg(line.line);
}

void ChannelRules::newSerial()
{
    // The counter is shared across the process, so every parsed or merged set gets a serial no
    // other set has. A copy keeps the serial of the set it was copied from.
    static std::atomic<std::uint64_t> serials{0};
    m_serial = ++serials;
}

int ChannelRules::patternFor(std::string_view id) const
{
    if (m_patterns.empty())
        return -1;
    // Of the rules this thread asked last; the lines' places, not their addresses, so that a
    // copy of the rules (the same serial) finds them too.
    thread_local std::uint64_t cachedFor = 0;
    thread_local std::unordered_map<std::string, int, Hash, std::equal_to<>> found;
    // The cache is cleared when another rule set asks. It is also cleared once it exceeds 200,000
    // ids, so listings with many distinct ids cannot grow it without limit.
    if (cachedFor != m_serial || found.size() > 200'000) {
        found.clear();
        cachedFor = m_serial;
    }
    if (const auto known = found.find(id); known != found.end())
        return known->second;
    int index = -1;
    // Patterns are tried in file order, and the first match wins. Misses are cached as -1 too.
    for (const int pattern : m_patterns) {
        if (matchesPattern(m_lines[std::size_t(pattern)].id, id)) {
            index = pattern;
            break;
        }
    }
    found.emplace(std::string(id), index);
    return index;
}

void ChannelRules::index()
{
    m_exact.clear();
    m_patterns.clear();
    m_keepLines = false;
    // Rebuilt from scratch after merging. m_keepLines becomes true as soon as any line keeps a
    // channel.
    for (int i = 0; i < int(m_lines.size()); ++i) {
        const ChannelLine& line = m_lines[std::size_t(i)];
        if (line.pattern)
            m_patterns.push_back(i);
        else
            m_exact.emplace(line.id, i);
        m_keepLines = m_keepLines || !line.drop;
    }
}

ChannelRules ChannelRules::parse(const QString& text, const QString& shownAs)
{
    ChannelRules rules;
    rules.m_files = QStringList{shownAs};
    QStringList lines = text.split(u'\n');
    // The carriage returns of CRLF files are removed, and a byte-order mark before the first line
    // is stripped. Without this, "#EXTM3U" and the first id would not match.
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines[0].startsWith(QChar(0xFEFF)))
        lines[0].remove(0, 1);
    const LineError wrong = [&](int number, const QString& what) {
        return Error(QStringLiteral("The channels file \"%1\", line %2: %3; nothing was written.")
                         .arg(shownAs)
                         .arg(number)
                         .arg(what),
                     ErrorKind::Input, Said::NothingWritten);
    };
    // A playlist is recognised by its header. Only tables are checked for renames here, because
    // parsePlaylist never sets a recorder id.
    rules.m_playlist = !lines.isEmpty() && lines[0].trimmed().startsWith(u"#EXTM3U");
    if (rules.m_playlist) {
        rules.parsePlaylist(lines, wrong);
    } else {
        rules.parseTable(lines, wrong);
        rules.checkRenames();
    }
    rules.newSerial();
    return rules;
}

void ChannelRules::add(ChannelLine line, const LineError& wrong)
{
    // Any '*' makes the id a pattern. A rename to the same id is no rename and is dropped.
    line.pattern = line.id.find('*') != std::string::npos;
    if (line.newId == line.id)
        line.newId.clear();
    if (!line.pattern) {
        const auto [at, added] = m_exact.try_emplace(line.id, int(m_lines.size()));
        // Both places of a repeated exact id are named in the error. Patterns may repeat, and the
        // first one to match wins in patternFor.
        if (!added)
            throw wrong(line.line, QStringLiteral("%1 is named again (first on line %2)")
                                       .arg(QString::fromStdString(line.id))
                                       .arg(m_lines[std::size_t(at->second)].line));
    } else {
        m_patterns.push_back(int(m_lines.size()));
    }
    m_keepLines = m_keepLines || !line.drop;
    m_lines.push_back(std::move(line));
}

void ChannelRules::parsePlaylist(const QStringList& lines, const LineError& wrong)
{
    // As the players read them: a name in any case ("tvg-ID", which some providers write), a
    // value in double or single quotes, or without them up to a blank or a comma
    // ("#EXTM3U tvg-shift=3").
    static const QRegularExpression attribute(
        QStringLiteral("([A-Za-z0-9_-]+)=(?:\"([^\"]*)\"|'([^']*)'|([^\\s,\"']+))"));
    // A name may match several attributes. The first one with any value wins. capturedStart tells
    // an empty quoted value ("") apart from an alternative that did not match.
    auto attributeOf = [](const QString& line, QStringView name) -> std::optional<QString> {
        for (auto it = attribute.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedView(1).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            for (int value = 2; value <= 4; ++value) {
                if (match.capturedStart(value) >= 0)
                    return match.captured(value);
            }
        }
        return std::nullopt;
    };
    // A line without tvg-shift takes `otherwise`. A tvg-shift that is present but unreadable
    // refuses the whole file.
    auto shiftOf = [&](const QString& line, int number, const Shift& otherwise) {
        const auto hours = attributeOf(line, u"tvg-shift");
        if (!hours)
            return otherwise;
        const auto shift = hoursShift(*hours);
        if (!shift)
            throw wrong(number,
                        QStringLiteral("tvg-shift \"%1\" is no number of hours").arg(*hours));
        return *shift;
    };
    // The header's tvg-shift becomes the default for every entry that gives none.
    const Shift all = shiftOf(lines[0], 1, Shift());
    for (qsizetype number = 2; number <= lines.size(); ++number) {
        const QString& line = lines[number - 1];
        if (!line.trimmed().startsWith(u"#EXTINF"))
            continue;
        const QString id = attributeOf(line, u"tvg-id").value_or(QString()).trimmed();
        // Only the first entry for an id is kept, including its shift. Entries with an empty
        // tvg-id are skipped.
        if (id.isEmpty() || m_exact.count(utf8Of(id)))
            continue; // an entry with no listings, or one channel on several streams
        ChannelLine entry;
        entry.line = int(number);
        entry.id = utf8Of(id);
        entry.shift = shiftOf(line, entry.line, all);
        add(std::move(entry), wrong);
    }
}

void ChannelRules::parseTable(const QStringList& lines, const LineError& wrong)
{
    // A grabber configuration's lines: "channel=ID" keeps, "channel!ID" drops, its other
    // settings are no channels.
    static const QRegularExpression setting(QStringLiteral("^([A-Za-z][A-Za-z0-9_-]*)\\s*([=!])"));
    // Blank lines and lines starting with '#' are skipped. Counting starts at 1 so errors match an
    // editor's view of the file.
    for (qsizetype number = 1; number <= lines.size(); ++number) {
        const QString line = lines[number - 1].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        ChannelLine channel;
        channel.line = int(number);
        if (const QRegularExpressionMatch match = setting.match(line); match.hasMatch()) {
            // A match of any "name=" or "name!" marks the file as a grabber configuration. Other
            // settings with '=' are skipped. A non-channel "name!" is read as a plain table line
            // instead.
            m_configuration = true;
            if (match.captured(1) != u"channel") {
                if (match.captured(2) == u'=')
                    continue;
            } else {
                channel.drop = match.captured(2) == u'!';
                // Everything after "channel=" or "channel!" is the id. A configuration line has no
                // recorder id or shift fields.
                channel.id = utf8Of(line.mid(match.capturedEnd()).trimmed());
                if (channel.id.empty())
                    throw wrong(channel.line, QStringLiteral("\"%1\" names no channel").arg(line));
                add(std::move(channel), wrong);
                continue;
            }
        }
        add(tableLine(line, channel.line, wrong), wrong);
    }
}

// "[!]id[#recorder-id[#shift]]"
ChannelLine ChannelRules::tableLine(const QString& line, int number, const LineError& wrong)
{
    ChannelLine channel;
    channel.line = number;
    QString rest = line;
    if (rest.startsWith(u'!')) {
        channel.drop = true;
        rest.remove(0, 1);
    }
    // Splitting on '#' gives id, recorder id and shift. A trailing "#" with nothing after it
    // leaves the recorder id empty, so nothing is renamed.
    const QStringList fields = rest.split(u'#');
    if (fields.size() > 3)
        throw wrong(number, QStringLiteral("\"%1\" has more than three fields (id, recorder id, "
                                           "shift)")
                                .arg(line));
    channel.id = utf8Of(fields[0].trimmed());
    if (channel.id.empty())
        throw wrong(number, QStringLiteral("\"%1\" names no channel").arg(line));
    if (fields.size() > 1)
        channel.newId = utf8Of(fields[1].trimmed());
    if (fields.size() > 2) {
        const auto shift = shiftNamed(fields[2].trimmed());
        if (!shift)
            throw wrong(number, QStringLiteral("\"%1\" is no shift: minutes (+60, -90), an offset "
                                               "(@+0200) or a time zone known here "
                                               "(@Europe/Zurich)")
                                    .arg(fields[2].trimmed()));
        channel.shift = *shift;
    }
    // A dropped channel writes nothing, so a rename or shift on it is refused rather than ignored.
    if (channel.drop && (!channel.newId.empty() || channel.shift.any()))
        throw wrong(number, QStringLiteral("a dropped channel gets no recorder id and no shift"));
    // Giving a pattern a rename would merge every channel it matches into one id, so this is
    // refused.
    if (!channel.newId.empty() && channel.id.find('*') != std::string::npos)
        throw wrong(number, QStringLiteral("a pattern cannot give all its channels one recorder "
                                           "id"));
    return channel;
}

// Renames that the next run over the output would undo or repeat, or that make one channel of
// two.
void ChannelRules::checkRenames()
{
    m_renamed.clear();
    // "line 3", or "line 3 of a.m3u" for a line of another file than the one named.
    auto lineOf = [this](const ChannelLine& line, const ChannelLine& other) {
        return other.file == line.file
                   ? QStringLiteral("line %1").arg(other.line)
                   : QStringLiteral("line %1 of %2").arg(other.line).arg(fileOf(other));
    };
    // m_renamed maps each recorder id to its line. decide uses it to recognise output already
    // renamed.
    for (const ChannelLine& renamed : m_lines) {
        if (renamed.newId.empty())
            continue;
        auto wrong = [&](const QString& what) {
            return Error(QStringLiteral("The channels file \"%1\", line %2: %3; nothing was "
                                        "written.")
                             .arg(fileOf(renamed))
                             .arg(renamed.line)
                             .arg(what),
                         ErrorKind::Input, Said::NothingWritten);
        };
        const QString from = QString::fromStdString(renamed.id);
        const QString to = QString::fromStdString(renamed.newId);
        const auto [at, added] =
            m_renamed.try_emplace(renamed.newId, int(&renamed - m_lines.data()));
        if (!added) {
            const ChannelLine& first = m_lines[std::size_t(at->second)];
            throw wrong(
                QStringLiteral("%1 and %2 (%3) are both renamed to %4")
                    .arg(from, QString::fromStdString(first.id), lineOf(renamed, first), to));
        }
        // A recorder id that is another line's exact id would be read as that line on the next
        // run, so this is refused. The message explains whether that line drops, renames again or
        // keeps the channel.
        const auto other = m_exact.find(renamed.newId);
        if (other == m_exact.end())
            continue;
        const ChannelLine& that = m_lines[std::size_t(other->second)];
        const QString what =
            that.drop ? QStringLiteral("which %1 drops")
            : !that.newId.empty()
                ? QStringLiteral("which %1 renames in turn, so the next run would rename it again")
                : QStringLiteral("the id of a channel that %1 keeps as it is");
        throw wrong(QStringLiteral("%1 is renamed to %2, %3")
                        .arg(from, to, what.arg(lineOf(renamed, that))));
    }
}

ChannelRules::Decision ChannelRules::decide(std::string_view id) const
{
    Decision decision;
    // An exact line comes first. Only then does an id count as an earlier run's recorder id, and
    // patterns are tried last.
    if (const auto exact = m_exact.find(id); exact != m_exact.end()) {
        decision.line = &m_lines[std::size_t(exact->second)];
        decision.kept = !decision.line->drop;
        decision.renamed = !decision.line->newId.empty();
        return decision;
    }
    // The output of an earlier run with this rename.
    if (const auto renamed = m_renamed.find(id); renamed != m_renamed.end()) {
        decision.line = &m_lines[std::size_t(renamed->second)];
        decision.alreadyRenamed = true;
        return decision;
    }
    if (const int index = patternFor(id); index >= 0) {
        decision.line = &m_lines[std::size_t(index)];
        decision.kept = !decision.line->drop;
        return decision;
    }
    // A channel no line names is kept only when every line drops. A file made only of "!id" lines
    // therefore keeps everything else, while any kept line turns the file into a list of what to
    // keep.
    decision.kept = !m_keepLines;
    return decision;
}

} // namespace moravel
