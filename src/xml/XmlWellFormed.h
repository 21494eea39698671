// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>

namespace moravel::xml {

// Why and where a document is not well-formed.
struct Malformed
{
    std::size_t offset;
    QString reason;
    bool declaresEntities = false; // the DOCTYPE declares entities, which Moravel cannot expand
};

// Where a UTF-8 document that holds only XML characters (see findInvalidText) stops being
// well-formed XML 1.0. Finds what the XML library lets through (a bare "&", a reference to an
// undeclared entity or to a character XML forbids, a duplicate attribute, "--" in a comment,
// "]]>" in text, a second document element or text outside it ...) as well as what it would
// refuse itself. The DTD's own declarations are passed over, not checked.
//
// On the way it fills in `outline` and tells `passed` now and then how far it has read.
struct XmlOutline
{
    std::size_t rootOffset = 0;   // where the document element's start tag begins
    std::size_t rootChildren = 0; // its child nodes but whitespace-only text
};
std::optional<Malformed> findMalformedXml(const char* data, std::size_t size,
                                          XmlOutline* outline = nullptr,
                                          const std::function<void(std::size_t)>& passed = {});

} // namespace moravel::xml
