// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/XmltvTime.h"

#include <QDate>

namespace moravel {

namespace {

std::optional<int> digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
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
std::optional<int> zoneOffset(QStringView zone)
{
    if (zone.isEmpty())
        return 0;
    for (const NamedZone& named : NamedZones) {
        if (zone == QStringView(named.name))
            return named.minutes * 60;
    }
    if (zone[0] != u'+' && zone[0] != u'-')
        return std::nullopt;
    std::optional<int> hours, minutes;
    if (zone.size() == 5) {
        hours = digits(zone, 1, 2), minutes = digits(zone, 3, 2);
    } else if (zone.size() == 6 && zone[3] == u':') {
        hours = digits(zone, 1, 2), minutes = digits(zone, 4, 2);
    } else if (zone.size() == 3) {
        hours = digits(zone, 1, 2), minutes = 0;
    }
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    const int seconds = *hours * 3600 + *minutes * 60;
    return zone[0] == u'-' ? -seconds : seconds;
}

// The leading date and time, YYYYMMDDhhmmss or an initial part of it (a missing part is its
// lowest value), as seconds since the epoch read as UTC; `length` is how many digits it took.
std::optional<qint64> dateAndTime(QStringView text, qsizetype& length)
{
    length = 0;
    while (length < text.size() && length < 14 && text[length].unicode() >= u'0' &&
           text[length].unicode() <= u'9')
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

} // namespace

std::optional<qint64> xmltvInstant(QStringView text)
{
    qsizetype length = 0;
    const auto local = dateAndTime(text, length);
    if (!local)
        return std::nullopt;
    const auto offset = zoneOffset(text.mid(length).trimmed());
    if (!offset)
        return std::nullopt;
    return *local - *offset;
}

std::optional<qint64> xmltvOrderInstant(QStringView text)
{
    if (const auto instant = xmltvInstant(text))
        return instant;
    qsizetype length = 0;
    return dateAndTime(text, length);
}

} // namespace moravel
