// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel::xml {

// An iconv conversion, closed with its owner.
class Iconv
{
public:
    Iconv(const char* to, const char* from);
    ~Iconv();
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool isOpen() const;

    enum class Result
    {
        Converted,  // all of it
        Incomplete, // it ends inside a character
        Invalid     // it holds bytes that are no character
    };
    // Converts all of `in`; `out` gets what came of it. The state starts anew each time.
    Result convert(std::string_view in, std::string& out);

private:
    void* m_cd;
};

// How an encoding that expat does not know itself maps bytes to characters, made from iconv:
// the form expat's unknown-encoding handler asks for. Throws Error naming the encoding when
// it cannot be put in that form (stateful encodings, EBCDIC, lengths that do not follow from
// the first byte).
class CharacterTable
{
public:
    explicit CharacterTable(const QByteArray& name);

    // expat's map: the character of a byte, -1 for no character, -n for the first byte of an
    // n-byte character.
    const std::array<int, 256>& map() const { return m_map; }
    // The character of a multi-byte sequence whose length map() gives, or -1.
    int character(const char* bytes) const;

private:
    QByteArray m_name;
    std::array<int, 256> m_map{};
    std::vector<std::int32_t> m_pairs; // two-byte characters, by first byte * 256 + second
    std::unique_ptr<Iconv> m_longer;   // for three and four bytes
};

// The listings file's encoding, from its byte-order mark and XML declaration only.
class Encoding
{
public:
    enum class Family
    {
        Utf8,
        Utf16LE,
        Utf16BE,
        Latin1, // ISO-8859-1, which expat reads itself
        Other   // through a CharacterTable
    };

    // Reads the first bytes of the file (at least the declaration, when there is one). Throws
    // Error for UTF-32, EBCDIC, and a byte-order mark that contradicts the declaration.
    static Encoding of(const char* head, std::size_t size);

    Family family() const { return m_family; }
    // The name for iconv and for messages ("UTF-8", "windows-1252" ...).
    const QByteArray& name() const { return m_name; }
    std::size_t byteOrderMark() const { return m_bom; }
    // Where the declaration's encoding value lies in the file, when it has one.
    bool declaresEncoding() const { return m_declaredEnd > 0; }
    std::size_t declaredBegin() const { return m_declaredBegin; }
    std::size_t declaredEnd() const { return m_declaredEnd; }

    // The table for an encoding of family Other, made the first time it is asked for.
    const CharacterTable& table() const;

    // UTF-8 text in this encoding; a character it cannot hold becomes a character reference
    // (the text must be one where a reference means the character: content or an attribute).
    std::string encode(std::string_view utf8) const;

    // Bytes of this encoding as UTF-8. `pending` carries a character cut by the end of `bytes`
    // to the next call; nothing is left in it when `bytes` is the last piece.
    void decode(std::string_view bytes, std::string& pending, std::string& utf8) const;

private:
    Family m_family = Family::Utf8;
    // The bytes the encoder gave for `code` read back as it, through the reader's table.
    bool readsBackAs(const std::string& bytes, std::uint32_t code) const;
    QByteArray m_name = "UTF-8";
    std::size_t m_bom = 0;
    std::size_t m_declaredBegin = 0, m_declaredEnd = 0;
    mutable std::shared_ptr<CharacterTable> m_table;
    mutable std::shared_ptr<Iconv> m_encoder;
    mutable std::shared_ptr<std::unordered_map<std::uint32_t, std::string>> m_encoded;
};

// The UTF-8 form of a code point.
void appendUtf8(std::uint32_t code, std::string& out);

} // namespace moravel::xml
