#include "TestSupport.h"

#include "xml/XmlDocument.h"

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

class Generator
{
public:
    explicit Generator(quint32 seed) : m_random(seed) {}

    bool latin1 = false;

    QByteArray document()
    {
        latin1 = chance(2);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"" +
                         QByteArray(latin1 ? "ISO-8859-1" : "UTF-8") + "\"?>\n";
        if (chance(2))
            xml += "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n";
        if (chance(3))
            xml += "<!-- listings of " + word() + " -->\n";
        xml += "<tv" + attributes({{"source-info-name", word()}, {"generator-info-name", word()}}) +
               ">\n";
        const int channels = int(m_random.bounded(1, 4));
        for (int c = 0; c < channels; ++c)
            xml += "<channel id=\"c" + QByteArray::number(c) + "\"><display-name>" + text() +
                   "</display-name></channel>\n";
        const int programmes = int(m_random.bounded(1, 9));
        for (int p = 0; p < programmes; ++p) {
            xml += between();
            xml += programme(channels);
        }
        return xml + between() + "</tv>\n";
    }

private:
    bool chance(int oneIn) { return m_random.bounded(oneIn) == 0; }

    QByteArray word()
    {
        static const char* const words[] = {"News",  "Film", "Tatort", "news",
                                            "Sport", "Doc",  "Abend"};
        return words[m_random.bounded(7)];
    }

    // Text with entities, character references and characters of the document's encoding.
    QByteArray text()
    {
        static const char* const utf8[] = {"Ä", "ß", "é", "€", "日本", "😀"};
        static const char* const latin[] = {"\xC4", "\xDF", "\xE9"};
        QByteArray t;
        const int parts = int(m_random.bounded(1, 6));
        for (int i = 0; i < parts; ++i) {
            switch (m_random.bounded(7)) {
            case 0:
                t += "&amp;";
                break;
            case 1:
                t += "&lt;&gt;&quot;&apos;";
                break;
            case 2:
                t += "&#233;&#x263A;";
                break;
            case 3:
                t += latin1 ? latin[m_random.bounded(3)] : utf8[m_random.bounded(6)];
                break;
            case 4:
                t += "\n";
                break;
            default:
                t += word() + " ";
            }
        }
        return t;
    }

    QByteArray attributes(std::vector<std::pair<QByteArray, QByteArray>> list)
    {
        // Attributes in any order.
        for (std::size_t i = list.size(); i > 1; --i)
            std::swap(list[i - 1], list[m_random.bounded(quint32(i))]);
        QByteArray out;
        for (const auto& [name, value] : list)
            out += " " + name + "=\"" + value + "\"";
        return out;
    }

    QByteArray between()
    {
        switch (m_random.bounded(6)) {
        case 0:
            return "<!-- " + word() + " -->\n";
        case 1:
            return "<?moravel-test " + word() + "?>\n";
        case 2:
            return "<x-note kind=\"" + word() + "\">" + text() + "</x-note>\n";
        default:
            return {};
        }
    }

    QByteArray programme(int channels)
    {
        const QByteArray start = "202612" + QByteArray::number(14 + m_random.bounded(7)) + "2000" +
                                 (chance(2) ? "00 +0100" : "");
        QByteArray xml =
            "<programme" +
            attributes({{"start", start},
                        {"channel", "c" + QByteArray::number(m_random.bounded(channels))},
                        {"stop", "20261231000000"}}) +
            ">";
        // A repeat of an earlier showing.
        if (!m_shown.isEmpty() && chance(2))
            return xml + m_shown[m_random.bounded(int(m_shown.size()))] + "</programme>\n";
        const qsizetype contentStart = xml.size();
        if (!chance(5)) {
            const QByteArray title = word() + " " + text();
            xml += chance(4) ? "<title><![CDATA[" + title + " <cdata> & ]]></title>"
                             : "<title lang=\"de\">" + title + "</title>";
        }
        if (chance(2))
            xml += "<sub-title>" + text() + "</sub-title>";
        if (chance(2))
            xml += "<desc>" + (chance(10) ? QByteArray(200000, 'w') : text()) + "</desc>";
        m_shown.append(xml.mid(contentStart));
        if (chance(3))
            xml += "<category>" + word() + "</category>";
        if (chance(6))
            xml += "<x-own>" + text() + "</x-own>";
        if (chance(4))
            xml += "<previously-shown" + QByteArray(chance(2) ? " channel=\"c0\"" : "") + "/>";
        if (chance(4))
            xml += "<rating system=\"FSK\"><value>12</value></rating>";
        return xml + "</programme>\n";
    }

    QRandomGenerator m_random;
    QByteArrayList m_shown;
};

// Records the titles the run rewrote, old and new.
class RecordingHost : public FakeHost
{
public:
    std::set<std::pair<QString, QString>> rewrites;
    void titleRewritten(const moravel::xml::XmlNode&, const QString& oldTitle,
                        const QString& newTitle) override
    {
        rewrites.insert({oldTitle, newTitle});
    }
};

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

private slots:
    void outputIsInputPlusTheIntendedChanges()
    {
        const bool canValidate =
            QFileInfo::exists(DtdPath) && !QStandardPaths::findExecutable("xmllint").isEmpty();
        int validInputs = 0, rewritten = 0, marked = 0;
        for (quint32 seed = 1; seed <= 120; ++seed) {
            Generator generator(seed);
            const QByteArray input = generator.document();
            RecordingHost host;
            QTemporaryDir dir;
            host.input = dir.filePath("in.xml");
            host.output = dir.filePath("out.xml");
            host.favourites = {"news", "tatort", "  film "};
            host.rules = {QStringLiteral("news#%1#Nachrichten").arg(seed % 7 + 1),
                          "Abend#1#Montagabend", "a#2#b", "Sport#6#€ Sport"};
            writeText(host.input, input);
            moravel::SeenProgrammes seen;
            moravel::RunResult result;
            try {
                result = moravel::runConversion(host, seen);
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
