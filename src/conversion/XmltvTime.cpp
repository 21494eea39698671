// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/XmltvTime.h"

#include <QDate>
#include <QString>
#include <algorithm>

namespace moravel {

namespace {

// A time's text as UTF-16 or as its UTF-8 bytes: what matters of it is ASCII either way.
char16_t at(QStringView text, qsizetype i)
{
    return text[i].unicode();
}
char16_t at(std::string_view text, qsizetype i)
{
    return static_cast<unsigned char>(text[std::size_t(i)]);
}
qsizetype sizeOf(QStringView text)
{
    return text.size();
}
qsizetype sizeOf(std::string_view text)
{
    return qsizetype(text.size());
}
QStringView part(QStringView text, qsizetype from, qsizetype count)
{
    return text.sliced(from, count);
}
std::string_view part(std::string_view text, qsizetype from, qsizetype count)
{
    return text.substr(std::size_t(from), std::size_t(count));
}

// Without the blanks around it, as QStringView::trimmed() takes them off (the bytes are ASCII).
QStringView trimmedView(QStringView text)
{
    return text.trimmed();
}
std::string_view trimmedView(std::string_view text)
{
    constexpr std::string_view Blanks = " \t\n\v\f\r";
    const std::size_t begin = text.find_first_not_of(Blanks);
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(Blanks) - begin + 1);
}

// Bytes beyond ASCII hold no digit, sign or zone name, but may be blanks QString knows
// (a no-break space): such a time is read as text.
bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <typename View> bool isNamed(View text, const char16_t* name)
{
    qsizetype i = 0;
    for (; name[i] != 0; ++i) {
        if (i >= sizeOf(text) || at(text, i) != name[i])
            return false;
    }
    return i == sizeOf(text);
}

template <typename View> std::optional<int> digits(View text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = at(text, i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

struct NamedZone
{
    const char16_t* name;
    int minutes; // east of UTC
};

// The zone names grabbers write, with their offsets.
constexpr NamedZone NamedZones[] = {
    {u"UTC", 0},    {u"GMT", 0},    {u"Z", 0},      {u"WET", 0},    {u"BST", 60},   {u"IST", 60},
    {u"WEST", 60},  {u"CET", 60},   {u"MET", 60},   {u"CEST", 120}, {u"MEST", 120}, {u"EET", 120},
    {u"EEST", 180}, {u"MSK", 180},  {u"EST", -300}, {u"EDT", -240}, {u"CST", -360}, {u"CDT", -300},
    {u"MST", -420}, {u"MDT", -360}, {u"PST", -480}, {u"PDT", -420}, {u"AEST", 600}, {u"AEDT", 660},
    {u"JST", 540},  {u"NZST", 720}, {u"NZDT", 780}};

// Seconds east of UTC for nothing (UTC), "+hhmm", "-hhmm", "+hh:mm", "+hh" or a zone name.
template <typename View> std::optional<int> zoneOffset(View zone)
{
    const qsizetype size = sizeOf(zone);
    if (size == 0)
        return 0;
    for (const NamedZone& named : NamedZones) {
        if (isNamed(zone, named.name))
            return named.minutes * 60;
    }
    const char16_t sign = at(zone, 0);
    if (sign != u'+' && sign != u'-')
        return std::nullopt;
    std::optional<int> hours, minutes;
    if (size == 5) {
        hours = digits(zone, 1, 2), minutes = digits(zone, 3, 2);
    } else if (size == 6 && at(zone, 3) == u':') {
        hours = digits(zone, 1, 2), minutes = digits(zone, 4, 2);
    } else if (size == 3) {
        hours = digits(zone, 1, 2), minutes = 0;
    }
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    const int seconds = *hours * 3600 + *minutes * 60;
    return sign == u'-' ? -seconds : seconds;
}

// The leading date and time, YYYYMMDDhhmmss or an initial part of it (a missing part is its
// lowest value), as seconds since the epoch read as UTC; `length` is how many digits it took.
template <typename View> std::optional<qint64> dateAndTime(View text, qsizetype& length)
{
    length = 0;
    while (length < sizeOf(text) && length < 14 && at(text, length) >= u'0' &&
           at(text, length) <= u'9')
        ++length;
    if (length < 4 || length % 2 != 0)
        return std::nullopt;
    auto part = [&](qsizetype at, int lowest) {
        return length >= at + 2 ? *digits(text, at, 2) : lowest;
    };
    const QDate date(*digits(text, 0, 4), part(4, 1), part(6, 1));
    const int hour = part(8, 0), minute = part(10, 0), second = part(12, 0);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + hour * 3600 +
           minute * 60 + second;
}

template <typename View> std::optional<qint64> instantOf(View text)
{
    qsizetype length = 0;
    const auto local = dateAndTime(text, length);
    if (!local)
        return std::nullopt;
    const auto offset = zoneOffset(trimmedView(part(text, length, sizeOf(text) - length)));
    if (!offset)
        return std::nullopt;
    return *local - *offset;
}

template <typename View> std::optional<qint64> orderInstantOf(View text)
{
    if (const auto instant = instantOf(text))
        return instant;
    qsizetype length = 0;
    return dateAndTime(text, length);
}

// `read` of the bytes themselves; of their text where they hold more than ASCII.
template <typename Read> std::optional<qint64> fromBytes(std::string_view utf8, Read read)
{
    if (isAscii(utf8))
        return read(utf8);
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return read(QStringView(text));
}

} // namespace

std::optional<qint64> xmltvInstant(QStringView text)
{
    return instantOf(text);
}

std::optional<qint64> xmltvInstant(std::string_view utf8)
{
    return fromBytes(utf8, [](auto text) { return instantOf(text); });
}

std::optional<qint64> xmltvOrderInstant(QStringView text)
{
    return orderInstantOf(text);
}

std::optional<qint64> xmltvOrderInstant(std::string_view utf8)
{
    return fromBytes(utf8, [](auto text) { return orderInstantOf(text); });
}

} // namespace moravel
