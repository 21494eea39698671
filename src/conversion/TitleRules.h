// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/Programme.h"

#include <QRegularExpression>
#include <QString>
#include <optional>
#include <string>

namespace moravel {

// The expression that splits a rule line into search text, weekday and replacement.
QRegularExpression ruleExpression();

// The three parts of a rule line, as the line holds them.
struct RuleParts
{
    QString Searchtext;
    int Weekday = 0; // 1 is Monday, 7 is Sunday
    QString Replacetext;
};
std::optional<RuleParts> splitRule(const QString& line, const QRegularExpression& expression);

// A rule made ready for matching titles.
struct TitleRule
{
    std::string search; // ASCII capitals, trimmed, as UTF-8 bytes
    QString searchText; // the same, as text
    int weekday = 0;
    QString replacement;
};

// Nothing for a line that is no rule, whose search text is empty after trimming, or whose
// replacement holds a character XML cannot hold.
std::optional<TitleRule> prepareRule(const QString& line, const QRegularExpression& expression);

// Why a line that is not blank is no rule the run can apply ("no #1# to #7# weekday",
// "nothing before the weekday", "nothing after the weekday", "the replacement holds a character
// XML cannot hold"); empty for a rule or a blank line.
QString ruleLineProblem(const QString& line, const QRegularExpression& expression);

// The weekday (1 Monday .. 7 Sunday) of the date at the start of an XMLTV start value.
// Throws the invalid-date failure when the first eight characters give no date.
int startWeekday(const QString& start);

// The title with the first occurrence of `search` replaced, found by comparing each
// character's upper-case form; nothing when it does not occur, when the occurrence is the
// replacement already, or when the replacement holds the search text and stands whole around
// the occurrence (the rule's own result: a second run changes nothing).
std::optional<QString> replaceFirstCaseless(const QString& title, const QString& search,
                                            const QString& replacement);

// One rule on one programme: the new title when the rule applies, else nothing. `title` is the
// title read at the top of the programme, `preparedTitle` that title in ASCII capitals.
std::optional<QString> ApplyRule(const TitleRule& rule, const xml::Programme& programme,
                                 const QString& title, const std::string& preparedTitle);

} // namespace moravel
