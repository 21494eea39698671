// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "common/Messages.h"

#include <QDir>
#include <QTest>

namespace msg = moravel::msg;

class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a faulty input and how the failure's message must start; rows without
    // "<input>" get the file's path added by the test itself.
    void saysWhatIsWrongAndWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message"); // how the failure's message starts

        // The shared start tag, 40 characters long, which the third line of every listings()
        // document begins with.
        const QByteArray programme = "<programme start=\"20261216\" channel=\"a\">";
        QTest::newRow("empty file") << QByteArray() << msg::inputEmpty("<input>");
        // The length is given because the bytes hold NULs; the quoted line shows the byte that is
        // not UTF-8 as U+FFFD.
        QTest::newRow("binary garbage")
            << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)
            << msg::loadFailure("not well-formed (invalid token)", 1, "\uFFFDPNG");
        const QByteArray whole = listings(programme + "<title>News</title></programme>");
        QTest::newRow("truncated document")
            << whole.left(whole.indexOf("</title>") + 4)
            << msg::loadFailure("the file ends inside a tag (unclosed token)", 3,
                                "<programme start=\"20261216\" channel=\"a\">");
        // Only the reason and the line number are fixed here; the path, inserted by the test,
        // follows on the second line.
        QTest::newRow("invalid UTF-8 in a UTF-8 document")
            << listings(programme + "<title>Caf\xE9</title></programme>")
            << QStringLiteral("not well-formed (invalid token)\nLinie: 3\n");
        QTest::newRow("an overlong UTF-8 sequence")
            << listings(programme + "<title>\xC0\xAF</title></programme>")
            << QStringLiteral("not well-formed (invalid token)\nLinie: 3\n");
        // The explicit length 18 keeps the NUL byte inside the title.
        QTest::newRow("NUL bytes")
            << listings(programme + QByteArray("<title>a\0b</title>", 18) + "</programme>")
            << QStringLiteral("not well-formed (invalid token)\nLinie: 3\n");
        QTest::newRow("a control character")
            << listings(programme + "<title>a\x01</title></programme>")
            << QStringLiteral("not well-formed (invalid token)\nLinie: 3\n");
        QTest::newRow("a control character far into a large file")
            << listings(programme + "<desc>" + QByteArray(20'000'000, 'x') +
                        "</desc></programme>\n" + programme + "<title>\x02</title></programme>")
            << msg::loadFailure("not well-formed (invalid token)", 4,
                                QString::fromLatin1(programme).left(40));
        QTest::newRow("a DOCTYPE declaring entities")
            << QByteArray("<!DOCTYPE tv [<!ENTITY c \"ZDF\">]>\n<tv><channel id=\"&c;\"/></tv>")
            << QStringLiteral("The listings file's DOCTYPE declares entities");
        // Each entity lolN refers ten times to the one before it, down to "lol", so lol9 would
        // expand to 10^9 copies; the row expects a refusal before any expansion.
        QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
        for (int i = 1; i < 10; ++i)
            bomb += "<!ENTITY lol" + QByteArray::number(i) + " \"" +
                    QByteArray("&lol" +
                               QByteArray(i > 1 ? QByteArray::number(i - 1) : QByteArray()) + ";")
                        .repeated(10) +
                    "\">\n";
        bomb += "]>\n<tv>&lol9;</tv>\n";
        QTest::newRow("an entity bomb")
            << bomb << QStringLiteral("The listings file's DOCTYPE declares entities");
        // A line with no markup at all; the quote is cut to its first 40 characters.
        QTest::newRow("a single line of 20 million characters")
            << QByteArray(20'000'000, 'x')
            << msg::loadFailure("syntax error", 1, QString(40, u'x'));
        // A UTF-16 byte-order mark and nine more bytes: the last ">" lacks its second byte.
        QTest::newRow("UTF-16 cut in the middle of a character")
            << QByteArray("\xFF\xFE<\0t\0v\0/\0>", 11)
            << QStringLiteral("the file ends inside a tag (unclosed token)\nLinie: 1\n");
        QTest::newRow("an unknown encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"EBCDIC-XY\"?><tv/>")
            << QStringLiteral("The listings file declares the encoding \"EBCDIC-XY\"");
        QTest::newRow("a start value that is no date")
            << listings("<programme start=\"tomorrow\" "
                        "channel=\"a\"><title>Sportschau</title></programme>")
            << msg::InvalidDate.arg("ow.rr.tomo");
    }
    void saysWhatIsWrongAndWritesNothing()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        RunFixture f;
        f.host.rules = QStringList{"Sportschau#6#Samstag"};
        // Written first, so the test can show that a failed run leaves the old output as it was.
        writeText(f.host.output, "previous output");
        // The listings file is named on the failure's second line.
        message.replace(QStringLiteral("<input>"), f.host.input);
        // A message such as "X\nLinie: 3\n" becomes "X\n<path>\nLinie: 3\n"; a one-line message
        // without the path stays as it is.
        if (!message.contains(f.host.input)) {
            const qsizetype lineEnd = message.indexOf(u'\n');
            message = lineEnd < 0 ? message
                                  : message.left(lineEnd + 1) + f.host.input + message.mid(lineEnd);
        }
        const QByteArray got = f.run(input);
        QVERIFY2(got.startsWith("!" + message.toUtf8()), got.left(300).constData());
        // Together with the 20-million-character rows, this shows that only a part of a line goes
        // into the message.
        QVERIFY(got.size() < 1000); // a faulty line is quoted, not copied whole
        QCOMPARE(readBytes(f.host.output), QByteArray("previous output"));
        // Only in.xml and out.xml, so no temporary file is left behind in the folder.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files).size(), 2);
        // Both progress bars are hidden at the end, first bar 1 and then bar 2, even when the run
        // failed.
        QCOMPARE(f.host.log.mid(f.host.log.size() - 2), (QStringList{"hide1", "hide2"}));
    }

    void longLinesAndDeepNestingPassThrough()
    {
        // Nothing wrong with these: they come out as they went in.
        RunFixture f;
        // Text of 2 million characters and elements nested 20000 deep must be written out whole.
        const QByteArray longText(2'000'000, 'y');
        const QByteArray deep =
            QByteArray("<x-deep>").repeated(20000) + QByteArray("</x-deep>").repeated(20000);
        const QByteArray out =
            f.run(listings("<programme start=\"20261216\" channel=\"a\"><title>T</title><desc>" +
                           longText + "</desc>" + deep + "</programme>"));
        QVERIFY2(!out.startsWith('!'), out.left(200).constData());
        QVERIFY(out.contains("<desc>" + longText + "</desc>"));
        QCOMPARE(out.count("<x-deep"), 20000);
    }
};

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
