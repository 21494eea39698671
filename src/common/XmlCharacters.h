// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>
#include <string_view>

namespace moravel {

// Whether a character can stand in an XML document: no control character but tab, line feed
// and carriage return, and neither U+FFFE nor U+FFFF. The one rule for every text the program
// writes (a rule's replacement, a new title).
constexpr bool isXmlCharacter(char32_t c)
{
    return c < 0x20 ? c == u'\t' || c == u'\n' || c == u'\r' : c != 0xFFFE && c != 0xFFFF;
}

// A surrogate unit stands for a character above U+FFFF, which XML holds.
inline bool holdsOnlyXmlCharacters(QStringView text)
{
    for (const QChar c : text) {
        if (!isXmlCharacter(c.unicode()))
            return false;
    }
    return true;
}

// The same for UTF-8 bytes, as the writer holds new texts.
inline bool holdsOnlyXmlCharacters(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (!isXmlCharacter(c))
            return false;
        i += length;
    }
    return true;
}

} // namespace moravel
