// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/XmlWellFormed.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace moravel::xml {

namespace {

// Only the four whitespace characters of XML's S production count as layout, so other control
// bytes never pass as space.
bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Code points that may begin a name: ASCII letters, '_' and ':', then the listed ranges above
// 0x7F. Digits, '-' and '.' may follow the first character but never start a name.
bool isNameStart(std::uint32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds digits, '-', '.', the middle dot 0xB7 and the combining ranges to the name-start set, so
// "a-1.b" passes once its first letter has.
bool isNameChar(std::uint32_t c)
{
    if (c < 0x80)
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    return isNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

// Characters XML 1.0 allows: tab, LF, CR and ranges that leave out the other C0 controls, the
// surrogates and 0xFFFE/0xFFFF. Here it is applied to the value a character reference names.
bool isXmlChar(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Characters a PUBLIC identifier literal may hold; tab is not among them.
bool isPubidChar(unsigned char c)
{
    return c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr;
}

// Bytes that end a run of plain text in content: markup, a reference, a possible "]]>".
struct TextStops
{
    // One flag per byte value, so the text loop tests each byte with a single table lookup.
    bool stop[256] = {};
    constexpr TextStops()
    {
        stop[static_cast<unsigned char>('<')] = true;
        stop[static_cast<unsigned char>('&')] = true;
        // ']' stops a run only so that "]]>", which text may not hold, can be caught; a lone ']'
        // is passed over.
        stop[static_cast<unsigned char>(']')] = true;
    }
};
// Built at compile time, since the constructor is constexpr.
constexpr TextStops TextStop;

// Thrown from anywhere in the reader to end the check at once. declaresEntities is set, with an
// empty reason, when the DOCTYPE declares entities rather than being malformed.
struct Fault
{
    std::size_t offset;
    QString reason;
    bool declaresEntities = false;
};

// A recursive-descent reader of the XML 1.0 grammar that builds nothing. Elements are kept on
// an explicit stack, so nesting depth costs memory, never the call stack.
class Checker
{
public:
    // Keeps pointers into data and a reference to passed, so both must outlive the checker; passed
    // may be empty.
    Checker(const char* data, std::size_t size, const std::function<void(std::size_t)>& passed)
        : m_begin(reinterpret_cast<const unsigned char*>(data)), m_p(m_begin),
          m_end(m_begin + size), m_passed(passed)
    {
    }

    const XmlOutline& outline() const { return m_outline; }

    void document()
    {
        // A UTF-8 byte-order mark is skipped, but offsets still count from the buffer start, so
        // they stay file offsets.
        if (lookingAt("\xEF\xBB\xBF"))
            m_p += 3;
        // A declaration is recognized only at the very start, after any BOM. "<?xmlfoo?>" is not
        // one and goes to processingInstruction as a target of six letters.
        if (lookingAt("<?xml") && m_p + 5 < m_end && (isSpace(m_p[5]) || m_p[5] == '?'))
            xmlDeclaration();
        bool seenDoctype = false;
        bool seenRoot = false;
        for (;;) {
            skipSpace();
            if (m_p >= m_end)
                break;
            if (lookingAt("<!--")) {
                comment();
            } else if (lookingAt("<?")) {
                processingInstruction();
            } else if (lookingAt("<!DOCTYPE")) {
                // A DOCTYPE may come only once and before the root; seenRoot chooses which of the
                // two messages applies.
                if (seenDoctype || seenRoot)
                    fail(seenRoot ? "DOCTYPE after the document element" : "A second DOCTYPE");
                seenDoctype = true;
                doctype();
            } else if (*m_p == '<' && !seenRoot && m_p + 1 < m_end && m_p[1] != '/' &&
                       m_p[1] != '!') {
                // The first '<' not followed by '/' or '!' opens the root. element() reads through
                // its end tag, so any later start tag falls to the last branch and fails.
                seenRoot = true;
                m_outline.rootOffset = offset();
                element();
            } else {
                fail(seenRoot ? "Content after the document element"
                              : "Text outside the document element");
            }
        }
        if (!seenRoot)
            fail("No document element found");
    }

private:
    // The fault offset is wherever m_p stands now, which is why callers rewind m_p to the start of
    // a construct before failing.
    [[noreturn]] void fail(const QString& reason) { throw Fault{offset(), reason}; }
    [[noreturn]] void fail(const char* reason) { fail(QString::fromUtf8(reason)); }

    std::size_t offset() const { return static_cast<std::size_t>(m_p - m_begin); }

    // Bounds-checked, so it returns false rather than reading past m_end when fewer bytes remain.
    bool lookingAt(std::string_view text) const
    {
        return static_cast<std::size_t>(m_end - m_p) >= text.size() &&
               std::memcmp(m_p, text.data(), text.size()) == 0;
    }

    // Returns whether anything was skipped, for the places where the grammar requires whitespace.
    bool skipSpace()
    {
        const unsigned char* start = m_p;
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
        return m_p != start;
    }

    // The end of input is checked first, so a truncated file gets the end-of-file message instead
    // of `reason`.
    void expect(std::string_view text, const char* reason)
    {
        if (m_p >= m_end)
            fail("The file ends inside the document");
        if (!lookingAt(text))
            fail(reason);
        m_p += text.size();
    }

    // The character at `at` (valid UTF-8 by now) and its length.
    std::uint32_t decode(const unsigned char* at, int& length) const
    {
        const unsigned char c = *at;
        if (c < 0x80) {
            length = 1;
            return c;
        }
        // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, anything else four.
        length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        // A sequence cut off by the buffer end yields 0xFFFF. That is neither a name start nor a
        // name character, so a name stops there.
        if (at + length > m_end) {
            length = 1;
            return 0xFFFF;
        }
        // 0x7F >> length keeps the lead byte's payload bits. For E2 82 AC the mask is 0x0F, so
        // ((0x2 << 6 | 0x02) << 6) | 0x2C gives 0x20AC.
        std::uint32_t code = c & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (at[k] & 0x3F);
        return code;
    }

    // Returns a view into the buffer, which lets m_open and the attribute containers hold names
    // without copying.
    std::string_view name(const char* reason)
    {
        const unsigned char* start = m_p;
        int length = 0;
        if (m_p >= m_end || !isNameStart(decode(m_p, length)))
            fail(reason);
        m_p += length;
        while (m_p < m_end && isNameChar(decode(m_p, length)))
            m_p += length;
        return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(m_p - start)};
    }

    // From just after `open` to just after `close`, which must come.
    void skipPast(std::string_view close, const char* unclosed)
    {
        // Jumps straight past the first `close`. The bytes in between, such as a PI body or CDATA
        // content, are not examined.
        const void* found =
            memmem(m_p, static_cast<std::size_t>(m_end - m_p), close.data(), close.size());
        if (!found)
            fail(unclosed);
        m_p = static_cast<const unsigned char*>(found) + close.size();
    }

    // The pseudo-attributes must come in a fixed order: version, then optional encoding, then
    // optional standalone, each after whitespace.
    void xmlDeclaration()
    {
        m_p += 5;
        const char* bad = "Malformed XML declaration";
        auto eq = [&] {
            skipSpace();
            expect("=", bad);
            skipSpace();
        };
        // Stops at '<' as well as at the quote, so an unclosed quote fails here instead of running
        // on into the document.
        auto quoted = [&]() -> std::string_view {
            if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
                fail(bad);
            const unsigned char quote = *m_p++;
            const unsigned char* start = m_p;
            while (m_p < m_end && *m_p != quote && *m_p != '<')
                ++m_p;
            if (m_p >= m_end || *m_p != quote)
                fail(bad);
            return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(m_p++ - start)};
        };
        // version is required and must be separated from "<?xml" by whitespace.
        if (!skipSpace() || !lookingAt("version"))
            fail(bad);
        m_p += 7;
        eq();
        const std::string_view version = quoted();
        // "1." and digits, none needed: every XML 1.x document reads as XML 1.0.
        if (version.size() < 2 || version.substr(0, 2) != "1." ||
            version.find_first_not_of("0123456789", 2) != std::string_view::npos)
            fail("Unsupported XML version in the XML declaration");
        // space records whether whitespace followed the last value, because the next
        // pseudo-attribute must be separated from it.
        bool space = skipSpace();
        if (space && lookingAt("encoding")) {
            m_p += 8;
            eq();
            const std::string_view encoding = quoted();
            const auto letter = [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            };
            // Encoding name grammar: a letter first, then letters, digits, '.', '_' or '-'; "8859"
            // fails but "ISO-8859-1" passes.
            if (encoding.empty() || !letter(encoding[0]))
                fail(bad);
            for (const char c : encoding) {
                if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
                    fail(bad);
            }
            space = skipSpace();
        }
        if (space && lookingAt("standalone")) {
            m_p += 10;
            eq();
            const std::string_view standalone = quoted();
            if (standalone != "yes" && standalone != "no")
                fail(bad);
            skipSpace();
        }
        expect("?>", bad);
    }

    void comment()
    {
        m_p += 4;
        // The first "--" must be the one of "-->".
        const void* dashes = memmem(m_p, static_cast<std::size_t>(m_end - m_p), "--", 2);
        if (!dashes)
            fail("Unclosed comment");
        // In "<!-- a -- b -->" this stops at the first "--", which is followed by a space, so
        // expect fails with the dash message.
        m_p = static_cast<const unsigned char*>(dashes);
        expect("-->", "\"--\" inside a comment");
    }

    void processingInstruction()
    {
        m_p += 2;
        const std::string_view target = name("Processing instruction without a valid name");
        // ORing with 0x20 folds ASCII case, so "XML" and "Xml" are also refused as a declaration
        // out of place.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
            (target[2] | 0x20) == 'l')
            fail("XML declaration that is not at the very start of the file");
        // A PI may end right after its target; otherwise whitespace must separate the target from
        // its data.
        if (lookingAt("?>")) {
            m_p += 2;
            return;
        }
        if (!skipSpace())
            fail("Malformed processing instruction");
        skipPast("?>", "Unclosed processing instruction");
    }

    // With pubid, every character must be a PubidChar; a system literal may hold anything but its
    // own quote.
    void quotedLiteral(bool pubid)
    {
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
            fail("Malformed DOCTYPE");
        const unsigned char quote = *m_p++;
        while (m_p < m_end && *m_p != quote) {
            if (pubid && !isPubidChar(*m_p))
                fail("Malformed DOCTYPE");
            ++m_p;
        }
        if (m_p >= m_end)
            fail("Unclosed DOCTYPE");
        ++m_p;
    }

    // Reads the root name, an optional external ID (PUBLIC takes two literals, SYSTEM one), an
    // optional internal subset, then '>'.
    void doctype()
    {
        m_p += 9;
        const char* bad = "Malformed DOCTYPE";
        if (!skipSpace())
            fail(bad);
        name(bad);
        bool space = skipSpace();
        if (space && (lookingAt("SYSTEM") || lookingAt("PUBLIC"))) {
            const bool isPublic = lookingAt("PUBLIC");
            m_p += 6;
            if (!skipSpace())
                fail(bad);
            if (isPublic) {
                quotedLiteral(true);
                if (!skipSpace())
                    fail(bad);
            }
            quotedLiteral(false);
            skipSpace();
        }
        if (m_p < m_end && *m_p == '[') {
            ++m_p;
            internalSubset();
            skipSpace();
        }
        // The message depends on whether the input ran out.
        expect(">", m_p >= m_end ? "Unclosed DOCTYPE" : bad);
    }

    void internalSubset()
    {
        for (;;) {
            skipSpace();
            if (m_p >= m_end)
                fail("Unclosed DOCTYPE");
            if (*m_p == ']') {
                ++m_p;
                return;
            }
            if (lookingAt("<!--")) {
                comment();
            } else if (lookingAt("<?")) {
                processingInstruction();
            } else if (*m_p == '%') {
                // A parameter entity brings in declarations Moravel cannot read either.
                throw Fault{offset(), QString(), true};
            } else if (lookingAt("<!")) {
                // A general entity declaration ends the check with declaresEntities set, so the
                // caller can tell it apart from malformed markup.
                if (lookingAt("<!ENTITY"))
                    throw Fault{offset(), QString(), true};
                // A declaration ends at the first ">" outside its quoted literals.
                m_p += 2;
                // Any other "<!" declaration is skipped without its content being checked.
                while (m_p < m_end && *m_p != '>') {
                    if (*m_p == '"' || *m_p == '\'')
                        quotedLiteral(false);
                    else
                        ++m_p;
                }
                expect(">", "Unclosed DOCTYPE");
            } else {
                fail("Malformed DOCTYPE");
            }
        }
    }

    // At "&": a character reference to an XML character, or one of the five predefined entities.
    void reference()
    {
        // start is kept so that every failure can rewind m_p to the '&'.
        const unsigned char* start = m_p++;
        if (m_p < m_end && *m_p == '#') {
            ++m_p;
            const bool hex = m_p < m_end && *m_p == 'x';
            if (hex)
                ++m_p;
            std::uint32_t value = 0;
            const unsigned char* digits = m_p;
            while (m_p < m_end) {
                const unsigned char c = *m_p;
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                    digit = (c | 0x20) - 'a' + 10;
                else
                    break;
                // Clamping at 0x110000 keeps the value outside the XML range however many digits
                // follow. "&#99999999999;" therefore cannot wrap around to an allowed character.
                value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
                ++m_p;
            }
            // At least one digit and a closing ';' are needed, so "&#;" and "&#x41" without a ';'
            // both fail.
            if (m_p == digits || m_p >= m_end || *m_p != ';') {
                m_p = start;
                fail("Malformed character reference");
            }
            ++m_p;
            if (!isXmlChar(value)) {
                m_p = start;
                fail("Character reference to a character XML does not allow");
            }
            return;
        }
        const unsigned char* nameStart = m_p;
        int length = 0;
        if (m_p >= m_end || !isNameStart(decode(m_p, length))) {
            m_p = start;
            fail("\"&\" that starts no reference (write \"&amp;\" for the character)");
        }
        // Cannot fail here, since the first character was just checked as a name start.
        const std::string_view entity = name("");
        if (m_p >= m_end || *m_p != ';') {
            m_p = start;
            fail("\"&\" that starts no reference (write \"&amp;\" for the character)");
        }
        ++m_p;
        if (entity != "amp" && entity != "lt" && entity != "gt" && entity != "quot" &&
            entity != "apos") {
            // nameStart - 1 is the '&', so the fault points at the start of the reference.
            m_p = nameStart - 1;
            fail(QStringLiteral("Reference to the undeclared entity \"&%1;\"")
                     .arg(QString::fromUtf8(entity.data(), qsizetype(entity.size()))));
        }
    }

    // A '<' is refused, and references are checked just as in content.
    void attributeValue()
    {
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
            fail("Attribute value without quotes");
        const unsigned char quote = *m_p++;
        for (;;) {
            if (m_p >= m_end)
                fail("Unclosed attribute value");
            const unsigned char c = *m_p;
            if (c == quote)
                break;
            if (c == '<')
                fail("\"<\" in an attribute value");
            if (c == '&')
                reference();
            else
                ++m_p;
        }
        ++m_p;
    }

    // At "<" of a start tag; true when it is an empty-element tag.
    bool startTag()
    {
        ++m_p;
        // The name is pushed before the attributes are read so endTag can match it. An
        // empty-element tag pops it again.
        m_open.push_back(name("Invalid element name"));
        m_attributes.clear();
        // The set is cleared only when it holds something, so most tags never clear it.
        if (!m_attributeSet.empty()) // clearing costs its buckets, even when empty
            m_attributeSet.clear();
        for (;;) {
            const bool space = skipSpace();
            if (m_p >= m_end)
                fail("The file ends inside the document");
            if (*m_p == '>') {
                ++m_p;
                return false;
            }
            if (*m_p == '/') {
                expect("/>", "Malformed start tag");
                m_open.pop_back();
                return true;
            }
            // Attributes must be separated by whitespace, so "<a x='1'y='2'>" fails here.
            if (!space)
                fail("Malformed start tag");
            const unsigned char* at = m_p;
            const std::string_view attribute = name("Invalid attribute name");
            skipSpace();
            expect("=", "Attribute without a value");
            skipSpace();
            attributeValue();
            // Runs after the value is read, and the fault rewinds to the attribute's name.
            if (isDuplicate(attribute)) {
                m_p = at;
                fail(QStringLiteral("Duplicate attribute \"%1\"")
                         .arg(QString::fromUtf8(attribute.data(), qsizetype(attribute.size()))));
            }
        }
    }

    // Below 16 names, a linear scan. The 16th name moves all of them into the set, and from the
    // 17th on, insert's second reports whether the name was new.
    bool isDuplicate(std::string_view attribute)
    {
        // A few attributes are compared one by one; many go into a set.
        constexpr std::size_t Few = 16;
        if (m_attributes.size() < Few) {
            for (const std::string_view seen : m_attributes) {
                if (seen == attribute)
                    return true;
            }
            m_attributes.push_back(attribute);
            if (m_attributes.size() == Few)
                m_attributeSet.insert(m_attributes.begin(), m_attributes.end());
            return false;
        }
        return !m_attributeSet.insert(attribute).second;
    }

    // Compares against the innermost open name. element() calls this only while m_open is
    // non-empty, so back() exists.
    void endTag()
    {
        m_p += 2;
        const unsigned char* at = m_p;
        const std::string_view closing = name("Invalid element name in an end tag");
        skipSpace();
        expect(">", "Malformed end tag");
        if (closing != m_open.back()) {
            m_p = at;
            fail(
                QStringLiteral("End tag </%1> does not match the start tag <%2>")
                    .arg(QString::fromUtf8(closing.data(), qsizetype(closing.size())),
                         QString::fromUtf8(m_open.back().data(), qsizetype(m_open.back().size()))));
        }
        m_open.pop_back();
    }

    static bool allSpace(const unsigned char* from, const unsigned char* to)
    {
        for (; from < to; ++from) {
            if (!isSpace(*from))
                return false;
        }
        return true;
    }

    // The document element and everything in it.
    void element()
    {
        // An empty root element has no content to check.
        if (startTag())
            return;
        // 2 << 20 is 2 MiB: passed gets the current offset once m_p has moved at least that far
        // since the last report.
        constexpr std::ptrdiff_t ReportStep = 2 << 20;
        const unsigned char* report = m_p + ReportStep;
        const unsigned char* text = m_p; // where the text before the next markup began
        while (!m_open.empty()) {
            if (m_p >= report && m_passed) {
                m_passed(offset());
                report = m_p + ReportStep;
            }
            // Plain text is skipped by table lookup; only '<', '&' and ']' need a closer look.
            while (m_p < m_end && !TextStop.stop[*m_p])
                ++m_p;
            if (m_p >= m_end)
                fail(QStringLiteral("Unclosed element <%1>")
                         .arg(QString::fromUtf8(m_open.back().data(),
                                                qsizetype(m_open.back().size()))));
            const unsigned char c = *m_p;
            if (c == '&') {
                reference();
                continue;
            }
            // A lone ']' is text; only "]]>" is refused.
            if (c == ']') {
                if (lookingAt("]]>"))
                    fail("\"]]>\" in text");
                ++m_p;
                continue;
            }
            // The document element's child nodes are counted: text but layout, and markup.
            if (m_open.size() == 1) {
                // For "<r> a <b/> </r>", " a " and <b/> each count; the trailing layout and the
                // end tag do not, so rootChildren is 2.
                if (!allSpace(text, m_p))
                    ++m_outline.rootChildren;
                if (!lookingAt("</"))
                    ++m_outline.rootChildren;
            }
            if (lookingAt("</")) {
                endTag();
            } else if (lookingAt("<!--")) {
                comment();
            } else if (lookingAt("<![CDATA[")) {
                // Skips "<![CDATA[", then the section's content up to "]]>".
                m_p += 9;
                skipPast("]]>", "Unclosed CDATA section");
            } else if (lookingAt("<?")) {
                processingInstruction();
            } else if (lookingAt("<!")) {
                fail("Malformed markup");
            } else {
                // A child that is not an empty-element tag stays on m_open, so nesting deepens the
                // loop rather than the call stack.
                startTag();
            }
            // Only at root level does the next text run's start move, so text inside children is
            // never counted.
            if (m_open.size() == 1)
                text = m_p;
        }
    }

    const unsigned char* m_begin;
    const unsigned char* m_p;
    const unsigned char* m_end;
    std::vector<std::string_view> m_open; // names of the elements open at m_p
    // Attribute names of the current start tag, compared one by one while there are fewer than 16.
    std::vector<std::string_view> m_attributes;
    // Filled once a start tag reaches 16 attributes.
    std::unordered_set<std::string_view> m_attributeSet;
    // The caller's progress callback; it may be empty and is tested before each call.
    const std::function<void(std::size_t)>& m_passed;
    // Filled during the walk and copied out only when no fault was thrown.
    XmlOutline m_outline;
};

} // namespace

// Returns the first fault with its offset and message, or nullopt. outline is written only for a
// well-formed document, and only when non-null.
std::optional<Malformed> findMalformedXml(const char* data, std::size_t size, XmlOutline* outline,
                                          const std::function<void(std::size_t)>& passed)
{
    Checker checker(data, size, passed);
    try {
        checker.document();
    } catch (const Fault& fault) {
        // A fault raised by an entity declaration carries an empty reason and declaresEntities
        // set.
        return Malformed{fault.offset, fault.reason, fault.declaresEntities};
    }
    if (outline)
        *outline = checker.outline();
    return std::nullopt;
}

} // namespace moravel::xml
