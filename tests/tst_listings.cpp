// SPDX-License-Identifier: GPL-3.0-or-later
// The reader and the writer: what a read hands the run, what a save writes, what is refused.
#include "TestSupport.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "xml/ListingsWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <functional>
#include <unistd.h>

using moravel::Error;
using moravel::xml::Edits;
using moravel::xml::Programme;

namespace {

// Tests the XMLTV listings reader and writer by running them on byte strings written to a
// temporary directory and checking what comes out. The helpers at the top build inputs: UTF-16
// bytes from a string, gzip output from the external gzip program, and load-failure messages. Each
// TestListings helper writes its bytes to the same in.xml, builds a ListingsInput on it and calls
// readListings with a per-programme callback. roundTrip then hands that same input, the encoding
// from the read and any edits to saveListings, and returns the saved bytes. Each data-driven slot
// pairs inputs with the exact bytes, programme fields or error message expected.
QByteArray utf16(QStringView text, bool littleEndian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        // Each QChar is one UTF-16 code unit, split into its low and high byte; 'A' (0x0041) gives
        // 41 00 little-endian and 00 41 big-endian, and a character beyond the BMP arrives as two
        // QChars, so its surrogate pair comes out as four bytes.
        const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    // No byte-order mark is added; the rows that need one prepend it themselves.
    return bytes;
}

QByteArray gzipped(const QByteArray& bytes)
{
    QProcess gzip;
    // gzip is looked up on the PATH, and -c sends the compressed stream to standard output.
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
    gzip.write(bytes);
    // Closing the write channel gives gzip the end of its input; without it gzip would keep
    // waiting, and waitForFinished would time out.
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished())
        qFatal("gzip did not run");
    return gzip.readAllStandardOutput();
}

QString loadFailure(const char* reason, int line, const char* text)
{
    // Expected messages are built with the same message function from their reason, line and
    // quoted text, so each row checks those three parts and not the wording of the message around
    // them.
    return moravel::msg::loadFailure(QString::fromUtf8(reason), line, QString::fromUtf8(text));
}

using Edit = std::function<void(const Programme&, Edits&)>;

} // namespace

// Every slot goes through the helpers below, which share m_dir, so the files inside it persist
// from one call to the next within the test run.
class TestListings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QByteArray& bytes)
    {
        // The name is fixed, so each call overwrites the previous input, and a path returned
        // earlier then points at the newer bytes.
        const QString path = m_dir.filePath(QStringLiteral("in.xml"));
        writeText(path, bytes);
        return path;
    }

    // Reads `bytes`, lets `edit` make edits for each programme, saves; the saved bytes.
    QByteArray roundTrip(const QByteArray& bytes, const Edit& edit = {}, bool utf8 = false)
    {
        // The same input object serves the read and then the save below, so it must live until
        // saveListings returns.
        moravel::xml::ListingsInput input(write(bytes));
        Edits edits;
        const auto read = moravel::xml::readListings(
            input,
            [&](const Programme& programme) {
                // An empty Edit, the default, leaves edits empty, so the save is a plain copy of
                // the input.
                if (edit)
                    edit(programme, edits);
            },
            [](std::uint64_t) {});
        const QString out = m_dir.filePath(QStringLiteral("out.xml"));
        // The encoding found by the read goes back into the save; utf8 true asks for UTF-8 output
        // instead, and the last member is left empty.
        moravel::xml::saveListings(input, {read.encoding, edits, utf8, {}}, out);
        return readBytes(out);
    }

    std::vector<Programme> programmes(const QByteArray& bytes)
    {
        // Copies of each programme, in the order the reader hands them over; the read's result is
        // not needed here.
        std::vector<Programme> all;
        moravel::xml::ListingsInput input(write(bytes));
        moravel::xml::readListings(
            input, [&](const Programme& programme) { all.push_back(programme); },
            [](std::uint64_t) {});
        return all;
    }

    // Builds an edit that inserts a mark with the value "1" at each programme's markPlace, using
    // the programme's prefix; the expected outputs show it as <previously-shown start="1"/>.
    static Edit markEach()
    {
        return [](const Programme& programme, Edits& edits) {
            edits.insertMark(programme.markPlace, programme.prefix, std::string_view("1"));
        };
    }
    // The title is captured by value, so the returned edit stays usable after the caller's string
    // is gone.
    static Edit retitle(const QString& title)
    {
        return [title](const Programme& programme, Edits& edits) {
            // The new title is handed over as UTF-8; the rows below show the save turning it into
            // the file's own encoding.
            const QByteArray utf8 = title.toUtf8();
            // The view points into the local utf8, which lives until the lambda returns.
            edits.replaceText(programme.titleBegin, programme.titleEnd,
                              std::string_view(utf8.constData(), std::size_t(utf8.size())));
        };
    }

private slots:
    // A save without edits writes the input byte for byte, in every encoding it reads.
    void copiesEveryByteWithoutEdits_data()
    {
        QTest::addColumn<QByteArray>("input");

        // %1 marks where each row's title bytes go.
        const QByteArray body = "<tv><programme start=\"1\"><title>%1</title></programme></tv>";
        // Wraps the body in a declaration naming `encoding`; replace runs on a copy because
        // QByteArray::replace changes its object.
        auto declared = [&](const char* encoding, const QByteArray& title) {
            return "<?xml version=\"1.0\" encoding=\"" + QByteArray(encoding) + "\"?>\n" +
                   QByteArray(body).replace("%1", title);
        };
        QTest::newRow("declaration, doctype, comment, processing instruction") << QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<!-- grabbed today -->\n"
            "<?xml-stylesheet href=\"a.xsl\"?>\n"
            "<tv a=\"1\"><programme start=\"x\"><title lang=\"de\">\xC3\x84 &amp; &lt;B&gt;"
            "</title><desc>one\r\ntwo</desc></programme></tv>");
        QTest::newRow("no declaration, no final line end") << QByteArray("<tv><x>1</x></tv>");
        QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF<tv/>");
        QTest::newRow("CDATA") << QByteArray("<tv><t><![CDATA[a<b]]></t></tv>");
        // 500 nested <a> elements, so a deep tree must be copied as exactly as a flat one.
        const QByteArray deep = QByteArray("<a>").repeated(500) + QByteArray("</a>").repeated(500);
        QTest::newRow("deep nesting") << "<tv>" + deep + "</tv>";
        QTest::newRow("whitespace, quotes, references and line ends as written") << QByteArray(
            "<tv>\r\n\t<x a='1' b = \"&#65;&quot;\" >\r\n\t\t<y>  two &#x41; words </y >"
            "\r\n\t</x>\n\n</tv>  \n<!-- after -->\n\n");
        QTest::newRow("internal DTD subset")
            << QByteArray("<!DOCTYPE tv [\n  <!ELEMENT tv ANY>\n]>\n<tv/>\n");
        QTest::newRow("ISO-8859-1") << declared("ISO-8859-1", "Caf\xE9 \xFC");
        QTest::newRow("latin1 by another name") << declared("latin1", "Caf\xE9");
        QTest::newRow("windows-1252") << declared("windows-1252", "\x80 \x93x\x94");
        QTest::newRow("KOI8-R") << declared("KOI8-R", "\xF0\xD2\xC9 &#171;x&#187;");
        QTest::newRow("ISO-8859-15") << declared("ISO-8859-15", "\xA4");
        // Bytes whose round trip through a conversion would not be exact.
        QTest::newRow("CP932") << declared("CP932", "\x87\x90\xED\x40 \x82\xA0");
        QTest::newRow("Shift_JIS") << declared("Shift_JIS", "\x93\xFA\x96\x7B \x5C");
        QTest::newRow("EUC-JP, with a three-byte character")
            << declared("EUC-JP", "\xC6\xFC\xCB\xDC \x8F\xB0\xA1");
        QTest::newRow("windows-1258") << declared("windows-1258", "Vi\xEA\xD2t");
        QTest::newRow("GBK") << declared("GBK", "\xD6\xD0\xCE\xC4");
        QTest::newRow("Big5") << declared("Big5", "\xA4\xA4\xA4\xE5");
        QTest::newRow("US-ASCII") << declared("US-ASCII", "plain &#252;");
        // The \U0001F4FA escape puts a character beyond the BMP in every UTF-16 row, so a
        // surrogate pair has to survive too.
        const QString text = QStringLiteral("<tv><title>\u65E5\u672C \U0001F4FA</title></tv>");
        QTest::newRow("UTF-16LE with byte-order mark") << "\xFF\xFE" + utf16(text, true);
        QTest::newRow("UTF-16BE with byte-order mark") << "\xFE\xFF" + utf16(text, false);
        // With no byte-order mark, the byte order has to come from the bytes of "<tv" alone.
        QTest::newRow("UTF-16LE without byte-order mark") << utf16(text, true);
        QTest::newRow("UTF-16 declared, CR LF")
            << "\xFF\xFE" + utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<tv>\r\n"
                                  u"  <programme start=\"1\"><title>\u00E9</title></programme>"
                                  u"\r\n</tv>\r\n",
                                  true);
    }
    void copiesEveryByteWithoutEdits()
    {
        QFETCH(QByteArray, input);
        // No edit is given, so any byte that differs between input and output fails the row.
        QCOMPARE(roundTrip(input), input);
    }

    // What a read hands the run; markup inside a text is read past (valid XMLTV is never
    // refused for it), and a title that holds it cannot be rewritten.
    void readsTheRecord_data()
    {
        QTest::addColumn<QByteArray>("children");
        // Compared in this order against the programme's title, subTitle and firstDescLine.
        QTest::addColumn<QStringList>("texts"); // title, sub-title, desc
        // Compared with the programme's titleIsPlain.
        QTest::addColumn<bool>("titleIsPlain"); // a title that a rule can replace

        QTest::newRow("plain") << QByteArray(
                                      "<title>A</title><sub-title>B</sub-title><desc>C</desc>")
                               << QStringList{"A", "B", "C"} << true;
        QTest::newRow("references and CDATA")
            << QByteArray("<title>A &amp; &#66;</title><desc><![CDATA[<x>]]></desc>")
            << QStringList{"A & B", "", "<x>"} << true;
        QTest::newRow("a CDATA title")
            << QByteArray("<title><![CDATA[a<b]]></title>") << QStringList{"a<b", "", ""} << true;
        // With no title element there is nothing to replace, so titleIsPlain is false even though
        // every text is empty.
        QTest::newRow("missing elements read as empty")
            << QByteArray("<category>x</category>") << QStringList{"", "", ""} << false;
        // A second title is ignored: the first one supplies both the text and the range a rule
        // would replace.
        QTest::newRow("the first of each")
            << QByteArray("<title>1</title><title>2</title>") << QStringList{"1", "", ""} << true;
        // Unlike the <title/> row below, an empty element with a start and an end tag has a
        // zero-length range between its tags that new text can fill.
        QTest::newRow("an empty title element")
            << QByteArray("<title></title>") << QStringList{"", "", ""} << true;
        QTest::newRow("an empty-element title: nothing to replace")
            << QByteArray("<title/>") << QStringList{"", "", ""} << false;
        struct Markup
        {
            const char* name;
            const char* inside;
            const char* text;
        };
        // In every case the text reads as "ab": a comment, a processing instruction or a child
        // element is read past, and CDATA joins the text around it.
        const Markup markups[] = {{"a comment", "a<!-- x -->b", "ab"},
                                  {"a processing instruction", "a<?pi x?>b", "ab"},
                                  {"two CDATA sections", "<![CDATA[a]]><![CDATA[b]]>", "ab"},
                                  {"text beside CDATA", "a<![CDATA[b]]>", "ab"},
                                  {"a child element", "a<x-fig-roll>no</x-fig-roll>b", "ab"}};
        // Each kind of markup yields three rows; only the title row expects titleIsPlain false,
        // since markup in the sub-title or description leaves the title plain.
        for (const Markup& markup : markups) {
            QTest::addRow("%s in the title", markup.name)
                << "<title>" + QByteArray(markup.inside) + "</title>"
                << QStringList{markup.text, "", ""} << false;
            QTest::addRow("%s in the sub-title", markup.name)
                << "<title>T</title><sub-title>" + QByteArray(markup.inside) + "</sub-title>"
                << QStringList{"T", markup.text, ""} << true;
            QTest::addRow("%s in the description", markup.name)
                << "<title>T</title><desc>" + QByteArray(markup.inside) + "</desc>"
                << QStringList{"T", "", markup.text} << true;
        }
    }
    // Of a description only its first line is kept; a text beyond the bound is kept as its
    // first bytes and the digest of all of it (BLAKE2b, the same in every run, as a history
    // needs), however expat hands it over.
    void keepsWhatIsCompared()
    {
        // 5000 bytes of 'a' and then a non-ASCII tail, so the text is longer than the part that is
        // kept whole.
        const QByteArray longTitle = QByteArray(5000, 'a') + "\xC3\xA9 end";
        // The second title is the same text split at byte 3000 into plain text and a CDATA
        // section, and the sub-title is that text plus one byte. The description is 9000 'd'
        // bytes, a &#13; reference and "rest".
        const auto all = programmes(
            "<tv><programme><title>" + longTitle + "</title><desc>One\nTwo</desc></programme>" +
            "<programme><title>" + longTitle.left(3000) + "<![CDATA[" + longTitle.mid(3000) +
            "]]></title><sub-title>" + longTitle + "x</sub-title><desc>" + QByteArray(9000, 'd') +
            "&#13;rest</desc></programme></tv>");
        QCOMPARE(all.size(), std::size_t(2));
        // "One\nTwo" keeps only "One"; the line feed and what follows are dropped.
        QCOMPARE(all[0].firstDescLine, std::string("One"));
        const std::string whole = longTitle.toStdString();
        QVERIFY(moravel::xml::isCut(all[0].title));
        // The kept part is the first 4096 bytes of the title.
        QCOMPARE(std::string(moravel::xml::keptPart(all[0].title)), whole.substr(0, 4096));
        // A 256-bit BLAKE2b hash cut to its first 16 bytes and written as 32 hex characters.
        auto digest = [](const QByteArray& text) {
            return QCryptographicHash::hash(text, QCryptographicHash::Blake2b_256)
                .left(16)
                .toHex()
                .toStdString();
        };
        // The digest starts at offset 4097, after the 4096 kept bytes and one more byte, which is
        // not compared here.
        QCOMPARE(all[0].title.substr(4097), digest(longTitle));
        // Text in two pieces, plain and CDATA, is kept the same as the same bytes in one piece, so
        // the split does not change the stored value.
        QCOMPARE(all[1].title, all[0].title);
        // The sub-title differs only in its last byte, well past the kept part, so only the digest
        // tells the two texts apart.
        QVERIFY(all[1].subTitle != all[1].title);
        // The reference &#13; ends the first line, so the digest covers just the 9000 'd' bytes
        // and not "rest".
        QCOMPARE(all[1].firstDescLine.substr(4097), digest(QByteArray(9000, 'd')));
    }

    void readsTheRecord()
    {
        QFETCH(QByteArray, children);
        QFETCH(QStringList, texts);
        QFETCH(bool, titleIsPlain);
        // A channel element before the programme and an unknown element after it must produce no
        // programme of their own, hence the count of one below.
        const auto all = programmes("<tv><channel id=\"c\"/><programme start=\"s\" channel=\"c\">" +
                                    children + "</programme><x-other/></tv>");
        QCOMPARE(all.size(), std::size_t(1));
        const Programme& p = all.front();
        QCOMPARE(QStringList({QString::fromStdString(p.title), QString::fromStdString(p.subTitle),
                              QString::fromStdString(p.firstDescLine)}),
                 texts);
        QCOMPARE(p.titleIsPlain, titleIsPlain);
        // value_or("-") turns a missing attribute into "-", so an absent start fails here instead
        // of reading as empty.
        QCOMPARE(p.start.value_or("-"), std::string("s"));
        QCOMPARE(p.channel.value_or("-"), std::string("c"));
    }

    void readsEpisodeNumbersAndFlags()
    {
        // Three episode-num elements, one without a system attribute, two previously-shown
        // elements, and a second programme that has none of these children.
        const auto all = programmes(
            "<tv><programme start=\"1\"><title>T</title>"
            "<episode-num system=\"xmltv_ns\">0 . 4 .</episode-num><episode-num>1.2.</episode-num>"
            "<episode-num system=\"onscreen\">S01E05</episode-num>"
            "<previously-shown start=\"2\"/><previously-shown start=\"3\"/><premiere/><new/>"
            "</programme><programme><title>U</title></programme></tv>");
        QCOMPARE(all.size(), std::size_t(2));
        const Programme& p = all.front();
        QCOMPARE(p.episodeNumbers.size(), std::size_t(3));
        // The value is kept as written, spaces included.
        QCOMPARE(p.episodeNumbers[0].value, std::string("0 . 4 ."));
        // The episode-num without a system attribute reads with the system "xmltv_ns".
        QCOMPARE(p.episodeNumbers[1].system, std::string("xmltv_ns"));
        QCOMPARE(p.episodeNumbers[2].system, std::string("onscreen"));
        QVERIFY(p.isNew && p.premiere && p.previouslyShown);
        // Of two previously-shown elements, the start comes from the first.
        QCOMPARE(p.previouslyShownStart.value_or("-"), std::string("2"));
        const Programme& q = all.back();
        // A programme without these children reports no start, no episode numbers and all three
        // flags false.
        QVERIFY(!q.start && q.episodeNumbers.empty() && !q.isNew && !q.premiere &&
                !q.previouslyShown);
    }

    void refusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty file")
            << QByteArray() << loadFailure("the file holds no element (no element found)", 1, "");
        QTest::newRow("not XML") << QByteArray("just text\n")
                                 << loadFailure("syntax error", 1, "just text");
        // The quoted text is the whole faulty line, here the third one, where the input stops.
        QTest::newRow("truncated")
            << QByteArray("<tv>\n<programme start=\"1\">\n<title>News</ti")
            << loadFailure("the file ends inside a tag (unclosed token)", 3, "<title>News</ti");
        // A grabber that died between two elements, or inside a CDATA section.
        QTest::newRow("cut between elements")
            << QByteArray("<tv>\n<programme start=\"1\"><title>News</title></programme>\n")
            << loadFailure("the file ends before its last element is closed (no element found)", 3,
                           "");
        QTest::newRow("cut inside CDATA")
            << QByteArray("<tv>\n<programme start=\"1\"><title><![CDATA[News")
            << loadFailure("the file ends inside a CDATA section (unclosed CDATA section)", 2,
                           "<programme start=\"1\"><title><![CDATA[New");
        // The quote stops after 40 characters: "<b x=" and 35 digits.
        QTest::newRow("the faulty line is quoted up to 40 characters")
            << QByteArray("<tv>\n<a>\n<b x=1234567890123456789012345678901234567890></b></a></tv>")
            << loadFailure("not well-formed (invalid token)", 3,
                           "<b x=12345678901234567890123456789012345");
        QTest::newRow("a malformed internal subset")
            << QByteArray("<!DOCTYPE tv [\n<!ELEMENT tv (#PCDATA)+>\n]>\n<tv/>")
            << loadFailure("syntax error", 2, "<!ELEMENT tv (#PCDATA)+>");
        QTest::newRow("an attribute list of a type that does not exist")
            << QByteArray("<!DOCTYPE tv [<!ATTLIST tv a NAMES2 #IMPLIED>]><tv/>")
            << loadFailure("syntax error", 1, "<!DOCTYPE tv [<!ATTLIST tv a NAMES2 #IMP");
        QTest::newRow("a control character")
            << QByteArray("<tv>\x01</tv>")
            << loadFailure("not well-formed (invalid token)", 1, "<tv>\x01</tv>");
        QTest::newRow("root is not tv")
            << QByteArray("<html/>")
            << QStringLiteral("Not an XMLTV listings file: the root element is <html>.");
        // Any entity declared in the DOCTYPE is refused with one fixed message, whether it is used
        // or not.
        QTest::newRow("entities declared in the DOCTYPE")
            << QByteArray("<!DOCTYPE tv [<!ENTITY ch \"Channel\">]><tv>&ch;</tv>")
            << moravel::msg::EntitiesDeclared;
        // A parameter entity is refused too, even with an empty value.
        QTest::newRow("a parameter entity declared")
            << QByteArray("<!DOCTYPE tv [<!ENTITY % p \"\">]><tv/>")
            << moravel::msg::EntitiesDeclared;
        // The external DTD is not loaded, so an entity it might declare is undefined, both in text
        // and, in the next row, in an attribute.
        QTest::newRow("an entity an external DTD might declare")
            << QByteArray("<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<tv>a&nbsp;b</tv>")
            << loadFailure("undefined entity \"&nbsp;\"", 2, "<tv>a&nbsp;b</tv>");
        QTest::newRow("an undeclared entity in an attribute, with an external DTD")
            << QByteArray(
                   "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<tv><programme start=\"1&nbsp;\"/></tv>")
            << loadFailure("undefined entity \"&nbsp;\"", 2,
                           "<tv><programme start=\"1&nbsp;\"/></tv>");
        // A byte-order mark and a declaration that disagree are refused, with both names in the
        // message.
        QTest::newRow("UTF-8 byte-order mark against the declaration")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><tv/>")
            << QStringLiteral("The listings file's byte-order mark says UTF-8, but its "
                              "declaration says \"ISO-8859-1\".");
        QTest::newRow("UTF-16 byte-order mark against the declaration")
            << "\xFF\xFE" + utf16(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><tv/>", true)
            << QStringLiteral("The listings file's byte-order mark says UTF-16LE, but its "
                              "declaration says \"UTF-8\".");
        // The W3C XML test suite's errata case E61: expat and libxml2 refuse it too.
        QTest::newRow("one byte a character, declared UTF-16")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?><tv/>")
            << QStringLiteral("The listings file declares the encoding \"UTF-16\", but its "
                              "characters are one byte each, not UTF-16.");
        // One message for every stateful encoding, with %1 filled in by arg.
        const QString stateful = QStringLiteral("The listings file declares the encoding \"%1\", "
                                                "which Moravel cannot read: it is a stateful "
                                                "encoding.");
        QTest::newRow("UTF-7") << QByteArray(
                                      "<?xml version=\"1.0\" encoding=\"UTF-7\"?><tv>+AOQ-</tv>")
                               << stateful.arg("UTF-7");
        QTest::newRow("ISO-2022-JP")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><tv/>")
            << stateful.arg("ISO-2022-JP");
        QTest::newRow("EBCDIC by its declaration")
            << QByteArray("<?xml version=\"1.0\" encoding=\"IBM037\"?><tv/>")
            << QStringLiteral("The listings file declares the encoding \"IBM037\", which Moravel "
                              "cannot read: it does not write XML's markup as ASCII does.");
        // No declaration here: these bytes alone have to identify EBCDIC.
        QTest::newRow("EBCDIC by its bytes")
            << QByteArray("\x4C\x6F\xA7\x94\x93\x40")
            << QStringLiteral("The listings file is written in EBCDIC, which Moravel cannot read: "
                              "it does not write XML's markup as ASCII does.");
        // The length is given because the bytes contain zeros, which would end the literal early
        // if it were read as a C string.
        QTest::newRow("UTF-32")
            << QByteArray("\xFF\xFE\0\0<\0\0\0/\0\0\0", 12)
            << QStringLiteral("The listings file is written in UTF-32, which Moravel cannot read; "
                              "UTF-8 and UTF-16 can be read.");
        QTest::newRow("GB18030: lengths that do not follow from the first byte")
            << QByteArray("<?xml version=\"1.0\" encoding=\"GB18030\"?><tv/>")
            << QStringLiteral("The listings file declares the encoding \"GB18030\", which Moravel "
                              "cannot read: the length of its characters does not follow from "
                              "their first byte.");
        QTest::newRow("unknown encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"X-NOBODY\"?><tv/>")
            << QStringLiteral("The listings file declares the encoding \"X-NOBODY\", which is not "
                              "known here.");
    }
    void refusesWhatItCannotRead()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        // readFailure returns the message of the failed read, so a read that succeeds cannot match
        // a row.
        QCOMPARE(readFailure(write(input)), message);
    }

    // Only the XML declaration names the encoding, never another instruction.
    void aStylesheetInstructionNamesNoEncoding()
    {
        // The instruction carries an encoding pseudo-attribute, but the title is written in UTF-8.
        const QByteArray input =
            "<?xml-stylesheet href=\"s.xsl\" encoding=\"ISO-8859-1\"?>\n"
            "<tv><programme start=\"20261216\"><title>M\xC3\xBCnchen</title></programme></tv>";
        const auto all = programmes(input);
        // The title reads as UTF-8, so the instruction's encoding was ignored.
        QCOMPARE(QString::fromStdString(all.front().title), QStringLiteral("München"));
        // The new title is written in UTF-8 as well, and every other byte stays as it was.
        QCOMPARE(roundTrip(input, retitle(QStringLiteral("Köln"))),
                 QByteArray(input).replace("M\xC3\xBCnchen", "K\xC3\xB6ln"));
    }

    void gzipIsReadThroughZlib()
    {
        // listings wraps the programme in a complete document, uncompressed.
        const QByteArray plain = listings("<programme start=\"1\"><title>A</title></programme>");
        // The save writes plain XML even when the input was compressed.
        QCOMPARE(roundTrip(gzipped(plain)), plain);
        // Two members one after the other are one file, as gzip reads them.
        QCOMPARE(roundTrip(gzipped(plain.left(20)) + gzipped(plain.mid(20))), plain);
        QCOMPARE(programmes(gzipped(plain)).size(), std::size_t(1));
        // Zero bytes after the last member (a copy padded to its blocks), which gzip passes over.
        QCOMPARE(roundTrip(gzipped(plain) + QByteArray(512, '\0')), plain);

        const QByteArray packed = gzipped(plain);
        // Dropping the last 12 bytes leaves the stream unfinished; the message names the path.
        const QString path = write(packed.left(packed.size() - 12));
        QCOMPARE(readFailure(path), QStringLiteral("Cannot read the listings file \"%1\": the gzip "
                                                   "stream ends early")
                                        .arg(path));
        QByteArray damaged = packed;
        // XOR with 0x55 flips bits in two bytes inside the compressed data.
        damaged[12] = char(damaged[12] ^ 0x55);
        damaged[13] = char(damaged[13] ^ 0x55);
        // Only part of the message is checked; the second readFailure call just puts the actual
        // message into the failure output.
        QVERIFY2(readFailure(write(damaged)).contains("the gzip stream is damaged"),
                 qPrintable(readFailure(write(damaged))));
    }

    // New text in the file's own encoding; what it cannot hold as a character reference.
    void newTextIsWrittenInTheFilesEncoding_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("newTitle");
        QTest::addColumn<QByteArray>("expected");

        // A Latin-1 file whose title has a byte outside ASCII.
        const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><programme>"
                                  "<title>Caf\xE9</title></programme></tv>";
        QTest::newRow("Latin-1 characters") << latin1 << QStringLiteral("Gr\u00FC\u00DF")
                                            << QByteArray(latin1).replace("Caf\xE9", "Gr\xFC\xDF");
        // A character Latin-1 cannot hold is written as a decimal reference to its code point:
        // U+20AC gives &#8364;.
        QTest::newRow("a euro sign in Latin-1")
            << latin1 << QStringLiteral("5 \u20AC")
            << QByteArray(latin1).replace("Caf\xE9", "5 &#8364;");
        // <, & and > are escaped, quotes are left alone in text, and the carriage return becomes
        // &#13;, since a parser reading a literal CR would turn it into a line feed.
        QTest::newRow("markup characters escaped")
            << latin1 << QStringLiteral("a<b & \"c\" >\r")
            << QByteArray(latin1).replace("Caf\xE9", "a&lt;b &amp; \"c\" &gt;&#13;");
        const QByteArray cdata = "<tv><programme><title> <![CDATA[a<b]]> </title></programme></tv>";
        // The whole content between the title tags is replaced, blanks and CDATA alike, and the
        // new text goes in as escaped text, not as CDATA.
        QTest::newRow("a CDATA title becomes escaped text, the blanks around it with it")
            << cdata << QStringLiteral(" x<y\t")
            << QByteArray(cdata).replace(" <![CDATA[a<b]]> ", " x&lt;y\t");
        const QByteArray sjis = "<?xml version=\"1.0\" encoding=\"CP932\"?><tv><programme><title>"
                                "\x87\x90</title></programme></tv>";
        // Characters that CP932 holds come out as its own bytes, and U+00E9 comes out as &#233;.
        QTest::newRow("CP932") << sjis << QStringLiteral("\u65E5\u672C \u00E9")
                               << QByteArray(sjis).replace("\x87\x90", "\x93\xFA\x96\x7B &#233;");
        const QByteArray koi = "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><tv><programme><title>"
                               "x</title></programme></tv>";
        QTest::newRow("KOI8-R") << koi << QStringLiteral("\u041F\u0440\u0438 \u20AC")
                                << QByteArray(koi).replace(">x<", ">\xF0\xD2\xC9 &#8364;<");
        const QString text =
            QStringLiteral("<tv><programme><title>\u65E5</title></programme></tv>");
        // The output keeps the input's big-endian byte order, and the new character beyond the BMP
        // is written as a surrogate pair.
        QTest::newRow("UTF-16BE stays big-endian")
            << "\xFE\xFF" + utf16(text, false) << QStringLiteral("\u672C \U0001F4FA")
            << "\xFE\xFF" + utf16(QString(text).replace(QStringLiteral("\u65E5"),
                                                        QStringLiteral("\u672C \U0001F4FA")),
                                  false);
    }
    void newTextIsWrittenInTheFilesEncoding()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, newTitle);
        QFETCH(QByteArray, expected);
        QCOMPARE(roundTrip(input, retitle(newTitle)), expected);
    }

    void utf8OutputOfOtherEncodings_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // With utf8 set, the declaration names UTF-8 while keeping its quote style, and the text
        // is converted.
        QTest::newRow("Latin-1")
            << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><tv>\xE9</tv>")
            << QByteArray("<?xml version='1.0' encoding='UTF-8'?><tv>\xC3\xA9</tv>");
        QTest::newRow("CP932")
            << QByteArray("<?xml version=\"1.0\" encoding=\"CP932\"?><tv>\x93\xFA</tv>")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><tv>\xE6\x97\xA5</tv>");
        // A UTF-16 input loses its byte-order mark as well, and its declaration is rewritten to
        // name UTF-8.
        QTest::newRow("UTF-16LE: the byte-order mark goes")
            << "\xFF\xFE" +
                   utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><tv>\U0001F4FA</tv>", true)
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><tv>\xF0\x9F\x93\xBA</tv>");
    }
    void utf8OutputOfOtherEncodings()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(roundTrip(input, {}, true), expected);
    }

    // previously-shown goes before the first child the XMLTV order puts after it, with the
    // layout of the file.
    void marksGoWhereXmltvPutsThem_data()
    {
        QTest::addColumn<QByteArray>("programme");
        QTest::addColumn<QByteArray>("expected");

        // The mark goes after the unknown element and before premiere, the first child that XMLTV
        // places after previously-shown.
        QTest::newRow("before premiere and rating, after unknown elements")
            << QByteArray("<programme><title>a</title><x-own/><premiere/><rating/></programme>")
            << QByteArray("<programme><title>a</title><x-own/><previously-shown start=\"1\"/>"
                          "<premiere/><rating/></programme>");
        QTest::newRow("appended when nothing comes after it")
            << QByteArray("<programme><title>a</title><video/></programme>")
            << QByteArray("<programme><title>a</title><video/><previously-shown start=\"1\"/>"
                          "</programme>");
        // The whitespace before the later sibling is copied in front of the mark, so it sits on
        // its own line with the sibling's indentation.
        QTest::newRow("before a later sibling, indented like it")
            << QByteArray("\n  <programme>\n    <title>a</title>\n    <rating/>\n  </programme>\n")
            << QByteArray("\n  <programme>\n    <title>a</title>\n    <previously-shown "
                          "start=\"1\"/>\n    <rating/>\n  </programme>\n");
        // With no later sibling, the mark takes the indentation of the child before it and goes
        // ahead of the whitespace before the closing tag.
        QTest::newRow("appended, before the closing tag's indentation")
            << QByteArray("\n  <programme>\n    <title>a</title>\n  </programme>\n")
            << QByteArray("\n  <programme>\n    <title>a</title>\n    <previously-shown "
                          "start=\"1\"/>\n  </programme>\n");
        QTest::newRow("tabs and CR LF of the input")
            << QByteArray("\r\n\t<programme>\r\n\t\t<title>a</title>\r\n\t</programme>\r\n")
            << QByteArray("\r\n\t<programme>\r\n\t\t<title>a</title>\r\n\t\t<previously-shown "
                          "start=\"1\"/>\r\n\t</programme>\r\n");
        // Only plain whitespace counts as layout; with a comment in between, the mark goes right
        // before <new/> with nothing added.
        QTest::newRow("a comment before the later sibling: no layout copied")
            << QByteArray("<programme><title>a</title>\n<!-- c --><new/></programme>")
            << QByteArray("<programme><title>a</title>\n<!-- c --><previously-shown "
                          "start=\"1\"/><new/></programme>");
        // Likewise, a character reference is not treated as whitespace to copy.
        QTest::newRow("a reference is no layout")
            << QByteArray("<programme><title>a</title>&#32;<new/></programme>")
            << QByteArray("<programme><title>a</title>&#32;<previously-shown start=\"1\"/>"
                          "<new/></programme>");
        // The mark takes the namespace prefix of its programme element.
        QTest::newRow("a prefixed programme gives its prefix")
            << QByteArray("<x:programme xmlns:x=\"u\"><x:title>a</x:title></x:programme>")
            << QByteArray("<x:programme xmlns:x=\"u\"><x:title>a</x:title><x:previously-shown "
                          "start=\"1\"/></x:programme>");
    }
    void marksGoWhereXmltvPutsThem()
    {
        QFETCH(QByteArray, programme);
        QFETCH(QByteArray, expected);
        // Each row sits under a <tv> root, and the same root is added to the expected bytes.
        QCOMPARE(roundTrip("<tv>" + programme + "</tv>", markEach()), "<tv>" + expected + "</tv>");
    }

    void aMarkInUtf16IsIndentedInUtf16()
    {
        const QString in =
            QStringLiteral("<tv>\r\n <programme>\r\n  <title>a</title>\r\n </programme>\r\n</tv>");
        const QString out = QStringLiteral("<tv>\r\n <programme>\r\n  <title>a</title>\r\n  "
                                           "<previously-shown start=\"1\"/>\r\n </programme>\r\n"
                                           "</tv>");
        // The copied indentation and CR LF must be written as UTF-16 code units, not as single
        // bytes.
        QCOMPARE(roundTrip("\xFF\xFE" + utf16(in, true), markEach()),
                 "\xFF\xFE" + utf16(out, true));
    }

    // A file cut or grown while it is read ends the read with a message, never a signal; so does
    // a name that leads to another file by then (a symlink pointed to new listings, which an
    // in-place save would replace).
    void aFileThatChangesWhileItIsRead_data()
    {
        // Names one of the three changes made during the read.
        QTest::addColumn<QString>("change");
        QTest::newRow("cut shorter") << "shrink";
        QTest::newRow("grown") << "grow";
        QTest::newRow("its symlink pointed to another file") << "repoint";
    }
    void aFileThatChangesWhileItIsRead()
    {
        QFETCH(QString, change);
        QByteArray body;
        // 30000 programmes make a large file, so the change lands while much of the file is still
        // unread.
        for (int i = 0; i < 30000; ++i)
            body += "<programme start=\"20261216\"><title>Programme " + QByteArray::number(i) +
                    "</title></programme>\n";
        QString path = write(listings(body));
        // The read then goes through a symlink, path.link, that points at the listings.
        if (change == "repoint") {
            QFile::remove(path + ".link");
            QVERIFY(QFile::link(path, path + ".link"));
            path += ".link";
        }
        // Only the first programme triggers a change; later callbacks return at once.
        bool changed = false;
        QString message;
        try {
            moravel::xml::ListingsInput input(path);
            moravel::xml::readListings(
                input,
                [&](const Programme&) {
                    if (changed)
                        return;
                    changed = true;
                    // A new symlink to a small file is renamed over the link the reader opened, so
                    // the name leads to another file while the read goes on.
                    if (change == "repoint") {
                        writeText(path + ".other", "<tv/>");
                        QVERIFY(QFile::link(path + ".other", path + ".new"));
                        // rename replaces the old link in one step, so the name never goes missing
                        // in between.
                        QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                                         QFile::encodeName(path).constData()) == 0);
                        return;
                    }
                    QFile file(path);
                    QVERIFY(file.open(QIODevice::ReadWrite));
                    // Cuts the file to half its size, or, in the grow case, appends a comment at
                    // its end.
                    if (change == "shrink")
                        QVERIFY(file.resize(file.size() / 2));
                    else
                        file.seek(file.size()), file.write("<!-- more -->\n");
                },
                [](std::uint64_t) {});
        } catch (const Error& error) {
            message = error.message();
        }
        // Here path is the link, so removing it leaves the listings file itself in place.
        if (change == "repoint") {
            QFile::remove(path);
            QFile::remove(path + ".other");
        }
        // The message names the path the read was given, the link in the repoint case.
        QCOMPARE(message, QStringLiteral("Cannot read the listings file \"%1\": it changed while "
                                         "it was read")
                              .arg(path));
    }

    // A file that reports no size but has content (/proc, some FUSE file systems) is read.
    void aFileOfNoReportedSizeIsReadToItsEnd()
    {
        // The test means something only where /proc reports a size of zero, so elsewhere it is
        // skipped.
        const QString status = QStringLiteral("/proc/self/status");
        if (QFileInfo(status).size() != 0)
            QSKIP("/proc reports a size here");
        // The file is not XML, so the read must fail; what matters is how.
        const QString failure = readFailure(status);
        QVERIFY2(failure.startsWith(QStringLiteral("syntax error\nLinie: 1\nName:")),
                 qPrintable(failure));
    }

    void failedSaveKeepsTheOldFile()
    {
        // A file-size limit makes the save fail halfway, as a full disk would.
        const QString out = m_dir.filePath(QStringLiteral("out.xml"));
        writeText(out, "old");
        // 20000 bytes of content, so a full copy is larger than the 4096-byte limit set below.
        moravel::xml::ListingsInput input(write("<tv>" + QByteArray(20000, 'x') + "</tv>"));
        // No edits, so the save is a plain copy, and only the size limit can make it fail.
        const Edits edits;
        const auto read = moravel::xml::readListings(
            input, [](const Programme&) {}, [](std::uint64_t) {});
        // The save runs under a 4096-byte file-size limit, and the message of the error it raises
        // is returned.
        const QString message = failureUnderFileSizeLimit(4096, [&] {
            moravel::xml::saveListings(input, {read.encoding, edits, false, {}}, out);
        });
        QVERIFY2(message.startsWith(QStringLiteral("Cannot write the output file \"") + out),
                 qPrintable(message));
        // The old out.xml is untouched, so the output was not written over in place.
        QCOMPARE(readBytes(out), QByteArray("old"));
        // Only in.xml and out.xml are in the directory: the failed save left no temporary file
        // behind.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 2); // no leftovers
    }
};

// Runs the slots under a QCoreApplication with no GUI, and the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestListings)
#include "tst_listings.moc"
