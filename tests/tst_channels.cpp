// SPDX-License-Identifier: GPL-3.0-or-later
// Channels.txt: which channels stay, their new ids, their shifted times, and that the output
// is the input without the dropped elements' bytes and with those values alone changed.
#include "TestSupport.h"
#include "common/Error.h"
#include "conversion/ChannelEdits.h"
#include "conversion/ChannelRules.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace moravel;

namespace {

// What the rules make of one id: "kept", "dropped", "renamed X" or "kept, renamed before".
QString decisionOf(const ChannelRules& rules, const QString& id)
{
    // The checks go in this order. A dropped id reports only "dropped", and a renamed id reports
    // its new id but not its shift. An id that is only some line's new id reports "kept, renamed
    // before". A shift is added only to a plain "kept".
    const ChannelRules::Decision decision = rules.decide(id.toStdString());
    if (!decision.kept)
        return QStringLiteral("dropped");
    if (decision.renamed)
        return QStringLiteral("renamed ") + QString::fromStdString(decision.line->newId);
    if (decision.alreadyRenamed)
        return QStringLiteral("kept, renamed before");
    QString shift;
    // The shift text is in signed minutes or "@" and a zone: the M3U rows turn tvg-shift "1" into
    // "+60". A shift of zero counts as none, so that id reads as "kept" alone.
    if (decision.shifted())
        shift = QStringLiteral(", shifted ") + QString::fromStdString(decision.line->shift.text);
    return QStringLiteral("kept") + shift;
}

// Returns the parse error's message, or an empty string when the text parses. The fixed path lets
// the expected messages quote it.
QString parseFailure(const QString& text)
{
    try {
        // Only the throw matters here, so the parsed rules are discarded.
        ChannelRules::parse(text, QStringLiteral("/s/Channels.txt"));
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// One listings file of three channels, each element on its own line (or all on one), built
// from its pieces so that the output expected is the same pieces without the dropped ones.
struct Layout
{
    // The newline and indent go before each element. The newline also comes after the declaration
    // and around the closing tag.
    QByteArray newline, indent;
    // With oneLine the elements are joined with nothing between them. The "one line" row also
    // leaves newline empty, so the whole document is a single line.
    bool oneLine = false;
};
struct Piece
{
    // An empty channel never equals a non-empty dropped id, so the comment piece is never left
    // out.
    QByteArray channel; // the channel it belongs to; empty: the document's own
    QByteArray element;
};
// Three channel elements come first, then a comment, then one programme per channel on each of two
// days. That is ten pieces, and each channel owns three of them: one channel element and two
// programmes.
QList<Piece> threeChannels()
{
    QList<Piece> pieces;
    // The id also serves as the display name. Replacements of id="..." or channel="..." in the
    // tests therefore leave the display name alone.
    for (const char* id : {"a.example", "b.example", "c.example"})
        pieces << Piece{id, QByteArray("<channel id=\"") + id + "\"><display-name>" + id +
                                "</display-name></channel>"};
    pieces << Piece{{}, "<!-- between -->"};
    // Every programme of a day starts at 20:00 +0100. A shifted channel's start therefore stands
    // apart from the others' in the output.
    for (const char* day : {"20261216", "20261217"}) {
        for (const char* id : {"a.example", "b.example", "c.example"})
            pieces << Piece{id, QByteArray("<programme start=\"") + day +
                                    "200000 +0100\" channel=\"" + id + "\"><title>News " + id +
                                    "</title></programme>"};
    }
    return pieces;
}
// With the default empty dropped, every piece is written. This is how the input and the expected
// output come from the same pieces.
QByteArray document(const QList<Piece>& pieces, const Layout& layout,
                    const QByteArray& dropped = {})
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + layout.newline + "<tv>";
    for (const Piece& piece : pieces) {
        if (!dropped.isEmpty() && piece.channel == dropped)
            continue;
        // For LF and two spaces the result is the declaration, "\n<tv>", then "\n  <channel …>"
        // for each piece, and at the end "\n</tv>\n".
        text += layout.oneLine ? piece.element : layout.newline + layout.indent + piece.element;
    }
    return text + layout.newline + "</tv>" + layout.newline;
}

// The programmes of a listings file as "channel start title", in order.
QStringList programmesOf(const QByteArray& listings)
{
    // The pattern is compiled once and reused across calls. Group 1 is the opening tag's
    // attributes and group 2 the title text. The \s* allows the title on its own line after the
    // tag.
    static const QRegularExpression programme(
        QStringLiteral("<programme ([^>]*)>\\s*<title[^>]*>([^<]*)</title>"));
    // Only double-quoted channel and start values are read. Any other attribute in the tag is
    // passed over.
    static const QRegularExpression attribute(QStringLiteral("(channel|start)=\"([^\"]*)\""));
    QStringList found;
    for (auto it = programme.globalMatch(QString::fromUtf8(listings)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString channel, start;
        for (auto a = attribute.globalMatch(match.captured(1)); a.hasNext();) {
            const QRegularExpressionMatch value = a.next();
            (value.captured(1) == u"channel" ? channel : start) = value.captured(2);
        }
        // The entries come in document order. Comparing two lists therefore checks both which
        // programmes stay and their order.
        found << channel + u' ' + start + u' ' + match.captured(2);
    }
    return found;
}

QByteArray fixture(const char* name)
{
    // The name is joined to the test data directory given by MORAVEL_TEST_DATA, and readBytes
    // returns the file's raw bytes.
    return readBytes(QStringLiteral(MORAVEL_TEST_DATA "/") + QLatin1String(name));
}

} // namespace

// Each private slot is one test; a slot whose name ends in _data fills the rows for the slot of
// the same name without it, and QtTest runs that slot once per row.
class TestChannels : public QObject
{
    Q_OBJECT

private:
    // A run of `listings` with `channels` as Channels.txt, `favourites` and `rules`.
    struct Run
    {
        // The fixture holds the temporary directory, the host's settings (channels file,
        // favourites, rules, output path), the last result and the seen history that the tests
        // inspect after a run.
        RunFixture fixture;
        QByteArray run(const QByteArray& listings, const QByteArray& channels,
                       const QStringList& favourites = {}, const QStringList& rules = {})
        {
            // The host is pointed at the file before it is written. again() reads the file at this
            // path once more, so a test can rewrite it between runs to change the rules of the
            // second run.
            fixture.host.channels = fixture.dir.filePath(QStringLiteral("Channels.txt"));
            writeText(fixture.host.channels, channels);
            fixture.host.favourites = favourites;
            fixture.host.rules = rules;
            return fixture.run(listings);
        }
        // As the later tests use it, again() runs once more over the first run's output with the
        // same settings; equal bytes mean the second run changed nothing.
        QByteArray again() { return fixture.again(); }
    };

private slots:
    void linesDecide_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("decision");
        // The first line, starting with "#", is a comment. The others cover a plain id, a rename,
        // a shift in minutes, a shift to a zone, a dropping pattern, the grabber configuration's
        // channel= and channel! forms, and a keeping pattern.
        const QString sample = QStringLiteral("# id[#recorder-id[#shift]]\n"
                                              "daserste.de\n"
                                              "zdf.de#ZDF.de\n"
                                              "BBCOne.uk##+60\n"
                                              "one.ch##@Europe/Zurich\n"
                                              "!*.teleshopping.de\n"
                                              "channel=arte.de\n"
                                              "channel!rtl.de\n"
                                              "*.kids.de\n");
        QTest::newRow("named") << sample << "daserste.de"
                               << "kept";
        // The sample has keeping lines, so an id that no line names is dropped. Compare the rows
        // whose files only drop.
        QTest::newRow("named by no line") << sample << "sat1.de"
                                          << "dropped";
        QTest::newRow("ids are case-sensitive") << sample << "DasErste.de"
                                                << "dropped";
        QTest::newRow("renamed") << sample << "zdf.de"
                                 << "renamed ZDF.de";
        // ZDF.de is no line's id, but it is zdf.de's new id. Output that has already been renamed
        // is therefore kept on a later run.
        QTest::newRow("its new id, from an earlier run") << sample << "ZDF.de"
                                                         << "kept, renamed before";
        // The empty second field between "##" means no recorder id, so the third field is read as
        // the shift.
        QTest::newRow("shifted by minutes") << sample << "BBCOne.uk"
                                            << "kept, shifted +60";
        QTest::newRow("shifted to a zone") << sample << "one.ch"
                                           << "kept, shifted @Europe/Zurich";
        QTest::newRow("a dropping pattern") << sample << "qvc.teleshopping.de"
                                            << "dropped";
        QTest::newRow("a keeping pattern") << sample << "kika.kids.de"
                                           << "kept";
        // In a grabber configuration, channel= keeps the channel and channel! drops it, just as a
        // plain line and a "!" line do.
        QTest::newRow("a grabber's channel=") << sample << "arte.de"
                                              << "kept";
        QTest::newRow("a grabber's channel!") << sample << "rtl.de"
                                              << "dropped";
        // When every line drops, any id that no line drops stays.
        QTest::newRow("only drops: the rest stays") << "!rtl.de\n!*.shop\n"
                                                    << "zdf.de"
                                                    << "kept";
        QTest::newRow("only drops: a pattern drops") << "!rtl.de\n!*.shop\n"
                                                     << "qvc.shop"
                                                     << "dropped";
        // A lone "*" keeps every id that the earlier lines leave open.
        QTest::newRow("* keeps the rest") << "zdf.de#ZDF.de\n*\n"
                                          << "arte.de"
                                          << "kept";
        // A plain name wins over a pattern, even one that comes earlier in the file.
        QTest::newRow("a name beats a pattern before it") << "!*.de\nzdf.de\n"
                                                          << "zdf.de"
                                                          << "kept";
        // Between patterns the first one that matches decides. zdf.de matches "!z*" before it
        // reaches "*.de".
        QTest::newRow("the first pattern wins") << "!z*\n*.de\n"
                                                << "zdf.de"
                                                << "dropped";
        // "*" may match an empty run of characters, so "zdf.de*" matches zdf.de itself.
        QTest::newRow("a star matches no character too") << "!zdf.de*\n"
                                                         << "zdf.de"
                                                         << "dropped";
        QTest::newRow("a recorder id equal to the id is no rename") << "zdf.de#zdf.de\n"
                                                                    << "zdf.de"
                                                                    << "kept";
        // Only the channel= and channel! settings of a grabber configuration name channels.
        // "cachedir=/tmp" names nothing, so "cachedir" falls to the default drop.
        QTest::newRow("other settings of a grabber configuration are no channels")
            << "cachedir=/tmp\nchannel=zdf.de\n"
            << "cachedir"
            << "dropped";
        // A CR before each LF is ignored. Without that, the line would name "arte.de\r" and fail
        // to match.
        QTest::newRow("CR LF lines") << "zdf.de#ZDF.de\r\narte.de\r\n"
                                     << "arte.de"
                                     << "kept";
        // tvg-shift on the #EXTM3U line applies to every entry that has none of its own. Shifts
        // are in hours and become minutes: 1 gives +60, and "-1,5" with a comma gives -1.5 hours,
        // that is -90. zdf.de appears twice, and the entry with an empty tvg-id names nothing.
        const QString playlist =
            QStringLiteral("#EXTM3U url-tvg=\"http://example.org/epg.xml\" tvg-shift=\"1\"\n"
                           "#EXTINF:-1 tvg-id=\"zdf.de\" tvg-name=\"ZDF\",ZDF\n"
                           "http://example.org/zdf.m3u8\n"
                           "#EXTINF:-1 tvg-id=\"zdf.de\" tvg-name=\"ZDF HD\",ZDF HD\n"
                           "http://example.org/zdfhd.m3u8\n"
                           "#EXTINF:-1 tvg-id=\"one.ch\" tvg-shift=\"-1,5\",One\n"
                           "http://example.org/one.m3u8\n"
                           "#EXTINF:-1 tvg-id=\"\",No listings\n"
                           "http://example.org/none.m3u8\n");
        QTest::newRow("M3U: an entry, the playlist's shift") << playlist << "zdf.de"
                                                             << "kept, shifted +60";
        QTest::newRow("M3U: an entry's own shift, a comma before its decimals")
            << playlist << "one.ch"
            << "kept, shifted -90";
        QTest::newRow("M3U: no entry") << playlist << "arte.de"
                                       << "dropped";
        // As the players read them: any case, single quotes, no quotes up to a blank or comma.
        const QString written =
            QStringLiteral("#EXTM3U tvg-shift=3\n"
                           "#EXTINF:-1 tvg-ID=\"b.de\",B\nhttp://b\n"
                           "#EXTINF:-1 tvg-id=c.de,C\nhttp://c\n"
                           "#EXTINF:-1 TVG-ID='d.de' tvg-shift=0,D\nhttp://d\n");
        // Names are matched in any case, and the header's unquoted tvg-shift=3 gives 3 × 60 =
        // +180.
        QTest::newRow("M3U: an upper-case name, an unquoted shift") << written << "b.de"
                                                                    << "kept, shifted +180";
        // An unquoted value ends at the comma, so c.de is read without the ",C" that follows.
        QTest::newRow("M3U: an unquoted id before the comma") << written << "c.de"
                                                              << "kept, shifted +180";
        // d.de's own tvg-shift=0 overrides the header's 3 hours and leaves no shift.
        QTest::newRow("M3U: single quotes, an entry's own shift of none") << written << "d.de"
                                                                          << "kept";
        // The text after the comma is a display name, not an id, so "C" is dropped.
        QTest::newRow("M3U: the name after the comma is no id") << written << "C"
                                                                << "dropped";
    }
    void linesDecide()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QFETCH(QString, decision);
        // The file name given here only appears in messages, so a bare "Channels.txt" is enough.
        QCOMPARE(decisionOf(ChannelRules::parse(text, QStringLiteral("Channels.txt")), id),
                 decision);
    }

    // A pattern's answer is kept for the rules that gave it: two sets asked in turn on one
    // thread each answer for itself, and a copy answers as the set it copies.
    void patternAnswersAreEachRulesOwn()
    {
        // The two sets give opposite answers for the same pattern. The second round asks again, so
        // any answer kept from the first ask must still belong to the set being asked.
        const ChannelRules drops = ChannelRules::parse("!*.shop.tv\n*\n", "Channels.txt");
        const ChannelRules keeps = ChannelRules::parse("*.shop.tv\n", "Channels.txt");
        const ChannelRules copy = drops;
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!drops.keeps("x.shop.tv"));
            QVERIFY(keeps.keeps("x.shop.tv"));
            QVERIFY(!copy.keeps("x.shop.tv"));
            // "*" keeps y.tv in drops. keeps has only a keeping pattern that does not match, so it
            // drops y.tv.
            QVERIFY(drops.keeps("y.tv"));
            QVERIFY(!keeps.keeps("y.tv"));
        }
    }

    void playlistCountsAnIdOnce()
    {
        const ChannelRules rules =
            ChannelRules::parse("#EXTM3U\n#EXTINF:-1 tvg-id=\"zdf.de\",ZDF\nu\n#EXTINF:-1 "
                                "tvg-id=\"zdf.de\",ZDF HD\nu\n",
                                QStringLiteral("list.m3u"));
        QCOMPARE(rules.lines().size(), std::size_t(1));
        QCOMPARE(rules.place(rules.lines().front()), QStringLiteral("list.m3u:2"));
    }

    void badLinesStopTheRun_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // Every message starts with the path and the line number. badLinesStopTheRun adds ";
        // nothing was written." to the end.
        const QString in = QStringLiteral("The channels file \"/s/Channels.txt\", ");
        QTest::newRow("no id") << "zdf.de\n!\n" << in + "line 2: \"!\" names no channel";
        // A line whose first non-blank character is "#" is a comment even after blanks. The empty
        // message means this text parses.
        QTest::newRow("a blank id") << "  #ZDF.de\n" << QString(); // a comment
        // " #x" is a comment, but "!#y" is a dropping line whose id is empty.
        QTest::newRow("an empty id before a recorder id")
            << "zdf.de\n #x\n!#y\n"
            << in + "line 3: \"!#y\" names no channel";
        QTest::newRow("channel= with no id") << "channel=\n"
                                             << in + "line 1: \"channel=\" names no channel";
        QTest::newRow("a shift that is no number")
            << "zdf.de##+1h\n"
            << in + "line 1: \"+1h\" is no shift: minutes (+60, -90), an offset (@+0200) or a "
                    "time zone known here (@Europe/Zurich)";
        QTest::newRow("an unknown zone")
            << "zdf.de##@Mars/Olympus\n"
            << in + "line 1: \"@Mars/Olympus\" is no shift: minutes (+60, -90), an offset "
                    "(@+0200) or a time zone known here (@Europe/Zurich)";
        // An offset of 25 hours lies outside the range of offsets, so it is refused just as words
        // are.
        QTest::newRow("an offset out of range")
            << "zdf.de##@+2500\n"
            << in + "line 1: \"@+2500\" is no shift: minutes (+60, -90), an offset (@+0200) or "
                    "a time zone known here (@Europe/Zurich)";
        // The fields are split at "#", and a fourth field is refused rather than ignored.
        QTest::newRow("four fields")
            << "zdf.de#ZDF#+60#x\n"
            << in + "line 1: \"zdf.de#ZDF#+60#x\" has more than three fields (id, recorder "
                    "id, shift)";
        // Only a kept channel can carry a second or third field.
        QTest::newRow("a dropped channel renamed")
            << "!zdf.de#ZDF.de\n"
            << in + "line 1: a dropped channel gets no recorder id and no shift";
        QTest::newRow("a pattern renamed")
            << "*.de#ZDF.de\n"
            << in + "line 1: a pattern cannot give all its channels one recorder id";
        // The refusal points at the later line and names the first line that used the id.
        QTest::newRow("one id twice") << "zdf.de\narte.de\nzdf.de#ZDF.de\n"
                                      << in + "line 3: zdf.de is named again (first on line 1)";
        QTest::newRow("two ids renamed to one")
            << "zdf.de#ZDF\nzdfneo.de#ZDF\n"
            << in + "line 2: zdfneo.de and zdf.de (line 1) are both renamed to ZDF";
        // If a new id is itself renamed by another line, a run over the output would rename it a
        // second time, so the chain is refused.
        QTest::newRow("a new id that another line renames")
            << "zdf.de#arte.de\narte.de#ARTE\n"
            << in + "line 1: zdf.de is renamed to arte.de, which line 2 renames in turn, so the "
                    "next run would rename it again";
        QTest::newRow("a new id kept as it is")
            << "zdf.de#arte.de\narte.de\n"
            << in + "line 1: zdf.de is renamed to arte.de, the id of a channel that line 2 keeps "
                    "as it is";
        QTest::newRow("a new id dropped")
            << "!arte.de\nzdf.de#arte.de\n"
            << in + "line 2: zdf.de is renamed to arte.de, which line 1 drops";
        QTest::newRow("an M3U shift that is no number")
            << "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\" tvg-shift=\"one\",A\n"
            << in + "line 2: tvg-shift \"one\" is no number of hours";
    }
    void badLinesStopTheRun()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // An empty message means the text must parse. Otherwise every refusal ends with the same
        // suffix.
        QCOMPARE(parseFailure(text),
                 message.isEmpty() ? QString() : message + "; nothing was written.");
    }

    void shiftedTimes_data()
    {
        QTest::addColumn<QString>("shift"); // the third field of a line
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shifted"); // empty: unchanged
        // The reason shiftedTime gives for a local time the zone makes unclear. It stays empty
        // when the time is clear.
        QTest::addColumn<QString>("unclear");
        // +60 moves 23:30 on the last day of a year to 00:30 of the next. The offset text stays as
        // it was.
        QTest::newRow("into the new year") << "+60"
                                           << "20241231233000 +0100"
                                           << "20250101003000 +0100"
                                           << "";
        QTest::newRow("back into the old year") << "-90"
                                                << "20250101003000 +0100"
                                                << "20241231230000 +0100"
                                                << "";
        // In a leap year, 23:30 on 28 February plus one hour lands on 29 February.
        QTest::newRow("onto a leap day") << "+60"
                                         << "20240228233000 +0000"
                                         << "20240229003000 +0000"
                                         << "";
        QTest::newRow("over a leap day") << "+1440"
                                         << "20240228120000 +0000"
                                         << "20240229120000 +0000"
                                         << "";
        QTest::newRow("back over a leap day") << "-60"
                                              << "20240301003000 +0000"
                                              << "20240229233000 +0000"
                                              << "";
        // A year divisible by 100 but not by 400 has no 29 February, so 23:30 moves to 00:30 on 1
        // March. A value without an offset gets none.
        QTest::newRow("no leap day in 2100") << "+60"
                                             << "21000228233000"
                                             << "21000301003000"
                                             << "";
        // A value without seconds is written without seconds: 12:30 + 45 minutes gives 13:15.
        QTest::newRow("twelve digits stay twelve") << "+45"
                                                   << "202406011230 +0200"
                                                   << "202406011315 +0200"
                                                   << "";
        // A bare date is midnight. +30 needs minutes to show, so twelve digits come back: 00:30.
        QTest::newRow("a date alone gets the minutes it needs") << "+30"
                                                                << "20240601"
                                                                << "202406010030"
                                                                << "";
        // A whole day's shift can be written as a date, so the eight digits stay.
        QTest::newRow("a date alone keeps its precision by a day") << "+1440"
                                                                   << "20240601"
                                                                   << "20240602"
                                                                   << "";
        // A shift in minutes moves only the clock digits and keeps whatever zone text follows
        // them.
        QTest::newRow("a zone name is kept") << "+60"
                                             << "20240601120000 BST"
                                             << "20240601130000 BST"
                                             << "";
        // A line with "@" changes no digits. It only puts its offset in place of the zone text:
        // 12:00 BST becomes 12:00 +0100.
        QTest::newRow("an offset in place of a name") << "@+0100"
                                                      << "20240601120000 BST"
                                                      << "20240601120000 +0100"
                                                      << "";
        QTest::newRow("an offset in place of an offset") << "@+0545"
                                                         << "20240601120000 +0530"
                                                         << "20240601120000 +0545"
                                                         << "";
        QTest::newRow("an offset where there was none") << "@-0330"
                                                        << "20240601120000"
                                                        << "20240601120000 -0330"
                                                        << "";
        // When nothing would change, shiftedTime gives no value, and the empty column stands for
        // that.
        QTest::newRow("an offset that is there already") << "@+0200"
                                                         << "20240601120000 +0200"
                                                         << ""
                                                         << "";
        // A zone gives the offset it has at that local time: +0100 in January and +0200 in July.
        // The clock digits stay.
        QTest::newRow("a zone in winter") << "@Europe/Berlin"
                                          << "20240115201500 +0000"
                                          << "20240115201500 +0100"
                                          << "";
        QTest::newRow("a zone in summer") << "@Europe/Berlin"
                                          << "20240715201500"
                                          << "20240715201500 +0200"
                                          << "";
        // On the day clocks go forward, 02:30 does not exist. The summer offset +0200 is used, and
        // the reason says why.
        QTest::newRow("a floating time in the spring gap")
            << "@Europe/Berlin"
            << "20240331023000"
            << "20240331023000 +0200"
            << "20240331023000 does not exist in Europe/Berlin";
        // On the day clocks go back, 02:30 happens twice. The earlier one, at +0200, is taken, and
        // the reason names the doubt.
        QTest::newRow("a floating time in the autumn overlap")
            << "@Europe/Berlin"
            << "20241027023000"
            << "20241027023000 +0200"
            << "20241027023000 exists twice in Europe/Berlin";
        // 03:30 on that day happens only once, after the change, so it gets +0100 with no doubt.
        QTest::newRow("the hour after the overlap") << "@Europe/Berlin"
                                                    << "20241027033000"
                                                    << "20241027033000 +0100"
                                                    << "";
        // Second 60 is read as 00:00:00 of the next day, and adding an hour gives 01:00:00.
        QTest::newRow("a leap second moves as the instant it is") << "+60"
                                                                  << "20161231235960 +0000"
                                                                  << "20170101010000 +0000"
                                                                  << "";
        // A value that is not a time gives no result and no reason.
        QTest::newRow("no time at all") << "+60"
                                        << "soon"
                                        << ""
                                        << "";
    }
    void shiftedTimes()
    {
        QFETCH(QString, shift);
        QFETCH(QString, value);
        QFETCH(QString, shifted);
        QFETCH(QString, unclear);
        const ChannelRules rules =
            ChannelRules::parse(QStringLiteral("x##") + shift, QStringLiteral("Channels.txt"));
        QString why;
        const std::optional<std::string> result =
            shiftedTime(value.toStdString(), rules.lines().front().shift, &why);
        // An empty optional stands for "unchanged" or "not a time". The data marks both with an
        // empty string.
        QCOMPARE(result ? QString::fromStdString(*result) : QString(), shifted);
        QCOMPARE(why, unclear);
    }

    void theShiftCommentReadsBack()
    {
        // The ids include a comma, "--", a space, "%" and non-ASCII bytes. The comment's encoding
        // must carry each of them and read them back.
        const std::map<std::string, std::string> shifts{
            {"BBCOne.uk", "+60"}, {"odd, id--", "@Europe/Zurich"}, {"ä %", "-90"}};
        const std::string comment = shiftComment(shifts);
        QVERIFY(comment.find("--") == std::string::npos); // a comment cannot hold it
        // A std::map is ordered by key bytes, so BBCOne.uk comes before "odd, id--" and "ä %". The
        // comment starts with that entry after one blank.
        QVERIFY(comment.rfind(" Moravel shifted: BBCOne.uk +60, ", 0) == 0);
        QVERIFY(shiftsInComment(comment) == shifts);
        // A comment the program did not write gives no map, so it is never read as a record of
        // shifts.
        QVERIFY(!shiftsInComment(" made by hand "));
    }

    // An id a comment cannot hold as it is ("--") still leaves the output well-formed, and
    // its shift made once.
    void aShiftOfAnIdWithTwoDashes()
    {
        const QByteArray listings =
            ::listings("  <programme start=\"20261216200000 +0100\" channel=\"a--b.de\">"
                       "<title>News</title></programme>\n");
        Run run;
        const QByteArray once = run.run(listings, "a--b.de##+60\n");
        // +60 moves 20:00 to 21:00.
        QVERIFY2(once.contains("start=\"20261216210000 +0100\""), once);
        // An empty failure means the output file reads as well-formed.
        QCOMPARE(readFailure(run.fixture.host.output), QString());
        // The second run reads the shift back out of the comment and does not add another hour.
        QCOMPARE(run.again(), once);
    }

    // The output is the input without the other channels' elements, each with its own line.
    void keepsOneChannel_data()
    {
        QTest::addColumn<QByteArray>("newline");
        QTest::addColumn<QByteArray>("indent");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("LF") << QByteArray("\n") << QByteArray("  ") << false;
        QTest::newRow("CR LF") << QByteArray("\r\n") << QByteArray("  ") << false;
        QTest::newRow("tabs") << QByteArray("\n") << QByteArray("\t") << false;
        QTest::newRow("no indentation") << QByteArray("\n") << QByteArray() << false;
        // One line puts every element straight after the one before. No newline or indent is
        // written anywhere.
        QTest::newRow("one line") << QByteArray() << QByteArray() << true;
    }
    void keepsOneChannel()
    {
        QFETCH(QByteArray, newline);
        QFETCH(QByteArray, indent);
        QFETCH(bool, oneLine);
        const Layout layout{newline, indent, oneLine};
        const QList<Piece> pieces = threeChannels();
        Run keepB;
        // With a keeping line, the ids it does not name are dropped. Only b.example and the
        // comment remain.
        const QByteArray out = keepB.run(document(pieces, layout), "b.example\n");
        QList<Piece> kept;
        for (const Piece& piece : pieces) {
            if (piece.channel.isEmpty() || piece.channel == "b.example")
                kept << piece;
        }
        QCOMPARE(out, document(kept, layout));
        // Three channels times two days gives 6 programmes. a and c lose 2 each, 4 in all, on 2
        // channels.
        QCOMPARE(keepB.fixture.result.programmes, 6);
        QCOMPARE(keepB.fixture.result.droppedProgrammes, 4);
        QCOMPARE(keepB.fixture.result.droppedChannels, 2);
        QCOMPARE(summary(keepB.fixture.result),
                 QStringLiteral("6 programmes (4 dropped on 2 channels), 0 reruns marked, 0 "
                                "titles rewritten"));
        Run dropC;
        // A file that only drops keeps the rest, so a and b stay. The output equals the document
        // built without c's pieces.
        QCOMPARE(dropC.run(document(pieces, layout), "!c.example\n"),
                 document(pieces, layout, "c.example"));
    }

    // As XMLTV's own tools read it.
    void xmltvReadsWhatIsKept()
    {
        // The test is skipped, not failed, when any of the three tools is missing from the PATH.
        if (QStandardPaths::findExecutable("tv_cat").isEmpty() ||
            QStandardPaths::findExecutable("tv_validate_file").isEmpty() ||
            QStandardPaths::findExecutable("tv_sort").isEmpty())
            QSKIP("tv_cat, tv_sort and tv_validate_file (xmltv-util) are needed");
        Run run;
        // A channel shifted by an hour: its times stay in order and overlap nothing.
        QByteArray listings = document(threeChannels(), {"\n", "  ", false});
        // Both of b's titles become "News", since replace() changes every occurrence.
        listings.replace("<title>News b.example</title>", "<title>News</title>");
        // b's second-day programme moves to 21:00–23:00 on the first day. b then has two
        // back-to-back programmes, 20:00–21:00 and 21:00–23:00.
        listings.replace("<programme start=\"20261217200000 +0100\" channel=\"b.example\">",
                         "<programme start=\"20261216210000 +0100\" stop=\"20261216230000 +0100\" "
                         "channel=\"b.example\">");
        listings.replace("<programme start=\"20261216200000 +0100\" channel=\"b.example\">",
                         "<programme start=\"20261216200000 +0100\" stop=\"20261216210000 +0100\" "
                         "channel=\"b.example\">");
        // After +60 they run 21:00–22:00 and 22:00–00:00, so stop moves past midnight. c is
        // dropped, because the file has keeping lines and does not name it.
        const QByteArray out = run.run(listings, "b.example##+60\na.example\n");
        QVERIFY2(out.contains("start=\"20261216220000 +0100\" stop=\"20261217000000 +0100\""), out);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tools get a supplement directory on this system through XMLTV_SUPPLEMENT.
        env.insert("XMLTV_SUPPLEMENT", "/usr/share/xmltv");
        for (const char* tool : {"tv_cat", "tv_validate_file", "tv_sort"}) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(tool, {run.fixture.host.output});
            // Each tool has 60 seconds. It must exit with 0 and write nothing to standard error.
            QVERIFY(process.waitForFinished(60000));
            QVERIFY2(process.exitCode() == 0, tool);
            QCOMPARE(process.readAllStandardError(), QByteArray());
        }
    }

    // Which programmes stay, as the XMLTV project's tv_grep keeps them.
    void keepsWhatTvGrepKeeps_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QByteArray>("expected");
        // The expected files are the programmes tv_grep kept for the same channel pattern.
        QTest::newRow("test.xml, a pattern")
            << fixture("xmltv-project-test.xml") << QByteArray("*sat*\n")
            << fixture("xmltv-tv_grep_channel_id_exp_sat_test_xml.expected");
        // This input has no channel elements, so programmes are kept by their channel attribute
        // alone.
        QTest::newRow("x-whatever.xml, no channel elements")
            << fixture("xmltv-x-whatever.xml") << QByteArray("channel4.com\n")
            << fixture("xmltv-tv_grep_channel_id_channel4_com_x_whatever_xml.expected");
    }
    void keepsWhatTvGrepKeeps()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, channels);
        QFETCH(QByteArray, expected);
        Run run;
        const QByteArray out = run.run(input, channels);
        // Only the programme lists are compared. Bytes may differ from tv_grep's output.
        QCOMPARE(programmesOf(out), programmesOf(expected));
        // This guards against two empty lists passing as equal.
        QVERIFY(!programmesOf(out).isEmpty());
    }

    void keepsByAttributeWithoutChannelElements()
    {
        Run run;
        const QByteArray input = fixture("xmltv-simple.xml");
        // With no channel elements, the drop is decided by each programme's channel attribute.
        const QByteArray out = run.run(input, "!bbc2.bbc.co.uk\n");
        // Its element, its line, and nothing else: the blank line after it stays.
        const qsizetype begin = input.indexOf("  <programme channel=\"bbc2");
        const qsizetype end = input.indexOf("</programme>\n", begin) + 13;
        // The output must be the input with exactly that span removed.
        QCOMPARE(out, input.left(begin) + input.mid(end));
    }

    // Each element a line of its own, no indentation: the kept lines, as they are.
    void keepsLinesOfAnIptvGuide()
    {
        const QByteArray input = fixture("iptv-org-multiple_channels.guide.xml");
        Run run;
        // A line "140" names an id made only of digits.
        const QByteArray out = run.run(input, "Channel3.us\n140\n");
        QByteArray expected;
        // Lines that are neither channel nor programme elements are kept as they are. Element
        // lines are kept only for the two ids.
        for (const QByteArray& line : input.split('\n')) {
            if (!line.startsWith("<channel") && !line.startsWith("<programme")) {
                expected += line + '\n';
                continue;
            }
            if (line.contains("id=\"Channel3.us\"") || line.contains("id=\"140\"") ||
                line.contains("channel=\"Channel3.us\"") || line.contains("channel=\"140\""))
                expected += line + '\n';
        }
        // split() leaves the text after the last newline as a final piece. Since the file does not
        // end with one, the newline appended to that piece is removed.
        expected.chop(1); // the file ends with no line break
        QCOMPARE(out, expected);
        QCOMPARE(run.fixture.result.droppedChannels, 4);
        QCOMPARE(run.fixture.result.droppedProgrammes, 4);
        // Both elements of the id that is there twice stay.
        QCOMPARE(out.count("<channel id=\"Channel3.us\">"), 2);
    }

    // A dropped channel's showing is no first showing: the kept channel's is no repeat.
    void aDroppedShowingIsNoFirstShowing()
    {
        Run run;
        const QByteArray out = run.run(
            listings("  <programme start=\"20261216200000 +0100\" channel=\"shop.example\">\n"
                     "    <title>Tatort</title>\n  </programme>\n"
                     "  <programme start=\"20261217200000 +0100\" channel=\"one.example\">\n"
                     "    <title>Tatort</title>\n  </programme>\n"),
            "!shop.example\n", {"Tatort"});
        // The dropped showing does not count as the first, so the later one is not marked.
        QVERIFY2(!out.contains("previously-shown"), out);
        QVERIFY(!out.contains("shop.example"));
        // The seen history records only the kept showing's start.
        QCOMPARE(column(run.fixture.seen, &SeenEntry::start), QStringList{"20261217200000 +0100"});
    }

    void marksAndRulesSeeShiftedTimes()
    {
        Run run;
        const QByteArray out =
            run.run(listings("  <programme start=\"20261212233000 +0100\" channel=\"b.example\">\n"
                             "    <title>Tatort</title>\n  </programme>\n"
                             "  <programme start=\"20261213233000 +0100\" channel=\"b.example\">\n"
                             "    <title>Tatort</title>\n  </programme>\n"),
                    "b.example##+60\n", {"Tatort"}, {"Tatort#7#Tatort am Sonntag"});
        // Sunday 23:30 becomes Monday 00:30: the Sunday rule meets only the first.
        QVERIFY2(out.contains("start=\"20261213003000 +0100\" channel=\"b.example\">\n    "
                              "<title>Tatort am Sonntag</title>"),
                 out);
        // The second programme, now the next day, keeps its title but is still marked a repeat.
        // The mark points at the first programme's shifted start.
        QVERIFY2(out.contains("start=\"20261214003000 +0100\" channel=\"b.example\">\n    "
                              "<title>Tatort</title>\n    <previously-shown "
                              "start=\"20261213003000 +0100\"/>"),
                 out);
    }

    void shiftsNothingElse()
    {
        const QByteArray a =
            "  <programme start=\"20261216200000 +0100\" stop=\"20261216210000 "
            "+0100\" channel=\"a.example\">\n    <title>A</title>\n  </programme>\n";
        // b mixes quote styles and carries stop, pdc-start, vps-start and a previously-shown
        // start.
        const QByteArray b =
            "  <programme start='20261216200000 +0100' stop=\"20261216210000 "
            "+0100\" pdc-start=\"20261216195900 +0100\" vps-start=\"20261216200000 "
            "+0100\" channel=\"b.example\">\n    <title>B</title>\n"
            "    <previously-shown start=\"20261201200000 +0100\"/>\n"
            "  </programme>\n";
        QByteArray shifted = b;
        // start and vps-start share 20:00 and both become 18:30. stop 21:00 becomes 19:30, and
        // pdc-start 19:59 becomes 18:29. The previously-shown start is not in any replace, so it
        // must come out unchanged.
        shifted.replace("20261216200000", "20261216183000")
            .replace("20261216210000", "20261216193000")
            .replace("20261216195900", "20261216182900");
        Run run;
        // "*" keeps a.example, unshifted.
        const QByteArray out = run.run(listings(a + b), "b.example##-90\n*\n");
        // The comment is indented as the line after it.
        QCOMPARE(out, listings("  <!-- Moravel shifted: b.example -90 -->\n" + a + shifted));
    }

    void renamesOnlyValues()
    {
        const QByteArray input =
            listings("  <channel id='a.example'><display-name>A</display-name></channel>\n"
                     "  <channel id=\"AE.us\"><display-name>A&amp;E</display-name></channel>\n"
                     "  <programme start=\"20261216200000 +0100\" channel='a.example'>\n"
                     "    <title>Quarks</title>\n  </programme>\n"
                     "  <programme start=\"20261217200000 +0100\" channel=\"AE.us\">\n"
                     "    <title>Quarks</title>\n"
                     "    <previously-shown start=\"20261216200000 +0100\" channel='a.example'/>\n"
                     "  </programme>\n");
        Run run;
        // The new ids hold "'", "&" and a space.
        const QByteArray out = run.run(input, "a.example#O'Brien & Co\nAE.us#A&E.us\n");
        QByteArray expected = input;
        // Each new value is escaped for the quote around it, and the quote style stays. The
        // previously-shown channel='a.example' is renamed too, while the display name "A&amp;E" is
        // not touched.
        expected.replace("'a.example'", "'O&apos;Brien &amp; Co'")
            .replace("\"AE.us\"", "\"A&amp;E.us\"");
        QCOMPARE(out, expected);
        // An id that the file escapes is the line's as it reads.
        Run back;
        QCOMPARE(back.run(expected, "A&E.us#AE.us\n*\n"),
                 QByteArray(expected).replace("\"A&amp;E.us\"", "\"AE.us\""));
    }

    void renamesAndDrops()
    {
        const QList<Piece> pieces = threeChannels();
        Run run;
        const QByteArray out =
            run.run(document(pieces, {"\n", "  ", false}), "a.example#A\n!c.example\n*\n");
        QByteArray expected = document(pieces, {"\n", "  ", false}, "c.example");
        // Only the id and channel attributes change. The display name "a.example" stays.
        expected.replace("id=\"a.example\"", "id=\"A\"")
            .replace("channel=\"a.example\"", "channel=\"A\"");
        QCOMPARE(out, expected);
    }

    // A line whose recorder id is its id renames nothing, and refuses nothing.
    void aRecorderIdEqualToTheId()
    {
        const QByteArray listings = document(threeChannels(), {"\n", "  ", false});
        Run run;
        // A recorder id equal to the id changes nothing, and the output equals the input byte for
        // byte.
        QCOMPARE(run.run(listings, "a.example#a.example\n*\n"), listings);
    }

    void refusalsOnTheListings_data()
    {
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QString>("message");
        // x.example matches none of the three channels, so the run would write empty listings and
        // is refused.
        QTest::newRow("keeps none") << QByteArray("x.example\n")
                                    << "Channels.txt keeps none of the 3 channels of the listings";
        // Renaming onto an id the input already has would merge two channels, so it is refused
        // before anything is written.
        QTest::newRow("a new id the listings hold")
            << QByteArray("a.example#b.example\n*\n")
            << "The channels file \"<dir>/Channels.txt\", line 1: a.example is renamed to "
               "b.example, a channel the listings hold already";
    }
    void refusalsOnTheListings()
    {
        QFETCH(QByteArray, channels);
        QFETCH(QString, message);
        Run run;
        // The old content of the output file shows whether a refused run wrote anything.
        writeText(run.fixture.host.output, "old");
        const QByteArray out = run.run(document(threeChannels(), {"\n", "  ", false}), channels);
        // A refused run returns "!" and the message. The message's directory placeholder is
        // replaced with the run's temporary directory.
        QCOMPARE(QString::fromUtf8(out),
                 "!" + QString(message).replace("<dir>", run.fixture.dir.path()) +
                     "; nothing was written.");
        QCOMPARE(readBytes(run.fixture.host.output), QByteArray("old"));
    }

    // An attribute the DOCTYPE gives as a default has no bytes to change: renaming or
    // shifting it is refused, and dropping its channel or keeping it still works.
    void whatADefaultGivesIsNotChanged_data()
    {
        QTest::addColumn<QByteArray>("attlist");
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QString>("message"); // empty: the run goes through
        // Each ATTLIST gives one attribute a default in the DOCTYPE. Elements that lack that
        // attribute take the value without any bytes of their own.
        const QByteArray channel("<!ATTLIST programme channel CDATA \"b.example\">");
        const QByteArray start("<!ATTLIST programme start CDATA \"20261216200000 +0100\">");
        const QByteArray id("<!ATTLIST channel id CDATA \"b.example\">");
        QTest::newRow("a programme's channel renamed")
            << channel << QByteArray("b.example#B\n*\n")
            << "The programme of b.example takes its channel from the default the listings' "
               "DOCTYPE gives (<!ATTLIST programme channel …>), where it cannot be renamed";
        QTest::newRow("a channel's id renamed")
            << id << QByteArray("b.example#B\n*\n")
            << "The channel of b.example takes its id from the default the listings' DOCTYPE "
               "gives (<!ATTLIST channel id …>), where it cannot be renamed";
        QTest::newRow("a start shifted")
            << start << QByteArray("b.example##+60\n*\n")
            << "The programme of b.example takes its start from the default the listings' "
               "DOCTYPE gives (<!ATTLIST programme start …>), where it cannot be shifted";
        QTest::newRow("its channel dropped") << channel << QByteArray("!b.example\n") << "";
        // The default names b.example, so renaming a.example touches only attributes that are
        // written out.
        QTest::newRow("another channel renamed") << channel << QByteArray("a.example#A\n*\n") << "";
    }
    void whatADefaultGivesIsNotChanged()
    {
        QFETCH(QByteArray, attlist);
        QFETCH(QByteArray, channels);
        QFETCH(QString, message);
        // "<channel/>" lacks an id, programme C lacks both channel and start, and D lacks start. C
        // and D are the elements the defaults fill. Renaming or shifting b.example must reach them
        // and is refused.
        const QByteArray listings = "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [" + attlist +
                                    "]>\n<tv>\n"
                                    "  <channel id=\"a.example\"/>\n  <channel/>\n"
                                    "  <programme start=\"20261216200000 +0100\" "
                                    "channel=\"a.example\"><title>A</title></programme>\n"
                                    "  <programme start=\"20261216200000 +0100\" "
                                    "channel=\"b.example\"><title>B</title></programme>\n"
                                    "  <programme><title>C</title></programme>\n"
                                    "  <programme channel=\"b.example\"><title>D</title>"
                                    "</programme>\n"
                                    "</tv>\n";
        Run run;
        writeText(run.fixture.host.output, "old");
        const QByteArray out = run.run(listings, channels);
        // An empty message means the run must not be refused. Its output is not otherwise checked.
        if (!message.isEmpty()) {
            QCOMPARE(QString::fromUtf8(out), "!" + message + "; nothing was written.");
            QCOMPARE(readBytes(run.fixture.host.output), QByteArray("old"));
        } else {
            QVERIFY2(!out.startsWith('!'), out);
        }
    }

    // A showing the history knows under the old id is the same showing under the new one.
    void aRenameKeepsWhatWasSeen()
    {
        const QByteArray tonight =
            listings("  <programme start=\"20261216201500 +0100\" channel=\"zdf.de\">\n"
                     "    <title>Tatort</title>\n  </programme>\n");
        Run run;
        // fixture.run bypasses Run::run, so favourites are set here. No channels file is written
        // for this first run.
        run.fixture.host.favourites = {"Tatort"};
        // The first run records the showing under zdf.de.
        QVERIFY(!run.fixture.run(tonight).contains("previously-shown"));
        // The second run renames it to ZDF.de. The showing is still found in the history as itself
        // and is not marked a repeat of itself.
        const QByteArray renamed = run.run(tonight, "zdf.de#ZDF.de\n", {"Tatort"});
        QVERIFY2(!renamed.contains("previously-shown"), renamed);
        QVERIFY(renamed.contains("channel=\"ZDF.de\""));
        // The history still holds one entry: the renamed showing did not add a second.
        QCOMPARE(run.fixture.seen.size(), 1);
    }

    // A run over its own output changes nothing: the comment keeps a shift from being made
    // twice, a renamed id is its line's.
    void aSecondRunChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("channels");
        QTest::newRow("keep") << QByteArray("a.example\nb.example\n");
        QTest::newRow("drop") << QByteArray("!b.example\n");
        QTest::newRow("rename") << QByteArray("a.example#A.example\nb.example\n");
        QTest::newRow("shift") << QByteArray("a.example##+60\n*\n");
        QTest::newRow("offset") << QByteArray("a.example##@+0200\n*\n");
        QTest::newRow("zone") << QByteArray("a.example##@Europe/Berlin\n*\n");
        // This row renames a and shifts it by +30, drops c, and shifts b by -45.
        QTest::newRow("all") << QByteArray("a.example#A#+30\n!c.example\nb.example##-45\n");
        QTest::newRow("M3U") << QByteArray(
            "#EXTM3U\n#EXTINF:-1 tvg-id=\"a.example\" tvg-shift=\"+1.5\",A\nhttp://a\n");
    }
    void aSecondRunChangesNothing()
    {
        QFETCH(QByteArray, channels);
        Run run;
        const QByteArray once =
            run.run(document(threeChannels(), {"\n", "  ", false}), channels, {"News"});
        QVERIFY(!once.startsWith('!'));
        const QByteArray twice = run.again();
        QCOMPARE(twice, once);
        // A "+" or "@", or the "-4" of "-45", appears exactly in the rows with a shift. Only those
        // rows must report the shift as already done.
        if (channels.contains("+") || channels.contains("@") || channels.contains("-4"))
            QVERIFY2(!run.fixture.result.shiftsDoneBefore.isEmpty(), twice);
    }

    // A shift added later is made, and named with the first in the one comment.
    void aNewShiftJoinsTheComment()
    {
        Run run;
        // The first run shifts a.example and writes a comment naming that shift.
        run.run(document(threeChannels(), {"\n", "  ", false}), "a.example##+60\n*\n");
        writeText(run.fixture.host.channels, "a.example##+60\nb.example##+30\n*\n");
        const QByteArray out = run.again();
        // The new shift joins the old comment rather than adding a second one. The count is that
        // comment plus the "between" comment.
        QCOMPARE(out.count("<!--"), 2); // the comment between the elements stays
        QVERIFY2(out.contains("<tv>\n  <!-- Moravel shifted: a.example +60, b.example +30 -->\n"),
                 out);
        // b is shifted once, 20:00 to 20:30, and a stays at 21:00 instead of moving another hour.
        QVERIFY(out.contains("start=\"20261216203000 +0100\" channel=\"b.example\""));
        QVERIFY(out.contains("start=\"20261216210000 +0100\" channel=\"a.example\""));
        // Only a's shift was found already done.
        QCOMPARE(run.fixture.result.shiftsDoneBefore, QStringList{"a.example +60"});
    }

    // A shifted channel's line that gains a recorder id later: the comment names the shift
    // under the id it had then, and the shift is not made again.
    void aRenameAddedAfterTheShiftShiftsNotAgain()
    {
        Run run;
        const QByteArray once =
            run.run(document(threeChannels(), {"\n", "  ", false}), "a.example##+60\n*\n");
        QVERIFY(once.contains("start=\"20261216210000 +0100\" channel=\"a.example\""));
        // The line now renames a.example to A.tv with the same +60.
        writeText(run.fixture.host.channels, "a.example#A.tv#+60\n*\n");
        const QByteArray out = run.again();
        // The programmes carry the new id at 21:00. No 22:00 means the hour was not added again.
        QVERIFY2(out.contains("start=\"20261216210000 +0100\" channel=\"A.tv\"") &&
                     !out.contains("20261216220000"),
                 out);
        // The shift done before is reported under the new id.
        QCOMPARE(run.fixture.result.shiftsDoneBefore, QStringList{"A.tv +60"});
        // A third run changes nothing more.
        QCOMPARE(run.again(), out);
    }

    void linesThatNameNothingAreSaid()
    {
        Run run;
        run.run(document(threeChannels(), {"\n", "  ", false}), "a.example\nx.example\n!*.shop\n");
        // Lines that match no channel of the listings are listed as written, "!" included, in file
        // order. a.example is missing from the list because it matches a channel.
        QCOMPARE(run.fixture.result.linesNotFound, (QStringList{"x.example", "!*.shop"}));
        QVERIFY(summary(run.fixture.result)
                    .endsWith("; Channels.txt names what no channel of the listings is: "
                              "x.example, !*.shop"));
    }
};

// Runs the tests without creating a GUI application. The .moc include is needed because
// TestChannels declares Q_OBJECT inside this .cpp file.
QTEST_GUILESS_MAIN(TestChannels)
#include "tst_channels.moc"
