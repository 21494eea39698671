// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListingsGenerator.h"
#include "TestSupport.h"

#include "common/Messages.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

// Reads `path` as the run does; the failure's message, or empty when it reads.
QString loadFailure(const QString& path)
{
    return readFailure(path);
}

// One change that may or may not spoil a document, at a random place.
QByteArray mutate(QByteArray doc, QRandomGenerator& random)
{
    // Fragments that break many documents, such as "<", a bare "&" or "]]>", mixed with ones
    // harmless in most places, such as "&#65;", "&lt;" or a comment, so spoilt documents fall on
    // both sides of the verdict.
    static const char* const insertions[] = {"&",
                                             "&nbsp;",
                                             "<",
                                             "]]>",
                                             "--",
                                             "&#0;",
                                             "&#xFFFE;",
                                             "&#xD800;",
                                             "&#x110000;",
                                             "&#65;",
                                             "&#x;",
                                             "&amp",
                                             "<!-- x -->",
                                             "<?pi x?>",
                                             "<a>",
                                             "</a>",
                                             "<![CDATA[x]]>",
                                             "<?xml version=\"1.0\"?>",
                                             "\"",
                                             "'",
                                             "=",
                                             "/",
                                             " a=\"1\"",
                                             "<!DOCTYPE tv>",
                                             "<tv/>",
                                             "x",
                                             "?>",
                                             "-->",
                                             "&lt;",
                                             ">"};
    // A position from 0 to doc.size(): bounded(n) gives 0 to n − 1, so the + 1 lets insertion and
    // truncation reach the very end. For a 10-byte document at() lies in 0..10; removing at 10
    // changes nothing, so case 0 sometimes leaves the document whole.
    const auto at = [&] { return int(random.bounded(quint32(doc.size() + 1))); };
    // Cases 0 to 3 delete a byte, cut the end off, repeat an attribute or add something after the
    // root; 4 and 5 both fall to default, so an insertion is picked twice as often as each other
    // change.
    switch (random.bounded(6)) {
    case 0:
        return doc.remove(at(), 1);
    case 1:
        return doc.left(at());
    case 2: {
        // A duplicate of an attribute of some tag.
        static const QRegularExpression attribute(QStringLiteral(" [a-z-]+=\"[^\"<]*\""));
        // fromLatin1 turns each byte into one character, so capturedEnd is also a byte offset into
        // doc, and toLatin1 gives the same bytes back, even for UTF-8 text.
        const auto matches = attribute.globalMatch(QString::fromLatin1(doc));
        QList<QRegularExpressionMatch> all;
        for (auto it = matches; it.hasNext();)
            all << it.next();
        // A document without attributes comes back unchanged.
        if (all.isEmpty())
            return doc;
        const auto& m = all[random.bounded(int(all.size()))];
        // The copy goes right after its original, so ' id="a"' becomes ' id="a" id="a"', a
        // duplicate attribute.
        return doc.insert(int(m.capturedEnd()), m.captured().toLatin1());
    }
    case 3:
        // Either a second root element or text after the root: both are junk after the document
        // element.
        return doc + (random.bounded(2) ? "<tv/>" : "junk");
    default:
        return doc.insert(at(), insertions[random.bounded(int(std::size(insertions)))]);
    }
}

} // namespace

// Judges the reading of listings files twice: against fixed reasons for small faults, and against
// libxml2's verdict, from xmllint, over many generated and spoilt documents.
class TestWellFormed : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Files go under m_dir by name; a name used again, such as in.xml, is written over.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        writeText(path, bytes);
        return path;
    }

private slots:
    // What the XML library would let through, each refused with its reason and line.
    void refusesWhatIsNotWellFormed_data()
    {
        QTest::addColumn<QByteArray>("body"); // inside <tv>, on line 2
        QTest::addColumn<QString>("reason");

        const char* const invalid = "not well-formed (invalid token)";
        QTest::newRow("a bare &") << QByteArray("<title>Texas A&M</title>") << invalid;
        QTest::newRow("an undeclared entity")
            << QByteArray("<title>a&nbsp;b</title>") << "undefined entity";
        QTest::newRow("an unfinished reference") << QByteArray("<title>&#65</title>") << invalid;
        QTest::newRow("a duplicate attribute")
            << QByteArray("<programme start=\"1\" start=\"2\"/>") << "duplicate attribute";
        // Each reference names a character number XML does not allow, so all these rows share one
        // reason.
        for (const char* reference : {"&#0;", "&#xFFFE;", "&#xD800;", "&#x110000;", "&#1;"})
            QTest::newRow(reference) << "<title>a" + QByteArray(reference) + "b</title>"
                                     << "reference to invalid character number";
        QTest::newRow("a reference in an attribute") << QByteArray("<channel id=\"a&b\"/>") << invalid;
        QTest::newRow("\"<\" in an attribute") << QByteArray("<channel id=\"a<b\"/>") << invalid;
        QTest::newRow("-- in a comment") << QByteArray("<!-- a -- b -->") << invalid;
        QTest::newRow("]]> in text") << QByteArray("<title>a]]>b</title>") << invalid;
        QTest::newRow("a misplaced declaration")
            << QByteArray("<?xml version=\"1.0\"?>") << "XML or text declaration not at start of entity";
        QTest::newRow("no space between attributes")
            << QByteArray("<channel id=\"a\"x=\"b\"/>") << invalid;
    }
    void refusesWhatIsNotWellFormed()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        const QByteArray doc = "<tv>\n" + body + "\n</tv>\n";
        const QString message = loadFailure(write("in.xml", doc));
        QCOMPARE(message.section(u'\n', 0, 1),
                 moravel::msg::loadFailure(reason, 2, {}).section(u'\n', 0, 1));
    }

    void refusesWhatFollowsTheDocument_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("reason");
        QTest::newRow("two documents in one file")
            << QByteArray("<?xml version=\"1.0\"?>\n<tv/>\n<?xml version=\"1.0\"?>\n<tv/>\n")
            << "junk after document element\nLinie: 3";
        QTest::newRow("a second root")
            << QByteArray("<tv/>\n<tv/>\n") << "junk after document element\nLinie: 2";
        QTest::newRow("text after the root")
            << QByteArray("<tv/>\njunk\n") << "junk after document element\nLinie: 2";
        QTest::newRow("a declaration after a blank")
            << QByteArray(" <?xml version=\"1.0\"?><tv/>")
            << "XML or text declaration not at start of entity";
        QTest::newRow("a parameter entity in the DOCTYPE")
            << QByteArray("<!DOCTYPE tv [ %pe; ]><tv/>")
            << "The listings file's DOCTYPE declares entities, which Moravel cannot expand; the "
               "file is left as it is.";
        QTest::newRow("an XML version that does not exist")
            << QByteArray("<?xml version=\"2.0\"?><tv/>") << "unsupported XML version \"2.0\"";
    }
    void refusesWhatFollowsTheDocument()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, reason);
        const QString failure = loadFailure(write("in.xml", document));
        // Either the whole message or the reason followed by a line break: "…Linie: 2" then
        // matches a longer message, yet not one saying "…Linie: 23".
        QVERIFY2(failure == reason || failure.startsWith(reason + u'\n'), qPrintable(failure));
    }

    // Moravel refuses a file exactly when libxml2 calls it not well-formed, over the fuzzing
    // seeds, generated listings and those listings spoilt at random.
    void agreesWithLibxml2()
    {
        // findExecutable searches PATH; without xmllint there is no judge, so the test is skipped,
        // not failed.
        const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
        if (xmllint.isEmpty())
            QSKIP("xmllint (libxml2-utils) is needed as the judge");

        QStringList files;
        // Seeds are copied into m_dir with a "seed-" prefix, so every file lies in one folder and
        // the names xmllint prints match the paths in files.
        const QDir seeds(QStringLiteral(MORAVEL_TEST_DATA));
        for (const QString& name : seeds.entryList({"*.xml"}, QDir::Files))
            files << write("seed-" + name, readBytes(seeds.filePath(name)));
        files << write("seed-examples.xml",
                       readBytes(MORAVEL_TEST_DATA "/../../examples/listings.xml"));
        // A fixed seed makes the same mutations on every run, so a disagreement can be repeated.
        QRandomGenerator random(20261216);
        // Each of 600 generated documents is kept whole and spoilt five times, the last two with
        // two changes: 600 × 6 = 3600 files besides the seeds.
        for (quint32 seed = 0; seed < 600; ++seed) {
            ListingsGenerator generator(seed);
            const QByteArray doc = generator.document();
            files << write(QStringLiteral("gen-%1.xml").arg(seed), doc);
            for (int m = 0; m < 5; ++m) {
                QByteArray spoilt = mutate(doc, random);
                if (m > 2)
                    spoilt = mutate(spoilt, random);
                files << write(QStringLiteral("gen-%1-%2.xml").arg(seed).arg(m), spoilt);
            }
        }

        QProcess judge;
        // One xmllint judges all files: --noout keeps the documents off stdout and --nonet keeps
        // libxml2 from fetching anything over the network, so its verdicts alone come out, on
        // stderr.
        judge.start(xmllint, QStringList{"--noout", "--nonet"} + files);
        // waitForFinished returns false when xmllint has not finished within 120 s, which fails
        // the test.
        QVERIFY(judge.waitForFinished(120000));
        // "file:line: parser error : ..." for each fault; warnings and namespace errors are no
        // verdict on well-formedness.
        QSet<QString> refusedByLibxml2;
        const QString errors = QString::fromUtf8(judge.readAllStandardError());
        // Non-greedy up to the first ":<digits>: parser error", with MultilineOption so "^"
        // matches at each line start; the captured text is the file's path as given in files.
        static const QRegularExpression line(QStringLiteral("^(.+?):\\d+: parser error"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(errors); it.hasNext();)
            refusedByLibxml2.insert(it.next().captured(1));

        QStringList disagreements;
        int refused = 0;
        for (const QString& file : files) {
            const QString failure = loadFailure(file);
            const bool refusedByMoravel = !failure.isEmpty();
            // A bool adds 0 or 1, counting the files refused.
            refused += refusedByMoravel;
            if (refusedByMoravel == refusedByLibxml2.contains(file))
                continue;
            // By design: an entity the external DTD might declare is still one Moravel cannot
            // expand (libxml2 only warns without reading the DTD).
            if (failure.startsWith("undefined entity") &&
                readBytes(file).contains("<!DOCTYPE tv SYSTEM"))
                continue;
            // By design: an encoding name that libxml2 guesses at or reads past.
            if (failure.startsWith("The listings file declares the encoding"))
                continue;
            // The first of xmllint's messages for that file, up to 300 characters, goes into the
            // report beside the reader's own message.
            const qsizetype said = errors.indexOf(file + u':');
            disagreements << QStringLiteral("%1: Moravel %2, libxml2 %3\n%4%5")
                                 .arg(QFileInfo(file).fileName(),
                                      refusedByMoravel ? "refuses" : "accepts",
                                      refusedByMoravel ? "accepts" : "refuses", failure,
                                      said < 0 ? QString() : errors.mid(said, 300));
        }
        QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(u'\n')));
        // Both verdicts must have been given often.
        QVERIFY(refused > files.size() / 4);
        // With 3700 files, say, refused must lie strictly between 925 and 2775.
        QVERIFY(refused < files.size() * 3 / 4);
    }
};

// A QCoreApplication is enough: QProcess needs no widgets.
QTEST_GUILESS_MAIN(TestWellFormed)
#include "tst_wellformed.moc"
