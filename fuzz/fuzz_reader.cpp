// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes through the reader; what it hands the run for a UTF-8 document must be what a
// second, independent reader (pugixml) finds in the same bytes: the texts, the attributes, the
// flags, and the byte places the writer splices at.
#include "FuzzHost.h"

#include "common/Error.h"
#include "common/TextHash.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

using moravel::xml::Programme;

constexpr unsigned Options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                             pugi::parse_pi | pugi::parse_doctype;

void fail(const char* what, const std::string& expected, const std::string& got)
{
    fprintf(stderr, "%s differs: pugixml \"%s\", reader \"%s\"\n", what, expected.c_str(),
            got.c_str());
    abort();
}

const char* localName(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// The first child element with this local name.
pugi::xml_node childNamed(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && std::strcmp(localName(child.name()), name) == 0)
            return child;
    }
    return {};
}

// The element's own character data: text and CDATA children joined.
std::string characterData(pugi::xml_node element)
{
    std::string text;
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    return text;
}

// What the reader keeps of `whole`: all of it, or beyond the bound its first bytes and the
// digest of all of it.
std::string digestOf(const std::string& whole)
{
    moravel::TextDigest digest;
    digest.add(whole);
    return digest.hex();
}

bool keptOf(const std::string& whole, const std::string& kept)
{
    using namespace moravel;
    if (!xml::isCut(kept))
        return kept == whole;
    const std::string_view part = xml::keptPart(kept);
    return whole.size() > xml::TextBound && whole.compare(0, part.size(), part) == 0 &&
           kept.substr(part.size() + 1) == digestOf(whole);
}

// The first line that holds more than blanks, from its first other character; or nothing.
std::string firstLine(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_first_of("\r\n", first) - first);
}

std::string attribute(pugi::xml_node element, const char* name)
{
    const pugi::xml_attribute found = element.attribute(name);
    return found ? std::string("=") + found.value() : std::string("-");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString path = fuzzFolder() + QStringLiteral("reader.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        abort();
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();

    std::vector<Programme> programmes;
    moravel::xml::ReadResult read;
    try {
        moravel::xml::ListingsInput input(path);
        read = moravel::xml::readListings(
            input, [&](const Programme& programme) { programmes.push_back(programme); },
            [](std::uint64_t) {});
    } catch (const moravel::Error&) {
        return 0;
    }
    if (read.encoding.family() != moravel::xml::Encoding::Family::Utf8)
        return 0;
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size(), Options, pugi::encoding_utf8))
        return 0; // pugixml refuses some documents expat reads (a DOCTYPE it cannot skip ...)

    std::size_t at = 0;
    for (pugi::xml_node node : document.document_element().children()) {
        if (node.type() != pugi::node_element || std::strcmp(localName(node.name()), "programme"))
            continue;
        if (at == programmes.size())
            fail("the number of programmes", std::to_string(at + 1), std::to_string(at));
        const Programme& p = programmes[at++];
        const std::string start = p.start ? "=" + *p.start : "-";
        const std::string channel = p.channel ? "=" + *p.channel : "-";
        if (attribute(node, "start") != start)
            fail("start", attribute(node, "start"), start);
        if (attribute(node, "channel") != channel)
            fail("channel", attribute(node, "channel"), channel);
        const pugi::xml_node title = childNamed(node, "title");
        if (!keptOf(characterData(title), p.title))
            fail("title", characterData(title), p.title);
        if (!keptOf(characterData(childNamed(node, "sub-title")), p.subTitle))
            fail("sub-title", characterData(childNamed(node, "sub-title")), p.subTitle);
        const std::string desc = firstLine(characterData(childNamed(node, "desc")));
        if (!keptOf(desc, p.firstDescLine))
            fail("desc", desc, p.firstDescLine);
        if (bool(title) != p.hasTitle)
            fail("having a title", title ? "yes" : "no", p.hasTitle ? "yes" : "no");
        std::vector<std::string> numbers;
        bool isNew = false, premiere = false, shown = false;
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            const char* name = localName(child.name());
            if (!std::strcmp(name, "episode-num"))
                numbers.push_back(child.attribute("system").as_string("xmltv_ns") +
                                  std::string("|") + characterData(child));
            isNew = isNew || !std::strcmp(name, "new");
            premiere = premiere || !std::strcmp(name, "premiere");
            shown = shown || !std::strcmp(name, "previously-shown");
        }
        std::vector<std::string> got;
        for (const auto& number : p.episodeNumbers)
            got.push_back(number.system + "|" + number.value);
        if (numbers != got)
            fail("the episode numbers", std::to_string(numbers.size()), std::to_string(got.size()));
        if (isNew != p.isNew || premiere != p.premiere || shown != p.previouslyShown)
            fail("the flags", "", "");
        // A plain title's bytes read back as the title; a mark goes where a tag or layout begins.
        if (p.titleIsPlain) {
            const std::string content =
                "<t>" + bytes.substr(p.titleBegin, p.titleEnd - p.titleBegin) + "</t>";
            pugi::xml_document element;
            if (!element.load_buffer(content.data(), content.size(), Options,
                                     pugi::encoding_utf8) ||
                !keptOf(characterData(element.first_child()), p.title))
                fail("the title's bytes", content, p.title);
        }
        // Only a programme with a title is ever marked; one without may be an empty-element
        // tag, which has no place inside for a mark.
        const char c = p.markPlace.at < bytes.size() ? bytes[p.markPlace.at] : '\0';
        if (p.hasTitle && c != '<' && c != ' ' && c != '\t' && c != '\n' && c != '\r')
            fail("the mark's place", "<", std::string(1, c));
    }
    if (at != programmes.size())
        fail("the number of programmes", std::to_string(at), std::to_string(programmes.size()));
    return 0;
}
