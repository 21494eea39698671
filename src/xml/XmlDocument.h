// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"
#include "xml/XmlEncoding.h"

#include <QIODevice>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::xml {

class XmlDocument;
class ListingsText;
class PageRelease;
class SaveOutput;

// A node of the listings document. A cheap handle: the document's text is read where the node
// stands each time it is asked, and what the run changed is looked up beside it.
class XmlNode
{
public:
    XmlNode() = default;

    explicit operator bool() const { return m_document != nullptr; }
    bool operator==(const XmlNode& other) const = default;

    // True when this node begins before `other` in the document (a made element counts as at
    // the start of its parent).
    bool precedes(const XmlNode& other) const
    {
        return m_at < other.m_at || (m_at == other.m_at && m_index < other.m_index);
    }

    // True for an element whose name, or local name after a prefix, is `name`.
    bool isElementNamed(const char* name) const;

    // The next node of any kind; an element made by child() has none and is none.
    XmlNode nextSibling() const;
    // The child nodes of any kind but whitespace-only text (the file's layout), counted.
    int childCount() const;
    // The first child element with this name, or a null node.
    XmlNode findChild(const char* name) const;
    // The first child element with this name; created where the XMLTV order puts it when absent,
    // indented like its siblings.
    XmlNode child(const char* name);
    // findChild() for several names with one look at the children: `found[i]` for `names[i]`,
    // a null node for a name that is missing.
    template <std::size_t N> void children(const char* const (&names)[N], XmlNode (&found)[N]) const
    {
        children(names, found, N);
    }

    // The text of an element whose content is one text or CDATA node (whitespace-only text
    // beside it aside), or nothing; a null node has no text.
    QString text() const;
    // The same text in UTF-8; valid until the document changes or eight more texts are read.
    std::string_view textUtf8() const;
    void setText(const QString& text);

    // The element's name as the document has it, with a prefix if any.
    QString name() const;

    std::optional<QString> attribute(const char* name) const;
    // The attribute's value; throws the null-to-text failure when it is absent.
    QString attributeText(const char* name) const;
    void setAttribute(const char* name, const QString& value);

private:
    friend class XmlDocument;
    enum class Kind : std::uint8_t
    {
        Element,
        Text,
        Cdata,
        Comment,
        Instruction,
        Created // made by child(): `m_at` is its parent, `m_index` its place among the made ones
    };
    XmlNode(XmlDocument* document, std::size_t at, Kind kind, bool topLevel = false,
            std::uint32_t index = 0)
        : m_document(document), m_at(at), m_index(index), m_kind(kind), m_topLevel(topLevel)
    {
    }
    static std::optional<Kind> kindAt(const char* data, std::size_t size, std::size_t at);
    void children(const char* const* names, XmlNode* found, std::size_t count) const;
    // Where the node's own text ends.
    std::size_t end() const;
    XmlNode firstChild() const;

    XmlDocument* m_document = nullptr;
    std::size_t m_at = 0; // where the node begins in the document's text
    std::uint32_t m_index = 0;
    Kind m_kind = Kind::Element;
    bool m_topLevel = false; // the document element or a node beside it, not in it
};

// The listings document. It is the listings file's own text, read where the run looks and never
// held whole; what the run changes is kept beside it, and the save copies the file with the
// changes put in. So the output has every byte of the input but the changes, and the size of
// the file costs no memory.
class XmlDocument
{
public:
    XmlDocument();
    ~XmlDocument();

    void setFileName(const QString& fileName) { m_fileName = fileName; }
    const QString& fileName() const { return m_fileName; }

    // Opens and checks the file on true (nothing happens while open), drops it on false.
    void setActive(bool active);
    bool isActive() const { return m_text != nullptr; }

    XmlNode documentElement() const;

    // Writes the document to `path` in the encoding it was read in, replacing the file only once
    // everything is written and keeping its mode and owner. Text the encoding cannot hold is
    // written as character references.
    void saveToFile(const QString& path);

    // The same to standard output.
    void saveToStandardOutput();

    // Always save as UTF-8, whatever the input was.
    void setSaveAsUtf8(bool on) { m_saveAsUtf8 = on; }

private:
    friend class XmlNode;
    struct Attribute
    {
        std::string name, value; // UTF-8, as set
    };
    struct Made
    {
        std::string name;
        std::vector<Attribute> attributes;
        std::optional<std::string> text;
    };
    // What the run changed of one element of the file.
    struct Change
    {
        std::optional<std::string> text;
        std::vector<Attribute> attributes;
        std::vector<Made> made;
    };
    struct Splice;

    void load();
    // Writes the document into `device`; a failure throws what `cannotWrite` makes of its reason.
    void saveTo(QIODevice& device, const std::function<Error(const QString&)>& cannotWrite);
    const char* data() const;
    std::size_t size() const;
    void reached(std::size_t offset) const;
    Change& changeAt(std::size_t element) { return m_changes[element]; }
    const Change* changeAtOrNull(std::size_t element) const;
    std::string_view keep(std::string text) const;
    std::vector<Splice> splices(SaveOutput& output) const;
    void attributeSplices(std::size_t at, const Change& change, SaveOutput& output,
                          std::vector<Splice>& splices) const;
    void contentSplices(std::size_t at, const Change& change, SaveOutput& output,
                        std::vector<Splice>& splices) const;
    void declarationSplices(std::vector<Splice>& splices) const;
    void write(SaveOutput& output) const;

    QString m_fileName;
    bool m_saveAsUtf8 = false;
    std::unique_ptr<ListingsText> m_text;
    std::unique_ptr<PageRelease> m_release;
    std::size_t m_root = 0;
    std::size_t m_rootChildren = 0;
    std::map<std::size_t, Change> m_changes; // by where the element begins
    // The end of the element whose end was last looked for, and a place between the children
    // of the element whose children were last looked at.
    mutable std::size_t m_endOf = SIZE_MAX, m_endAt = 0;
    mutable std::size_t m_passedOf = SIZE_MAX, m_passedAt = 0;
    // Texts read that needed decoding (references, line ends), for textUtf8().
    mutable std::array<std::string, 8> m_decoded;
    mutable std::size_t m_nextDecoded = 0;
};

} // namespace moravel::xml
