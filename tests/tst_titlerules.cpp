// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "common/Messages.h"
#include "conversion/TextRules.h"
#include "conversion/TitleRules.h"

#include <QTest>

using moravel::RuleParts;

// Tests of rule lines of the form search#weekday#replacement: how they are split and judged, and
// how a run applies them to programme titles.
class TestTitleRules : public QObject
{
    Q_OBJECT

    // The title of the one programme after a run, or "!" and the failure.
    static QString runOne(const QStringList& rules, const QByteArray& start,
                          const QByteArray& title, RunFixture& f)
    {
        // A start of "-" leaves the start attribute out, so a missing date can be tested.
        f.host.rules = rules;
        const QByteArray startAttribute = start == "-" ? QByteArray() : " start=\"" + start + "\"";
        const QByteArray out =
            f.run(listings("<programme" + startAttribute + " channel=\"c\"><title lang=\"de\">" +
                           title + "</title></programme>"));
        // A failed run returns "!" followed by the failure text.
        if (out.startsWith('!'))
            return QString::fromUtf8(out);
        const TitleSeen seen = firstTitle(f.host.output);
        // A rewrite must keep the title's lang attribute; losing it is reported instead of the
        // text.
        if (seen.lang != QStringLiteral("de"))
            return QStringLiteral("<lang lost>");
        return seen.text;
    }

private slots:
    void splitsRuleLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isRule");
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<QString>("replace");

        QTest::newRow("plain") << "News#1#Monday News" << true << "News" << 1 << "Monday News";
        QTest::newRow("later runs belong to the replacement")
            << "a#1#b#2#c" << true << "a" << 1 << "b#2#c";
        QTest::newRow("no weekday run in the search text")
            << "x#9#y#3#z" << true << "x#9#y" << 3 << "z";
        // In "##2#x" the first # is the search text, and the split happens at the following #2#.
        QTest::newRow("a sign as search text") << "##2#x" << true << "#" << 2 << "x";
        QTest::newRow("spaces kept in the parts") << " a #7#  b " << true << " a " << 7 << "  b ";
        QTest::newRow("nothing before the run") << "#1#x" << false << "" << 0 << "";
        QTest::newRow("8 is no weekday") << "ab#8#c" << false << "" << 0 << "";
        QTest::newRow("0 is no weekday") << "ab#0#c" << false << "" << 0 << "";
        QTest::newRow("nothing after the run") << "ab#1#" << false << "" << 0 << "";
        QTest::newRow("the digit must touch both signs") << "ab # 1 # c" << false << "" << 0 << "";
        QTest::newRow("empty") << "" << false << "" << 0 << "";
    }
    void splitsRuleLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, isRule);
        QFETCH(QString, search);
        QFETCH(int, weekday);
        QFETCH(QString, replace);
        // The expression from ruleExpression is passed in each time rather than built inside
        // splitRule.
        const auto parts = moravel::splitRule(line, moravel::ruleExpression());
        QCOMPARE(parts.has_value(), isRule);
        if (parts) {
            QCOMPARE(parts->Searchtext, search);
            QCOMPARE(parts->Weekday, weekday);
            QCOMPARE(parts->Replacetext, replace);
        }
    }

    void judgesRuleLines_data()
    {
        QTest::addColumn<QString>("line");
        // ruleLineProblem returns an empty text for a rule or a blank line, and otherwise names
        // what is wrong.
        QTest::addColumn<QString>("problem"); // empty: a rule, or blank

        QTest::newRow("plain") << "News#1#Monday News"
                               << "";
        QTest::newRow("later runs") << "a#1#b#2#c"
                                    << "";
        QTest::newRow("run after a non-weekday") << "x#9#y#3#z"
                                                 << "";
        QTest::newRow("a sign as search text") << "##2#x"
                                               << "";
        QTest::newRow("nothing before") << "#1#x"
                                        << "nothing before the weekday";
        // Unlike splitRule, only blanks before #1# count as nothing before the weekday.
        QTest::newRow("only blanks before") << "   #1#x"
                                            << "nothing before the weekday";
        QTest::newRow("8 is no weekday") << "ab#8#c"
                                         << "no #1# to #7# weekday";
        QTest::newRow("0 is no weekday") << "ab#0#c"
                                         << "no #1# to #7# weekday";
        QTest::newRow("nothing after") << "ab#1#"
                                       << "nothing after the weekday";
        QTest::newRow("a control character in the replacement")
            << "News#1#Monday\x0BNews"
            << "the replacement holds a character XML cannot hold";
        QTest::newRow("U+FFFF in the replacement")
            << QStringLiteral("News#1#x\uFFFF")
            << "the replacement holds a character XML cannot hold";
        QTest::newRow("tab and line breaks are XML characters") << "News#1#a\tb"
                                                                << "";
        QTest::newRow("digit not touching") << "ab # 1 # c"
                                            << "no #1# to #7# weekday";
        QTest::newRow("weekday as a word") << "News#Mon#x"
                                           << "no #1# to #7# weekday";
        // Blanks around the signs still make a rule; they belong to the search text and the
        // replacement.
        QTest::newRow("blanks around the signs are still a rule") << "News #1# x"
                                                                  << "";
        QTest::newRow("blank") << " \t "
                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void judgesRuleLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, problem);
        const QRegularExpression expression = moravel::ruleExpression();
        QCOMPARE(moravel::ruleLineProblem(line, expression), problem);
        // The judgement is the run's: a line without a problem is prepared as a rule, or is blank.
        QCOMPARE(problem.isEmpty(),
                 moravel::isBlank(line) || moravel::prepareRule(line, expression).has_value());
    }

    void rewritesTitles_data()
    {
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QByteArray>("start"); // "-": no start attribute
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QString>("expected"); // the saved title, or "!" and the failure

        // 14 December 2026 is a Monday.
        const QStringList saturday{"Sport#6#Saturday Sport"};
        // Seven consecutive days, with index d being weekday d+1. The Saturday rule applies only
        // at d = 5 and the Sunday rule only at d = 6.
        const char* days[] = {"20261214", "20261215", "20261216", "20261217",
                              "20261218", "20261219", "20261220"};
        const QStringList sunday{"Sport#7#Sunday Sport"};
        for (int d = 0; d < 7; ++d) {
            QTest::addRow("weekday 6 on day %d", d + 1)
                << saturday << QByteArray(days[d]) + "180000 +0100" << QByteArray("Sport")
                << (d == 5 ? QStringLiteral("Saturday Sport") : QStringLiteral("Sport"));
            QTest::addRow("weekday 7 on day %d", d + 1)
                << sunday << QByteArray(days[d]) + "180000 +0100" << QByteArray("Sport")
                << (d == 6 ? QStringLiteral("Sunday Sport") : QStringLiteral("Sport"));
        }
        const QByteArray wednesday = "20261216200000 +0100";
        const QByteArray saturdayStart = "20261219200000 +0100";
        // A rule's own result is not rewritten again; a first run still rewrites.
        QTest::newRow("the replacement holds the search text at its start: already applied")
            << QStringList{"Sportschau#6#Sportschau am Samstag"} << saturdayStart
            << QByteArray("Sportschau am Samstag") << QStringLiteral("Sportschau am Samstag");
        QTest::newRow("the replacement holds the search text at its end: already applied")
            << QStringList{"News#6#Samstag News"} << saturdayStart << QByteArray("Samstag News")
            << QStringLiteral("Samstag News");
        QTest::newRow("the replacement not whole around the occurrence: applied")
            << QStringList{"Sportschau#6#Sportschau am Samstag"} << saturdayStart
            << QByteArray("Sportschau live") << QStringLiteral("Sportschau am Samstag live");
        // The replacement no longer contains "Tagesschau", so the search text found after it is
        // replaced.
        QTest::newRow("a rule that removes its search text replaces the next occurrence")
            << QStringList{"Tagesschau#6#Nachrichten"} << saturdayStart
            << QByteArray("Nachrichten Tagesschau") << QStringLiteral("Nachrichten Nachrichten");
        QTest::newRow("a replacement equal to what it finds writes nothing")
            << QStringList{"Film#6#Film"} << saturdayStart << QByteArray("Film")
            << QStringLiteral("Film");
        QTest::newRow("a rule that writes nothing leaves an earlier rule's title standing")
            << QStringList{"Sport#6#Sport am Samstag", "Sport#6#Sport"} << saturdayStart
            << QByteArray("Sport") << QStringLiteral("Sport am Samstag");
        QTest::newRow("small letters find capitals; the word is replaced as the title writes it")
            << QStringList{"news#3#Nachrichten"} << wednesday << QByteArray("Late NEWS today")
            << "Late Nachrichten today";
        // Blanks before the first sign are trimmed from the search text, but those after the
        // second stay in the replacement.
        QTest::newRow("spaces before the first sign do not count, after the second they do")
            << QStringList{"News  #3#  Evening"} << wednesday << QByteArray("News") << "  Evening";
        QTest::newRow("only the first occurrence")
            << QStringList{"an#3#AN"} << wednesday << QByteArray("banana") << "bANana";
        // Each rule works on the unchanged title, and the last one that applies wins.
        QTest::newRow("two rules: the second one's result from the unchanged title")
            << QStringList{"News#3#A", "News#3#B News"} << wednesday << QByteArray("News")
            << "B News";
        QTest::newRow("a rule that does not apply leaves the earlier one's result")
            << QStringList{"News#3#A", "News#4#B"} << wednesday << QByteArray("News") << "A";
        // Matching ignores case for small letters in the rule, but a small umlaut does not match
        // its capital alone.
        QTest::newRow("a small umlaut does not find its capital alone")
            << QStringList{"öl#3#x"} << wednesday << QByteArray("ÖL") << "ÖL";
        QTest::newRow("found through a small umlaut, the earlier capital is replaced")
            << QStringList{"ö#3#x"} << wednesday << QByteArray("Ö und ö") << "x und ö";
        QTest::newRow("any script survives a rewrite")
            << QStringList{"news#3#Nachrichten"} << wednesday << QByteArray("Ελλάδα news 日本 😀")
            << "Ελλάδα Nachrichten 日本 😀";
        // At 00:30 +0100 the UTC time falls on the day before. The date as written has weekday 4,
        // so the Thursday rule applies.
        QTest::newRow("the date counts as written, not in UTC")
            << QStringList{"Film#4#Thursday", "Film#3#Wednesday"}
            << QByteArray("20261217003000 +0100") << QByteArray("Film") << "Thursday";
        QTest::newRow("spaces around the date's digits")
            << QStringList{"Film#5#Friday"} << QByteArray("2027 1 1") << QByteArray("Film")
            << "Friday";
        // Seven characters leave a one-digit day: "2026121" reads as day 1, which falls on weekday
        // 2 here.
        QTest::newRow("seven characters give a one-digit day")
            << QStringList{"Film#2#Tuesday"} << QByteArray("2026121") << QByteArray("Film")
            << "Tuesday";
        QTest::newRow("blank lines around one rule") << QStringList{"", "  ", "Film#3#Yes", "\t"}
                                                     << wednesday << QByteArray("Film") << "Yes";
        // No rule matches the title, so the missing start is never read and the run succeeds.
        QTest::newRow("no rule in the title: a bad start does no harm")
            << QStringList{"News#3#x"} << QByteArray("-") << QByteArray("Film") << "Film";

        // Failure messages show the date as day.month.year, taken from characters 7–8, 5–6 and
        // 1–4. For example, "2026x216" gives "16.x2.2026" and "202612" gives ".12.2026".
        QTest::newRow("missing start") << QStringList{"Film#3#x"} << QByteArray("-")
                                       << QByteArray("Film") << u'!' + moravel::msg::NullToString;
        QTest::newRow("start shorter than seven characters")
            << QStringList{"Film#3#x"} << QByteArray("202612") << QByteArray("Film")
            << u'!' + moravel::msg::InvalidDate.arg(".12.2026");
        QTest::newRow("no such date")
            << QStringList{"Film#3#x"} << QByteArray("20260230") << QByteArray("Film")
            << u'!' + moravel::msg::InvalidDate.arg("30.02.2026");
        QTest::newRow("letters in the date")
            << QStringList{"Film#3#x"} << QByteArray("2026x216") << QByteArray("Film")
            << u'!' + moravel::msg::InvalidDate.arg("16.x2.2026");
        QTest::newRow("year 0") << QStringList{"Film#3#x"} << QByteArray("00001216")
                                << QByteArray("Film")
                                << u'!' + moravel::msg::InvalidDate.arg("16.12.0000");
    }
    void rewritesTitles()
    {
        QFETCH(QStringList, rules);
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, title);
        QFETCH(QString, expected);
        RunFixture f;
        // The output is prefilled, so a failed run can be shown to leave it untouched.
        writeText(f.host.output, "previous");
        const QString got = runOne(rules, start, title, f);
        // A failure names the listings file on its second line.
        QCOMPARE(got, expected.startsWith(u'!') ? expected + u'\n' + f.host.input : expected);
        if (expected.startsWith(u'!'))
            QCOMPARE(readBytes(f.host.output), QByteArray("previous"));
        else
            QCOMPARE(f.result.titlesRewritten, expected == QString::fromUtf8(title) ? 0 : 1);
    }

    // A rule that would write what the title holds changes no byte: a reference stays one.
    void anIdentityRuleChangesNoByte()
    {
        RunFixture f;
        // Identity rules in small and capital letters. The character reference &#228; in the title
        // must stay as written.
        f.host.rules = QStringList{"k\u00E4se#3#k\u00E4se", "K\u00C4SE#3#K\u00C4SE"};
        const QByteArray input = listings("<programme start=\"20261216\"><title>k&#228;se</title>"
                                          "</programme>");
        QCOMPARE(f.run(input), input);
        QCOMPARE(f.result.titlesRewritten, 0);
    }

    void titlesNoRuleTouchesAreNotWritten()
    {
        RunFixture f;
        f.host.rules = QStringList{"News#3#x"};
        // No rule matches, so the CDATA title stays in its original form, byte for byte.
        const QByteArray out =
            f.run(listings("<programme start=\"20261216\"><title><![CDATA[Film & more]]></title>"
                           "<sub-title/><desc/></programme>"));
        QVERIFY2(out.contains("<title><![CDATA[Film & more]]></title>"), out.constData());
    }

    // A CDATA title's text holds the blanks around the section: a rewrite writes them once.
    void aCdataTitleIsRewrittenWithItsBlanksOnce_data()
    {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("the section alone")
            << QByteArray("<![CDATA[Sport & Co]]>") << QByteArray("Sport am Samstag &amp; Co");
        QTest::newRow("blanks on one line") << QByteArray(" <![CDATA[Sport & Co]]>\t")
                                            << QByteArray(" Sport am Samstag &amp; Co\t");
        QTest::newRow("the section on a line of its own")
            << QByteArray("\n  <![CDATA[Sport & Co]]>\n")
            << QByteArray("\n  Sport am Samstag &amp; Co\n");
    }
    void aCdataTitleIsRewrittenWithItsBlanksOnce()
    {
        QFETCH(QByteArray, title);
        QFETCH(QByteArray, expected);
        RunFixture f;
        f.host.rules = QStringList{"Sport#6#Sport am Samstag"};
        const QByteArray input =
            listings("<programme start=\"20261219\"><title>" + title + "</title></programme>");
        // Only the title changes: the CDATA section becomes escaped text, and the blanks around it
        // stay once.
        QCOMPARE(f.run(input), QByteArray(input).replace(title, expected));
        QCOMPARE(f.result.titlesRewritten, 1);
    }

    // A title that holds markup is read as its text, but a rule leaves it as it is: writing
    // one text over it would lose the rest. The summary says so.
    void aTitleThatHoldsMarkupIsLeftAsItIs_data()
    {
        QTest::addColumn<QByteArray>("title");
        QTest::newRow("a comment") << QByteArray("Sport<!-- live -->schau");
        QTest::newRow("a processing instruction") << QByteArray("Sport<?x y?>schau");
        QTest::newRow("two CDATA sections") << QByteArray("<![CDATA[Sport]]><![CDATA[schau]]>");
        QTest::newRow("an element") << QByteArray("Sportschau<x-live>now</x-live>");
    }
    void aTitleThatHoldsMarkupIsLeftAsItIs()
    {
        QFETCH(QByteArray, title);
        RunFixture f;
        f.host.rules = QStringList{"Sportschau#6#Sportschau am Samstag"};
        // The first title holds markup and is left alone. The second, plain one is rewritten, so
        // each counter reads 1.
        const QByteArray input = listings("<programme start=\"20261219\"><title>" + title +
                                          "</title></programme><programme start=\"20261219\">"
                                          "<title>Sportschau</title></programme>");
        const QByteArray out = f.run(input);
        QCOMPARE(out, QByteArray(input).replace("<title>Sportschau</title>",
                                                "<title>Sportschau am Samstag</title>"));
        QCOMPARE(f.result.titlesRewritten, 1);
        QCOMPARE(f.result.titlesLeftAsTheyAre, 1);
        // The summary names the skipped title and its reason after the counts.
        QCOMPARE(moravel::summary(f.result),
                 QStringLiteral("2 programmes, 0 reruns marked, 1 title rewritten, 1 left as "
                                "it is (title holds markup, rule not applied)"));
    }
};

// No widgets are needed, so the tests run without a QApplication.
QTEST_GUILESS_MAIN(TestTitleRules)
#include "tst_titlerules.moc"
