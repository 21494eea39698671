// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "ListingsGenerator.h"

#include <pugixml.hpp>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <map>
#include <set>

// Generated documents of many shapes go through a run; what comes out, read back, must be
// what went in but for the intended changes.
namespace {

const char* const DtdPath = "/usr/share/xmltv/xmltv.dtd";

// Records the titles the run rewrote, old and new.
class RecordingHost : public FakeHost
{
public:
    std::set<std::pair<QString, QString>> rewrites;
    void titleRewritten(const moravel::ProgrammeId&, const QString& oldTitle,
                        const QString& newTitle, const QString&) override
    {
        rewrites.insert({oldTitle, newTitle});
    }
};

// Records each change as the run reports it, under the programme's start and channel.
class ChangeRecorder : public FakeHost
{
public:
    QMultiMap<QByteArray, QString> marks;                      // the first showing's start
    QMultiMap<QByteArray, std::pair<QString, QString>> titles; // old and new title
    static QByteArray key(const moravel::ProgrammeId& programme)
    {
        return (programme.start + u'|' + programme.channel).toUtf8();
    }
    void rerunMarked(const moravel::ProgrammeId& programme, const QString&,
                     const QString& firstStart, moravel::RepeatReason, const QString&) override
    {
        marks.insert(key(programme), firstStart);
    }
    void titleRewritten(const moravel::ProgrammeId& programme, const QString& oldTitle,
                        const QString& newTitle, const QString&) override
    {
        titles.insert(key(programme), {oldTitle, newTitle});
    }
};

// Points `host` at files in `dir`, the input holding `input`, with the favourites of every run
// here.
void prepare(FakeHost& host, const QTemporaryDir& dir, const QByteArray& input)
{
    host.input = dir.filePath("in.xml");
    host.output = dir.filePath("out.xml");
    host.favourites = {"news", "tatort", "  film "};
    writeText(host.input, input);
}

// A document cut at its programme elements: the text between them, and the programmes.
struct Pieces
{
    QByteArrayList between, programmes;
};

Pieces cut(const QByteArray& xml)
{
    Pieces pieces;
    qsizetype at = 0;
    for (;;) {
        const qsizetype start = xml.indexOf("<programme", at);
        if (start < 0)
            break;
        const qsizetype end = xml.indexOf("</programme>", start) + 12;
        pieces.between << xml.mid(at, start - at);
        pieces.programmes << xml.mid(start, end - start);
        at = end;
    }
    pieces.between << xml.mid(at);
    return pieces;
}

QString attributeOf(const QByteArray& programme, const char* name)
{
    pugi::xml_document doc;
    doc.load_buffer(programme.constData(), std::size_t(programme.size()));
    return QString::fromUtf8(doc.first_child().attribute(name).value());
}

// Where the content of the programme's title element is: from after its start tag to its end tag.
std::pair<qsizetype, qsizetype> titleContent(const QByteArray& programme)
{
    const qsizetype tag = programme.indexOf("<title");
    const qsizetype from = programme.indexOf('>', tag) + 1;
    return {from, programme.indexOf("</title>", from)};
}

bool isText(pugi::xml_node n)
{
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

std::map<std::string, std::string> attributesOf(pugi::xml_node n, bool ignoreStart)
{
    std::map<std::string, std::string> out;
    for (pugi::xml_attribute a : n.attributes()) {
        if (!(ignoreStart && std::string_view(a.name()) == "start"))
            out[a.name()] = a.value();
    }
    return out;
}

} // namespace

class TestNothingLost : public QObject
{
    Q_OBJECT

    const RecordingHost* m_host = nullptr;
    QStringList m_differences;

    void differ(const QString& where, const QString& what) { m_differences << where + ": " + what; }

    // Compares a node of the input with its counterpart in the output.
    void compare(pugi::xml_node in, pugi::xml_node out, const QString& where)
    {
        if (in.type() != out.type() || std::string_view(in.name()) != out.name())
            return differ(where, QStringLiteral("node %1 became %2").arg(in.name(), out.name()));
        const bool inPreviouslyShown = std::string_view(in.name()) == "previously-shown";
        if (in.type() == pugi::node_declaration) {
            // The encoding may only turn into UTF-8, when the old one cannot hold the text.
            auto a = attributesOf(in, false), b = attributesOf(out, false);
            if (b["encoding"] == "UTF-8")
                a["encoding"] = "UTF-8";
            if (a != b)
                differ(where, "declaration changed");
            return;
        }
        if (attributesOf(in, inPreviouslyShown) != attributesOf(out, inPreviouslyShown))
            differ(where, "attributes changed");
        if (std::string_view(in.value()) != out.value())
            differ(where, QStringLiteral("value '%1' became '%2'").arg(in.value(), out.value()));

        const bool programme = std::string_view(in.name()) == "programme";
        pugi::xml_node o = out.first_child();
        for (pugi::xml_node i = in.first_child(); i; i = i.next_sibling(), o = o.next_sibling()) {
            // Elements the run created are passed over.
            while (
                programme && o && o.type() == pugi::node_element && !in.child(o.name()) &&
                std::set<std::string_view>{"title", "sub-title", "desc", "previously-shown"}.count(
                    o.name())) {
                if (o.first_child() && std::string_view(o.name()) != "previously-shown")
                    differ(where, QStringLiteral("created %1 is not empty").arg(o.name()));
                o = o.next_sibling();
            }
            if (!o)
                return differ(where, QStringLiteral("%1 lost").arg(i.name()));
            const QString here = where + "/" + (i.type() == pugi::node_element ? i.name() : "#");
            if (programme && std::string_view(i.name()) == "title" && isText(i.first_child()) &&
                isText(o.first_child()) &&
                std::string_view(i.first_child().value()) != o.first_child().value()) {
                // A rewritten title must be one the run reported.
                const auto pair = std::make_pair(QString::fromUtf8(i.first_child().value()),
                                                 QString::fromUtf8(o.first_child().value()));
                if (!m_host->rewrites.count(pair))
                    differ(here, "title changed without a rule");
                continue;
            }
            compare(i, o, here);
        }
        while (programme && o &&
               std::set<std::string_view>{"title", "sub-title", "desc", "previously-shown"}.count(
                   o.name()) &&
               !in.child(o.name()))
            o = o.next_sibling();
        if (o)
            differ(where, QStringLiteral("%1 added").arg(o.name()));
    }

    static bool validates(const QString& file)
    {
        QProcess xmllint;
        xmllint.start("xmllint", {"--noout", "--nowarning", "--dtdvalid", DtdPath, file});
        xmllint.waitForFinished();
        return xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0;
    }

    // Undoes in `output` the changes the run reported for this programme; what is left must be
    // the input's programme byte for byte. Returns what did not fit.
    static QString undo(const QByteArray& input, QByteArray output, ChangeRecorder& changes,
                        bool latin1)
    {
        const QByteArray key =
            (attributeOf(input, "start") + u'|' + attributeOf(input, "channel")).toUtf8();
        const auto [newFrom, newTo] = titleContent(output);
        const auto [oldFrom, oldTo] = titleContent(input);
        if (output.mid(newFrom, newTo - newFrom) != input.mid(oldFrom, oldTo - oldFrom)) {
            pugi::xml_document title;
            const QByteArray element = "<t>" + output.mid(newFrom, newTo - newFrom) + "</t>";
            title.load_buffer(element.constData(), std::size_t(element.size()), pugi::parse_default,
                              latin1 ? pugi::encoding_latin1 : pugi::encoding_utf8);
            // Programmes can share start and channel: any of theirs may be this one.
            const auto newTitle = QString::fromUtf8(title.first_child().text().get());
            auto change = changes.titles.find(key);
            while (change != changes.titles.end() && change.key() == key &&
                   change->second != newTitle)
                ++change;
            if (change == changes.titles.end() || change.key() != key)
                return QStringLiteral("the title is not the one reported");
            changes.titles.erase(change);
            output.replace(newFrom, newTo - newFrom, input.mid(oldFrom, oldTo - oldFrom));
        }
        if (output != input) {
            // Programmes can share start and channel: the mark is the one whose start is here.
            auto mark = changes.marks.find(key);
            while (mark != changes.marks.end() && mark.key() == key &&
                   !output.contains("start=\"" + mark->toUtf8() + "\""))
                ++mark;
            if (mark == changes.marks.end() || mark.key() != key)
                return QStringLiteral("changed, but no change was reported");
            const QByteArray start = " start=\"" + mark->toUtf8() + "\"";
            const QByteArray inserted = "<previously-shown" + start + "/>";
            if (input.contains("<previously-shown")) {
                // The grabber's element: its start, if it had none, was added to it.
                if (!input.contains("<previously-shown start="))
                    output.replace(start, "");
            } else if (const qsizetype at = output.indexOf(inserted); at >= 0) {
                // Inserted with a copy of the layout before it or after it.
                output.remove(at, inserted.size());
                if (output != input) {
                    qsizetype from = at, to = at;
                    while (from > 0 && QByteArray(" \t\r\n").contains(output[from - 1]))
                        --from;
                    while (to < output.size() && QByteArray(" \t\r\n").contains(output[to]))
                        ++to;
                    const QByteArray withoutBefore = QByteArray(output).remove(from, at - from);
                    output = withoutBefore == input ? withoutBefore : output.remove(at, to - at);
                }
            } else {
                return QStringLiteral("no previously-shown with the reported start");
            }
            changes.marks.erase(mark);
        }
        return output == input ? QString() : QStringLiteral("changed beyond the reported changes");
    }

    // The canonical XML of a file, as libxml2 writes it, hashed.
    static QByteArray canonicalDigest(const QString& file)
    {
        QProcess xmllint;
        xmllint.start("xmllint", {"--c14n", file});
        xmllint.waitForFinished();
        return QCryptographicHash::hash(xmllint.readAllStandardOutput(), QCryptographicHash::Sha256)
            .toHex();
    }

private slots:
    // Canonical XML hides how the markup is written (quotes, references, CDATA, empty elements,
    // line ends); what it shows must be what the engine before this one wrote for the same run.
    void canonicallyTheSameAsBefore()
    {
        if (QStandardPaths::findExecutable("xmllint").isEmpty())
            QSKIP("xmllint is missing");
        QFile expectedFile(QStringLiteral(MORAVEL_TEST_DATA "/canonical-before.sha256"));
        QVERIFY(expectedFile.open(QIODevice::ReadOnly));
        int compared = 0;
        for (const QByteArray& line : expectedFile.readAll().split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QByteArrayList fields = line.split(' ');
            const QByteArray name = fields.value(0);
            QByteArray input;
            if (name.startsWith("seed-")) {
                input = ListingsGenerator(name.mid(5).toUInt()).variedDocument();
            } else {
                const QString folder = name == "listings.xml"
                                           ? QStringLiteral(MORAVEL_TEST_DATA "/../../examples/")
                                           : QStringLiteral(MORAVEL_TEST_DATA "/");
                input = readBytes(folder + QString::fromUtf8(name));
            }
            FakeHost host;
            QTemporaryDir dir;
            prepare(host, dir, input);
            host.rules = {"news#3#Nachrichten & <mehr>", "Abend#1#Montagabend", "a#2#b",
                          "Sport#6#€ Sport"};
            moravel::SeenProgrammes seen;
            QVERIFY(runWith(host, seen).completed);
            QVERIFY2(canonicalDigest(host.output) == fields.value(1), name.constData());
            ++compared;
        }
        QCOMPARE(compared, 66);
    }

    // A second run over Moravel's own output changes no byte: marks are not made twice, and a
    // rule whose replacement keeps its search text is not applied to its own result.
    void aSecondRunChangesNothing()
    {
        int changed = 0;
        for (quint32 seed = 1; seed <= 120; ++seed) {
            ListingsGenerator generator(seed);
            generator.episodeNumbers = true;
            const QByteArray input = generator.variedDocument();
            FakeHost host;
            QTemporaryDir dir;
            prepare(host, dir, input);
            // Both forms of the mark, and matching by episode number half of the time.
            host.marks = {seed % 2 ? moravel::MarkForm::Bare : moravel::MarkForm::Start,
                          seed % 4 < 2};
            // One rule a weekday: where two apply, the last one's title stands (rules do not
            // build on one another), and a second run would apply the first.
            static const int freeDays[] = {2, 4, 5};
            host.rules = {QStringLiteral("news#%1#Late News").arg(freeDays[seed % 3]),
                          "Abend#1#Abend am Montag", "Sport#6#Sport am Samstag", "Film#3#Film",
                          "Doc#7#Doc (Sunday) Doc"};
            moravel::SeenProgrammes seen;
            runWith(host, seen);
            const QByteArray once = readBytes(host.output);
            changed += once != input;
            host.input = host.output;
            host.output = dir.filePath("twice.xml");
            moravel::SeenProgrammes again;
            const moravel::RunResult second = runWith(host, again);
            const QByteArray twice = readBytes(host.output);
            qsizetype at = 0;
            while (at < once.size() && at < twice.size() && once[at] == twice[at])
                ++at;
            QVERIFY2(twice == once, qPrintable(QStringLiteral("seed %1, from byte %2:\n%3\n--\n%4")
                                                   .arg(seed)
                                                   .arg(at)
                                                   .arg(QString::fromUtf8(once.mid(at - 200, 400)))
                                                   .arg(QString::fromUtf8(twice.mid(at - 200, 400)))));
            QCOMPARE(second.titlesRewritten, 0);
            QVERIFY(!once.contains("<previously-shown/><previously-shown"));
        }
        QVERIFY(changed > 60);
    }

    void outputIsTheInputButForTheChanges()
    {
        int changed = 0, shapes = 0;
        for (quint32 seed = 1; seed <= 300; ++seed) {
            ListingsGenerator generator(seed);
            const QByteArray input = generator.variedDocument();
            shapes += input.contains("\r\n") + input.contains("= '") + input.contains("<!-- note");
            ChangeRecorder host;
            QTemporaryDir dir;
            prepare(host, dir, input);
            host.rules = {QStringLiteral("news#%1#Nachrichten & <mehr>").arg(seed % 7 + 1),
                          "Abend#1#Montagabend", "a#2#b", "Sport#6#€ Sport"};
            moravel::SeenProgrammes seen;
            try {
                runWith(host, seen);
            } catch (const moravel::Error& error) {
                QFAIL(qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(error.message())));
            }
            const Pieces in = cut(input);
            const Pieces out = cut(readBytes(host.output));
            const QString where = QStringLiteral("seed %1: ").arg(seed);
            QCOMPARE(out.between, in.between);
            QCOMPARE(out.programmes.size(), in.programmes.size());
            for (qsizetype i = 0; i < in.programmes.size(); ++i) {
                if (out.programmes[i] == in.programmes[i])
                    continue;
                ++changed;
                const QString fault =
                    undo(in.programmes[i], out.programmes[i], host, generator.latin1);
                QVERIFY2(fault.isEmpty(), qPrintable(where + fault + "\n" + in.programmes[i] +
                                                     "\n" + out.programmes[i]));
            }
            // A reported change that left the bytes alone must be a kept start of the grabber's.
            for (auto mark = host.marks.cbegin(); mark != host.marks.cend(); ++mark)
                QVERIFY2(input.contains("<previously-shown start=") ||
                             input.contains("start=\"" + mark->toUtf8()),
                         qPrintable(where + "a mark was reported but not made"));
            QVERIFY2(host.titles.isEmpty(),
                     qPrintable(where + "a title change was reported but not made"));
        }
        QVERIFY(changed > 100);
        QVERIFY(shapes > 100);
    }

    void outputIsInputPlusTheIntendedChanges()
    {
        const bool canValidate =
            QFileInfo::exists(DtdPath) && !QStandardPaths::findExecutable("xmllint").isEmpty();
        int validInputs = 0, rewritten = 0, marked = 0;
        for (quint32 seed = 1; seed <= 120; ++seed) {
            ListingsGenerator generator(seed);
            const QByteArray input = generator.document();
            RecordingHost host;
            QTemporaryDir dir;
            prepare(host, dir, input);
            host.rules = {QStringLiteral("news#%1#Nachrichten").arg(seed % 7 + 1),
                          "Abend#1#Montagabend", "a#2#b", "Sport#6#€ Sport"};
            moravel::SeenProgrammes seen;
            moravel::RunResult result;
            try {
                result = runWith(host, seen);
            } catch (const moravel::Error& error) {
                QFAIL(qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(error.message())));
            }
            rewritten += result.titlesRewritten;
            marked += result.reruns;

            pugi::xml_document in, out;
            const unsigned options = pugi::parse_default | pugi::parse_declaration |
                                     pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi;
            QVERIFY(in.load_file(qPrintable(host.input), options));
            QVERIFY(out.load_file(qPrintable(host.output), options));
            m_host = &host;
            m_differences.clear();
            compare(in, out, QStringLiteral("seed %1").arg(seed));
            QVERIFY2(m_differences.isEmpty(),
                     qPrintable(m_differences.join(u'\n') + "\n" + QString::fromUtf8(input)));

            if (canValidate && validates(host.input)) {
                ++validInputs;
                QVERIFY2(validates(host.output),
                         qPrintable(QStringLiteral("seed %1 no longer valid").arg(seed)));
            }
        }
        // The shapes must have exercised what they are for.
        QVERIFY(rewritten > 10);
        QVERIFY(marked > 10);
        if (canValidate)
            QVERIFY(validInputs > 10);
        else
            qWarning("xmllint or the XMLTV DTD is missing: validity not checked");
    }
};

QTEST_GUILESS_MAIN(TestNothingLost)
#include "tst_nothinglost.moc"
