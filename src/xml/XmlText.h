// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Reading and decoding the listings' text in place.
namespace moravel::xml::text {

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reading the text of a document the checks have passed: the markup is known to be sound, so
// it is crossed with a few searches instead of being parsed again.
class Scan
{
public:
    Scan(const char* data, std::size_t size) : d(data), n(size) {}

    std::size_t find(char c, std::size_t from) const
    {
        if (from >= n)
            return n;
        const void* found = std::memchr(d + from, c, n - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - d) : n;
    }
    std::size_t find(std::string_view text, std::size_t from) const
    {
        if (from >= n)
            return n;
        const void* found = memmem(d + from, n - from, text.data(), text.size());
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - d) : n;
    }
    bool lookingAt(std::size_t at, std::string_view text) const
    {
        return n - std::min(at, n) >= text.size() &&
               std::memcmp(d + at, text.data(), text.size()) == 0;
    }
    char byte(std::size_t i) const { return i < n ? d[i] : '\0'; }

    // At the "<" of a start tag: just after its ">"; `empty` for "/>".
    std::size_t startTagEnd(std::size_t at, bool& empty) const
    {
        for (std::size_t i = at + 1; i < n; ++i) {
            const char c = d[i];
            if (c == '"' || c == '\'') {
                i = find(c, i + 1);
            } else if (c == '>') {
                empty = d[i - 1] == '/';
                return i + 1;
            }
        }
        empty = false;
        return n;
    }

    // At the "<" of a start tag: just after the element's end.
    std::size_t elementEnd(std::size_t at) const
    {
        bool empty = false;
        const std::size_t content = startTagEnd(at, empty);
        return empty ? content : contentEnd(content);
    }

    // From a place between the child nodes of an element: just after the element's end.
    std::size_t contentEnd(std::size_t i) const
    {
        bool empty = false;
        for (int depth = 1;;) {
            i = find('<', i);
            if (i >= n)
                return n;
            switch (byte(i + 1)) {
            case '/':
                i = find('>', i + 2) + 1;
                if (--depth == 0)
                    return i;
                break;
            case '!':
                i = byte(i + 2) == '-' ? find("-->", i + 4) + 3 : find("]]>", i + 9) + 3;
                break;
            case '?':
                i = find("?>", i + 2) + 2;
                break;
            default:
                i = startTagEnd(i, empty);
                if (!empty)
                    ++depth;
            }
        }
    }

    std::string_view elementName(std::size_t at) const
    {
        std::size_t i = at + 1;
        while (i < n && !isSpace(d[i]) && d[i] != '/' && d[i] != '>')
            ++i;
        return {d + at + 1, i - at - 1};
    }

    bool isLayout(std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to; ++i) {
            if (!isSpace(d[i]))
                return false;
        }
        return true;
    }

    // The attributes of the start tag at `at`, in order: `visit(name, valueBegin, valueEnd)`
    // returns true to stop. Gives where a new attribute would go: after the last one.
    template <typename Visit> std::size_t attributes(std::size_t at, Visit visit) const
    {
        std::size_t i = at + 1 + elementName(at).size();
        std::size_t after = i;
        for (;;) {
            while (i < n && isSpace(d[i]))
                ++i;
            if (i >= n || d[i] == '/' || d[i] == '>')
                return after;
            const std::size_t nameStart = i;
            while (i < n && !isSpace(d[i]) && d[i] != '=')
                ++i;
            const std::string_view name(d + nameStart, i - nameStart);
            i = find('=', i) + 1;
            while (i < n && isSpace(d[i]))
                ++i;
            const std::size_t valueEnd = find(d[i], i + 1);
            if (visit(name, i + 1, valueEnd))
                return after;
            i = after = valueEnd + 1;
        }
    }

    const char* d;
    std::size_t n;
};

inline void appendUtf8(std::string& out, std::uint32_t code)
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

// Text as XML reads it: line ends become line feeds, references their characters, and in an
// attribute value every whitespace character a blank.
inline std::string decode(std::string_view raw, bool attribute)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else if (attribute && (c == '\t' || c == '\n')) {
            out += ' ';
        } else if (c == '&') {
            const std::size_t semicolon = raw.find(';', i);
            const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
            if (!name.empty() && name[0] == '#') {
                const bool hex = name.size() > 1 && name[1] == 'x';
                appendUtf8(out,
                           static_cast<std::uint32_t>(std::stoul(
                               std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10)));
            } else {
                out += name == "lt"     ? '<'
                       : name == "gt"   ? '>'
                       : name == "quot" ? '"'
                       : name == "apos" ? '\''
                                        : '&';
            }
            i = semicolon;
        } else {
            out += c;
        }
    }
    return out;
}

// CR LF and a lone CR become LF, as XML reads line ends.
inline std::string withLineFeeds(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r')
            out += raw[i];
        else if (out += '\n'; i + 1 < raw.size() && raw[i + 1] == '\n')
            ++i;
    }
    return out;
}

inline bool needsDecoding(std::string_view raw, bool attribute)
{
    for (const char c : raw) {
        if (c == '&' || c == '\r' || (attribute && (c == '\t' || c == '\n')))
            return true;
    }
    return false;
}

} // namespace moravel::xml::text
