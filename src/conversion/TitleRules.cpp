// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/TitleRules.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/XmlCharacters.h"
#include "conversion/TextRules.h"

#include <QDate>

namespace moravel {

QRegularExpression ruleExpression()
{
    // The lazy first group splits at the first "#1#" to "#7#" with something before it, and the
    // greedy last group takes the rest: "a#1#b#2#c" gives search "a", weekday 1, replacement
    // "b#2#c". Dots match line breaks too.
    QRegularExpression expression(QStringLiteral("(.+?)#([1-7])#(.+)"),
                                  QRegularExpression::DotMatchesEverythingOption);
    expression.optimize();
    return expression;
}

std::optional<RuleParts> splitRule(const QString& line, const QRegularExpression& expression)
{
    const QRegularExpressionMatch match = expression.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return RuleParts{match.captured(1), match.captured(2).toInt(), match.captured(3)};
}

std::optional<TitleRule> prepareRule(const QString& line, const QRegularExpression& expression)
{
    const auto parts = splitRule(line, expression);
    if (!parts)
        return std::nullopt;
    // The search text is made ASCII capitals and trimmed of blanks and control characters; the
    // replacement is kept exactly, blanks included. "  #3#x" matches the expression but gives an
    // empty search text and so no rule.
    const QString search = trimmedControl(asciiUpper(parts->Searchtext));
    if (search.isEmpty() || !holdsOnlyXmlCharacters(parts->Replacetext))
        return std::nullopt;
    return TitleRule{search.toStdString(), search, parts->Weekday, parts->Replacetext};
}

QString ruleLineProblem(const QString& line, const QRegularExpression& expression)
{
    if (isBlank(line) || prepareRule(line, expression))
        return {};
    if (const auto parts = splitRule(line, expression);
        parts && !holdsOnlyXmlCharacters(parts->Replacetext))
        return QStringLiteral("the replacement holds a character XML cannot hold");
    // Look at every "#d#" run: is there one with something (not only blanks) before it?
    static const QRegularExpression weekdayRun(QStringLiteral("#[1-7]#"));
    bool anyRun = false;
    bool somethingBefore = false;
    // Any run with something before it means the search text is there, so what fails is the part
    // after: "Tatort#3#" gives "nothing after the weekday", "  #3#x" gives "nothing before the
    // weekday".
    for (auto it = weekdayRun.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch run = it.next();
        anyRun = true;
        somethingBefore = somethingBefore || !isBlank(QStringView(line).left(run.capturedStart()));
    }
    if (!anyRun)
        return QStringLiteral("no #1# to #7# weekday");
    return somethingBefore ? QStringLiteral("nothing after the weekday")
                           : QStringLiteral("nothing before the weekday");
}

namespace {

// A date part: decimal digits with optional spaces around them.
std::optional<int> datePart(QStringView part)
{
    qsizetype begin = 0;
    qsizetype end = part.size();
    while (begin < end && part[begin] == u' ')
        ++begin;
    while (end > begin && part[end - 1] == u' ')
        --end;
    // At most nine digits, so the value stays at or below 999,999,999 and fits an int; only spaces
    // are trimmed, and any other character fails.
    if (begin == end || end - begin > 9)
        return std::nullopt;
    int value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = part[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

int startWeekday(const QString& start)
{
    // The first eight characters are read as YYYYMMDD; a shorter start gives short or empty parts,
    // which fail. "20240107..." gives 7 January 2024, a Sunday, so 7.
    const QStringView yearText = QStringView(start).mid(0, 4);
    const QStringView monthText = QStringView(start).mid(4, 2);
    const QStringView dayText = QStringView(start).mid(6, 2);
    const auto year = datePart(yearText);
    const auto month = datePart(monthText);
    const auto day = datePart(dayText);
    // The year is checked before QDate is built; a month or day out of range leaves the date
    // invalid, which throws with the text shown as day.month.year.
    const QDate date =
        year && month && day && *year >= 1 && *year <= 9999 ? QDate(*year, *month, *day) : QDate();
    if (!date.isValid()) {
        const QString dateText =
            dayText.toString() + u'.' + monthText.toString() + u'.' + yearText.toString();
        throw Error(msg::InvalidDate.arg(dateText));
    }
    return date.dayOfWeek();
}

namespace {

// Where `search` first occurs in `text`, comparing each character's upper-case form; -1 if not.
qsizetype findCaseless(const QList<uint>& text, const QList<uint>& upperSearch, qsizetype from = 0)
{
    // A plain scan from `from`, comparing whole code points, so a character outside the BMP
    // matches as one; an empty search gives -1.
    if (upperSearch.isEmpty() || upperSearch.size() > text.size())
        return -1;
    const qsizetype last = text.size() - upperSearch.size();
    for (qsizetype at = from; at <= last; ++at) {
        qsizetype i = 0;
        while (i < upperSearch.size() && QChar::toUpper(text[at + i]) == upperSearch[i])
            ++i;
        if (i == upperSearch.size())
            return at;
    }
    return -1;
}

QString fromUcs4(const QList<uint>& text, qsizetype from, qsizetype count)
{
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(text.constData() + from), count);
}

} // namespace

std::optional<QString> replaceFirstCaseless(const QString& title, const QString& search,
                                            const QString& replacement)
{
    // Positions and lengths below count code points, not UTF-16 units.
    const QList<uint> titleChars = title.toUcs4();
    QList<uint> searchChars = search.toUcs4();
    for (uint& c : searchChars)
        c = QChar::toUpper(c);
    const qsizetype at = findCaseless(titleChars, searchChars);
    if (at < 0)
        return std::nullopt;
    const QList<uint> replacementChars = replacement.toUcs4();
    const qsizetype found = searchChars.size();
    // The rule's own result (its replacement holds the search text, and the title holds the
    // whole replacement around this occurrence) is not rewritten again. A replacement equal to
    // what it finds is such a result too: it writes nothing.
    const qsizetype inside = findCaseless(replacementChars, searchChars);
    // Title "Tatort (Sonntag)" with search "TATORT" and replacement "Tatort (Sonntag)": at 0 and
    // inside 0, the title from 0 holds the whole replacement, so nothing changes.
    if (inside >= 0 && at >= inside &&
        fromUcs4(titleChars, at - inside, replacementChars.size()) == replacement)
        return std::nullopt;
    // Search "WH", replacement "Wiederholung", title "Tatort Wh": the search is found at 7, and
    // the result is "Tatort " plus "Wiederholung" plus nothing.
    return fromUcs4(titleChars, 0, at) + replacement +
           fromUcs4(titleChars, at + found, titleChars.size() - at - found);
}

std::optional<QString> ApplyRule(const TitleRule& rule, const xml::Programme& programme,
                                 const QString& title, const std::string& preparedTitle)
{
    // A byte search in the prepared title comes first, so the start's date is read only for titles
    // that may match; a missing start throws only then.
    if (preparedTitle.find(rule.search) == std::string::npos)
        return std::nullopt;
    if (!programme.start)
        throw Error(msg::NullToString);
    if (startWeekday(QString::fromStdString(*programme.start)) != rule.weekday)
        return std::nullopt;
    return replaceFirstCaseless(title, rule.searchText, rule.replacement);
}

} // namespace moravel
