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

// Seconds east of UTC for "+hhmm", "-hhmm", "UTC", "GMT", "Z" or nothing.
std::optional<int> zoneOffset(QStringView zone)
{
    if (zone.isEmpty() || zone == u"UTC" || zone == u"GMT" || zone == u"Z")
        return 0;
    if (zone.size() != 5 || (zone[0] != u'+' && zone[0] != u'-'))
        return std::nullopt;
    const auto hours = digits(zone, 1, 2);
    const auto minutes = digits(zone, 3, 2);
    if (!hours || !minutes || *minutes > 59)
        return std::nullopt;
    const int seconds = *hours * 3600 + *minutes * 60;
    return zone[0] == u'-' ? -seconds : seconds;
}

} // namespace

std::optional<qint64> xmltvInstant(QStringView text)
{
    qsizetype length = 0;
    while (length < text.size() && length < 14 && text[length].isDigit() &&
           text[length].unicode() < 128)
        ++length;
    if (length < 8 || length % 2 != 0)
        return std::nullopt;

    QStringView rest = text.mid(length);
    if (rest.startsWith(u' '))
        rest = rest.mid(1);
    const auto offset = zoneOffset(rest);
    if (!offset)
        return std::nullopt;

    const QDate date(*digits(text, 0, 4), *digits(text, 4, 2), *digits(text, 6, 2));
    const int hour = length >= 10 ? *digits(text, 8, 2) : 0;
    const int minute = length >= 12 ? *digits(text, 10, 2) : 0;
    const int second = length >= 14 ? *digits(text, 12, 2) : 0;
    if (!date.isValid() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + hour * 3600 +
           minute * 60 + second - *offset;
}

} // namespace moravel
