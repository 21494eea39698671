// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/Encoding.h"

#include "common/Error.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <iconv.h>
#include <map>

namespace moravel::xml {

namespace {

// A prefix holding zero bytes must be passed with its length, as `{"\0\0\xFE\xFF", 4}`: a
// string_view made from a bare literal ends at its first zero byte. A head shorter than the prefix
// gives false, so memcmp never reads past `size`.
bool startsWith(const char* data, std::size_t size, std::string_view prefix)
{
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// Message for an encoding that iconv knows but that cannot be put in the table form; the declared
// name is shown as Latin-1 bytes.
Error cannotReadEncoding(const QByteArray& name, const char* why)
{
    return Error(QStringLiteral("The listings file declares the encoding \"%1\", which Moravel "
                                "cannot read: %2.")
                     .arg(QString::fromLatin1(name), QString::fromLatin1(why)));
}

Error notAscii(const QByteArray& name)
{
    return cannotReadEncoding(name, "it does not write XML's markup as ASCII does");
}

// The characters of XML's markup, which every encoding expat reads through a table must write
// as ASCII writes them.
constexpr std::string_view Markup = "<?xml version=\"1.0\" encoding='x'?>\t\r\n"
                                    "<!DOCTYPE tv [ ]><!-- --><tv a=\"&amp;&#38;\"/>"
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789:_.-#;%()*+,|{}!$@^`";

// XML's four blanks, the only ones the declaration scan in Encoding::of accepts around "encoding"
// and "=".
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Callers check that the conversion gave exactly four bytes before calling.
std::uint32_t fromUtf32(const std::string& bytes)
{
    std::uint32_t code;
    std::memcpy(&code, bytes.data(), 4);
    return code; // little-endian machine, UTF-32LE
}

} // namespace

// The byte count follows from the code point's range: below 0x80 one byte, below 0x800 two, below
// 0x10000 three, otherwise four. Example: U+00E9 (233) takes two bytes, 0xC0 | (233 >> 6) = 0xC3
// and 0x80 | (233 & 0x3F) = 0xA9.
void appendUtf8(std::uint32_t code, std::string& out)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// --- iconv

Iconv::Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}

// Only a conversion that iconv_open accepted is closed.
Iconv::~Iconv()
{
    if (isOpen())
        iconv_close(static_cast<iconv_t>(m_cd));
}

// iconv_open reports failure with (iconv_t)-1, not with a null handle.
bool Iconv::isOpen() const
{
    return static_cast<iconv_t>(m_cd) != reinterpret_cast<iconv_t>(-1);
}

// Output goes through a 256-byte buffer that is emptied into `out` after every iconv call, so
// input of any length converts in one call.
Iconv::Result Iconv::convert(std::string_view in, std::string& out)
{
    const auto cd = static_cast<iconv_t>(m_cd);
    // A null input resets the shift state, so an earlier Incomplete or Invalid stop cannot affect
    // this conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buffer[256];
    for (;;) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // errno is saved before out.append, which may allocate and change it.
        const int error = errno;
        // What converted before an error stays in `out`.
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1))
            break;
        // E2BIG only means the buffer filled: it has been emptied above, and iconv goes on from
        // where `src` stands.
        if (error == E2BIG)
            continue;
        return error == EINVAL ? Result::Incomplete : Result::Invalid;
    }
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    // A final call with null input writes whatever returns the converter to its initial state.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    return Result::Converted;
}

// --- the table expat reads an encoding through

CharacterTable::CharacterTable(const QByteArray& name) : m_name(name)
{
    // Names are compared without regard to case.
    const QByteArray upper = name.toUpper();
    // Refused by name before any conversion: a table gives each byte sequence one fixed character,
    // which a shift state breaks.
    if (upper.startsWith("UTF-7") || upper.startsWith("UTF7") || upper.startsWith("ISO-2022") ||
        upper.startsWith("ISO2022") || upper == "HZ" || upper.startsWith("HZ-"))
        throw cannotReadEncoding(name, "it is a stateful encoding");
    // Refused because expat's table classes a character by its first byte alone, and these
    // encodings do not write markup one byte per character.
    if (upper.startsWith("UTF-32") || upper.startsWith("UTF32") || upper.startsWith("UCS-4") ||
        upper.startsWith("UTF-16") || upper.startsWith("UCS-2"))
        throw cannotReadEncoding(name, "its characters are not read a byte at a time");
    // Decoding to UTF-32LE makes every character exactly four bytes, so a byte count tells how
    // many characters came out.
    Iconv iconv("UTF-32LE", name.constData());
    if (!iconv.isOpen())
        throw Error(QStringLiteral(
                        "The listings file declares the encoding \"%1\", which is not known here.")
                        .arg(QString::fromLatin1(name)));
    std::string out;
    // Gives the code point of `bytes`, -2 when they stop inside a character, -1 when they are no
    // character. It throws when they make zero or several characters.
    auto single = [&](std::string_view bytes) -> std::int32_t {
        switch (iconv.convert(bytes, out)) {
        case Iconv::Result::Converted:
            if (out.size() == 4)
                return static_cast<std::int32_t>(fromUtf32(out));
            // No character, or several, for some bytes: the encoding keeps a state.
            throw cannotReadEncoding(m_name, "it is a stateful encoding");
        case Iconv::Result::Incomplete:
            return -2;
        case Iconv::Result::Invalid:
            break;
        }
        return -1;
    };

    // Set when some lead byte starts a character of three or more bytes; only then is the iconv
    // kept for character().
    bool longer = false;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::int32_t code = single(std::string_view(&byte, 1));
        // Single-byte characters and invalid bytes go into the map as they are; only lead bytes
        // (-2) need a length.
        if (code != -2) {
            m_map[b] = code;
            continue;
        }
        // The first byte of a longer character: its length must follow from it. Some
        // converters call every short sequence incomplete whatever its bytes (EUC-TW's 0x8E,
        // which starts its four-byte characters), so a few continuations are tried, the
        // bytes such encodings use first.
        std::function<int(const std::string&)> lengthAfter = [&](const std::string& sequence) {
            // Every following byte is tried. If some make a character while others still leave it
            // incomplete, the length depends on more than the first byte and the encoding is
            // refused. If any completes, the length is one more than `sequence`. std::function
            // lets the lambda call itself for the longer trials.
            bool complete = false;
            std::vector<int> incomplete;
            for (int t = 0; t < 256; ++t) {
                std::string trial = sequence;
                trial += static_cast<char>(t);
                const std::int32_t c = single(trial);
                complete = complete || c >= 0;
                if (c == -2)
                    incomplete.push_back(t);
            }
            if (complete && !incomplete.empty())
                throw cannotReadEncoding(
                    m_name, "the length of its characters does not follow from their first byte");
            if (complete)
                return int(sequence.size()) + 1;
            // At three bytes the trials were four bytes long; no longer character is sought.
            if (sequence.size() >= 3)
                return 0;
            // Continuations from 0xA1 to 0xFE are moved to the front in their order, and at most
            // eight are followed, bounding the work at each level.
            std::stable_partition(incomplete.begin(), incomplete.end(),
                                  [](int t) { return t >= 0xA1 && t <= 0xFE; });
            for (std::size_t k = 0; k < incomplete.size() && k < 8; ++k) {
                if (const int length = lengthAfter(sequence + static_cast<char>(incomplete[k])))
                    return length;
            }
            return 0;
        };
        // Zero (no length found) makes the lead byte no character. Otherwise the map stores -n, as
        // expat wants: a lead byte whose two-byte trials complete gets -2.
        const int length = lengthAfter(std::string(1, byte));
        m_map[b] = length == 0 ? -1 : -length;
        longer = longer || length > 2;
    }
    // Every markup character must map to its own ASCII value. Otherwise expat, reading the markup
    // through this table, would not find it.
    for (const char c : Markup) {
        if (m_map[static_cast<unsigned char>(c)] != static_cast<unsigned char>(c))
            throw notAscii(m_name);
    }

    // Two-byte characters are looked up; longer ones are converted as they come.
    for (int b = 0; b < 256; ++b) {
        // Only lead bytes of two-byte characters get a row of m_pairs.
        if (m_map[b] != -2)
            continue;
        // The 65,536 entries are allocated once, when the first two-byte lead byte is met, all -1.
        if (m_pairs.empty())
            m_pairs.assign(1 << 16, -1);
        for (int t = 0; t < 256; ++t) {
            const char pair[2] = {static_cast<char>(b), static_cast<char>(t)};
            // Example: lead 0x81 and second byte 0x40 sit at 0x81 * 256 + 0x40 = 33088. An
            // incomplete pair (-2) is stored as -1, so character() gives only a code point or -1.
            m_pairs[b * 256 + t] = single(std::string_view(pair, 2));
            if (m_pairs[b * 256 + t] < -1)
                m_pairs[b * 256 + t] = -1;
        }
    }
    if (longer)
        m_longer = std::make_unique<Iconv>("UTF-32LE", name.constData());
}

// `bytes` must hold as many bytes as the map gives for its first byte. A map value of 0 or more,
// or -1, makes `length` below 2, so this returns -1.
int CharacterTable::character(const char* bytes) const
{
    const auto first = static_cast<unsigned char>(bytes[0]);
    const int length = -m_map[first];
    if (length == 2)
        return m_pairs[first * 256 + static_cast<unsigned char>(bytes[1])];
    if (length < 2 || !m_longer)
        return -1;
    // Three- and four-byte characters are converted one at a time. Anything but exactly one
    // character gives -1.
    std::string out;
    if (m_longer->convert(std::string_view(bytes, static_cast<std::size_t>(length)), out) !=
            Iconv::Result::Converted ||
        out.size() != 4)
        return -1;
    return static_cast<int>(fromUtf32(out));
}

// --- the file's encoding

Encoding Encoding::of(const char* head, std::size_t size)
{
    // Without a mark or declaration the result is UTF-8 with no mark and no declared range.
    Encoding encoding;
    std::size_t unit = 1;    // bytes of one ASCII character
    std::size_t lowByte = 0; // where its value lies within them
    // Checked before the UTF-16 marks, because the UTF-32LE mark also begins with the UTF-16LE
    // one.
    if (startsWith(head, size, {"\xFF\xFE\0\0", 4}) ||
        startsWith(head, size, {"\0\0\xFE\xFF", 4}) || startsWith(head, size, {"<\0\0\0", 4}) ||
        startsWith(head, size, {"\0\0\0<", 4}))
        throw Error(QStringLiteral("The listings file is written in UTF-32, which Moravel cannot "
                                   "read; UTF-8 and UTF-16 can be read."));
    if (startsWith(head, size, "\x4C\x6F\xA7\x94"))
        throw Error(QStringLiteral("The listings file is written in EBCDIC, which Moravel cannot "
                                   "read: it does not write XML's markup as ASCII does."));
    // A UTF-8 mark keeps family Utf8; it only moves the declaration scan past its three bytes.
    if (startsWith(head, size, "\xEF\xBB\xBF")) {
        encoding.m_bom = 3;
    } else if (startsWith(head, size, "\xFF\xFE")) {
        encoding.m_bom = 2, encoding.m_family = Family::Utf16LE, unit = 2;
    } else if (startsWith(head, size, "\xFE\xFF")) {
        encoding.m_bom = 2, encoding.m_family = Family::Utf16BE, unit = 2, lowByte = 1;
    } else if (startsWith(head, size, {"<\0", 2})) {
        encoding.m_family = Family::Utf16LE, unit = 2;
    } else if (startsWith(head, size, {"\0<", 2})) {
        encoding.m_family = Family::Utf16BE, unit = 2, lowByte = 1;
    }
    if (unit == 2)
        encoding.m_name = encoding.m_family == Family::Utf16LE ? "UTF-16LE" : "UTF-16BE";

    // The XML declaration, read as ASCII to its "?>", however long its blanks make it; it is
    // the very first thing after the mark.
    std::string ascii;
    // One ASCII character is read per unit, from the byte `lowByte` selects: in UTF-16BE '<' is 00
    // 3C, so lowByte is 1. The scan stops at a non-ASCII byte, a nonzero other byte, the first
    // "?>", or the end of the head.
    for (std::size_t at = encoding.m_bom; at + unit <= size; at += unit) {
        const char c = head[at + lowByte];
        if ((unit == 2 && head[at + 1 - lowByte] != 0) || static_cast<unsigned char>(c) >= 0x80)
            break;
        ascii += c;
        if (ascii.size() >= 2 && ascii.compare(ascii.size() - 2, 2, "?>") == 0)
            break;
    }
    // "<?xml" must be followed by a blank, so "<?xml-stylesheet" does not count as a declaration.
    if (ascii.size() < 6 || ascii.compare(0, 5, "<?xml") != 0 || !isSpace(ascii[5]))
        return encoding;
    const std::size_t close = ascii.find("?>");
    if (close == std::string::npos)
        return encoding;
    std::size_t at = 5;
    for (;;) {
        // A match must follow a blank, which skips "encoding" inside another word. `at - 1` is
        // valid because the search starts at 5.
        at = ascii.find("encoding", at);
        if (at == std::string::npos || at >= close)
            return encoding;
        if (isSpace(ascii[at - 1]))
            break;
        at += 8;
    }
    // Blanks, then '=', then blanks and a quote must follow; any other form leaves the defaults.
    at += 8;
    while (at < close && isSpace(ascii[at]))
        ++at;
    if (at >= close || ascii[at] != '=')
        return encoding;
    ++at;
    while (at < close && isSpace(ascii[at]))
        ++at;
    if (at >= close || (ascii[at] != '"' && ascii[at] != '\''))
        return encoding;
    // The value ends at the same kind of quote, before "?>".
    const std::size_t end = ascii.find(ascii[at], at + 1);
    if (end == std::string::npos || end > close)
        return encoding;
    const QByteArray declared = QByteArray::fromStdString(ascii.substr(at + 1, end - at - 1));
    // Byte offsets in the file: ASCII indexes times the unit, past the mark. Example: UTF-16LE
    // with a mark and the value at index 30 begins at 2 + 30 * 2 = 62.
    encoding.m_declaredBegin = encoding.m_bom + (at + 1) * unit;
    encoding.m_declaredEnd = encoding.m_bom + end * unit;

    const QByteArray upper = declared.toUpper();
    const bool saysUtf8 = upper == "UTF-8" || upper == "UTF8";
    const bool saysUtf16 =
        upper.startsWith("UTF-16") || upper.startsWith("UCS-2") || upper == "ISO-10646-UCS-2";
    // With a mark, the mark decides and the declaration may only agree with it.
    if (encoding.m_bom > 0) {
        const bool agrees = unit == 2 ? saysUtf16 : saysUtf8;
        if (!agrees)
            throw Error(QStringLiteral("The listings file's byte-order mark says %1, but its "
                                       "declaration says \"%2\".")
                            .arg(QString::fromLatin1(unit == 2 ? encoding.m_name : "UTF-8"),
                                 QString::fromLatin1(declared)));
        return encoding;
    }
    // Bytes of one a character that declare UTF-16 are no UTF-16 document (as expat and
    // libxml2 say); read as UTF-8 they would be converted into what they never were.
    if (unit == 1 && saysUtf16)
        throw Error(QStringLiteral("The listings file declares the encoding \"%1\", but its "
                                   "characters are one byte each, not UTF-16.")
                        .arg(QString::fromLatin1(declared)));
    // UTF-16 without a mark keeps its own name whatever the declaration says.
    if (unit == 2 || saysUtf8 || saysUtf16)
        return encoding; // what does not fit, expat refuses
    encoding.m_name = declared;
    // Only "ISO-8859-1" in any case gets Latin1; every other name, aliases included, is read
    // through a CharacterTable.
    encoding.m_family = upper == "ISO-8859-1" ? Family::Latin1 : Family::Other;
    return encoding;
}

// Tables are shared by every Encoding of the same name in any case. m_table keeps this one so
// later calls skip the map.
const CharacterTable& Encoding::table() const
{
    if (!m_table) {
        // Made once for each encoding: the window runs again and again, and a table of a
        // two-byte encoding takes some 30,000 conversions.
        static std::map<QByteArray, std::shared_ptr<CharacterTable>> made;
        const QByteArray key = m_name.toUpper();
        auto found = made.find(key);
        if (found == made.end())
            found = made.emplace(key, std::make_shared<CharacterTable>(m_name)).first;
        m_table = found->second;
    }
    return *m_table;
}

// A single-byte mapping must be the whole of `bytes`. A lead byte's length must equal the byte
// count, and character() must give `code` back. A lead byte mapped to -1 gives false.
bool Encoding::readsBackAs(const std::string& bytes, std::uint32_t code) const
{
    // iconv maps some characters one way only (CP932's U+2014 to the bytes of U+2015, EUC-JP's
    // U+00A5 to a backslash): such bytes would read back as another character.
    if (bytes.empty())
        return false;
    const int first = table().map()[static_cast<unsigned char>(bytes[0])];
    if (first >= 0)
        return bytes.size() == 1 && static_cast<std::uint32_t>(first) == code;
    return first < -1 && static_cast<std::size_t>(-first) == bytes.size() &&
           table().character(bytes.data()) == static_cast<int>(code);
}

std::string Encoding::encode(std::string_view utf8) const
{
    if (m_family == Family::Utf8)
        return std::string(utf8);
    std::string out;
    // Only a size guess: two bytes per input byte for UTF-16, one otherwise.
    out.reserve(utf8.size() * (m_family == Family::Utf16LE || m_family == Family::Utf16BE ? 2 : 1));
    // The reference is itself encoded, so it comes out as UTF-16 in the UTF-16 families. For
    // Other, the Markup check makes '&', '#', digits and ';' map to themselves, so the nested call
    // takes the ASCII branch. Example: U+20AC in Latin1 becomes "&#8364;".
    auto reference = [&out, this](std::uint32_t code) {
        const std::string text = "&#" + std::to_string(code) + ';';
        out += encode(text);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // `0x7F >> length` keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. Example: C3 A9 gives (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) = 233.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        // A character cut by the end of `utf8` uses only the bytes there are.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        const std::string_view character = utf8.substr(i, length);
        i += length;
        switch (m_family) {
        case Family::Utf8:
            break;
        case Family::Utf16LE:
        case Family::Utf16BE: {
            char16_t units[2];
            int count = 1;
            // Example: U+1F600 gives 0xF600 after the subtraction, so 0xD800 + 0x3D = 0xD83D and
            // 0xDC00 + 0x200 = 0xDE00.
            if (code >= 0x10000) {
                units[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                units[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
                count = 2;
            } else {
                units[0] = static_cast<char16_t>(code);
            }
            for (int k = 0; k < count; ++k) {
                // UTF-16LE writes the low byte first and UTF-16BE the high byte first.
                const char low = static_cast<char>(units[k] & 0xFF);
                const char high = static_cast<char>(units[k] >> 8);
                out += m_family == Family::Utf16LE ? low : high;
                out += m_family == Family::Utf16LE ? high : low;
            }
            break;
        }
        case Family::Latin1:
            if (code < 0x100)
                out += static_cast<char>(code);
            else
                reference(code);
            break;
        case Family::Other: {
            // `code < 0x80` is tested first so the map is indexed within its 256 entries.
            if (code < 0x80 && table().map()[code] == static_cast<int>(code)) {
                out += static_cast<char>(code);
                break;
            }
            // Bytes per code point, converted once; an empty string means the character is written
            // as a reference.
            if (!m_encoded)
                m_encoded = std::make_shared<std::unordered_map<std::uint32_t, std::string>>();
            auto known = m_encoded->find(code);
            if (known == m_encoded->end()) {
                if (!m_encoder)
                    m_encoder = std::make_shared<Iconv>(m_name.constData(), "UTF-8");
                std::string bytes;
                // Bytes that cannot be made, or that would read back as another character, are
                // dropped, and the character becomes a reference.
                if (!m_encoder->isOpen() ||
                    m_encoder->convert(character, bytes) != Iconv::Result::Converted ||
                    !readsBackAs(bytes, code))
                    bytes.clear();
                known = m_encoded->emplace(code, std::move(bytes)).first;
            }
            if (known->second.empty())
                reference(code);
            else
                out += known->second;
            break;
        }
        }
    }
    return out;
}

void Encoding::decode(std::string_view bytes, std::string& pending, std::string& utf8) const
{
    // UTF-8 passes through unchanged, and `pending` is left as it is.
    if (m_family == Family::Utf8) {
        utf8.append(bytes);
        return;
    }
    std::string joined;
    if (!pending.empty()) {
        // `joined` owns the bytes while `bytes` views them.
        joined = pending + std::string(bytes);
        bytes = joined;
        pending.clear();
    }
    std::size_t i = 0;
    switch (m_family) {
    case Family::Utf8:
        break;
    case Family::Latin1:
        // Each Latin-1 byte is its own code point, so nothing stays pending.
        for (; i < bytes.size(); ++i)
            appendUtf8(static_cast<unsigned char>(bytes[i]), utf8);
        break;
    case Family::Utf16LE:
    case Family::Utf16BE: {
        const bool le = m_family == Family::Utf16LE;
        auto unitAt = [&](std::size_t at) {
            const auto a = static_cast<unsigned char>(bytes[at]);
            const auto b = static_cast<unsigned char>(bytes[at + 1]);
            return static_cast<std::uint32_t>(le ? a | (b << 8) : (a << 8) | b);
        };
        // An odd last byte, or a high surrogate without its low unit, stops the loop and is left
        // for the next call.
        while (i + 2 <= bytes.size()) {
            std::uint32_t code = unitAt(i);
            if (code >= 0xD800 && code < 0xDC00) {
                if (i + 4 > bytes.size())
                    break;
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
                i += 2;
            }
            appendUtf8(code, utf8);
            i += 2;
        }
        break;
    }
    case Family::Other: {
        const CharacterTable& characters = table();
        while (i < bytes.size()) {
            // A byte mapped to -1 becomes U+FFFD and takes one byte. A lead byte of -n needs all n
            // bytes here, else they wait in `pending`.
            const int mapped = characters.map()[static_cast<unsigned char>(bytes[i])];
            if (mapped >= 0) {
                appendUtf8(static_cast<std::uint32_t>(mapped), utf8);
                ++i;
                continue;
            }
            const auto length = static_cast<std::size_t>(mapped == -1 ? 1 : -mapped);
            if (i + length > bytes.size())
                break;
            const int code = mapped == -1 ? -1 : characters.character(bytes.data() + i);
            appendUtf8(code < 0 ? 0xFFFD : static_cast<std::uint32_t>(code), utf8);
            i += length;
        }
        break;
    }
    }
    // Bytes the loop did not take are kept for the next call.
    pending.assign(bytes.substr(i));
}

} // namespace moravel::xml
