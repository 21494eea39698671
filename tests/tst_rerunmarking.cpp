// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "common/Messages.h"
#include "common/TextHash.h"

#include "conversion/EpisodeNumbers.h"
#include "conversion/XmltvTime.h"

#include <QFile>
#include <pugixml.hpp>
#include <random>

#include <QTest>

namespace {

// Tests how a conversion marks repeats of favourite programmes with a previously-shown element. It
// covers which showing counts as the first, how title, sub-title, first description line and
// episode numbers decide sameness, how starts in each XMLTV time form order the showings, and what
// a later run remembers. Showing rows become listings through programme and document, a RunFixture
// converts them, and marks reads the saved output back with pugixml as one string per programme.
// The later tests call SeenProgrammes, the time readers and TextHasher directly. They compare the
// indexed lookup with a full scan, and hashed texts with kept ones, and check the hash against
// fixed vectors.
struct Showing
{
    Showing() = default;
    // The defaults make sub-title and desc absent rather than empty, so {d1, "Film"} has neither
    // element.
    Showing(QByteArray start, QByteArray title, QByteArray subTitle = "<none>",
            QByteArray desc = "<none>", QByteArray extra = {})
        : start(start), title(title), subTitle(subTitle), desc(desc), extra(extra)
    {
    }
    QByteArray start; // empty: no start attribute
    QByteArray title;
    QByteArray subTitle; // "<none>": no such element
    QByteArray desc;
    QByteArray extra; // further children, after desc
};

QByteArray programme(const Showing& s)
{
    QByteArray xml = "<programme" +
                     (s.start.isEmpty() ? QByteArray() : " start=\"" + s.start + "\"") +
                     " channel=\"c\"><title>" + s.title + "</title>";
    if (s.subTitle != "<none>")
        xml += "<sub-title>" + s.subTitle + "</sub-title>";
    if (s.desc != "<none>")
        xml += "<desc>" + s.desc + "</desc>";
    // extra follows desc, inside the programme element.
    return xml + s.extra + "</programme>";
}

QByteArray document(const QList<Showing>& showings)
{
    QByteArray body;
    for (const Showing& s : showings)
        body += programme(s);
    return listings(body);
}

// For each programme of a saved document: the start of its previously-shown element, "-" when
// it has none, and a "+" for every further previously-shown element.
QStringList marks(const QString& path)
{
    // Read by another XML library than Moravel's own.
    pugi::xml_document doc;
    // An unreadable file gives a single entry that no expected list contains, so the comparison
    // fails and shows it.
    if (!doc.load_file(QFile::encodeName(path).constData()))
        return {QStringLiteral("<unreadable>")};
    QStringList result;
    // Only the root's programme children, in document order.
    for (pugi::xml_node p : doc.document_element().children("programme")) {
        QString mark = QStringLiteral("-");
        int count = 0;
        for (pugi::xml_node c : p.children("previously-shown")) {
            // The first previously-shown gives the mark, and each further one adds a '+'. A
            // doubled mark therefore reads as "start+".
            if (count++ == 0) {
                const pugi::xml_attribute start = c.attribute("start");
                // An element without a start gives "<no start>", as the bare form writes it.
                mark = start ? QString::fromUtf8(start.value()) : QStringLiteral("<no start>");
            }
        }
        // A count of 0 or 1 adds no '+'.
        result << mark + QString(qMax(0, count - 1), u'+');
    }
    return result;
}

QByteArray ep(const QByteArray& system, const QByteArray& value)
{
    return "<episode-num system=\"" + system + "\">" + value + "</episode-num>";
}

} // namespace

class TestRerunMarking : public QObject
{
    Q_OBJECT

private slots:
    void marksRepeats_data()
    {
        QTest::addColumn<QStringList>("favourites");
        QTest::addColumn<QList<Showing>>("showings");
        QTest::addColumn<QStringList>("expected");

        // 20:00 at +0100 on three consecutive days, so d1 < d2 < d3.
        const QByteArray d1 = "20261216200000 +0100", d2 = "20261217200000 +0100",
                         d3 = "20261218200000 +0100";
        // Neither the empty favourite nor the one of blanks matches News, so nothing is marked.
        QTest::newRow("blank and whitespace lines never match")
            << QStringList{"", " \t "} << QList<Showing>{{d1, "News"}, {d2, "News"}}
            << QStringList{"-", "-"};
        // The favourite is found at the start, in the middle and at the end of a title. The second
        // of each equal pair is marked with d1.
        QTest::newRow("ASCII letters fold: start, middle, end")
            << QStringList{"news"}
            << QList<Showing>{{d1, "NEWS at ten"},   {d2, "NEWS at ten"},  {d1, "The News Hour"},
                              {d2, "The News Hour"}, {d1, "Evening nEwS"}, {d2, "Evening nEwS"}}
            << QStringList{"-", d1, "-", d1, "-", d1};
        // Folding covers ASCII letters only, so "ärger" does not find "ÄRGER".
        QTest::newRow("a small umlaut does not match its capital")
            << QStringList{"ärger"} << QList<Showing>{{d1, "ÄRGER"}, {d2, "ÄRGER"}}
            << QStringList{"-", "-"};
        // "  the news\t" matches once its ends are trimmed, which is enough for the mark.
        QTest::newRow("spaces at the ends do not count, inside they do")
            << QStringList{"  the news\t", "the  hour"}
            << QList<Showing>{{d1, "The News Hour"}, {d2, "The News Hour"}} << QStringList{"-", d1};
        // The third showing is marked with d1, the first showing's start, not with d2.
        QTest::newRow("A, B, C: B and C carry A's whole start")
            << QStringList{"tatort"}
            << QList<Showing>{{d1, "Tatort"}, {d2, "Tatort"}, {d3, "Tatort"}}
            << QStringList{"-", d1, d1};
        // The third differs by a CR before the line break, which still ends the first line. All
        // three are the same programme.
        QTest::newRow("descriptions equal up to the first line break are equal")
            << QStringList{"doc"}
            << QList<Showing>{{d1, "Doc", "S", "First\nsecond"},
                              {d2, "Doc", "S", "First\nother"},
                              {d3, "Doc", "S", "First\r\nthird"}}
            << QStringList{"-", d1, d1};
        // Beyond a few kilobytes a text is told apart by its hash: to its last byte.
        const QByteArray longText(20000, 'x');
        // Rows 1 and 2 differ only in the description's last byte and are two programmes. Row 3
        // equals row 1 and is marked d1. Rows 4 and 5 differ only in the title's last character
        // and stay unmarked.
        QTest::newRow("long texts: equal ones are equal, the last byte makes another")
            << QStringList{"doc"}
            << QList<Showing>{{d1, "Doc " + longText, longText, longText + "."},
                              {d2, "Doc " + longText, longText, longText + "!"},
                              {d3, "Doc " + longText, longText, longText + "."},
                              {d1, "Doc " + longText + "2", longText, longText},
                              {d2, "Doc " + longText + "3", longText, longText}}
            << QStringList{"-", "-", d1, "-", "-"};
        // Formatted listings begin a description indented on the line after its tag.
        QTest::newRow("a description's first line is its first that holds more than blanks")
            << QStringList{"doc"}
            << QList<Showing>{{d1, "Doc", "", "\n  A\n  B\n"},
                              {d2, "Doc", "", "\n  C\n"},
                              {d3, "Doc", "", " \t\r\n\n  A\n"},
                              {d1, "Doc 2", "", "\n   \n  "},
                              {d2, "Doc 2", "", ""}}
            << QStringList{"-", "-", d1, "-", d1};
        // Only the last row equals the first in title case and in both lines of the sub-title. The
        // rest differ in the sub-title's second line or in case.
        QTest::newRow("case anywhere, or any sub-title line, makes another programme")
            << QStringList{"doc"}
            << QList<Showing>{{d1, "Doc", "Part 1\nA"},
                              {d2, "Doc", "Part 1\nB"},
                              {d2, "DOC", "Part 1\nA"},
                              {d2, "Doc", "part 1\nA"},
                              {d3, "Doc", "Part 1\nA"}}
            << QStringList{"-", "-", "-", "-", d1};
        // The first has neither element and the second has empty ones, yet the second is marked
        // d1.
        QTest::newRow("missing sub-title and desc equal empty ones")
            << QStringList{"film"} << QList<Showing>{{d1, "Film"}, {d2, "Film", "", ""}}
            << QStringList{"-", d1};
        // Both starts come from the grabber and stay as written. No second element is added, which
        // a '+' would show.
        QTest::newRow("the grabber's previously-shown keeps its start, and no second one")
            << QStringList{"film"}
            << QList<Showing>{{d1, "Film", "", "",
                               "<previously-shown start=\"19990101\" channel=\"x\"/>"},
                              {d2, "Film", "", "", "<previously-shown start=\"20150721000000\"/>"}}
            << QStringList{"19990101", "20150721000000"};
        // The grabber's element without a start is given d1, and no second element appears.
        QTest::newRow("a previously-shown without a start gets the first showing's")
            << QStringList{"film"}
            << QList<Showing>{{d1, "Film"},
                              {d2, "Film", "<none>", "<none>", "<previously-shown channel=\"x\"/>"}}
            << QStringList{"-", d1};
        // The <new/> and <premiere> showings stay unmarked, and the third is marked with d1, the
        // earlier of the two.
        QTest::newRow("new and premiere are never marked, but count as first showings")
            << QStringList{"film"}
            << QList<Showing>{{d1, "Film", "<none>", "<none>", "<new/>"},
                              {d2, "Film", "<none>", "<none>",
                               "<premiere>Erstausstrahlung</premiere>"},
                              {"20261218200000 +0100", "Film"}}
            << QStringList{"-", "-", d1};
        // d2 stands first in the file, but d1 is earlier, so both the d2 and the d3 showing get
        // d1.
        QTest::newRow("in a channel-ordered file the earlier showing is the first one")
            << QStringList{"film"} << QList<Showing>{{d2, "Film"}, {d1, "Film"}, {d3, "Film"}}
            << QStringList{d1, "-", d1};
        // 19:30 UTC comes after 18:00 UTC, which is 20:00 at +0200. The second row is therefore
        // the first showing.
        QTest::newRow("zone offsets count")
            << QStringList{"film"}
            << QList<Showing>{{"20261216193000 +0000", "Film"}, {"20261216200000 +0200", "Film"}}
            << QStringList{"20261216200000 +0200", "-"};
        // The same instants as above, with the offsets written with a colon.
        QTest::newRow("zone offsets written +hh:mm count")
            << QStringList{"film"}
            << QList<Showing>{{"20261216193000 +00:00", "Film"}, {"20261216200000 +02:00", "Film"}}
            << QStringList{"20261216200000 +02:00", "-"};
        // Two showings with the same start are not repeats of each other, and neither is marked.
        QTest::newRow("a simulcast is no repeat")
            << QStringList{"film"} << QList<Showing>{{d1, "Film"}, {d1, "Film"}}
            << QStringList{"-", "-"};
        // The two equal "soon" starts count as one showing. "later" is marked with "soon".
        QTest::newRow("unreadable starts: only equal texts are the same showing")
            << QStringList{"film"}
            << QList<Showing>{{"soon", "Film"}, {"soon", "Film"}, {"later", "Film"}}
            << QStringList{"-", "-", "soon"};
        QTest::newRow("any script is matched and marked")
            << QStringList{"日本"}
            << QList<Showing>{{d1, "日本の旅 – Ελλάδα"}, {d2, "日本の旅 – Ελλάδα"}}
            << QStringList{"-", d1};
        // A start-less favourite after a known showing is marked.
        // aNewFavouriteWithoutStartEndsTheRun shows what happens when none is known.
        QTest::newRow("a favourite programme without start is marked when met before")
            << QStringList{"film"} << QList<Showing>{{d1, "Film"}, {"", "Film"}}
            << QStringList{"-", d1};
    }
    void marksRepeats()
    {
        QFETCH(QStringList, favourites);
        QFETCH(QList<Showing>, showings);
        QFETCH(QStringList, expected);
        RunFixture f;
        f.host.favourites = favourites;
        const QByteArray out = f.run(document(showings));
        // A '!' at the start means the run failed, and its message is printed.
        QVERIFY2(!out.startsWith('!'), out.constData());
        QCOMPARE(marks(f.host.output), expected);
        // A repeat whose mark the grabber wrote with its start is counted as already marked.
        QCOMPARE(f.result.reruns + f.result.alreadyMarked,
                 int(expected.size() - expected.count(QStringLiteral("-"))) -
                     int(expected.filter(QStringLiteral("19990101")).size()));
    }

    // Every time form of the XMLTV DTD counts in the order of showings, so in a file ordered by
    // channel the showing first in time is the first showing, wherever it stands.
    void timeFormsOrderTheShowings_data()
    {
        QTest::addColumn<QByteArray>("first"); // start of the programme first in the file
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QStringList>("expected");
        // 18:00 BST is 17:00 UTC, before 17:30 +0000, so the first row in the file is the first
        // showing.
        QTest::newRow("zone name, later")
            << QByteArray("200007281800 BST") << QByteArray("200007281730 +0000")
            << QStringList{"-", "200007281800 BST"};
        QTest::newRow("zone name, earlier")
            << QByteArray("200007281730 +0000") << QByteArray("200007281800 BST")
            << QStringList{"200007281800 BST", "-"};
        // The second row is a day earlier and becomes the first showing.
        QTest::newRow("+hh:mm") << QByteArray("20260830200000 +02:00")
                                << QByteArray("20260829200000 +02:00")
                                << QStringList{"20260829200000 +02:00", "-"};
        // 01:00 at -05 is 06:00 UTC, half an hour after 05:30 +0000.
        QTest::newRow("-hh") << QByteArray("20260830010000 -05")
                             << QByteArray("20260830053000 +0000")
                             << QStringList{"20260830053000 +0000", "-"};
        // 20:00 EST is 01:00 UTC on the 17th, and 01:00 CET is 00:00 UTC, an hour earlier.
        QTest::newRow("EST against CET")
            << QByteArray("20261216200000 EST") << QByteArray("20261217010000 CET")
            << QStringList{"20261217010000 CET", "-"};
        // 200209 stands for September 2002. The 15th of August comes before it.
        QTest::newRow("partial dates")
            << QByteArray("200209") << QByteArray("20020815") << QStringList{"20020815", "-"};
        // With the zone unknown, the times are compared as written, so the one a day earlier comes
        // first.
        QTest::newRow("an unknown zone: the time as written")
            << QByteArray("20260830200000 XYZ") << QByteArray("20260829200000 XYZ")
            << QStringList{"20260829200000 XYZ", "-"};
    }
    void timeFormsOrderTheShowings()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QStringList, expected);
        RunFixture f;
        f.host.favourites = QStringList{"film"};
        const QByteArray out = f.run(document({{first, "Film"}, {second, "Film"}}));
        QVERIFY2(!out.startsWith('!'), out.constData());
        QCOMPARE(marks(f.host.output), expected);
    }

    void aTitleWithTwoFavouritesIsLookedUpOnce()
    {
        RunFixture f;
        // "News Hour" matches both favourites and is remembered once, with an empty sub-title and
        // first description line.
        f.host.favourites = QStringList{"news", "hour"};
        f.run(document({{"20261216200000", "News Hour"}}));
        QCOMPARE(column(f.seen, &moravel::SeenEntry::title), QStringList{"News Hour"});
        QCOMPARE(column(f.seen, &moravel::SeenEntry::start), QStringList{"20261216200000"});
        QCOMPARE(column(f.seen, &moravel::SeenEntry::subTitle), QStringList{""});
        QCOMPARE(column(f.seen, &moravel::SeenEntry::firstDescLine), QStringList{""});
    }

    void aSecondRunRemembersTheFirstAndNeverMarksAShowingWithItself()
    {
        RunFixture f;
        f.host.favourites = QStringList{"film"};
        const QByteArray input = document({{"20261216200000", "Film"}, {"20261217200000", "Film"}});
        f.run(input);
        QCOMPARE(marks(f.host.output), (QStringList{"-", "20261216200000"}));
        // The second run over the same listings gives the same marks and adds no entry. The first
        // showing is not marked against its own remembered entry.
        f.run(input);
        QCOMPARE(marks(f.host.output), (QStringList{"-", "20261216200000"}));
        // Only the first showing is remembered, and the repeat is not.
        QCOMPARE(f.seen.size(), 1);

        // Next day's listings: the first showing has dropped out, the memory has not.
        f.run(document({{"20261218200000", "Film"}}));
        // The start remembered from the first run marks the only showing left.
        QCOMPARE(marks(f.host.output), (QStringList{"20261216200000"}));
    }

    void aNewFavouriteWithoutStartEndsTheRun()
    {
        RunFixture f;
        f.host.favourites = QStringList{"film"};
        // A previous output that the failed run must leave untouched.
        writeText(f.host.output, "previous");
        const QByteArray got = f.run(document({{"20261216200000", "Other Film"}, {"", "Film"}}));
        // The run ends with '!' followed by msg::NullToString.
        QCOMPARE(got, "!" + moravel::msg::NullToString.toUtf8());
        QCOMPARE(readBytes(f.host.output), QByteArray("previous"));
        // The lists stay in step: the programme before it was remembered, this one not.
        QCOMPARE(column(f.seen, &moravel::SeenEntry::title), QStringList{"Other Film"});
        QCOMPARE(column(f.seen, &moravel::SeenEntry::start).size(), 1);
    }

    // Two showings of "Quarks" (the second a day later), with the episode numbers and texts of
    // each row: a mark only where the numbers do not say they are two episodes.
    void episodeNumbersPartEpisodes_data()
    {
        QTest::addColumn<QByteArray>("firstNumbers");
        QTest::addColumn<QByteArray>("firstDesc");
        QTest::addColumn<QByteArray>("secondNumbers");
        QTest::addColumn<QByteArray>("secondDesc");
        QTest::addColumn<bool>("byNumber");    // --match-episode-numbers
        QTest::addColumn<QString>("expected"); // the report of the second, or "-"
        QTest::addColumn<int>("ownEpisodes");

        const QByteArray ns4 = ep("xmltv_ns", "0.4."), ns5 = ep("xmltv_ns", "0.5.");
        // Report lines have the form: second showing's start, "<-", first showing's start and the
        // reason.
        const QString text = QStringLiteral("20261217200000<-20261216200000 (text)");
        const QString number = QStringLiteral("20261217200000<-20261216200000 (episode-num)");
        // ownEpisodes is 1 only where the texts are equal and the numbers part the two episodes.
        QTest::newRow("different numbers: two episodes")
            << ns4 << QByteArray() << ns5 << QByteArray() << false << "-" << 1;
        QTest::newRow("the same number")
            << ns4 << QByteArray() << ns4 << QByteArray() << false << text << 0;
        // Blanks are dropped before comparing, so "0 . 4 . 0/1" equals "0.4.0/1".
        QTest::newRow("blanks do not count")
            << ep("xmltv_ns", "0 . 4 . 0/1") << QByteArray() << ep("xmltv_ns", "0.4.0/1")
            << QByteArray() << false << text << 0;
        // A missing system counts as xmltv_ns, so 0.4 against 0.5 gives two episodes.
        QTest::newRow("no system attribute is xmltv_ns")
            << QByteArray("<episode-num>0.4.</episode-num>") << QByteArray() << ns5 << QByteArray()
            << false << "-" << 1;
        // With a number on one side only, nothing is known, and the equal texts mark the repeat.
        QTest::newRow("one side without a number")
            << ns4 << QByteArray() << QByteArray() << QByteArray() << false << text << 0;
        // With no system in common the numbers decide nothing, and the equal texts mark the
        // repeat.
        QTest::newRow("different systems say nothing")
            << ns4 << QByteArray() << ep("onscreen", "S01E05") << QByteArray() << false << text
            << 0;
        // One differing system parts the episodes, though the xmltv_ns numbers are equal.
        QTest::newRow("one system equal, another different")
            << ns4 + ep("dd_progid", "EP0001.0004") << QByteArray()
            << ns4 + ep("dd_progid", "EP0001.0005") << QByteArray() << false << "-" << 1;
        QTest::newRow("any other system both have")
            << ep("x-broadcaster", "A17") << QByteArray() << ep("x-broadcaster", "A18")
            << QByteArray() << false << "-" << 1;
        // A blank value is a placeholder and compares as a missing number.
        QTest::newRow("placeholder: empty value")
            << ep("dd_progid", " ") << QByteArray() << ep("dd_progid", "EP0001.0005")
            << QByteArray() << false << text << 0;
        // The second xmltv_ns number, 0.9, is ignored. The first, 0.4, is equal.
        QTest::newRow("only the first number of a system counts")
            << ns4 + ep("xmltv_ns", "0.9.") << QByteArray() << ns4 << QByteArray() << false << text
            << 0;
        // Dots and blanks without a digit are a placeholder.
        QTest::newRow("placeholder: xmltv_ns without a digit")
            << ep("xmltv_ns", " . . ") << QByteArray() << ns5 << QByteArray() << false << text << 0;
        QTest::newRow("placeholder: onscreen S00E00")
            << ep("onscreen", "S00E00") << QByteArray() << ep("onscreen", "S02E07") << QByteArray()
            << false << text << 0;
        // The placeholder is recognised regardless of case, as "e00" shows.
        QTest::newRow("placeholder: onscreen E00")
            << ep("onscreen", "e00") << QByteArray() << ep("onscreen", "E07") << QByteArray()
            << false << text << 0;
        // "." is a placeholder, but the 0.4 after it counts and differs from 0.5.
        QTest::newRow("a placeholder does not hide a later real number")
            << ep("xmltv_ns", ".") + ns4 << QByteArray() << ns5 << QByteArray() << false << "-"
            << 1;
        // Other descriptions make other texts. Without --match-episode-numbers, equal numbers do
        // not join them, and the row has no ownEpisodes either.
        QTest::newRow("the same number, other words: not asked")
            << ns4 << QByteArray("Licht.") << ns4 << QByteArray("Wie Licht entsteht.") << false
            << "-" << 0;
        // With the option, the equal number marks the repeat, and the report names episode-num.
        QTest::newRow("the same number, other words: asked")
            << ns4 << QByteArray("Licht.") << ns4 << QByteArray("Wie Licht entsteht.") << true
            << number << 0;
        // With the option but different numbers, nothing joins the two showings.
        QTest::newRow("another number, other words: asked")
            << ns4 << QByteArray("Licht.") << ns5 << QByteArray("Wie Licht entsteht.") << true
            << "-" << 0;
        QTest::newRow("asked, one system equal, another different")
            << ns4 + ep("onscreen", "S01E04") << QByteArray("Licht.")
            << ns4 + ep("onscreen", "S01E05") << QByteArray("Wie Licht entsteht.") << true << "-"
            << 0;
        // Placeholders are equal to nothing, even with the option set.
        QTest::newRow("asked, placeholders match nothing")
            << ep("onscreen", "S00E00") << QByteArray("Licht.") << ep("onscreen", "S00E00")
            << QByteArray("Wie Licht entsteht.") << true << "-" << 0;
    }
    void episodeNumbersPartEpisodes()
    {
        QFETCH(QByteArray, firstNumbers);
        QFETCH(QByteArray, firstDesc);
        QFETCH(QByteArray, secondNumbers);
        QFETCH(QByteArray, secondDesc);
        QFETCH(bool, byNumber);
        QFETCH(QString, expected);
        QFETCH(int, ownEpisodes);
        RunFixture f;
        f.host.favourites = QStringList{"quarks"};
        f.host.marks.matchEpisodeNumbers = byNumber;
        // An empty desc column means no desc element.
        auto desc = [](const QByteArray& text) { return text.isEmpty() ? "<none>" : text; };
        const QByteArray out = f.run(
            document({{"20261216200000", "Quarks", "<none>", desc(firstDesc), firstNumbers},
                      {"20261217200000", "Quarks", "<none>", desc(secondDesc), secondNumbers}}));
        QVERIFY2(!out.startsWith('!'), out.constData());
        // reruns holds the report lines. When there are none, value(0, ...) gives "-".
        QCOMPARE(f.host.reruns.value(0, QStringLiteral("-")), expected);
        QCOMPARE(marks(f.host.output),
                 (QStringList{"-", expected == "-" ? "-" : QStringLiteral("20261216200000")}));
        QCOMPARE(f.result.ownEpisodes, ownEpisodes);
    }

    // A daily magazine whose episodes have no other texts: each is a first showing, each
    // repeat the repeat of its own episode, whichever comes first in the file.
    void aDailyMagazineByItsNumbers()
    {
        RunFixture f;
        f.host.favourites = QStringList{"quarks"};
        QList<Showing> showings;
        // Days 0 to 5 are the 10th to the 15th. 0.4, 0.5 and 0.6 come first, then the repeats 0.5,
        // 0.4 and 0.6.
        const QByteArrayList numbers{"0.4.", "0.5.", "0.6.", "0.5.", "0.4.", "0.6."};
        for (int day = 0; day < numbers.size(); ++day)
            showings.append({"2026121" + QByteArray::number(day) + "200000", "Quarks", "<none>",
                             "<none>", ep("xmltv_ns", numbers[day])});
        // A repeat of 0.4 without a number matches the first episode of those texts.
        showings.append(Showing("20261218100000", "Quarks"));
        f.run(document(showings));
        // Each numbered repeat gets its own episode's start. The number-less showing on the 18th
        // gets the 10th, the first showing of those texts.
        QCOMPARE(marks(f.host.output),
                 (QStringList{"-", "-", "-", "20261211200000", "20261210200000", "20261212200000",
                              "20261210200000"}));
        // The 0.5 and 0.6 first showings were told apart from 0.4 only by their numbers.
        QCOMPARE(f.result.ownEpisodes, 2);
        // Only the three first showings are remembered, each with its numbers as system, tab,
        // value and newline.
        QCOMPARE(column(f.seen, &moravel::SeenEntry::episodes),
                 (QStringList{"xmltv_ns\t0.4.\n", "xmltv_ns\t0.5.\n", "xmltv_ns\t0.6.\n"}));
    }

    // Of two first showings of the same texts, the one with an equal number goes before one
    // that has no system in common, though that one came first.
    void anEqualNumberGoesFirst()
    {
        RunFixture f;
        f.host.favourites = QStringList{"quarks"};
        f.run(document({{"20261210200000", "Quarks", "<none>", "<none>", ep("xmltv_ns", "0.4.")},
                        {"20261211200000", "Quarks", "<none>", "<none>",
                         ep("xmltv_ns", "0.5.") + ep("onscreen", "S01E05")},
                        {"20261212200000", "Quarks", "<none>", "<none>", ep("onscreen", "S01E05")},
                        {"20261213200000", "Quarks"}}));
        // The 12th shares onscreen S01E05 with the 11th and takes its start, not that of the
        // earlier 10th, which has no system in common. The number-less 13th takes the 10th.
        QCOMPARE(marks(f.host.output), (QStringList{"-", "-", "20261211200000", "20261210200000"}));
    }

    // The bare form writes the element without a start in the same place; what the grabber
    // wrote stays as it is.
    void theBareForm()
    {
        RunFixture f;
        f.host.favourites = QStringList{"film"};
        f.host.marks.form = moravel::MarkForm::Bare;
        const QByteArray out = f.run(document(
            {{"20261216200000", "Film", "<none>", "<none>", "<rating><value>6</value></rating>"},
             {"20261217200000", "Film", "<none>", "<none>", "<rating><value>6</value></rating>"},
             {"20261218200000", "Film", "<none>", "<none>", "<previously-shown channel=\"x\"/>"},
             {"20261219200000", "Film", "<none>", "<none>",
              "<previously-shown start=\"19990101\"/>"}}));
        // The bare element goes right after the title, before the rating.
        QVERIFY2(out.contains("<title>Film</title><previously-shown/><rating>"), out.constData());
        // The grabber's element without a start stays as written, and no second one is added.
        QVERIFY2(out.contains("<title>Film</title><previously-shown channel=\"x\"/></programme>"),
                 out.constData());
        // Only the grabber's 19990101 keeps a start.
        QCOMPARE(marks(f.host.output), (QStringList{"-", "<no start>", "<no start>", "19990101"}));
        // The report keeps the first showing's start, or the one the grabber knows.
        QCOMPARE(f.host.reruns, (QStringList{"20261217200000<-20261216200000 (text)",
                                             "20261218200000<-20261216200000 (text)",
                                             "20261219200000<-19990101 (text)"}));
        // Only the first showing is remembered.
        QCOMPARE(column(f.seen, &moravel::SeenEntry::start), QStringList{"20261216200000"});
    }

    // The favourites are taken when the run starts: a change meanwhile is for the next run.
    void favouritesAreTakenWhenTheRunStarts()
    {
        RunFixture f;
        QList<Showing> showings;
        for (int i = 0; i < 12; ++i)
            showings.append({"202612" + QByteArray::number(10 + i) + "200000", "Film"});
        f.host.favourites = QStringList{};
        // The favourites change while the run goes on, and the run keeps the list it began with.
        f.host.onEvents = [&] { f.host.favourites = QStringList{"film"}; };
        f.run(document(showings));
        // Begun with no favourites, so all 12 stay unmarked.
        QCOMPARE(marks(f.host.output).count(QStringLiteral("-")), 12);

        RunFixture taken;
        taken.host.favourites = QStringList{"film"};
        taken.host.onEvents = [&] { taken.host.favourites = QStringList{}; };
        taken.run(document(showings));
        // Begun with film, so all but the first showing are marked.
        QCOMPARE(marks(taken.host.output).count(QStringLiteral("-")), 1);
    }

    // The indexes give what a look at every entry gives: for texts with many entries (each
    // episode of a daily programme with its own number), some without a number, some with
    // numbers in several systems, and equal entries twice.
    void lookupsAgreeWithALookAtEveryEntry()
    {
        using moravel::EpisodeComparison;
        using moravel::SeenProgrammes;
        // What scan needs of each added entry: its texts id, its title and its episode key.
        struct Entry
        {
            std::uint32_t texts;
            std::string title, episodes;
        };
        // The first showing by a look at every entry, as find() promises it.
        auto scan = [](const std::vector<Entry>& entries, std::uint32_t texts,
                       const std::string& title, const std::string& episodes, bool byNumber,
                       bool& own) -> std::optional<SeenProgrammes::Found> {
            // same is the first entry with equal texts and an equal number, and unknown the first
            // with equal texts and an unknown comparison. numbered is the first with the same
            // title but other texts and an equal number.
            std::optional<qsizetype> same, unknown, numbered;
            bool different = false;
            for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
                const Entry& e = entries[i];
                // An entry equal to an earlier one is never found.
                bool repeated = false;
                // An O(n²) check for an earlier equal entry, affordable at 600 rounds.
                for (qsizetype k = 0; k < i; ++k)
                    repeated = repeated ||
                               (entries[k].texts == e.texts && entries[k].episodes == e.episodes);
                if (repeated)
                    continue;
                const EpisodeComparison c = moravel::compareEpisodes(e.episodes, episodes);
                if (e.texts == texts) {
                    if (c == EpisodeComparison::Same && !same)
                        same = i;
                    if (c == EpisodeComparison::Unknown && !unknown)
                        unknown = i;
                    different = different || c == EpisodeComparison::Different;
                } else if (e.title == title && c == EpisodeComparison::Same && !numbered) {
                    numbered = i;
                }
            }
            own = false;
            // Equal texts win, an equal number before an unknown one. A match by number alone
            // counts only with byNumber.
            if (same || unknown)
                return SeenProgrammes::Found{same ? *same : *unknown, moravel::RepeatReason::Text};
            if (byNumber && numbered)
                return SeenProgrammes::Found{*numbered, moravel::RepeatReason::EpisodeNumber};
            // own is set only when nothing is found and some entry with equal texts had numbers
            // that part the episodes.
            own = different;
            return std::nullopt;
        };
        // Quarks is listed twice, so it is drawn in two rounds out of three and keys build up on
        // it.
        const char* titles[] = {"Quarks", "Quarks", "News"};
        const char* subTitles[] = {"", "Live"};
        const char* systems[] = {"dd_progid", "onscreen", "xmltv_ns"};
        // A fixed seed, so every run goes through the same rounds.
        std::mt19937 random(20261217);
        // Each system is present with a chance of three in four, with a value from 0 to 7, so keys
        // often overlap in some systems and differ in others.
        auto key = [&] {
            std::string episodes;
            for (const char* system : systems) {
                if (random() % 4 != 0)
                    episodes += std::string(system) + '\t' + std::to_string(random() % 8) + '\n';
            }
            return episodes;
        };
        SeenProgrammes seen;
        std::vector<Entry> entries;
        int found = 0, own = 0;
        // Each round is checked with and without byNumber before half of the rounds add their
        // entry.
        for (int round = 0; round < 600; ++round) {
            const int t = int(random() % 3), sub = int(random() % 2);
            // The description line is always empty, so texts differ only by title and sub-title.
            const std::uint32_t texts = seen.textsId(titles[t], subTitles[sub], "");
            const std::string episodes = key();
            const std::uint32_t episodesId = seen.episodesId(episodes);
            for (const bool byNumber : {false, true}) {
                bool expectedOwn = false, gotOwn = false;
                const auto expected =
                    scan(entries, texts, titles[t], episodes, byNumber, expectedOwn);
                const auto got = seen.find(texts, episodesId, byNumber, &gotOwn);
                const QString where = QStringLiteral("round %1, %2 \"%3\"")
                                          .arg(round)
                                          .arg(titles[t])
                                          .arg(QString::fromStdString(episodes));
                QVERIFY2(bool(got) == bool(expected), qPrintable(where));
                if (got) {
                    QVERIFY2(got->entry == expected->entry && got->reason == expected->reason,
                             qPrintable(where + QStringLiteral(": entry %1, not %2")
                                                    .arg(got->entry)
                                                    .arg(expected->entry)));
                    // Counted only for the byNumber == false pass, so a round is not counted
                    // twice.
                    found += !byNumber;
                }
                QVERIFY2(gotOwn == expectedOwn, qPrintable(where));
                own += gotOwn && !byNumber;
            }
            // Half the rounds add their entry, so equal entries occur twice and later rounds find
            // earlier ones.
            if (random() % 2 == 0) {
                seen.add(texts, episodesId, seen.startId("20261217200000"));
                entries.push_back({texts, titles[t], episodes});
            }
        }
        // The rounds reach every kind of answer.
        QVERIFY(found > 100);
        QVERIFY(own > 20);
    }

    // Where texts are kept, they decide, not their hash: with a hash that makes every hash
    // equal, other texts are still other programmes. Where only hashes are kept, the hash is
    // all there is.
    void keptTextsDecideOverTheirHash()
    {
        using moravel::SeenProgrammes;
        // Gives every text the same hash, so only the kept texts can tell programmes apart.
        const auto everyHashEqual = [](std::string_view, std::string_view, std::string_view) {
            return moravel::TextHash{1, 2};
        };
        SeenProgrammes kept(SeenProgrammes::Texts::Kept, everyHashEqual);
        SeenProgrammes hashed(SeenProgrammes::Texts::Hashed, everyHashEqual);
        // The same entry goes into both: "Kiel." as the first description line and the start on
        // the 10th.
        for (SeenProgrammes* seen : {&kept, &hashed})
            seen->add({"Tatort", "Borowski", "Kiel.", "", "20261210200000"});
        const auto other = [](SeenProgrammes& seen) {
            return seen.find(seen.textsId("Tatort", "Borowski", "Kiel, later."),
                             seen.episodesId(""));
        };
        // Kept texts tell "Kiel, later." from "Kiel.", but with hashes only, the equal hash finds
        // the entry.
        QVERIFY(!other(kept));
        QVERIFY(other(hashed));
        // With kept texts the real first line is still found and stored as written.
        QVERIFY(kept.find(kept.textsId("Tatort", "Borowski", "Kiel."), kept.episodesId("")));
        QCOMPARE(column(kept, &moravel::SeenEntry::firstDescLine), QStringList{"Kiel."});
    }

    // Titles a listings source made to share one MurmurHash3 (seed 0, as texts were once
    // hashed, each after its length; found by bench/colliding_titles) are two programmes where
    // only hashes are kept: the second is no repeat of the first.
    void craftedTitlesAreTwoProgrammes()
    {
        using moravel::SeenProgrammes;
        const std::string_view one = "Tatort: 5/0{e0e|pQ|UsJO28B%UAyiF$pvGlCjU";
        const std::string_view other = "Tatort: eD5@ABE`W%@)H9,`3\\7DY;9Ns*Q2=1i]";
        // Hashes only, using the default hash.
        SeenProgrammes hashed(SeenProgrammes::Texts::Hashed);
        hashed.add({one, "", "", "", "20261210200000"});
        // The second title is a different programme from the first one added.
        QVERIFY(!hashed.find(hashed.textsId(other, "", ""), hashed.episodesId("")));
        QVERIFY(hashed.find(hashed.textsId(one, "", ""), hashed.episodesId("")));
    }

    // A time is read alike from its text and from its UTF-8 bytes, as the reader hands them.
    void timesReadAlikeAsTextAndAsBytes_data()
    {
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<qint64>("instant"); // -1: none
        QTest::addColumn<qint64>("orderInstant");
        const qint64 utc = 1797451200; // 2026-12-16 20:00:00 UTC
        QTest::newRow("an offset") << QByteArray("20261216210000 +0100") << utc << utc;
        QTest::newRow("hh:mm") << QByteArray("20261216213000 +01:30") << utc << utc;
        QTest::newRow("hours") << QByteArray("20261216180000 -02") << utc << utc;
        QTest::newRow("no zone: UTC") << QByteArray("20261216200000") << utc << utc;
        QTest::newRow("a zone name") << QByteArray("20261216210000 CET") << utc << utc;
        QTest::newRow("blanks around") << QByteArray("20261216210000\t+0100 ") << utc << utc;
        QTest::newRow("a no-break space")
            << QByteArray("20261216210000 +0100\xC2\xA0") << utc << utc;
        QTest::newRow("minutes only") << QByteArray("202612162000") << utc << utc;
        // An unknown zone gives no instant, but it still orders by the time as written.
        QTest::newRow("an unknown zone") << QByteArray("20261216200000 XYZ") << qint64(-1) << utc;
        // Second 60 is read as the next minute's start, 20:00:00.
        QTest::newRow("a leap second") << QByteArray("20261216195960") << utc << utc;
        QTest::newRow("no time") << QByteArray("soon") << qint64(-1) << qint64(-1);
        // An offset of +25:00 gives no instant, but it orders as if at UTC.
        QTest::newRow("a bad offset") << QByteArray("20261216200000 +2500") << qint64(-1) << utc;
    }
    void timesReadAlikeAsTextAndAsBytes()
    {
        QFETCH(QByteArray, time);
        QFETCH(qint64, instant);
        QFETCH(qint64, orderInstant);
        const std::string_view bytes(time.constData(), std::size_t(time.size()));
        const QString text = QString::fromUtf8(time);
        // Each reader is called on the byte view and on the QString, and both must agree. -1
        // stands for no result.
        QCOMPARE(moravel::xmltvInstant(bytes).value_or(-1), instant);
        QCOMPARE(moravel::xmltvInstant(text).value_or(-1), instant);
        QCOMPARE(moravel::xmltvOrderInstant(bytes).value_or(-1), orderInstant);
        QCOMPARE(moravel::xmltvOrderInstant(text).value_or(-1), orderInstant);
    }

    // Where only hashes are kept, the same bytes cut into other texts are other texts: a
    // sub-title "Folge 1" is no description "Folge 1".
    void textsAreHashedEachAfterItsLength()
    {
        using moravel::SeenProgrammes;
        SeenProgrammes hashed(SeenProgrammes::Texts::Hashed);
        hashed.add({"Tatort", "Folge 1", "", "", "20261210200000"});
        // "Folge 1" as the description is another text than as the sub-title.
        QVERIFY(!hashed.find(hashed.textsId("Tatort", "", "Folge 1"), hashed.episodesId("")));
        // The same bytes cut as "Folge" and " 1" are other texts too.
        QVERIFY(!hashed.find(hashed.textsId("Tatort", "Folge", " 1"), hashed.episodesId("")));
        QVERIFY(hashed.find(hashed.textsId("Tatort", "Folge 1", ""), hashed.episodesId("")));
    }

    // The hash is SipHash-2-4 with its 128-bit output: its authors' test vectors (key 00..0f,
    // the message 00..n-1), the message fed whole or cut anywhere; the run's own key is
    // another.
    void theHashIsSipHash_data()
    {
        QTest::addColumn<int>("length");
        // The expected 128-bit result in hex: the low word's bytes first, then the high word's.
        QTest::addColumn<QByteArray>("hash");
        QTest::newRow("empty") << 0 << QByteArray("a3817f04ba25a8e66df67214c7550293");
        QTest::newRow("one byte") << 1 << QByteArray("da87c1d86b99af44347659119b22fc45");
        QTest::newRow("seven") << 7 << QByteArray("a1f1ebbed8dbc153c0b84aa61ff08239");
        QTest::newRow("a word") << 8 << QByteArray("3b62a9ba6258f5610f83e264f31497b4");
        QTest::newRow("fifteen") << 15 << QByteArray("5493e99933b0a8117e08ec0f97cfc3d9");
        QTest::newRow("63") << 63 << QByteArray("5150d1772f50834a503e069a973fbd7c");
    }
    void theHashIsSipHash()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, hash);
        moravel::TextHasher::Key key;
        // Key bytes 0 to 15.
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = std::uint8_t(i);
        std::string message;
        // Message bytes 0 to length - 1.
        for (int i = 0; i < length; ++i)
            message += char(i);
        // Low word, then high word, each written with its least significant byte first.
        auto bytes = [](const moravel::TextHash& result) {
            QByteArray out;
            for (const std::uint64_t word : {result.low, result.high})
                for (int i = 0; i < 8; ++i)
                    out += char(word >> (8 * i));
            return out.toHex();
        };
        // For every cut from 0 to length, the message goes in as three pieces: up to the cut, the
        // next three bytes, and the rest. Each split must give the hash of the whole.
        for (int cut = 0; cut <= length; ++cut) {
            moravel::TextHasher hasher(key);
            hasher.add(std::string_view(message).substr(0, cut));
            hasher.add(std::string_view(message).substr(cut, 3));
            hasher.add(std::string_view(message).substr(std::min(cut + 3, length)));
            QCOMPARE(bytes(hasher.result()), hash);
        }
        // hashOf uses the run's own key, so its hash of the same message differs.
        QVERIFY(bytes(moravel::hashOf(message)) != hash);
    }
};

QTEST_GUILESS_MAIN(TestRerunMarking)
#include "tst_rerunmarking.moc"
