// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/XmlEncoding.h"

#include <QIODevice>
#include <QString>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string_view>

namespace moravel::xml {

// A node of the listings document. A cheap handle: copying it copies a pointer.
class XmlNode
{
public:
    XmlNode() = default;
    explicit XmlNode(pugi::xml_node node) : m_node(node) {}

    explicit operator bool() const { return bool(m_node); }
    bool operator==(const XmlNode& other) const { return m_node == other.m_node; }

    // True for an element whose name, or local name after a prefix, is `name`.
    bool isElementNamed(const char* name) const;

    XmlNode nextSibling() const { return XmlNode(m_node.next_sibling()); }
    // The child nodes of any kind but whitespace-only text (the file's layout), counted.
    int childCount() const;
    // The first child element with this name, or a null node.
    XmlNode findChild(const char* name) const;
    // The first child element with this name; created where the XMLTV order puts it when absent,
    // indented like its siblings.
    XmlNode child(const char* name);
    // findChild() for several names with one look at the children: `found[i]` for `names[i]`,
    // a null node for a name that is missing.
    template <std::size_t N>
    void children(const char* const (&names)[N], XmlNode (&found)[N]) const;

    // The text of an element whose content is one text or CDATA node (whitespace-only text
    // beside it aside), or nothing; a null node has no text.
    QString text() const;
    // The same text as the document holds it, in UTF-8; valid until the document changes.
    std::string_view textUtf8() const;
    void setText(const QString& text);

    // The element's name as the document has it, with a prefix if any.
    QString name() const { return QString::fromUtf8(m_node.name()); }

    std::optional<QString> attribute(const char* name) const;
    // The attribute's value; throws the null-to-text failure when it is absent.
    QString attributeText(const char* name) const;
    void setAttribute(const char* name, const QString& value);

    pugi::xml_node raw() const { return m_node; }

private:
    pugi::xml_node m_node;
};

template <std::size_t N>
void XmlNode::children(const char* const (&names)[N], XmlNode (&found)[N]) const
{
    std::size_t missing = N;
    for (pugi::xml_node c = m_node.first_child(); c && missing > 0; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        for (std::size_t i = 0; i < N; ++i) {
            if (!found[i] && XmlNode(c).isElementNamed(names[i])) {
                found[i] = XmlNode(c);
                --missing;
                break;
            }
        }
    }
}

// The listings document: loaded from a file, worked on in memory, saved to a file.
class XmlDocument
{
public:
    XmlDocument();
    ~XmlDocument();

    void setFileName(const QString& fileName) { m_fileName = fileName; }
    const QString& fileName() const { return m_fileName; }

    // Loads the file on true (nothing happens while loaded), drops the document on false.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    XmlNode documentElement() const;

    // Writes the whole document to `path` in the encoding it was read in and in the layout it
    // had, replacing the file only once everything is written and keeping its mode and owner.
    // Text the encoding cannot hold is written as character references; only where XML allows
    // none does the file become UTF-8.
    void saveToFile(const QString& path);

    // The same to standard output, written only once the whole document is serialised.
    void saveToStandardOutput();

    // Always save as UTF-8, whatever the input was.
    void setSaveAsUtf8(bool on) { m_saveAsUtf8 = on; }

private:
    void load();
    void parse();
    // Writes the document into `device`; false when some text has no place in its encoding.
    // A failed write leaves its reason in `error`.
    bool serialise(QIODevice& device, bool utf8, QString& error);
    template <typename Write> void save(Write write);
    void markDeclarationUtf8();

    QString m_fileName;
    bool m_active = false;
    bool m_saveAsUtf8 = false;
    SourceEncoding m_encoding;
    std::unique_ptr<pugi::xml_document> m_doc;
};

} // namespace moravel::xml
