// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <cstddef>
#include <optional>

namespace moravel::xml {

// How a listings file's bytes were encoded, so the save can write them back alike.
struct SourceEncoding
{
    enum class Family
    {
        Utf8,
        Utf16LE,
        Utf16BE,
        Utf32LE,
        Utf32BE,
        EightBit
    };
    Family family = Family::Utf8;
    QByteArray name; // iconv name of an 8-bit encoding ("ISO-8859-1", "WINDOWS-1252" ...)
    bool byteOrderMark = false;
};

// Looks at the byte-order mark, the first bytes and the XML declaration.
SourceEncoding detectEncoding(const char* data, std::size_t size);

// True for the names of ISO-8859-1, which Moravel converts without iconv.
bool isLatin1Name(const QByteArray& upperName);

// Opens an iconv conversion from the file's encoding to UTF-8. Throws Error when the encoding is
// unknown or does not write XML's markup as ASCII does (UTF-7, EBCDIC).
void* openDecoder(const SourceEncoding& encoding);

// Where a UTF-8 buffer stops being XML text: an invalid UTF-8 sequence, or a character XML does
// not allow (NUL and the other control characters but tab, line feed and carriage return).
struct InvalidText
{
    std::size_t offset;
    const char* reason;
};
std::optional<InvalidText> findInvalidText(const char* data, std::size_t size);

// The encoding named in a `<?xml ... encoding="..."?>` at the start of an 8-bit buffer, or empty.
QByteArray declaredEncoding(const char* data, std::size_t size);

} // namespace moravel::xml
