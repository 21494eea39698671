// SPDX-License-Identifier: GPL-3.0-or-later
// The read in parts at once gives what the read in one pass gives: the same programmes in the
// same order, the same output and report byte for byte, the same message for a broken file.
#include "ListingsGenerator.h"
#include "TestSupport.h"

#include "cli/ConvertCommand.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"

#include <QTemporaryDir>
#include <QTest>

using namespace moravel;

namespace {

// Checks that a listings file read in parts at once gives the same result as one pass, with one
// thread against four. readWith calls xml::readListings directly and turns every kept record into
// one line of bytes, so that two reads compare in a single QCOMPARE. TestParts::convert runs the
// whole convert command on a file in a temporary directory and collects its status, output, report
// and error text. Each test writes its input, runs it both ways and compares the two results. The
// thread count goes in through MORAVEL_THREADS, which both helpers set before every read or run.
struct Read
{
    QByteArray records; // every programme `wanted` picks, as bytes
    // Copied from the ReadResult. Both stay 0 when the read throws before they are assigned, so a
    // failed read shows 0 parts.
    int programmes = 0, parts = 0;
    // Message of the Error the read threw, or empty on success. Two failures then compare by their
    // text.
    QString failure;
};

// Programmes whose title holds an "a" are the ones a run would look at.
bool picked(const xml::Programme& programme)
{
    // The match is case-sensitive and may fall anywhere in the title. "Tatort" passes and a bare
    // "Sport" does not, so the generated listings contain both kept and passed-over programmes.
    return programme.title.find('a') != std::string::npos;
}

// Reads the file at path with the given thread count. A thrown Error is caught and stored, and the
// records appended before it are still flattened. A failed read is therefore compared both by its
// message and by the records it got to.
Read readWith(const QString& path, int threads)
{
    // The reader is handed its thread count only through this variable. aPlainFileIsReadInParts
    // shows that 1 gives one part and 4 give four.
    qputenv("MORAVEL_THREADS", QByteArray::number(threads));
    Read read;
    xml::ProgrammeRecords records;
    try {
        xml::ListingsInput input(path);
        // The second argument receives each programme and keeps only picked ones. The third
        // ignores the progress values. The fourth hands the reader the same picked test as its
        // filter.
        const xml::ReadResult result = xml::readListings(
            input,
            [&](const xml::Programme& programme) {
                if (picked(programme))
                    records.append(programme);
            },
            [](std::uint64_t) {}, [] { return xml::Wanted(picked); });
        read.programmes = result.programmes;
        read.parts = result.parts;
    } catch (const Error& error) {
        read.failure = error.message();
    }
    // Takes the records back in the order they were appended. next returns false once all of them
    // are drained.
    xml::Programme p;
    while (records.next(p)) {
        // Every field of the record, and the byte places shifted into the file's.
        read.records += QByteArray::fromStdString(
            p.start.value_or("-") + '|' + p.channel.value_or("-") + '|' + p.title + '|' +
            p.subTitle + '|' + p.firstDescLine + '|' + std::to_string(p.titleBegin) + '-' +
            std::to_string(p.titleEnd) + '|' + std::to_string(p.markPlace.at) + '|' +
            p.markPlace.before + '|' + p.markPlace.after + '|' + p.prefix + '|' +
            std::to_string(p.previouslyShownAttributes) + '|' +
            p.previouslyShownStart.value_or("-") + '|' + char('0' + p.hasTitle) +
            char('0' + p.titleIsPlain) + char('0' + p.isNew) + char('0' + p.premiere) +
            char('0' + p.previouslyShown) + '|');
        // Episode numbers follow the fixed fields as system=value; pairs. Their count and order
        // therefore show in the bytes too.
        for (const xml::EpisodeNumber& number : p.episodeNumbers)
            read.records += QByteArray::fromStdString(number.system + '=' + number.value + ';');
        // One line per record. A missing, extra or reordered record changes the lines and fails
        // the comparison.
        read.records += '\n';
    }
    return read;
}

} // namespace

// Writes every input file into m_dir, which lives as long as the test object. Every test compares
// a one-thread result with a four-thread one.
class TestParts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // What one convert call leaves behind: the exit status, the bytes of out.xml and report.tsv,
    // and the text written to the error stream.
    struct Run
    {
        int status;
        QByteArray output, report;
        QString err;
    };
    // Writes the listings to in.xml and removes the previous outputs, so a stale file from an
    // earlier call is never compared. It then runs the convert command with the fixed favourites,
    // rules and report paths, plus any extra arguments.
    Run convert(const QByteArray& listings, int threads, const QStringList& more = {})
    {
        qputenv("MORAVEL_THREADS", QByteArray::number(threads));
        writeText(path("in.xml"), listings);
        QFile::remove(path("out.xml"));
        QFile::remove(path("report.tsv"));
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        // -s names the empty directory made in initTestCase. The argument list is the same on
        // every call except for the extra arguments.
        const int status = cli::convertMain(QStringList{"moravel-convert", "-s", path("none"), "-i",
                                                        path("in.xml"), "-o", path("out.xml"), "-f",
                                                        path("fav.txt"), "-t", path("rules.txt"),
                                                        "--report", path("report.tsv")} +
                                                more,
                                            outStream, errStream, false);
        // err receives the text only through the stream's buffer, so the stream is flushed before
        // err is returned.
        errStream.flush();
        return {status, readBytes(path("out.xml")), readBytes(path("report.tsv")), err};
    }

private slots:
    void initTestCase()
    {
        // The empty directory that every convert call passes with -s.
        QDir().mkpath(path("none"));
        // The titles used below contain "Tatort", so generated and hand-built listings always hold
        // favourites.
        writeText(path("fav.txt"), "news\nfilm\ntatort\n");
        writeText(path("rules.txt"), "Sport#1#Sport am Montag\nDoc#3#Doc am Mittwoch\n");
        // The channel list passed with --channels. It names c0 and c1, and the line for c2 begins
        // with '!'. aDroppedLineAfterDeepIndentation expects no c2 programme left in the output.
        writeText(path("channels.txt"), "c0#zero\nc1##+90\n!c2\n");
    }
    // Clears the variable so no thread count is left behind once these tests end.
    void cleanupTestCase() { qunsetenv("MORAVEL_THREADS"); }

    // Generated listings of every shape through one pass and through four parts: the same
    // output and report, byte for byte.
    void generatedListingsInBothWays()
    {
        // parted counts seeds whose four-thread read was split, changed counts those whose plain
        // run wrote a report, and keptChanged counts those where --channels changed the output.
        int parted = 0, changed = 0, keptChanged = 0;
        // Each seed gives a fixed document, and where names the seed. A failing case can therefore
        // be rebuilt from its message.
        for (quint32 seed = 1; seed <= 300; ++seed) {
            ListingsGenerator generator(seed);
            // Every even seed adds episode numbers to the generated document.
            generator.episodeNumbers = seed % 2 == 0;
            const QByteArray xml = generator.variedDocument();
            // The same bytes are converted with one thread and then with four. The second call
            // rewrites in.xml with identical content.
            const Run one = convert(xml, 1), four = convert(xml, 4);
            const QString where = QStringLiteral("seed %1").arg(seed);
            QVERIFY2(one.status == 0, qPrintable(where + ": " + one.err));
            QVERIFY2(four.status == 0, qPrintable(where + ": " + four.err));
            // A non-empty report counts as a run that changed something.
            changed += !one.report.isEmpty();
            QVERIFY2(one.output == four.output, qPrintable(where));
            QVERIFY2(one.report == four.report, qPrintable(where));
            QCOMPARE(four.err, one.err);
            // Reads the in.xml the last convert call wrote, which is this seed's document.
            parted += readWith(path("in.xml"), 4).parts > 1;
            // The channels dropped with their lines, renamed and shifted alike.
            const QStringList channels{"--channels", path("channels.txt")};
            const Run oneKept = convert(xml, 1, channels), fourKept = convert(xml, 4, channels);
            // With the channel list the status need not be 0, but both ways must agree on it and
            // on the message.
            QVERIFY2(oneKept.status == fourKept.status, qPrintable(where + ": " + fourKept.err));
            QVERIFY2(oneKept.output == fourKept.output, qPrintable(where));
            QVERIFY2(oneKept.report == fourKept.report, qPrintable(where));
            QCOMPARE(fourKept.err, oneKept.err);
            keptChanged += oneKept.status == 0 && oneKept.output != one.output;
        }
        // Each effect must show in more than half of the 300 seeds. Otherwise the equal outputs
        // above could come from files that were never split or never changed.
        QVERIFY2(keptChanged > 150, qPrintable(QString::number(keptChanged)));
        // Most of them were read in parts, not all again in one pass, and most runs changed
        // something.
        QVERIFY2(parted > 150, qPrintable(QString::number(parted)));
        QVERIFY2(changed > 150, qPrintable(QString::number(changed)));
    }

    // False programme starts where a cut may fall: each kind stands before every programme,
    // so that every cut lands beside one. The parts read give the one-pass result, and a
    // broken file its message and line.
    void falseStartsAtTheCuts_data()
    {
        QTest::addColumn<QByteArray>("before"); // before each programme
        QTest::addColumn<QByteArray>("inside"); // among each programme's children
        QTest::addColumn<QByteArray>("prolog"); // between declaration and root
        // Name of the root element. Any prefix in it is given to every programme too.
        QTest::addColumn<QByteArray>("root");
        // True means both ways must convert with status 0; false means both must fail with status
        // 2.
        QTest::addColumn<bool>("wellFormed");
        // The leading '>' puts a tag end right before the start tag, so the text looks like a
        // programme beginning there. Each row hides it where no element begins.
        const QByteArray start = "> <programme start=\"20261201000000\" channel=\"x\">";
        QTest::newRow("in a comment") << "<!-- " + start + " -->\n"
                                      << QByteArray() << QByteArray() << QByteArray("tv") << true;
        QTest::newRow("in a processing instruction")
            << "<?x-pi " + start + " ?>\n"
            << QByteArray() << QByteArray() << QByteArray("tv") << true;
        QTest::newRow("in a CDATA section of the root")
            << "<![CDATA[" + start + "]]>\n"
            << QByteArray() << QByteArray() << QByteArray("tv") << true;
        // mid(1) drops the '>'. Inside the desc stands a real nested programme element with a
        // title.
        QTest::newRow("as an element inside a desc")
            << QByteArray() << "<desc>" + start.mid(1) + "<title>T</title></programme></desc>"
            << QByteArray() << QByteArray("tv") << true;
        // The attribute value contains '<', which XML does not allow there. Both ways must fail
        // with the same message.
        QTest::newRow("in an attribute value, which is no XML")
            << "<x-a v=\"" + start + "\"/>\n"
            << QByteArray() << QByteArray() << QByteArray("tv") << false;
        // The internal subset gives programme a default channel. Every programme here has
        // channel="c" already, so the default never applies and the result must not change.
        QTest::newRow("an internal subset with attribute defaults")
            << QByteArray() << QByteArray()
            << QByteArray("<!DOCTYPE tv [<!ATTLIST programme channel CDATA \"dflt\">]>\n")
            << QByteArray("tv") << true;
        // The root x:tv is written with an xmlns:x declaration, and each programme becomes
        // x:programme.
        QTest::newRow("a namespace-prefixed root")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("x:tv") << true;
        // Only the programme with i == 23 gets the lone <title>, which stays unclosed. The file
        // breaks in one place, and both ways must name the same message.
        QTest::newRow("a programme cut short")
            << QByteArray() << QByteArray("<title>") << QByteArray() << QByteArray("tv") << false;
    }
    void falseStartsAtTheCuts()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, inside);
        QFETCH(QByteArray, prolog);
        QFETCH(QByteArray, root);
        QFETCH(bool, wellFormed);
        // "x:tv" gives the prefix "x:", and "tv" gives an empty one.
        const QByteArray prefix = root.contains(':') ? root.left(root.indexOf(':') + 1) : "";
        // Every row is built four times: with LF and with CRLF line ends, each with and without a
        // UTF-8 byte order mark.
        for (const QByteArray& lineEnd : {QByteArray("\n"), QByteArray("\r\n")}) {
            for (const QByteArray& bom : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
                QByteArray body;
                // 40 programmes on days 10 + i % 18, so days 10 to 27 repeat. When i % 3 is 0 the
                // title is Sport, otherwise Tatort.
                for (int i = 0; i < 40; ++i) {
                    const QByteArray day = QByteArray::number(10 + i % 18);
                    // inside goes into every programme, except in the "<title>" row, where only i
                    // == 23 gets it.
                    body += before + "<" + prefix + "programme start=\"202612" + day +
                            "200000\" channel=\"c\"><title>" + (i % 3 ? "Tatort" : "Sport") +
                            "</title>" + (i == 23 || inside != "<title>" ? inside : QByteArray()) +
                            "</" + prefix + "programme>\n";
                }
                // A prefixed root also gets the xmlns:x declaration, so the prefixed names stay
                // namespace-well-formed.
                QByteArray xml = bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
                                 "<" + root + (prefix.isEmpty() ? "" : " xmlns:x=\"urn:x\"") +
                                 ">\n" + body + "</" + root + ">\n";
                // The line ends are replaced after the whole text is built, so the CRLF files have
                // them on every line, the prolog included.
                xml.replace("\n", lineEnd);
                const Run one = convert(xml, 1), four = convert(xml, 4);
                QCOMPARE(four.status, one.status);
                // Well-formed files convert with status 0. The broken rows must give 2 in one pass
                // as well as in parts.
                QVERIFY2(one.status == (wellFormed ? 0 : 2), qPrintable(one.err));
                QCOMPARE(four.output, one.output);
                QCOMPARE(four.report, one.report);
                QCOMPARE(four.err, one.err);
                // The bare reads must agree too: the records, the programme count and, on a broken
                // file, the failure text.
                const Read inOne = readWith(path("in.xml"), 1),
                           inFour = readWith(path("in.xml"), 4);
                QCOMPARE(inFour.records, inOne.records);
                QCOMPARE(inFour.programmes, inOne.programmes);
                QCOMPARE(inFour.failure, inOne.failure);
            }
        }
    }

    // A dropped programme leaves with its line however deep its indentation, wherever the
    // cut falls: the output does not depend on the number of cores.
    void aDroppedLineAfterDeepIndentation()
    {
        QByteArray body;
        // Each line begins with 1500 + 97 * i spaces, from 1500 up to 5283 at i = 39. The file is
        // large, and cuts land inside long runs of indentation.
        for (int i = 0; i < 40; ++i)
            body += QByteArray(1500 + 97 * i, ' ') + "<programme start=\"20261210" +
                    QByteArray::number(100000 + i) + "\" channel=\"c" + QByteArray::number(i % 3) +
                    "\"><title>Tatort</title></programme>\n";
        // Programmes cycle through channels c0, c1 and c2 by i % 3, so every third one belongs to
        // the dropped channel.
        const QStringList channels{"--channels", path("channels.txt")};
        const Run one = convert(listings(body), 1, channels),
                  four = convert(listings(body), 4, channels);
        QVERIFY2(one.status == 0, qPrintable(one.err));
        // Every c2 programme leaves together with its whole line. Neither its channel nor
        // indentation before a line end stays behind.
        QVERIFY(!one.output.contains("\"c2\"") && !one.output.contains("  \n"));
        QCOMPARE(four.output, one.output);
        // The file must really have been read in four parts, so the equal outputs above did
        // involve cuts.
        QCOMPARE(readWith(path("in.xml"), 4).parts, 4);
    }

    // The records the other parts hand over carry every field: each set alone, and all at
    // once, comes back as it went, also after a record before it.
    void recordsCarryEveryField()
    {
        using Set = void (*)(xml::Programme&);
        // The fields read only when channels change go with the element's bytes.
        auto channels = [](xml::Programme& p) { p.element = {100, 200}; };
        // Each entry sets one field away from its default. titleBegin gets 1 << 40, above 32 bits,
        // so it must come back at its full width. The entries for stop, the pdc and vps starts,
        // the previously-shown channel and the *At places also set element, since those fields go
        // with it.
        const std::vector<std::pair<const char*, Set>> fields{
            {"hasTitle", [](xml::Programme& p) { p.hasTitle = true; }},
            {"titleIsPlain", [](xml::Programme& p) { p.titleIsPlain = true; }},
            {"isNew", [](xml::Programme& p) { p.isNew = true; }},
            {"premiere", [](xml::Programme& p) { p.premiere = true; }},
            {"lastChance", [](xml::Programme& p) { p.lastChance = true; }},
            {"previouslyShown", [](xml::Programme& p) { p.previouslyShown = true; }},
            {"start", [](xml::Programme& p) { p.start = "20261216200000 +0100"; }},
            {"an empty start", [](xml::Programme& p) { p.start = ""; }},
            {"channel", [](xml::Programme& p) { p.channel = "a.de"; }},
            {"title", [](xml::Programme& p) { p.title = "Tatort"; }},
            {"subTitle", [](xml::Programme& p) { p.subTitle = "Borowski"; }},
            {"firstDescLine", [](xml::Programme& p) { p.firstDescLine = "Kiel."; }},
            {"titleBegin", [](xml::Programme& p) { p.titleBegin = std::uint64_t(1) << 40; }},
            {"titleEnd", [](xml::Programme& p) { p.titleEnd = 77; }},
            {"episodeNumbers",
             [](xml::Programme& p) {
                 // Two numbers in two systems, so both their count and their order must come back.
                 p.episodeNumbers = {{"xmltv_ns", "1.2."}, {"onscreen", "E3"}};
             }},
            {"previouslyShownStart", [](xml::Programme& p) { p.previouslyShownStart = "2025"; }},
            {"previouslyShownAttributes",
             [](xml::Programme& p) { p.previouslyShownAttributes = 12; }},
            {"markPlace.at", [](xml::Programme& p) { p.markPlace.at = 99; }},
            {"markPlace.before", [](xml::Programme& p) { p.markPlace.before = "\n    "; }},
            {"markPlace.after", [](xml::Programme& p) { p.markPlace.after = "\r\n"; }},
            {"prefix", [](xml::Programme& p) { p.prefix = "x:"; }},
            {"element",
             [](xml::Programme& p) {
                 p.element = {5, 6};
             }},
            {"stop",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.stop = "2100";
             }},
            {"pdcStart",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.pdcStart = "2000";
             }},
            {"vpsStart",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.vpsStart = "2001";
             }},
            {"previouslyShownChannel",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.previouslyShownChannel = "b.de";
             }},
            {"channelAt",
             [](xml::Programme& p) {
                 // The places carry a quote character too. startAt uses '\'' and the others use
                 // '"', so the kind of quote must survive.
                 p.element = {1, 2}, p.channelAt = {3, 4, '"'};
             }},
            {"startAt",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.startAt = {5, 6, '\''};
             }},
            {"stopAt",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.stopAt = {7, 8, '"'};
             }},
            {"pdcStartAt",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.pdcStartAt = {9, 10, '"'};
             }},
            {"vpsStartAt",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.vpsStartAt = {11, 12, '"'};
             }},
            {"previouslyShownChannelAt",
             [](xml::Programme& p) {
                 p.element = {1, 2}, p.previouslyShownChannelAt = {13, 14, '"'};
             }},
        };
        // all gathers every field set so far. It starts with the element range {100, 200}, and
        // each later entry that sets element overwrites it, ending at {1, 2}.
        xml::Programme all;
        channels(all);
        // one holds only this entry's field, and all gets it added on top of the earlier ones.
        for (const auto& [name, set] : fields) {
            xml::Programme one;
            set(one);
            set(all);
            // The field must differ from a default Programme. Otherwise equality could not show
            // whether it came back.
            QVERIFY2(!(one == xml::Programme()), name);
            xml::ProgrammeRecords records;
            // A default record goes first, so this one is read after another record and not only
            // at the start.
            records.append(xml::Programme());
            records.append(one);
            xml::Programme back;
            QVERIFY(records.next(back) && back == xml::Programme());
            QVERIFY2(records.next(back) && back == one, name);
            // Exactly two records come back, no more.
            QVERIFY(!records.next(back));
        }
        xml::ProgrammeRecords records;
        // The full record twice, so a full record is also read right after another full one.
        records.append(all);
        records.append(all);
        xml::Programme back;
        QVERIFY(records.next(back) && back == all);
        QVERIFY(records.next(back) && back == all);
    }

    // A file read in parts is read in parts: not every read falls back to one pass.
    void aPlainFileIsReadInParts()
    {
        QByteArray body;
        // 200 short programmes titled "Tatort 0" to "Tatort 6". Every one holds an 'a' and is
        // picked.
        for (int i = 0; i < 200; ++i)
            body += "  <programme start=\"20261210" + QByteArray::number(100000 + i) +
                    "\" channel=\"c\"><title>Tatort " + QByteArray::number(i % 7) +
                    "</title></programme>\n";
        writeText(path("plain.xml"), listings(body));
        const Read one = readWith(path("plain.xml"), 1), four = readWith(path("plain.xml"), 4);
        // One thread gives one part and four give four. The read really was split, and its records
        // equal the single pass byte for byte.
        QCOMPARE(one.parts, 1);
        QCOMPARE(four.parts, 4);
        QCOMPARE(four.programmes, 200);
        QCOMPARE(four.records, one.records);
    }
};

// Runs the test object with a console application and no GUI.
QTEST_GUILESS_MAIN(TestParts)
#include "tst_parts.moc"
