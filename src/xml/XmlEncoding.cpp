// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/XmlEncoding.h"

#include "common/Error.h"

#include <QString>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace moravel::xml {

namespace {

// False when the data is shorter than the prefix, so a short file is never read past its end; the
// length is passed because the byte-order-mark prefixes hold zero bytes and can't rely on a
// terminator.
bool startsWith(const char* data, std::size_t size, const char* prefix, std::size_t length)
{
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

// Expects a name already lowered by the caller; both spellings count as UTF-8.
bool isUtf8Name(const QByteArray& lower)
{
    return lower == "utf-8" || lower == "utf8";
}

// True when the encoding of `cd` reads the characters of XML's markup as the ASCII bytes they
// are in ASCII, as the declaration that named it was read. Not so in UTF-7 or EBCDIC.
bool writesMarkupAsAscii(iconv_t cd)
{
    // One sample of the ASCII characters a listings file's markup can use; the encoding passes
    // only if decoding these bytes gives the very same characters back.
    static constexpr char Markup[] = "<?xml version=\"1.0\" encoding='x'?>\t\r\n"
                                     "<!DOCTYPE tv [ ]><!-- --><tv a=\"&amp;&#38;\"/>"
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789:_.-#;%()*+,|{}!$@^`";
    // iconv takes a non-const input pointer and advances it, so the sample is copied into a buffer
    // it may move through.
    char in[sizeof Markup];
    std::memcpy(in, Markup, sizeof Markup);
    // Four times the sample's size, since one input byte may decode to up to four UTF-8 bytes;
    // wider output then fails the length check below instead of running out of room.
    char out[4 * sizeof Markup];
    char* src = in;
    // The terminating NUL is left out of the conversion.
    std::size_t srcLeft = sizeof Markup - 1;
    char* dst = out;
    std::size_t dstLeft = sizeof out;
    // The second call flushes whatever shift sequence a stateful encoding still owes, so those
    // bytes count in the comparison too.
    const bool converted =
        iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) &&
        iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    // The same converter is handed on for decoding the file, so it must start from the initial
    // state whatever this test left behind.
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    // An encoding passes only when every sample byte decodes to itself; one that maps the byte of
    // '<' to another character fails the comparison.
    return converted && static_cast<std::size_t>(dst - out) == sizeof Markup - 1 &&
           std::memcmp(out, Markup, sizeof Markup - 1) == 0;
}

} // namespace

// Returns the declared encoding as raw bytes, or an empty array when there is no declaration, no
// encoding, or its syntax is broken.
QByteArray declaredEncoding(const char* data, std::size_t size)
{
    // The declaration, if any, is within the first few hundred bytes.
    const QByteArray head =
        QByteArray::fromRawData(data, static_cast<qsizetype>(std::min<std::size_t>(size, 512)));
    if (!head.startsWith("<?xml"))
        return {};
    // Searching only before "?>" keeps an "encoding" further into the document from being taken.
    const qsizetype end = head.indexOf("?>");
    if (end < 0)
        return {};
    const QByteArray decl = head.left(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    // For `encoding = 'ISO-8859-1'`, eight past "encoding" is the space; the spaces around '=' are
    // skipped, the opening quote found, and the text up to the matching quote returned.
    qsizetype i = at + 8;
    while (i < decl.size() &&
           (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return {};
    ++i;
    while (i < decl.size() &&
           (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    // Either quote may open the value, and only the same one closes it.
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return {};
    const char quote = decl[i];
    const qsizetype close = decl.indexOf(quote, i + 1);
    if (close < 0)
        return {};
    return decl.mid(i + 1, close - i - 1);
}

// A byte-order mark decides first, then the zero bytes around a leading '<', then the declaration;
// the last field is true only when a mark was seen.
SourceEncoding detectEncoding(const char* data, std::size_t size)
{
    using F = SourceEncoding::Family;
    if (startsWith(data, size, "\xEF\xBB\xBF", 3))
        return {F::Utf8, {}, true};
    // Four-byte marks are tried before two-byte ones because FF FE 00 00 also begins with the
    // UTF-16LE mark.
    if (startsWith(data, size, "\xFF\xFE\0\0", 4))
        return {F::Utf32LE, "UTF-32LE", true};
    if (startsWith(data, size, "\0\0\xFE\xFF", 4))
        return {F::Utf32BE, "UTF-32BE", true};
    if (startsWith(data, size, "\xFF\xFE", 2))
        return {F::Utf16LE, "UTF-16LE", true};
    if (startsWith(data, size, "\xFE\xFF", 2))
        return {F::Utf16BE, "UTF-16BE", true};
    // With no mark, the zero bytes beside a leading '<' give width and byte order; four-byte
    // patterns again come first.
    if (startsWith(data, size, "<\0\0\0", 4))
        return {F::Utf32LE, "UTF-32LE", false};
    if (startsWith(data, size, "\0\0\0<", 4))
        return {F::Utf32BE, "UTF-32BE", false};
    if (startsWith(data, size, "<\0", 2))
        return {F::Utf16LE, "UTF-16LE", false};
    if (startsWith(data, size, "\0<", 2))
        return {F::Utf16BE, "UTF-16BE", false};

    const QByteArray declared = declaredEncoding(data, size);
    const QByteArray lower = declared.toLower();
    // By now the data has neither a mark nor the zero bytes of UTF-16 or UTF-32, so such a
    // declared name is read as UTF-8, as an absent declaration is.
    if (declared.isEmpty() || isUtf8Name(lower) || lower.startsWith("utf-16") ||
        lower.startsWith("utf-32"))
        return {F::Utf8, {}, false};
    // Any other name is passed on upper-cased; whether iconv knows it is found only in
    // openDecoder.
    return {F::EightBit, declared.toUpper(), false};
}

// Returns the offset of the first byte that breaks UTF-8 or XML's character rules, with a reason,
// or nothing when all the data passes.
std::optional<InvalidText> findInvalidText(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    auto badControl = [](unsigned char c) {
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    };
    auto controlText = [](unsigned char c) {
        return c == 0 ? "NUL character, which XML does not allow"
                      : "Control character, which XML does not allow";
    };
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII characters at a time; only a word with a byte below 0x20 is looked into.
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            constexpr std::uint64_t High = 0x8080808080808080ull;
            constexpr std::uint64_t Space = 0x2020202020202020ull;
            if ((word & High) == 0) {
                // Subtracting 0x20 from each ASCII byte sets its high bit only if it was below
                // 0x20, so a nonzero result means some control byte is present; a tab or line end
                // also sets it, and the loop sorts those out.
                if ((word - Space) & ~word & High) {
                    for (std::size_t k = i; k < i + 8; ++k) {
                        if (badControl(bytes[k]))
                            return InvalidText{k, controlText(bytes[k])};
                    }
                }
                i += 8;
                continue;
            }
            // Go straight to the first byte with the high bit, through the ASCII before it.
            const std::size_t ascii = static_cast<std::size_t>(__builtin_ctzll(word & High)) / 8;
            for (std::size_t k = i; k < i + ascii; ++k) {
                if (badControl(bytes[k]))
                    return InvalidText{k, controlText(bytes[k])};
            }
            i += ascii;
        }
        // Reached with fewer than eight bytes left, or on the non-ASCII byte the skip stopped at.
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (badControl(c))
                return InvalidText{i, controlText(c)};
            ++i;
            continue;
        }
        // Length of the sequence and the smallest code point it may hold.
        std::size_t length;
        std::uint32_t code;
        std::uint32_t minimum;
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte or 0xF8 and above cannot begin a sequence.
            return InvalidText{i, "Invalid UTF-8 byte"};
        }
        // A sequence cut short by the end of the data is reported at its first byte.
        if (i + length > size)
            return InvalidText{i, "Incomplete UTF-8 sequence"};
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return InvalidText{i, "Invalid UTF-8 sequence"};
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past
        // U+10FFFF and surrogates.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return InvalidText{i, "Invalid UTF-8 sequence"};
        if (code == 0xFFFE || code == 0xFFFF)
            return InvalidText{i, "Character that XML does not allow"};
        i += length;
    }
    return std::nullopt;
}

// Expects the upper-cased name detectEncoding gives; matches these spellings only.
bool isLatin1Name(const QByteArray& upperName)
{
    return upperName == "ISO-8859-1" || upperName == "ISO8859-1" || upperName == "ISO_8859-1" ||
           upperName == "LATIN1" || upperName == "L1";
}

// Throws Error for a name iconv doesn't know or an eight-bit encoding whose markup isn't ASCII,
// closing the converter first in the latter case.
void* openDecoder(const SourceEncoding& encoding)
{
    iconv_t cd = iconv_open("UTF-8", encoding.name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error(QStringLiteral(
                        "The listings file declares the encoding \"%1\", which is not known here.")
                        .arg(QString::fromLatin1(encoding.name)));
    // Only eight-bit encodings are tested; UTF-16 and UTF-32 were recognised from their own bytes.
    if (encoding.family == SourceEncoding::Family::EightBit && !writesMarkupAsAscii(cd)) {
        iconv_close(cd);
        throw Error(QStringLiteral("The listings file declares the encoding \"%1\", which Moravel "
                                   "cannot read: it does not write XML's markup as ASCII does.")
                        .arg(QString::fromLatin1(encoding.name)));
    }
    return cd;
}

} // namespace moravel::xml
