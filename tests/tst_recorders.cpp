// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecorderReadings.h"
#include "TestSupport.h"

#include <QTest>

namespace {

// Checks that the marks a conversion writes make each recorder's reading record every first
// showing and skip each repeat. document turns Showing rows into listings on one channel. Each row
// is run through a RunFixture in several mark forms, and a recorders:: function reads the output
// back as one flag per programme. The expected flags are the negated repeat fields, so each row
// states its answer once for all recorders. A second test shows the MythTV reading of marks that
// carry a start.
struct Showing
{
    int day, hour; // of December 2026, from the 10th
    QByteArray title, subTitle, desc, extra;
    bool repeat; // what a person who knows the programme says
};

// Builds one programme per showing, in list order. Day 0 is the 10th, so days up to 21 stay in
// December. The hour is padded to two digits, and every start is at +0100.
QByteArray document(const QList<Showing>& showings)
{
    QByteArray body;
    for (const Showing& s : showings) {
        body += "  <programme start=\"202612" + QByteArray::number(10 + s.day) +
                QByteArray::number(s.hour).rightJustified(2, '0') +
                "0000 +0100\" channel=\"das-erste.de\">\n    <title>" + s.title + "</title>\n";
        // An empty sub-title or desc means no element at all, not an empty one.
        if (!s.subTitle.isEmpty())
            body += "    <sub-title>" + s.subTitle + "</sub-title>\n";
        if (!s.desc.isEmpty())
            body += "    <desc>" + s.desc + "</desc>\n";
        // extra is raw XML that goes last in the programme, so it must end its own line.
        body += s.extra + "  </programme>\n";
    }
    return listings(body);
}

// One xmltv_ns episode-num line, indented like the other children.
QByteArray numbered(const QByteArray& value)
{
    return "    <episode-num system=\"xmltv_ns\">" + value + "</episode-num>\n";
}

using Reading = QList<bool> (*)(const pugi::xml_document&);

} // namespace

class TestRecorders : public QObject
{
    Q_OBJECT

private slots:
    void everyRepeatSkippedEveryFirstShowingRecorded_data()
    {
        QTest::addColumn<QList<Showing>>("showings");
        const QByteArray magazine = "Das Auslandsmagazin.";
        // Day 1 at 05:00 is the night repeat, and days 7 and 14 repeat it in the following weeks.
        QTest::newRow("a weekly programme over a fortnight")
            << QList<Showing>{{0, 19, "Weltspiegel", {}, magazine, {}, false},
                              {1, 5, "Weltspiegel", {}, magazine, {}, true},
                              {7, 19, "Weltspiegel", {}, magazine, {}, true},
                              {14, 19, "Weltspiegel", {}, magazine, {}, true}};
        // Each sub-title is its own episode, and later showings of the same sub-title are repeats.
        QTest::newRow("a series by its sub-titles")
            << QList<Showing>{{0, 20, "Tatort", "Der Fall A", {}, {}, false},
                              {2, 20, "Tatort", "Der Fall B", {}, {}, false},
                              {3, 23, "Tatort", "Der Fall A", {}, {}, true},
                              {9, 22, "Tatort", "Der Fall B", {}, {}, true}};
        // "0 . 5 ." differs from "0.5." only in blanks and is still a repeat. 0.7 on day 6 is a
        // new episode.
        QTest::newRow("a daily magazine by its episode numbers")
            << QList<Showing>{{0, 21, "Quarks", {}, {}, numbered("0.4."), false},
                              {1, 21, "Quarks", {}, {}, numbered("0.5."), false},
                              {2, 21, "Quarks", {}, {}, numbered("0.6."), false},
                              {4, 9, "Quarks", {}, {}, numbered("0.4."), true},
                              {5, 9, "Quarks", {}, {}, numbered("0 . 5 ."), true},
                              {6, 21, "Quarks", {}, {}, numbered("0.7."), false}};
        // A showing with <new/> stays a first showing even after an equal one. The one with
        // <previously-shown/> is a repeat, and so is the plain one after it.
        QTest::newRow("the broadcaster's and the grabber's word")
            << QList<Showing>{{0, 20, "Film", {}, {}, {}, false},
                              {1, 20, "Film", {}, {}, "    <new/>\n", false},
                              {2, 20, "Film", {}, {}, "    <previously-shown/>\n", true},
                              {3, 20, "Film", {}, {}, {}, true}};
        // S00E00 and E00 are placeholders, so the second Quarks is a repeat by its texts. Wetter
        // is no favourite, and both of its showings must be recorded.
        QTest::newRow("placeholders part nothing, and no favourite is left alone")
            << QList<Showing>{{0,
                               18,
                               "Quarks",
                               {},
                               {},
                               "    <episode-num system=\"onscreen\">S00E00</episode-num>\n",
                               false},
                              {1,
                               18,
                               "Quarks",
                               {},
                               {},
                               "    <episode-num system=\"onscreen\">E00</episode-num>\n",
                               true},
                              {0, 12, "Wetter", {}, {}, {}, false},
                              {1, 12, "Wetter", {}, {}, {}, false}};
    }
    void everyRepeatSkippedEveryFirstShowingRecorded()
    {
        QFETCH(QList<Showing>, showings);
        QList<bool> expected;
        for (const Showing& s : showings)
            expected << !s.repeat;
        // Each recorder's reading paired with a mark form. MythTV is checked only with the bare
        // form, and the last test shows why.
        const struct
        {
            const char* recorder;
            Reading read;
            moravel::MarkForm form;
        } readings[] = {{"MythTV, bare", recorders::mythtv, moravel::MarkForm::Bare},
                        {"Tvheadend, start", recorders::tvheadend, moravel::MarkForm::Start},
                        {"Tvheadend, bare", recorders::tvheadend, moravel::MarkForm::Bare},
                        {"Jellyfin, start", recorders::jellyfin, moravel::MarkForm::Start},
                        {"Jellyfin, bare", recorders::jellyfin, moravel::MarkForm::Bare}};
        for (const auto& reading : readings) {
            // A new fixture for every reading, so no run sees the state of the one before.
            RunFixture f;
            f.host.favourites = QStringList{"weltspiegel", "tatort", "quarks", "film"};
            f.host.marks.form = reading.form;
            const QByteArray out = f.run(document(showings));
            // An output that begins with '!' carries the run's error message, which is printed if
            // the check fails.
            QVERIFY2(!out.startsWith('!'), out.constData());
            pugi::xml_document doc;
            QVERIFY(doc.load_buffer(out.constData(), std::size_t(out.size())));
            const QList<bool> recorded = reading.read(doc);
            // Prints the recorder's name and the whole output before the comparison below fails.
            if (recorded != expected)
                qWarning("%s\n%s", reading.recorder, out.constData());
            QCOMPARE(recorded, expected);
        }
    }

    // Why MythTV needs the bare form: it takes every start Moravel names, all within the same
    // fortnight, for a new episode, and records the repeats again.
    void mythtvUndoesMarksThatNameAStart()
    {
        RunFixture f;
        f.host.favourites = QStringList{"tatort"};
        // Days 0 and 3 lie within a fortnight. Day 20 is the 30th, twenty days after the first
        // showing.
        const QByteArray out = f.run(document({{0, 20, "Tatort", "Der Fall A", {}, {}, false},
                                               {3, 23, "Tatort", "Der Fall A", {}, {}, true},
                                               {20, 23, "Tatort", "Der Fall A", {}, {}, true}}));
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(out.constData(), std::size_t(out.size())));
        // With the form left unset, the MythTV reading records the repeat on day 3 again and skips
        // only the one on day 20.
        QCOMPARE(recorders::mythtv(doc), (QList<bool>{true, true, false}));
    }
};

// Runs the test object with a console application and no GUI.
QTEST_GUILESS_MAIN(TestRecorders)
#include "tst_recorders.moc"
