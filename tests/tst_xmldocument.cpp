// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "xml/XmlDocument.h"

#include <QDir>
#include <QTest>

using moravel::Error;
using moravel::xml::XmlDocument;
using moravel::xml::XmlNode;

// Tests XmlDocument by writing input bytes to a temporary directory, loading them with
// setActive(true), optionally editing the tree, saving, and comparing the saved bytes or the load
// error. All tests share one QTemporaryDir, which lives as long as the test object. Its files are
// reused by name from test to test.
class TestXmlDocument : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Always writes to the same name, in.xml, so each call overwrites the previous input. Tests
    // get a fresh file's content without needing cleanup.
    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("in.xml"));
        writeText(path, bytes);
        return path;
    }

    // Loads `bytes`, lets `change` work on the root element, saves, returns the saved bytes.
    template <typename Change> QByteArray roundTrip(const QByteArray& bytes, Change change)
    {
        // The document is only given a file name here. Reading happens at setActive(true), which
        // is why loadFailure wraps that call and not setFileName.
        XmlDocument document;
        document.setFileName(write(bytes));
        document.setActive(true);
        // The change runs before the save, so any edits it makes, or children it creates, show up
        // in the returned bytes. A QCOMPARE that fails inside the lambda returns only from the
        // lambda: the failure is recorded, but the save below still happens.
        change(document.documentElement());
        const QString out = m_dir.filePath(QStringLiteral("out.xml"));
        document.saveToFile(out);
        return readBytes(out);
    }

    // Returns the Error's message, or a marker string when loading succeeds or the document still
    // reports active after throwing. This lets a single QCOMPARE against the expected message
    // catch all three outcomes.
    QString loadFailure(const QByteArray& bytes)
    {
        XmlDocument document;
        document.setFileName(write(bytes));
        try {
            document.setActive(true);
        } catch (const Error& error) {
            if (document.isActive())
                return QStringLiteral("<loaded after failure>");
            return error.message();
        }
        return QStringLiteral("<loaded>");
    }

private slots:
    void savesEverythingItRead_data()
    {
        QTest::addColumn<QByteArray>("input");

        // The saved bytes must equal the input exactly. This covers the declaration, DOCTYPE,
        // comments, processing instructions, entity references, non-ASCII bytes and a CR LF inside
        // text.
        QTest::newRow("declaration, doctype, comment, processing instruction") << QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<!-- grabbed today -->\n"
            "<?xml-stylesheet href=\"a.xsl\"?>\n"
            "<tv a=\"1\"><programme start=\"x\"><title lang=\"de\">\xC3\x84 &amp; &lt;B&gt;"
            "</title><desc>one\r\ntwo</desc></programme></tv>");
        QTest::newRow("no declaration, no final line end") << QByteArray("<tv><x>1</x></tv>");
        QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF<tv/>");
        QTest::newRow("CDATA") << QByteArray("<tv><t><![CDATA[a<b]]></t></tv>");
        // 500 opening and 500 closing tags make 3500 bytes nested 501 deep, counting tv. The
        // innermost <a></a> must stay as two tags rather than collapse to <a/>.
        const QByteArray deep = QByteArray("<a>").repeated(500) + QByteArray("</a>").repeated(500);
        QTest::newRow("deep nesting, empty elements as written") << "<tv>" + deep + "</tv>";
        // Single quotes, spaces around '=', a space before '>', character references such as &#65;
        // and content after the root element must all come back untouched, not normalised.
        QTest::newRow("whitespace, quotes, references and line ends as written") << QByteArray(
            "<tv>\r\n\t<x a='1' b = \"&#65;&quot;\" >\r\n\t\t<y>  two &#x41; words </y >"
            "\r\n\t</x>\n\n</tv>  \n<!-- after -->\n\n");
        // An internal subset without entity declarations loads and saves unchanged. Compare the
        // refused row with an ENTITY declaration further down.
        QTest::newRow("internal DTD subset")
            << QByteArray("<!DOCTYPE tv [\n  <!ELEMENT tv ANY>\n]>\n<tv/>\n");
    }
    void savesEverythingItRead()
    {
        QFETCH(QByteArray, input);
        QCOMPARE(roundTrip(input, [](XmlNode) {}), input);
    }

    void keepsTheEncoding_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("newTitle"); // empty: title unchanged
        QTest::addColumn<QString>("titleRead");
        QTest::addColumn<QByteArray>("expected");

        // Shared by the three rows below. Its title bytes are in the declared single-byte encoding
        // and read back as the titleRead value.
        const QByteArray latin1 =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><title>Caf\xE9</title></tv>";
        QTest::newRow("Latin-1 stays Latin-1")
            << latin1 << QString() << QStringLiteral("Caf\u00E9")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv>"
                          "<title>Caf\xE9</title></tv>");
        QTest::newRow("a Latin-1 title rewritten with Latin-1 characters")
            << latin1 << QStringLiteral("Gr\u00FC\u00DF") << QStringLiteral("Caf\u00E9")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv>"
                          "<title>Gr\xFC\xDF</title></tv>");
        // The euro sign, U+20AC, has no place in ISO-8859-1, so setText writes it as a decimal
        // reference. 0x20AC = 2*4096 + 10*16 + 12 = 8364, giving &#8364;.
        QTest::newRow("a euro sign in Latin-1 is a character reference")
            << latin1 << QStringLiteral("5 \u20AC") << QStringLiteral("Caf\u00E9")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><title>5 "
                          "&#8364;</title></tv>");
        // Nothing is rewritten here, so references stay as written even though text() decodes
        // &#171; and &#187; to the guillemets seen in titleRead. The &#171; inside CDATA is
        // literal text and also stays.
        QTest::newRow("references the encoding cannot hold stay references")
            << QByteArray("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<tv a=\"&#8364;\">"
                          "<title>\xF0\xD2\xC9 &#171;x&#187;</title><x><![CDATA[&#171;]]></x></tv>")
            << QString() << QStringLiteral("\u041F\u0440\u0438 \u00ABx\u00BB")
            << QByteArray("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<tv a=\"&#8364;\">"
                          "<title>\xF0\xD2\xC9 &#171;x&#187;</title><x><![CDATA[&#171;]]></x>"
                          "</tv>");
        // When a CDATA title is replaced, the new text is written as ordinary text. '<' becomes
        // &lt; and the euro becomes &#8364;, because the declared encoding cannot hold it.
        QTest::newRow("a rewritten CDATA title becomes text, with references")
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><title><![CDATA[a<b]]>"
                   "</title></tv>")
            << QStringLiteral("a<b \u20AC") << QStringLiteral("a<b")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><title>a&lt;b "
                          "&#8364;</title></tv>");
        // With the title unchanged, the non-ASCII bytes in this declared encoding must be decoded
        // for text() and written back byte for byte.
        QTest::newRow("windows-1252 through iconv")
            << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><tv><title>\x80 "
                          "\x93x\x94</title></tv>")
            << QString() << QStringLiteral("\u20AC \u201Cx\u201D")
            << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><tv><title>\x80 "
                          "\x93x\x94</title></tv>");
        QTest::newRow("ISO-8859-15 euro")
            << QByteArray(
                   "<?xml version='1.0' encoding='ISO-8859-15'?><tv><title>\xA4</title></tv>")
            << QString() << QStringLiteral("\u20AC")
            << QByteArray(
                   "<?xml version='1.0' encoding='ISO-8859-15'?><tv><title>\xA4</title></tv>");
        // Copies the string's UTF-16 code units as they lie in memory, two bytes per unit, with no
        // byte-order mark. The mark is prepended separately.
        const auto utf16le = [](QStringView text) {
            return QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
        };
        const QByteArray utf16 =
            QByteArray("\xFF\xFE", 2) + utf16le(u"<tv><title>\u65E5\u672C</title></tv>");
        // Writes each UTF-16 unit high byte first. For example, U+65E5 becomes 0x65 then 0xE5,
        // giving big-endian bytes on any host.
        const auto utf16be = [](QStringView text) {
            QByteArray bytes;
            for (const QChar c : text)
                bytes += char(c.unicode() >> 8), bytes += char(c.unicode() & 0xFF);
            return bytes;
        };
        // Adding a character to the title forces a re-encode. The output must keep the FE FF mark
        // and big-endian order rather than switch to another UTF-16 form.
        QTest::newRow("UTF-16BE stays big-endian")
            << QByteArray("\xFE\xFF", 2) + utf16be(u"<tv><title>\u65E5\u672C</title></tv>")
            << QStringLiteral("\u65E5\u672C\u20AC") << QStringLiteral("\u65E5\u672C")
            << QByteArray("\xFE\xFF", 2) + utf16be(u"<tv><title>\u65E5\u672C\u20AC</title></tv>");
        QTest::newRow("UTF-16 with byte-order mark")
            << utf16 << QString() << QStringLiteral("\u65E5\u672C")
            << QByteArray("\xFF\xFE", 2) + utf16le(u"<tv><title>\u65E5\u672C</title></tv>");
    }
    void keepsTheEncoding()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, newTitle);
        QFETCH(QString, titleRead);
        QFETCH(QByteArray, expected);
        const QByteArray saved = roundTrip(input, [&](XmlNode root) {
            XmlNode title = root.child("title");
            QCOMPARE(title.text(), titleRead);
            if (!newTitle.isEmpty())
                title.setText(newTitle);
        });
        QCOMPARE(saved, expected);
    }

    void refusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty file") << QByteArray() << msg("No document element found", 1, "");
        QTest::newRow("not XML") << QByteArray("just text\n")
                                 << msg("Text outside the document element", 1, "just text");
        QTest::newRow("truncated")
            << QByteArray("<tv>\n<programme start=\"1\">\n<title>News</ti")
            << msg("The file ends inside the document", 3, "<title>News</ti");
        QTest::newRow("the faulty line is quoted up to 40 characters")
            << QByteArray("<tv>\n<a>\n<b x=1234567890123456789012345678901234567890></b></a></tv>")
            << msg("Attribute value without quotes", 3, "<b x=12345678901234567890123456789012345");
        // Encoding refusals are whole sentences from the loader, not built with msg, since they
        // carry no line number or quoted text.
        QTest::newRow("UTF-7: markup not written as ASCII")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-7\"?><tv>+AOQ-</tv>")
            << QStringLiteral("The listings file declares the encoding \"UTF-7\", which Moravel "
                              "cannot read: it does not write XML's markup as ASCII does.");
        QTest::newRow("EBCDIC") << QByteArray("<?xml version=\"1.0\" encoding=\"IBM037\"?><tv/>")
                                << QStringLiteral("The listings file declares the encoding "
                                                  "\"IBM037\", which Moravel cannot read: it does "
                                                  "not write XML's markup as ASCII does.");
        QTest::newRow("unknown encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"X-NOBODY\"?><tv/>")
            << QStringLiteral("The listings file declares the encoding \"X-NOBODY\", which is not "
                              "known here.");
        // Declared entities make the load fail with a message. The internal-subset row in
        // savesEverythingItRead shows that a DOCTYPE subset by itself is accepted.
        QTest::newRow("entities declared in the DOCTYPE")
            << QByteArray("<!DOCTYPE tv [<!ENTITY ch \"Channel\">]><tv>&ch;</tv>")
            << QStringLiteral("The listings file's DOCTYPE declares entities, which Moravel cannot "
                              "expand; the file is left as it is.");
    }
    void refusesWhatItCannotRead()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        QCOMPARE(loadFailure(input), message);
    }

    void createsMissingChildrenInXmltvOrder_data()
    {
        QTest::addColumn<QByteArray>("programme");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("expected");

        // child(name) returns an existing child or inserts a new empty one. The saved bytes show
        // where it went among the existing siblings.
        QTest::newRow("sub-title after title, before desc")
            << QByteArray("<programme><title>a</title><desc>d</desc></programme>")
            << QByteArray("sub-title")
            << QByteArray("<programme><title>a</title><sub-title/><desc>d</desc></programme>");
        QTest::newRow("title first")
            << QByteArray("<programme><category>c</category></programme>") << QByteArray("title")
            << QByteArray("<programme><title/><category>c</category></programme>");
        // The unknown x-own element does not stop placement. The new element goes right before
        // premiere, the first known sibling that must follow it.
        QTest::newRow("previously-shown before premiere and rating, after unknown elements")
            << QByteArray("<programme><title>a</title><x-own/><premiere/><rating/></programme>")
            << QByteArray("previously-shown")
            << QByteArray("<programme><title>a</title><x-own/><previously-shown/><premiere/>"
                          "<rating/></programme>");
        // Here desc is placed between title and video, as the expected bytes show.
        QTest::newRow("appended when nothing comes after it")
            << QByteArray("<programme><title>a</title><video/></programme>") << QByteArray("desc")
            << QByteArray("<programme><title>a</title><desc/><video/></programme>");
        // With two desc children already present, none is added.
        QTest::newRow("existing element found, nothing created")
            << QByteArray("<programme><title>a</title><desc>1</desc><desc>2</desc></programme>")
            << QByteArray("desc")
            << QByteArray("<programme><title>a</title><desc>1</desc><desc>2</desc></programme>");
        // The created child takes the owner's x: prefix, so it stays in the owner's namespace.
        QTest::newRow("a prefixed owner gives its prefix")
            << QByteArray("<x:programme xmlns:x=\"u\"><x:title>a</x:title></x:programme>")
            << QByteArray("desc")
            << QByteArray("<x:programme xmlns:x=\"u\"><x:title>a</x:title><x:desc/></x:programme>");
    }
    void createsMissingChildrenInXmltvOrder()
    {
        QFETCH(QByteArray, programme);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, expected);
        const QByteArray saved = roundTrip("<tv>" + programme + "</tv>", [&](XmlNode root) {
            // child's return value is unused. Only its side effect of creating the element matters
            // to the comparison.
            root.findChild("programme").child(name.constData());
        });
        QCOMPARE(saved, "<tv>" + expected + "</tv>");
    }

    void createdElementIsIndentedLikeItsSiblings_data()
    {
        QTest::addColumn<QByteArray>("programme");
        QTest::addColumn<QByteArray>("expected");

        // The new element is preceded by the same line end and indentation as its previous
        // sibling, here "\n    ". Existing whitespace is left as it was.
        QTest::newRow("before a later sibling")
            << QByteArray("\n  <programme>\n    <title>a</title>\n    <rating/>\n  </programme>\n")
            << QByteArray("\n  <programme>\n    <title>a</title>\n    <previously-shown/>\n"
                          "    <rating/>\n  </programme>\n");
        // When no later sibling exists, the new element goes before the whitespace that leads to
        // </programme>, so the closing tag keeps its own indentation.
        QTest::newRow("appended, before the closing tag's indentation")
            << QByteArray("\n  <programme>\n    <title>a</title>\n  </programme>\n")
            << QByteArray("\n  <programme>\n    <title>a</title>\n    <previously-shown/>\n"
                          "  </programme>\n");
        // The inserted layout copies the input's tab and CR LF rather than using spaces or LF.
        QTest::newRow("tabs and CR LF of the input")
            << QByteArray("\r\n\t<programme>\r\n\t\t<title>a</title>\r\n\t</programme>\r\n")
            << QByteArray("\r\n\t<programme>\r\n\t\t<title>a</title>\r\n\t\t<previously-shown/>\r\n"
                          "\t</programme>\r\n");
        // When siblings have no whitespace between them, the element is inserted with no
        // whitespace either.
        QTest::newRow("no layout, none added")
            << QByteArray("<programme><title>a</title></programme>")
            << QByteArray("<programme><title>a</title><previously-shown/></programme>");
    }
    void createdElementIsIndentedLikeItsSiblings()
    {
        QFETCH(QByteArray, programme);
        QFETCH(QByteArray, expected);
        const QByteArray saved = roundTrip("<tv>" + programme + "</tv>", [&](XmlNode root) {
            root.findChild("programme").child("previously-shown");
        });
        QCOMPARE(saved, "<tv>" + expected + "</tv>");
    }

    void readsElementText_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("expected"); // "!" + message for a failure

        QTest::newRow("text") << QByteArray("<t>News &amp; Weather</t>")
                              << QStringLiteral("News & Weather");
        QTest::newRow("CDATA") << QByteArray("<t><![CDATA[a<b]]></t>") << QStringLiteral("a<b");
        QTest::newRow("empty") << QByteArray("<t/>") << QString();
        // The comment splits the content into two text nodes, so text() throws rather than joining
        // them.
        QTest::newRow("two text parts")
            << QByteArray("<t>a<!-- x -->b</t>") << (u'!' + moravel::msg::NoSingleTextNode);
        QTest::newRow("an element inside")
            << QByteArray("<t><b>x</b></t>") << (u'!' + moravel::msg::NoSingleTextNode);
    }
    void readsElementText()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, expected);
        // roundTrip is used only to load and reach the root. Its saved bytes are discarded.
        roundTrip("<tv>" + element + "</tv>", [&](XmlNode root) {
            QString got;
            try {
                got = root.findChild("t").text();
            } catch (const Error& error) {
                // Prefixing the message with '!' lets one QString column hold either a text value
                // or an expected failure.
                got = u'!' + error.message();
            }
            QCOMPARE(got, expected);
        });
    }

    void missingAttributeIsNull()
    {
        // attribute() gives std::nullopt for a missing name, while attributeText() throws Error
        // for the same case.
        roundTrip("<tv start=\"1\"/>", [](XmlNode root) {
            QCOMPARE(root.attribute("start"), std::optional<QString>(QStringLiteral("1")));
            QCOMPARE(root.attribute("stop"), std::nullopt);
            QVERIFY_THROWS_EXCEPTION(Error, root.attributeText("stop"));
        });
    }

    void failedSaveKeepsTheOldFile()
    {
        // A file-size limit makes the save fail halfway, as a full disk would.
        const QString out = m_dir.filePath(QStringLiteral("out.xml"));
        writeText(out, "old");
        XmlDocument document;
        // 20000 'x' characters guarantee the output is larger than the 4096-byte limit set below,
        // so the write cannot finish.
        document.setFileName(write("<tv>" + QByteArray(20000, 'x') + "</tv>"));
        document.setActive(true);
        const QString message = failureUnderFileSizeLimit(4096, [&] { document.saveToFile(out); });
        // QVERIFY2 prints the actual message on failure, since only its start is fixed.
        QVERIFY2(message.startsWith(QStringLiteral("Cannot write the output file \"") + out),
                 qPrintable(message));
        // The previous content survives a failed save, so saveToFile must not write directly into
        // out.xml before it succeeds.
        QCOMPARE(readBytes(out), QByteArray("old"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(),
                 2); // in.xml, out.xml: no leftovers
    }

private:
    // Converts the UTF-8 literals and forwards them to the shared formatter, keeping the refusal
    // table short.
    static QString msg(const char* reason, int line, const char* text)
    {
        return moravel::msg::loadFailure(QString::fromUtf8(reason), line, QString::fromUtf8(text));
    }
};

// Creates a QCoreApplication without GUI support and runs every private slot as a test. The moc
// include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestXmlDocument)
#include "tst_xmldocument.moc"
