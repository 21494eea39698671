// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QRandomGenerator>
#include <utility>
#include <vector>

// XMLTV listings of many shapes, the same for the same seed: declarations, DOCTYPE, comments,
// processing instructions, CDATA, references, Latin-1 or UTF-8, repeats of earlier showings.
class ListingsGenerator
{
public:
    explicit ListingsGenerator(quint32 seed) : m_random(seed) {}

    bool latin1 = false;
    // Episode numbers among the children; off, a seed gives the documents it always gave.
    bool episodeNumbers = false;

    // A document in one of the many forms a file can have: CR LF line ends, a byte-order mark,
    // indented programmes, attributes in single quotes and with blanks around "=", comments,
    // processing instructions and empty element pairs among a programme's children.
    QByteArray variedDocument()
    {
        m_shape = {chance(2), chance(3), chance(2), chance(2)};
        QByteArray xml = document();
        if (m_shape.crlf)
            xml.replace("\n", "\r\n");
        if (m_shape.byteOrderMark && !latin1)
            xml.prepend("\xEF\xBB\xBF");
        return xml;
    }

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
        for (const auto& [name, value] : list) {
            if (m_shape.freeForm && chance(2))
                out += "  " + name + " = '" + value + "'";
            else
                out += " " + name + "=\"" + value + "\"";
        }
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

    // What stands before a child of a programme in a varied document.
    QByteArray beside()
    {
        QByteArray out = m_shape.indented ? "\n    " : "";
        if (m_shape.freeForm && chance(4)) {
            static const char* const markup[] = {"<!-- note -->", "<?moravel-test inside?>",
                                                 "<x-empty></x-empty>", "<x-empty />"};
            out += markup[m_random.bounded(4)];
            if (m_shape.indented)
                out += "\n    ";
        }
        return out;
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
        xml += beside();
        if (!chance(5)) {
            const QByteArray title = word() + " " + text();
            xml += chance(4) ? "<title><![CDATA[" + title + " <cdata> & ]]></title>"
                             : "<title lang=\"de\">" + title + "</title>";
        }
        if (chance(2))
            xml += beside() + "<sub-title>" + text() + "</sub-title>";
        if (chance(2))
            xml +=
                beside() + "<desc>" + (chance(10) ? QByteArray(200000, 'w') : text()) + "</desc>";
        m_shown.append(xml.mid(contentStart));
        if (chance(3))
            xml += beside() + "<category>" + word() + "</category>";
        if (chance(6))
            xml += beside() + "<x-own>" + text() + "</x-own>";
        // Few numbers, so that showings of the same texts share some and differ in others.
        if (episodeNumbers && chance(3))
            xml += beside() + "<episode-num system=\"xmltv_ns\">0." +
                   QByteArray::number(m_random.bounded(3)) + ".</episode-num>";
        if (chance(4))
            xml += beside() + "<previously-shown" + QByteArray(chance(2) ? " channel=\"c0\"" : "") +
                   "/>";
        if (chance(4))
            xml += beside() + "<rating system=\"FSK\"><value>12</value></rating>";
        return xml + (m_shape.indented ? "\n  " : "") + "</programme>\n";
    }

    struct Shape
    {
        bool crlf = false, byteOrderMark = false, indented = false, freeForm = false;
    };
    QRandomGenerator m_random;
    QByteArrayList m_shown;
    Shape m_shape;
};
