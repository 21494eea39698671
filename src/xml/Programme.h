// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What the reader hands the run for each programme, and what the run hands the writer back:
// plain values and byte places in the listings file, nothing of XML.
namespace moravel::xml {

// Where a `previously-shown` element would go in a programme: before the first child that the
// XMLTV order puts after it, with the file's own layout (raw bytes) around it.
struct MarkPlace
{
    std::uint64_t at = 0;
    std::string before; // written before the element
    std::string after;  // written after it
    bool operator==(const MarkPlace&) const = default;
};

struct EpisodeNumber
{
    std::string system; // UTF-8, as the attribute holds it ("xmltv_ns" when absent)
    std::string value;  // the element's character data
    bool operator==(const EpisodeNumber&) const = default;
};

// A text longer than this is kept as its first bytes, a NUL (which no XML text holds) and the
// digest of the whole text (TextDigest): one long text never sets the memory, two long texts
// are still told apart, and a history compares them so from night to night.
constexpr std::size_t TextBound = 4096;
inline bool isCut(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}
// The text as far as it was kept.
inline std::string_view keptPart(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

// Where an attribute's value stands in the file, between its quotes; none when `quote` is 0.
struct ValuePlace
{
    std::uint64_t begin = 0, end = 0;
    char quote = 0;
    explicit operator bool() const { return quote != 0; }
    bool operator==(const ValuePlace&) const = default;
};

// Bytes of the file from `begin` to `end`.
struct ByteRange
{
    std::uint64_t begin = 0, end = 0;
    bool operator==(const ByteRange&) const = default;
};

// One `programme` of the listings. Texts are UTF-8 character data: text and CDATA joined,
// comments, processing instructions and child elements' own text left out.
struct Programme
{
    std::optional<std::string> start, channel;
    // Of the first element of each name, empty if none; of the description only its first
    // line (up to a CR or LF), since nothing reads more.
    std::string title, subTitle, firstDescLine;
    bool hasTitle = false;
    // The title's content is one text or CDATA chunk, so a rule can replace it; its bytes.
    bool titleIsPlain = false;
    std::uint64_t titleBegin = 0, titleEnd = 0;
    std::vector<EpisodeNumber> episodeNumbers;
    bool isNew = false, premiere = false, lastChance = false;
    bool previouslyShown = false;
    std::optional<std::string> previouslyShownStart; // of the first previously-shown
    std::uint64_t previouslyShownAttributes = 0;     // where its name ends, for a start
    MarkPlace markPlace;
    std::string prefix; // the programme element's namespace prefix with its colon, or empty

    // Read only when channels are changed: the other times, and where every value stands.
    std::optional<std::string> stop, pdcStart, vpsStart, previouslyShownChannel;
    ValuePlace channelAt, startAt, stopAt, pdcStartAt, vpsStartAt;
    ValuePlace previouslyShownChannelAt; // of the first previously-shown
    // The element, with its own line when it stands on one alone.
    ByteRange element;

    void clear();
    bool operator==(const Programme&) const = default;
};

// Programmes kept as bytes, one after another, for a read on another thread that hands them
// over later: a few hundred bytes each, not a Programme's own strings and vectors.
class ProgrammeRecords
{
public:
    void append(const Programme& programme);
    // The next record into `programme`; false after the last.
    bool next(Programme& programme);
    bool empty() const { return m_bytes.empty(); }

private:
    std::string m_bytes;
    std::size_t m_at = 0;
};

inline void Programme::clear()
{
    start.reset();
    channel.reset();
    title.clear();
    subTitle.clear();
    firstDescLine.clear();
    hasTitle = titleIsPlain = false;
    titleBegin = titleEnd = 0;
    episodeNumbers.clear();
    isNew = premiere = lastChance = previouslyShown = false;
    previouslyShownStart.reset();
    previouslyShownAttributes = 0;
    markPlace.at = 0;
    markPlace.before.clear();
    markPlace.after.clear();
    prefix.clear();
    stop.reset();
    pdcStart.reset();
    vpsStart.reset();
    previouslyShownChannel.reset();
    channelAt = startAt = stopAt = pdcStartAt = vpsStartAt = previouslyShownChannelAt = {};
    element = {};
}

// One `channel` of the listings: its id, its first display name, where it stands.
struct ChannelElement
{
    std::string id, displayName; // UTF-8
    ValuePlace idAt;
    ByteRange element; // with its own line when it stands on one alone
    bool dropped = false;
};

// The run's changes to the listings, in a compact form: a large file can have hundreds of
// thousands of them.
class Edits
{
public:
    enum class Kind : std::uint8_t
    {
        Text,   // the bytes from `begin` to `end` give way to the new text
        Mark,   // a previously-shown element is put in at `begin`
        Start,  // a start attribute is put in at `begin`, after an element's name
        Value,  // an attribute's value from `begin` to `end` gives way, escaped for its quote
        Markup, // the bytes from `begin` to `end` give way to markup, encoded but not escaped
        New     // a new element is put in at `begin`, laid out as a mark
    };
    struct Edit
    {
        Kind kind;
        std::uint64_t begin, end;
        std::string_view text;          // the new text, or the mark's start
        bool withStart;                 // a mark with a start attribute
        std::string_view before, after; // a mark's layout, raw bytes of the file
        std::string_view prefix;        // a mark's namespace prefix
        char quote = '"';               // of a Value
    };

    void replaceText(std::uint64_t begin, std::uint64_t end, std::string_view text);
    void replaceValue(const ValuePlace& place, std::string_view value);
    void replaceMarkup(std::uint64_t begin, std::uint64_t end, std::string_view markup);
    // The bytes go.
    void remove(const ByteRange& range);
    // The number of a mark's layout and prefix, kept once for all the marks that share them.
    std::uint32_t layout(const MarkPlace& place, std::string_view prefix);
    // A mark at `at` naming the first showing's start, or none when `start` is nothing.
    void insertMark(std::uint64_t at, std::uint32_t layout, std::optional<std::string_view> start);
    void insertMark(const MarkPlace& place, std::string_view prefix,
                    std::optional<std::string_view> start)
    {
        insertMark(place.at, layout(place, prefix), start);
    }
    // A new element where a mark would go.
    void insertNew(const MarkPlace& place, std::string_view prefix);
    // A start attribute for a previously-shown that has none.
    void insertStart(std::uint64_t at, std::string_view start);
    // Room for `count` more edits, made at once.
    void reserve(std::size_t count) { m_entries.reserve(m_entries.size() + count); }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    // The edits in the order of the file (of two at the same place, the one made first first),
    // by their index for at().
    std::vector<std::uint32_t> inFileOrder() const;
    Edit at(std::uint32_t index) const;

private:
    struct Piece
    {
        std::uint32_t offset = 0, size = 0;
    };
    struct Entry
    {
        std::uint64_t begin;
        std::uint32_t length; // of the bytes that give way
        Piece text;
        std::uint32_t layout; // of a mark, in m_layouts
        Kind kind;
        bool withStart;
        char quote;
    };
    // A mark's layout and prefix: a file has a few of them.
    struct Layout
    {
        std::string before, after, prefix;
    };
    Piece keep(std::string_view text);
    std::string_view view(Piece piece) const { return {m_text.data() + piece.offset, piece.size}; }

    std::vector<Entry> m_entries;
    std::string m_text; // every edit's texts, one after another
    std::vector<Layout> m_layouts;
    std::unordered_map<std::string, std::uint32_t> m_layoutIndex;
    std::string m_layoutKey; // scratch
};

} // namespace moravel::xml
