// SPDX-License-Identifier: GPL-3.0-or-later
// Title markers ("Neu:", "(Wh.)", "*"): titles compared without them, stripped when asked,
// their meanings, and a second run that changes nothing.
#include "TestSupport.h"
#include "cli/ConvertCommand.h"
#include "conversion/TitleMarkers.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace moravel;

namespace {

// Each line is position#marker#meaning: a start marker comes off the front of a title and an end
// marker off its end; the meaning, new or repeat, is optional, and a marker without one (such as
// "Neu:" here) is only removed and says nothing about the showing.
const QString UsualMarkers = QStringLiteral("start#Neu:\n"
                                            "start#New:\n"
                                            "start#Premiere:#new\n"
                                            "end#(Wh.)#repeat\n"
                                            "end#(Wdh.)#repeat\n"
                                            "end#(R)#repeat\n"
                                            "end#*#new\n");

// The size is passed explicitly, so the view handed in need not end in a null byte; this is how
// the tests turn a stripped title back into a QString.
QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// MORAVEL_TEST_DATA is a string literal macro pasted in front of "/" at compile time, so the
// fixture name is resolved inside that test-data directory.
QByteArray fixture(const char* name)
{
    return readBytes(QStringLiteral(MORAVEL_TEST_DATA "/") + QLatin1String(name));
}

// "Neu: Tatort" first, "Tatort (Wh.)" as its repeat, the same sub-title and description.
const QByteArray Pair = listings("  <programme start=\"20261213201500 +0100\" channel=\"ard.de\">\n"
                                 "    <title>Neu: Tatort</title>\n"
                                 "    <sub-title>Borowski und der Schatten</sub-title>\n"
                                 "    <desc>Ein Fall für Kiel.</desc>\n"
                                 "  </programme>\n"
                                 "  <programme start=\"20261216221500 +0100\" channel=\"ard.de\">\n"
                                 "    <title>Tatort (Wh.)</title>\n"
                                 "    <sub-title>Borowski und der Schatten</sub-title>\n"
                                 "    <desc>Ein Fall für Kiel.</desc>\n"
                                 "  </programme>\n");
// The mark the repeat in Pair gains: it names the first showing's start. The tests splice it in
// before the closing tag of the last programme, the one followed by </tv>, because the
// descriptions of both programmes are identical.
const QByteArray Mark = "\n    <previously-shown start=\"20261213201500 +0100\"/>";

} // namespace

// A QtTest object: each private slot is a test that QTEST_GUILESS_MAIN runs, and a slot ending in
// _data supplies the rows that the slot of the same name fetches with QFETCH.
class TestMarkers : public QObject
{
    Q_OBJECT

    // A run with the usual markers (or `markers`) in `mode`, the favourites and rules given.
    struct Run
    {
        // Holds the host settings, the temporary directory, the run's result and the seen
        // programmes; run() and again() both go through it, so counters read after again()
        // describe the second run.
        RunFixture fixture;
        QStringList notMarked;
        // With mode left as std::nullopt the host carries no marker mode at all, which
        // comparedNotWritten shows behaves like Compare. The favourites default to {"Tatort"}, so
        // a test that wants nothing marked must pass an empty list.
        QByteArray run(const QByteArray& listings, std::optional<MarkerMode> mode,
                       const QStringList& favourites = {"Tatort"}, const QStringList& rules = {},
                       const QString& markers = UsualMarkers)
        {
            // The markers file has to exist and the host fields have to be set before fixture.run
            // reads them; each call rewrites Markers.txt, so a Run used twice takes the newer
            // markers.
            fixture.host.markers = fixture.dir.filePath(QStringLiteral("Markers.txt"));
            writeText(fixture.host.markers, markers.toUtf8());
            fixture.host.markerMode = mode;
            fixture.host.favourites = favourites;
            fixture.host.rules = rules;
            return fixture.run(listings);
        }
        // Used only right after run(): the tests compare its output with the first one to show
        // that converting the output again changes nothing.
        QByteArray again() { return fixture.again(); }
    };

private slots:
    // Rows give the markers text, a title, the title expected after strip(), and the meanings
    // found, joined as "repeat", "new", "repeat new" or empty.
    void markersComeOff_data()
    {
        QTest::addColumn<QString>("markers");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stripped");
        QTest::addColumn<QString>("meaning"); // "repeat", "new" or ""
        QTest::newRow("a start marker") << UsualMarkers << "Neu: Tatort"
                                        << "Tatort"
                                        << "";
        // ASCII letters match in any case; the PREMIÈRE row below shows that letters beyond ASCII
        // must match exactly.
        QTest::newRow("its letters in any case") << UsualMarkers << "NEU: Tatort"
                                                 << "Tatort"
                                                 << "";
        QTest::newRow("punctuation inside, no blank") << UsualMarkers << "New:Tatort"
                                                      << "Tatort"
                                                      << "";
        // A marker must stand as a whole word: "Neu" is not taken off "Neues", but it is taken off
        // "Neu im Kino", where a blank follows it.
        QTest::newRow("a word that begins like one") << "start#Neu\n"
                                                     << "Neues aus Büttenwarder"
                                                     << "Neues aus Büttenwarder"
                                                     << "";
        QTest::newRow("a word that is one") << "start#Neu\n"
                                            << "Neu im Kino"
                                            << "im Kino"
                                            << "";
        // The listed marker is "New:" with its colon, so "New" alone does not match.
        QTest::newRow("a word without its colon") << UsualMarkers << "New Girl"
                                                  << "New Girl"
                                                  << "";
        // A title that would be left empty, or only blanks, keeps its marker.
        QTest::newRow("a marker alone stays") << UsualMarkers << "New:"
                                              << "New:"
                                              << "";
        QTest::newRow("a marker and blanks alone stay") << UsualMarkers << "Neu:  "
                                                        << "Neu:  "
                                                        << "";
        // "*" is an end marker, so the stars inside M*A*S*H stay; only a star at the end, with or
        // without a blank before it, comes off and carries its new meaning.
        QTest::newRow("stars inside the title") << UsualMarkers << "M*A*S*H"
                                                << "M*A*S*H"
                                                << "";
        QTest::newRow("a star at the end") << UsualMarkers << "Tatort*"
                                           << "Tatort"
                                           << "new";
        QTest::newRow("a star after a blank") << UsualMarkers << "Tatort *"
                                              << "Tatort"
                                              << "new";
        QTest::newRow("an end marker") << UsualMarkers << "Tatort (Wh.)"
                                       << "Tatort"
                                       << "repeat";
        // Both markers come off, but only "(Wh.)" has a meaning in UsualMarkers, so the result is
        // just repeat.
        QTest::newRow("one at each end") << UsualMarkers << "Neu: Tatort (Wh.)"
                                         << "Tatort"
                                         << "repeat";
        // Several end markers are removed one after the other, working inwards from the end.
        QTest::newRow("several at one end") << UsualMarkers << "Tatort (R) (Wh.)"
                                            << "Tatort"
                                            << "repeat";
        QTest::newRow("both meanings") << UsualMarkers << "Premiere: Tatort (R)"
                                       << "Tatort"
                                       << "repeat new";
        // Together with the next row, this shows that the order of the lines in the markers file
        // does not matter: nested start markers come off from the outside in either way.
        QTest::newRow("two at the start, the inner one listed first")
            << "start#Live:\nstart#Neu:#new\n"
            << "Neu: Live: Tatort"
            << "Tatort"
            << "new";
        QTest::newRow("two at the start, the outer one listed first")
            << "start#Neu:#new\nstart#Live:\n"
            << "Neu: Live: Tatort"
            << "Tatort"
            << "new";
        // A marker is looked for only at the start or the end of a title, never in the middle.
        QTest::newRow("a marker inside the title") << UsualMarkers << "Das Neu: Leben"
                                                   << "Das Neu: Leben"
                                                   << "";
        // Punctuation from another script counts as the marker's edge, so the marker comes off
        // with no blank after it.
        QTest::newRow("another script's punctuation")
            << QString::fromUtf8("start#【新】#new\n") << QString::fromUtf8("【新】相棒")
            << QString::fromUtf8("相棒") << "new";
        QTest::newRow("letters beyond ASCII as they are")
            << QString::fromUtf8("start#Première:\n") << QString::fromUtf8("PREMIÈRE: Lupin")
            << QString::fromUtf8("PREMIÈRE: Lupin") << "";
    }
    // The title goes in as UTF-8 through toStdString, which is how strip() takes it; the meanings
    // are collected in a fixed order, repeat before new, to match the data column.
    void markersComeOff()
    {
        QFETCH(QString, markers);
        QFETCH(QString, title);
        QFETCH(QString, stripped);
        QFETCH(QString, meaning);
        const TitleMarkers parsed = TitleMarkers::parse(markers);
        const std::string written = title.toStdString();
        const TitleMarkers::Stripped result = parsed.strip(written);
        QCOMPARE(text(result.title), stripped);
        QStringList meanings;
        if (result.repeat)
            meanings << "repeat";
        if (result.isNew)
            meanings << "new";
        QCOMPARE(meanings.join(u' '), meaning);
        // removed counts the markers taken off, so it is above zero exactly when the title
        // changed.
        QCOMPARE(result.removed > 0, stripped != title);
    }

    // parse() reports each bad line to the list, with its 1-based line number and text, and leaves
    // it out; the good lines around it still take effect. The comment line and the empty line are
    // not reported.
    void badLinesAreLeftOut()
    {
        QStringList problems;
        const TitleMarkers markers = TitleMarkers::parse(
            "# a "
            "comment\nstart#Neu:\nsometimes#x\nend#\nend#(R)#perhaps\nstart\n\nend#(Wh.)#repeat\n",
            &problems);
        QCOMPARE(problems,
                 (QStringList{"line 3 (\"sometimes#x\") is no marker: its position is start or end",
                              "line 4 (\"end#\") is no marker: the marker is empty",
                              "line 5 (\"end#(R)#perhaps\") is no marker: its meaning is new, "
                              "repeat or nothing",
                              "line 6 (\"start\") is no marker: the marker is empty"}));
        QCOMPARE(text(markers.strip("Neu: Tatort (Wh.)").title), QStringLiteral("Tatort"));
        QCOMPARE(text(markers.strip("Tatort (R)").title), QStringLiteral("Tatort (R)"));
    }

    // The first showing and its repeat, told apart only by their markers.
    void comparedNotWritten()
    {
        // Compare leaves both titles as they are but matches them without their markers, so the
        // repeat is found and marked, and exactly one rerun is counted.
        Run compare;
        const QByteArray out = compare.run(Pair, MarkerMode::Compare);
        QCOMPARE(out, QByteArray(Pair).replace("Ein Fall für Kiel.</desc>\n  </programme>\n</tv>",
                                               "Ein Fall für Kiel.</desc>" + Mark +
                                                   "\n  </programme>\n</tv>"));
        QCOMPARE(compare.fixture.result.reruns, 1);
        // Compare is what a markers file means unless Moravel.conf or an option says more.
        Run byDefault;
        QCOMPARE(byDefault.run(Pair, std::nullopt), out);
        Run off;
        // Off ignores the markers file: the titles then differ, so nothing is matched and the
        // output equals the input.
        QCOMPARE(off.run(Pair, MarkerMode::Off), Pair);
        // A bare RunFixture writes no markers file, and the result is the same as Off.
        RunFixture none;
        none.host.favourites = {"Tatort"};
        QCOMPARE(none.run(Pair), Pair);
    }

    // Strip writes the titles without their markers and marks the repeat as Compare does; each of
    // the two titles loses one marker, which gives the counts and the summary line below.
    void strippedFromTheOutput()
    {
        Run strip;
        const QByteArray out = strip.run(Pair, MarkerMode::Strip);
        QCOMPARE(out, QByteArray(Pair)
                          .replace("<title>Neu: Tatort</title>", "<title>Tatort</title>")
                          .replace("<title>Tatort (Wh.)</title>", "<title>Tatort</title>")
                          .replace("Ein Fall für Kiel.</desc>\n  </programme>\n</tv>",
                                   "Ein Fall für Kiel.</desc>" + Mark + "\n  </programme>\n</tv>"));
        QCOMPARE(strip.fixture.result.titlesRewritten, 2);
        QCOMPARE(strip.fixture.result.markersRemoved, 2);
        QCOMPARE(summary(strip.fixture.result),
                 QStringLiteral("2 programmes, 1 rerun marked, 2 titles rewritten, 2 markers "
                                "removed"));
        // The second run sees plain titles and the mark already there, so it produces the same
        // bytes.
        QCOMPARE(strip.again(), out);
    }

    // A rule starts from the title without its markers, in the weekday of the showing.
    void aRuleAfterTheMarkers()
    {
        // The rule's second field, 7, limits it to showings on that weekday, and only one of the
        // pair is renamed, as the two contains() checks require.
        Run strip;
        const QByteArray out =
            strip.run(Pair, MarkerMode::Strip, {"Tatort"}, {"Tatort#7#Tatort am Sonntag"});
        QVERIFY2(out.contains("<title>Tatort am Sonntag</title>") &&
                     out.contains("<title>Tatort</title>"),
                 out);
        QCOMPARE(strip.again(), out);
        // In Compare mode the rule replaces only the title without its markers, and the marker
        // "Neu: " stays in front of the result.
        Run compare;
        QVERIFY(compare.run(Pair, MarkerMode::Compare, {"Tatort"}, {"Tatort#7#Tatort am Sonntag"})
                    .contains("<title>Neu: Tatort am Sonntag</title>"));
    }

    // A title holding markup, here an XML comment, is not rewritten even in Strip mode; it is
    // counted in titlesLeftAsTheyAre instead.
    void aTitleWithMarkupStays()
    {
        Run strip;
        const QByteArray input =
            listings("  <programme start=\"20261213201500 +0100\" channel=\"ard.de\">\n"
                     "    <title>Neu: Tatort<!-- x --></title>\n  </programme>\n");
        QCOMPARE(strip.run(input, MarkerMode::Strip), input);
        QCOMPARE(strip.fixture.result.titlesLeftAsTheyAre, 1);
    }

    // A favourite's fragment is looked for in the title without its markers.
    void aFragmentIsNoMarker()
    {
        // The favourite "new" is looked for after "New: " is stripped, so "Doctor Who" does not
        // match, nothing is recorded as seen, and the output equals the input.
        Run compare;
        const QByteArray input =
            listings("  <programme start=\"20261213201500 +0100\" channel=\"a\">\n"
                     "    <title>New: Doctor Who</title>\n  </programme>\n"
                     "  <programme start=\"20261214201500 +0100\" channel=\"a\">\n"
                     "    <title>Doctor Who</title>\n  </programme>\n");
        QCOMPARE(compare.run(input, MarkerMode::Compare, {"new"}), input);
        QCOMPARE(compare.fixture.seen.size(), 0);
        // The same fragment finds the title that holds it.
        Run news;
        news.run(listings("  <programme start=\"20261213201500 +0100\" channel=\"a\">\n"
                          "    <title>New: Newsnight</title>\n  </programme>\n"),
                 MarkerMode::Compare, {"new"});
        QCOMPARE(column(news.fixture.seen, &SeenEntry::title), QStringList{"Newsnight"});
    }

    // Each row holds one or two programmes for the favourite Tatort, the one mark expected in the
    // output (empty meaning none) and the single report line the host must receive.
    void whatMarkersMean_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("marked"); // the mark that the second programme gets
        QTest::addColumn<QString>("report");    // what the run tells of it
        const QByteArray first = "  <programme start=\"20261213201500 +0100\" channel=\"a\">\n"
                                 "    <title>Tatort</title>\n    <sub-title>Eins</sub-title>\n"
                                 "  </programme>\n";
        // With no earlier showing to point to, a repeat marker alone still marks the programme,
        // with a bare tag and the reason marker.
        QTest::newRow("a repeat with no first showing anywhere")
            << listings("  <programme start=\"20261216201500 +0100\" channel=\"a\">\n"
                        "    <title>Tatort (Wh.)</title>\n    <sub-title>Zwei</sub-title>\n"
                        "  </programme>\n")
            << QByteArray("<previously-shown/>") << "rerun 20261216201500 +0100 (marker)";
        // A repeat marker together with <new/> is not marked, and the report names the
        // contradiction.
        QTest::newRow("a repeat marker and <new/>")
            << listings("  <programme start=\"20261216201500 +0100\" channel=\"a\">\n"
                        "    <title>Tatort (Wh.)</title>\n    <new/>\n  </programme>\n")
            << QByteArray()
            << "not marked 20261216201500 +0100: a repeat marker and <new/> or <premiere/> "
               "contradict";
        // The title and sub-title equal the first programme's once the star is stripped, yet the
        // new marker stops the rerun mark.
        QTest::newRow("a new marker on the same texts")
            << listings(first + "  <programme start=\"20261216201500 +0100\" channel=\"a\">\n"
                                "    <title>Tatort*</title>\n    <sub-title>Eins</sub-title>\n"
                                "  </programme>\n")
            << QByteArray() << "not marked 20261216201500 +0100: new-marker";
        // When the texts match an earlier showing, that match decides: the mark names the first
        // start and the reason is text rather than marker.
        QTest::newRow("a repeat marker on the same texts")
            << listings(first + "  <programme start=\"20261216201500 +0100\" channel=\"a\">\n"
                                "    <title>Tatort (R)</title>\n    <sub-title>Eins</sub-title>\n"
                                "  </programme>\n")
            << QByteArray("<previously-shown start=\"20261213201500 +0100\"/>")
            << "rerun 20261216201500 +0100 (text)";
    }
    // The local Host records every rerun callback in told, so the last check proves that exactly
    // one decision was reported for the input.
    void whatMarkersMean()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, marked);
        QFETCH(QString, report);
        struct Host : FakeHost
        {
            QStringList told;
            void rerunMarked(const ProgrammeId& programme, const QString&, const QString&,
                             RepeatReason reason, const QString&) override
            {
                // Any reason other than Marker or Text is printed as episode-num.
                told << QStringLiteral("rerun %1 (%2)")
                            .arg(programme.start, reason == RepeatReason::Marker ? "marker"
                                                  : reason == RepeatReason::Text ? "text"
                                                                                 : "episode-num");
            }
            void rerunNotMarked(const ProgrammeId& programme, const QString&,
                                const QString& why) override
            {
                told << QStringLiteral("not marked %1: %2").arg(programme.start, why);
            }
        };
        QTemporaryDir dir;
        Host host;
        host.input = dir.filePath("in.xml");
        host.output = dir.filePath("out.xml");
        host.markers = dir.filePath("Markers.txt");
        host.favourites = {"Tatort"};
        host.marks.form = MarkForm::Start; // a marker's mark is bare whatever the form
        writeText(host.markers, UsualMarkers.toUtf8());
        writeText(host.input, input);
        SeenProgrammes seen;
        // A fresh SeenProgrammes means no history: only the programmes in this input can be
        // matched.
        runWith(host, seen);
        const QByteArray out = readBytes(host.output);
        // Counts the tag name in the whole output, so at most one programme may carry a mark.
        QCOMPARE(out.count("previously-shown"), marked.isEmpty() ? 0 : 1);
        if (!marked.isEmpty())
            QVERIFY2(out.contains(marked), out);
        QCOMPARE(host.told, QStringList{report});
    }

    // Markers in the file's own encoding.
    void markersInOtherEncodings_data()
    {
        // Title and stripped are raw bytes in the named encoding, while the markers are given as a
        // QString; the CP932 row matches a marker written in UTF-8 against Shift_JIS bytes.
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("title");    // in that encoding
        QTest::addColumn<QByteArray>("stripped"); // in that encoding
        QTest::addColumn<QString>("markers");
        QTest::addColumn<bool>("isNew"); // a new marker comes off
        // In this row "Neu:" has no meaning, so no <new/> is expected; the extra end#(Wdh.) line
        // repeats an existing marker without its meaning.
        QTest::newRow("Latin-1") << QByteArray("ISO-8859-1")
                                 << QByteArray("Neu: Gr\xf6\xdf"
                                               "e (Wdh.)")
                                 << QByteArray("Gr\xf6\xdf"
                                               "e")
                                 << UsualMarkers + "end#(Wdh.)\n"
                                 << false;
        QTest::newRow("CP932") << QByteArray("Shift_JIS")
                               << QByteArray("\x81\x79\x90\x56\x81\x7a\x91\x8a\x96\x5f")
                               << QByteArray("\x91\x8a\x96\x5f")
                               << QString::fromUtf8("start#【新】#new\n") << true;
    }
    void markersInOtherEncodings()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, title);
        QFETCH(QByteArray, stripped);
        QFETCH(QString, markers);
        QFETCH(bool, isNew);
        // The XML declaration names the encoding, and the title bytes go in unchanged, so the
        // converter must decode them itself.
        const QByteArray input = "<?xml version=\"1.0\" encoding=\"" + encoding +
                                 "\"?>\n<tv>\n  <programme start=\"20261213201500 +0100\" "
                                 "channel=\"a\">\n    <title>" +
                                 title + "</title>\n  </programme>\n</tv>\n";
        Run strip;
        // Only the title bytes should change; favourites and rules are left empty below, so no
        // programme is marked and stripping is the only effect.
        QByteArray expected = QByteArray(input).replace(title, stripped);
        // A new marker taken off leaves its meaning behind, for the recorder and the next run.
        if (isNew)
            expected.replace("</title>\n", "</title>\n    <new/>\n");
        QCOMPARE(strip.run(input, MarkerMode::Strip, {}, {}, markers), expected);
    }

    // What the XMLTV project's tv_augment makes of titles that begin with a season's name,
    // and of sub-titles that begin with "New" under plain titles: a marker's business is the
    // title alone.
    void asTvAugmentTakesThemOff()
    {
        // The season names end in ":", " -" or ";", showing that a marker's last character may be
        // any punctuation; the result must equal the expected fixture byte for byte.
        Run strip;
        const QString seasons = QStringLiteral(
            "start#Action Heroes Season:\nstart#Python Night -\nstart#Western Season;\n");
        QCOMPARE(strip.run(fixture("xmltv-tv_augment_user_type_1.xml"), MarkerMode::Strip, {}, {},
                           seasons),
                 fixture("xmltv-tv_augment_user_type_1.xml-expected"));
        Run plain;
        const QByteArray automatic = fixture("xmltv-tv_augment_automatic_type_1.xml");
        // Even with a bare "New" start marker added and Antiques as a favourite, the automatic
        // fixture comes out unchanged.
        QCOMPARE(
            plain.run(automatic, MarkerMode::Strip, {"Antiques"}, {}, UsualMarkers + "start#New\n"),
            automatic);
    }

    // A new marker beside <last-chance/>, where no <new/> can go: strip leaves the title its
    // markers, and a second run still knows the showing is new.
    void aNewMarkerBesideLastChanceStays()
    {
        const QByteArray input =
            listings("  <programme start=\"20261213201500 +0100\" channel=\"a\">\n"
                     "    <title>Tatort</title>\n    <sub-title>Eins</sub-title>\n"
                     "  </programme>\n"
                     "  <programme start=\"20261216201500 +0100\" channel=\"a\">\n"
                     "    <title>Neu: Tatort (Wh.)</title>\n    <sub-title>Eins</sub-title>\n"
                     "    <last-chance/>\n  </programme>\n");
        // Here "Neu:" carries the new meaning; both runs must return the input unchanged, which
        // also means no <previously-shown> mark although title and sub-title match the first
        // programme.
        Run run;
        const QString markers = QStringLiteral("start#Neu:#new\nend#(Wh.)#repeat\n");
        QCOMPARE(run.run(input, MarkerMode::Strip, {"Tatort"}, {}, markers), input);
        QCOMPARE(run.again(), input);
    }

    // Stripped, a new marker on a programme that says <new/> already adds none.
    void aNewMarkerWhereNewIsThere()
    {
        const QByteArray input =
            listings("  <programme start=\"20261216201500 +0100\" channel=\"a\">\n"
                     "    <title>Neu: Tatort</title>\n    <new/>\n  </programme>\n");
        Run run;
        // The title loses "Neu:", and because <new/> is already there nothing else is added; the
        // second run then finds nothing to strip.
        const QByteArray once =
            run.run(input, MarkerMode::Strip, {"Tatort"}, {}, QStringLiteral("start#Neu:#new\n"));
        QCOMPARE(once, QByteArray(input).replace("Neu: Tatort", "Tatort"));
        QCOMPARE(run.again(), once);
    }

    // Stripped, a rule that writes a marker back (on a Sunday) has it taken off its result
    // too: a second run changes nothing and reports nothing.
    void aRuleThatWritesAMarkerBack()
    {
        const QByteArray input =
            listings("  <programme start=\"20261213201500 +0100\" channel=\"a\">\n"
                     "    <title>Tatort</title>\n  </programme>\n"
                     "  <programme start=\"20261213221500 +0100\" channel=\"a\">\n"
                     "    <title>Tatort (Wh.)</title>\n  </programme>\n");
        Run run;
        // The favourites list is empty, so nothing is marked. The rule writes "Neu: Tatort" on the
        // first showing, and Strip takes that marker off again, so only the repeat's "(Wh.)"
        // counts as a rewritten title.
        const QByteArray once = run.run(input, MarkerMode::Strip, {}, {"Tatort#7#Neu: Tatort"});
        QCOMPARE(once, QByteArray(input).replace("Tatort (Wh.)", "Tatort"));
        QCOMPARE(run.fixture.result.titlesRewritten, 1);
        QCOMPARE(run.again(), once);
        QCOMPARE(run.fixture.result.titlesRewritten, 0);
    }

    // Generated listings with markers: a second run over the output changes nothing.
    void aSecondRunChangesNothing_data()
    {
        // The mode is stored as an int and cast back with MarkerMode(mode) when the run starts.
        QTest::addColumn<int>("mode");
        QTest::newRow("compare") << int(MarkerMode::Compare);
        QTest::newRow("strip") << int(MarkerMode::Strip);
    }
    void aSecondRunChangesNothing()
    {
        QFETCH(int, mode);
        // The empty entries make plain titles likelier: two of the six prefixes and two of the
        // seven suffixes add nothing.
        const char* const titles[] = {"Tatort", "Quarks", "Doctor Who", "New Girl", "M*A*S*H"};
        const char* const before[] = {"", "", "Neu: ", "New:", "Premiere: ", "NEU:  "};
        const char* const after[] = {"", "", " (Wh.)", " (R)", "*", " *", " (Wdh.) (R)"};
        int changed = 0;
        // Each seed gives the same sequence every time, so any failing listing can be reproduced.
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QRandomGenerator random(seed);
            QByteArray body;
            for (int i = 0; i < 30; ++i) {
                const QByteArray title = QByteArray(before[random.bounded(6)]) +
                                         titles[random.bounded(5)] + after[random.bounded(7)];
                // The day digits 10 + i % 15 repeat after 15 programmes, but the last two digits
                // 10 + i do not; for example i = 0 and i = 15 share day 10 but end in 10 and 25,
                // so no two starts in a run are equal.
                body += "  <programme start=\"202612" + QByteArray::number(10 + i % 15) + "2015" +
                        QByteArray::number(10 + i) + " +0100\" channel=\"c" +
                        QByteArray::number(random.bounded(2)) + "\">\n    <title>" + title +
                        "</title>\n    <sub-title>Folge " + QByteArray::number(random.bounded(3)) +
                        "</sub-title>\n" + (random.bounded(8) == 0 ? "    <new/>\n" : "") +
                        "  </programme>\n";
            }
            Run run;
            // "Who" and "Girl" are fragments, so they also test matching after markers come off;
            // the Monday rule adds a renamed title.
            const QByteArray once =
                run.run(listings(body), MarkerMode(mode), {"Tatort", "Quarks", "Who", "Girl"},
                        {"Quarks#1#Quarks am Montag"});
            // Counts the seeds whose output differs from the input; the final check needs more
            // than 30 of the 40, so the repeated-run comparison is not made only on untouched
            // listings.
            changed += once != listings(body);
            QCOMPARE(run.again(), once);
        }
        QVERIFY(changed > 30);
    }

    // Nights with a history mark what one run over all of their days marks: the overlapping
    // days, the same night run twice (Tvheadend calls twice a day), and a history written
    // before the markers file existed. A showing its marker calls a repeat is marked every time.
    void nightsWithAHistoryMarkAsOneRun_data()
    {
        // False runs the first night without --markers, which gives a history written before any
        // markers existed.
        QTest::addColumn<bool>("markersTheFirstNight");
        QTest::newRow("markers every night") << true;
        QTest::newRow("markers from the second night on") << false;
    }
    void nightsWithAHistoryMarkAsOneRun()
    {
        QFETCH(bool, markersTheFirstNight);
        const char* const titles[] = {"Tatort", "Quarks", "Die Sendung mit der Maus"};
        const char* const before[] = {"", "", "Neu: ", "Premiere: "};
        const char* const after[] = {"", "", " (Wh.)", " (R)", "*"};
        // The mark of each programme, by channel and start.
        auto marksOf = [](const QByteArray& document) {
            QMap<QString, QString> marks;
            static const QRegularExpression programme(
                QStringLiteral("<programme start=\"([^\"]+)\" channel=\"([^\"]+)\">(.*?)"
                               "</programme>"),
                QRegularExpression::DotMatchesEverythingOption);
            static const QRegularExpression mark(QStringLiteral("<previously-shown[^>]*>"));
            for (const auto& match : programme.globalMatch(QString::fromUtf8(document)))
                marks[match.captured(2) + ' ' + match.captured(1)] =
                    mark.match(match.captured(3)).captured();
            return marks;
        };
        int markedByMarker = 0;
        for (quint32 seed = 1; seed <= 25; ++seed) {
            QRandomGenerator random(seed);
            QByteArray all, firstNight, secondNight;
            // 15 days with 3 slots each; the first night takes days 10 to 17 and the second 13 to
            // 24, so days 13 to 17 appear in both nights.
            for (int day = 10; day <= 24; ++day) {
                for (int slot = 0; slot < 3; ++slot) {
                    const QByteArray title = QByteArray(before[random.bounded(4)]) +
                                             titles[random.bounded(3)] + after[random.bounded(5)];
                    const QByteArray element =
                        "  <programme start=\"202612" + QByteArray::number(day) + "2" +
                        QByteArray::number(slot) + "1500 +0100\" channel=\"c" +
                        QByteArray::number(random.bounded(2)) + "\">\n    <title>" + title +
                        "</title>\n    <sub-title>Folge " + QByteArray::number(random.bounded(8)) +
                        "</sub-title>\n" + (random.bounded(10) == 0 ? "    <new/>\n" : "") +
                        "  </programme>\n";
                    all += element;
                    if (day <= 17)
                        firstNight += element;
                    if (day >= 13)
                        secondNight += element;
                }
            }
            QTemporaryDir dir;
            QDir(dir.path()).mkdir("s");
            writeText(dir.filePath("fav.txt"), "Tatort\nQuarks\nMaus\n");
            writeText(dir.filePath("markers.txt"), UsualMarkers.toUtf8());
            // Runs the real command line. A history of 36500 days keeps every entry in range. On
            // failure it returns the error text instead of the output, so a failure shows up in
            // the comparisons rather than passing silently.
            auto convert = [&](const QByteArray& document, const QString& history, bool markers) {
                writeText(dir.filePath("in.xml"), listings(document));
                QStringList arguments{"moravel-convert",       "-s", dir.filePath("s"),       "-i",
                                      dir.filePath("in.xml"),  "-o", dir.filePath("out.xml"), "-f",
                                      dir.filePath("fav.txt"), "-q"};
                if (markers)
                    arguments << "--markers" << dir.filePath("markers.txt");
                if (!history.isEmpty())
                    arguments << "--history" << dir.filePath(history) << "--history-days"
                              << "36500";
                QString out, err;
                QTextStream outStream(&out), errStream(&err);
                const int status = cli::convertMain(arguments, outStream, errStream, false);
                errStream.flush();
                return status == 0 ? readBytes(dir.filePath("out.xml")) : err.toUtf8();
            };
            // The reference: all days in one run, with markers and without any history.
            const auto once = marksOf(convert(all, {}, true));
            convert(firstNight, "h.db", markersTheFirstNight);
            const QByteArray second = convert(secondNight, "h.db", true);
            // The second night run again over the same history must give the same output, as
            // happens when the same night is run twice.
            QCOMPARE(convert(secondNight, "h.db", true), second);
            const auto nights = marksOf(second);
            QVERIFY(!nights.isEmpty());
            for (auto showing = nights.begin(); showing != nights.end(); ++showing) {
                // Every showing in the second night's output must carry exactly the mark that the
                // single run gave it; the message names the seed and the showing.
                QVERIFY2(once.value(showing.key()) == showing.value(),
                         qPrintable(
                             QStringLiteral("seed %1, %2: \"%3\" after a night, \"%4\" "
                                            "in one run")
                                 .arg(seed)
                                 .arg(showing.key(), showing.value(), once.value(showing.key()))));
                // A bare tag with no start is what only a repeat marker produces when there is no
                // first showing to name; the total must exceed 20, so that case is really
                // exercised.
                markedByMarker += showing.value() == QLatin1String("<previously-shown/>");
            }
        }
        // The nights reach marks that only a marker makes.
        QVERIFY(markedByMarker > 20);
    }

    // From the command line: the option, the mode, a bad line said and left out, the report.
    void fromTheCommandLine()
    {
        QTemporaryDir dir;
        writeText(dir.filePath("in.xml"), Pair);
        writeText(dir.filePath("fav.txt"), "Tatort\n");
        writeText(dir.filePath("markers.txt"), "start#Neu:\nend#(Wh.)#repeat\nmiddle#x\n");
        QDir(dir.path()).mkdir("s");
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        const int status = cli::convertMain(
            {"moravel-convert", "-s", dir.filePath("s"), "-i", dir.filePath("in.xml"), "-o",
             dir.filePath("out.xml"), "-f", dir.filePath("fav.txt"), "--markers",
             dir.filePath("markers.txt"), "--marker-mode", "strip", "--report", "-", "-q"},
            outStream, errStream, false);
        errStream.flush();
        outStream.flush();
        QCOMPARE(status, 0);
        // The bad line goes to stderr with the file path and "it is left out", and the status
        // stays 0.
        QCOMPARE(err, "moravel-convert: " + dir.filePath("markers.txt") +
                          ", line 3 (\"middle#x\") is no marker: its position is start or end; "
                          "it is left out.\n");
        // --report - writes tab-separated lines to stdout. The rerun line gives channel, start,
        // title, first start, reason and the first showing's channel; the reason is text because
        // the stripped titles are equal. Each title line gives the old and new title and the
        // markers file with the line of the marker that was used.
        QCOMPARE(out, QStringLiteral("rerun\tard.de\t20261216221500 +0100\tTatort\t"
                                     "20261213201500 +0100\ttext\tard.de\n"
                                     "title\tard.de\t20261213201500 +0100\tNeu: Tatort\tTatort\t"
                                     "markers.txt:1\n"
                                     "title\tard.de\t20261216221500 +0100\tTatort (Wh.)\tTatort\t"
                                     "markers.txt:2\n"));
        QString badOut, badErr;
        QTextStream badOutStream(&badOut), badErrStream(&badErr);
        // An unknown --marker-mode value is refused with exit status 64, even though none of the
        // other options are given.
        QCOMPARE(cli::convertMain({"moravel-convert", "--marker-mode", "sometimes"}, badOutStream,
                                  badErrStream, false),
                 64);
    }
};

// GUILESS keeps the test free of a GUI application object; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMarkers)
#include "tst_markers.moc"
