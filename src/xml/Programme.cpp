// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/Programme.h"

#include <algorithm>
#include <limits>

namespace moravel::xml {

namespace {

// Writes a record: numbers seven bits a byte, the high bit saying that more follow; a text
// after its length.
class RecordWriter
{
public:
    // The writer only appends to the caller's string and owns nothing, so writers made one after
    // another add record after record to the same bytes.
    explicit RecordWriter(std::string& bytes) : m_bytes(bytes) {}
    void number(std::uint64_t value)
    {
        // Low seven bits go first. 300 (0x12C) is written as 0xAC, then 300 >> 7 = 2 as 0x02. A
        // value below 128 takes a single byte.
        while (value >= 0x80) {
            m_bytes += static_cast<char>(value | 0x80);
            value >>= 7;
        }
        m_bytes += static_cast<char>(value);
    }
    void text(const std::string& value)
    {
        number(value.size());
        m_bytes.append(value);
    }
    void text(const std::optional<std::string>& value)
    {
        // A presence number (0 or 1) comes first, so the reader knows whether a text follows. An
        // absent value costs one byte.
        number(value.has_value());
        if (value)
            text(*value);
    }
    template <typename... Flags> void flags(const Flags&... flag)
    {
        // The first flag takes the lowest bit. With hasTitle and isNew set and the rest clear,
        // walkFields writes 1 + 4 = 5: one byte for six booleans.
        std::uint64_t bits = 0, bit = 1;
        ((bits |= flag ? bit : 0, bit <<= 1), ...);
        number(bits);
    }
    void place(const ValuePlace& place)
    {
        number(place.begin);
        number(place.end);
        // The quote goes through unsigned char, so a char above 0x7F is written as one value below
        // 256 and comes back through the reader's cast to char.
        number(static_cast<unsigned char>(place.quote));
    }
    void episodes(const std::vector<EpisodeNumber>& numbers)
    {
        // The count comes first, then each number's system and value, in the order the reader
        // takes them.
        number(numbers.size());
        for (const EpisodeNumber& episode : numbers) {
            text(episode.system);
            text(episode.value);
        }
    }
    // A part of the record that only some have: whether this one has it.
    bool part(bool present)
    {
        // Writes 0 or 1 and returns it, so walkFields can stop before the optional fields.
        number(present);
        return present;
    }

private:
    std::string& m_bytes;
};

// Reads what RecordWriter wrote, field by field in the same order.
class RecordReader
{
public:
    // The position is shared with the owner. Every take moves `at`, so after one record it stands
    // at the next.
    RecordReader(const std::string& bytes, std::size_t& at) : m_bytes(bytes), m_at(at) {}
    std::uint64_t takeNumber()
    {
        std::uint64_t value = 0;
        // Undoes the writer's grouping: bytes AC 02 give 0x2C | (2 << 7) = 300. The first byte
        // below 0x80 ends the number.
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(m_bytes[m_at++]);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (byte < 0x80)
                return value;
        }
    }
    std::string_view takeText()
    {
        const std::size_t size = takeNumber();
        // The view points into the shared bytes and stays good only while they are left unchanged.
        // The text setters copy it.
        const std::string_view value = std::string_view(m_bytes).substr(m_at, size);
        m_at += size;
        return value;
    }
    void number(std::uint64_t& value) { value = takeNumber(); }
    void text(std::string& value) { value = takeText(); }
    void text(std::optional<std::string>& value)
    {
        // An absent text leaves the value as it was, so the field must be empty beforehand. next()
        // clears the programme first.
        if (takeNumber())
            value = takeText();
    }
    template <typename... Flags> void flags(Flags&... flag)
    {
        const std::uint64_t bits = takeNumber();
        std::uint64_t bit = 1;
        ((flag = (bits & bit) != 0, bit <<= 1), ...);
    }
    void place(ValuePlace& place)
    {
        place.begin = takeNumber();
        place.end = takeNumber();
        place.quote = static_cast<char>(takeNumber());
    }
    void episodes(std::vector<EpisodeNumber>& numbers)
    {
        // Appends without clearing the vector, so this too relies on next() having cleared the
        // programme.
        for (std::uint64_t count = takeNumber(); count > 0; --count) {
            // The system is taken in a statement of its own, so it is read before the value.
            const std::string_view system = takeText();
            numbers.push_back({std::string(system), std::string(takeText())});
        }
    }
    // The argument is ignored and the stored 0 or 1 decides. A freshly cleared programme, whose
    // element.end is 0, still reads a longer record.
    bool part(bool) { return takeNumber() != 0; }

private:
    const std::string& m_bytes;
    std::size_t& m_at;
};

// Every field of a programme that a record carries, once: the writing and the reading half
// both walk this, so neither can leave a field out.
template <typename Io, typename P> void walkFields(Io& io, P& p)
{
    io.flags(p.hasTitle, p.titleIsPlain, p.isNew, p.premiere, p.lastChance, p.previouslyShown);
    io.text(p.start);
    io.text(p.channel);
    io.text(p.title);
    io.text(p.subTitle);
    io.text(p.firstDescLine);
    io.number(p.titleBegin);
    io.number(p.titleEnd);
    io.episodes(p.episodeNumbers);
    io.text(p.previouslyShownStart);
    io.number(p.previouslyShownAttributes);
    io.number(p.markPlace.at);
    io.text(p.markPlace.before);
    io.text(p.markPlace.after);
    io.text(p.prefix);
    // Read only when channels are changed: a record without them is the shorter.
    if (!io.part(p.element.end != 0))
        return;
    // These fields follow only in records whose element end was non-zero when written. The reader
    // sees the same 0 or 1 and stops at the same point.
    io.text(p.stop);
    io.text(p.pdcStart);
    io.text(p.vpsStart);
    io.text(p.previouslyShownChannel);
    io.place(p.channelAt);
    io.place(p.startAt);
    io.place(p.stopAt);
    io.place(p.pdcStartAt);
    io.place(p.vpsStartAt);
    io.place(p.previouslyShownChannelAt);
    io.number(p.element.begin);
    io.number(p.element.end);
}

} // namespace

void ProgrammeRecords::append(const Programme& programme)
{
    // Each append adds one record at the end of the bytes. Records hold no length of their own, so
    // they can only be read back in order from the first.
    RecordWriter writer(m_bytes);
    walkFields(writer, programme);
}

bool ProgrammeRecords::next(Programme& programme)
{
    // m_at only grows, so the records come back once each, in the order appended. Once past the
    // last, every call returns false.
    if (m_at >= m_bytes.size())
        return false;
    // Clearing is needed because the reader leaves absent optional texts untouched and appends
    // episode numbers.
    programme.clear();
    RecordReader reader(m_bytes, m_at);
    walkFields(reader, programme);
    return true;
}

Edits::Piece Edits::keep(std::string_view text)
{
    // The piece is where the text will start in m_text, with its length. With 10 bytes kept,
    // keep("abc") gives {10, 3} and leaves 13 bytes.
    const Piece piece{static_cast<std::uint32_t>(m_text.size()),
                      static_cast<std::uint32_t>(text.size())};
    m_text.append(text);
    return piece;
}

void Edits::replaceText(std::uint64_t begin, std::uint64_t end, std::string_view text)
{
    // Entry fields in order: begin, length replaced, text piece, layout (0, unused here), kind,
    // withStart, quote.
    m_entries.push_back(
        {begin, static_cast<std::uint32_t>(end - begin), keep(text), 0, Kind::Text, false, '"'});
}

void Edits::replaceValue(const ValuePlace& place, std::string_view value)
{
    // The place's own quote is kept so the value can be escaped for it when written.
    m_entries.push_back({place.begin, static_cast<std::uint32_t>(place.end - place.begin),
                         keep(value), 0, Kind::Value, false, place.quote});
}

void Edits::replaceMarkup(std::uint64_t begin, std::uint64_t end, std::string_view markup)
{
    m_entries.push_back({begin, static_cast<std::uint32_t>(end - begin), keep(markup), 0,
                         Kind::Markup, false, '"'});
}

void Edits::remove(const ByteRange& range)
{
    // An edit's length is 32 bits: a longer range is several edits.
    constexpr std::uint64_t Longest = std::numeric_limits<std::uint32_t>::max();
    // A range from 0 to 5000000000 becomes one edit of 4294967295 bytes at 0 and one of 705032705
    // at 4294967295. An empty range gives no edit.
    for (std::uint64_t at = range.begin; at < range.end; at += Longest) {
        const auto length = static_cast<std::uint32_t>(std::min(Longest, range.end - at));
        // With no text piece, the bytes give way to nothing.
        m_entries.push_back({at, length, {}, 0, Kind::Markup, false, '"'});
    }
}

std::uint32_t Edits::layout(const MarkPlace& place, std::string_view prefix)
{
    // The NUL separators keep the parts apart, so before "ab" with after "" and before "a" with
    // after "b" give different keys. The scratch string keeps its capacity from call to call.
    m_layoutKey.assign(place.before)
        .append(1, '\0')
        .append(place.after)
        .append(1, '\0')
        .append(prefix);
    // A known layout keeps its number. A new one gets the next index, which is the position it is
    // then pushed at.
    const auto [it, added] =
        m_layoutIndex.try_emplace(m_layoutKey, static_cast<std::uint32_t>(m_layouts.size()));
    if (added)
        m_layouts.push_back({place.before, place.after, std::string(prefix)});
    return it->second;
}

void Edits::insertMark(std::uint64_t at, std::uint32_t layout,
                       std::optional<std::string_view> start)
{
    // Without a start, the mark keeps an empty text and withStart false.
    m_entries.push_back({at, 0, keep(start.value_or(std::string_view())), layout, Kind::Mark,
                         start.has_value(), '"'});
}

void Edits::insertNew(const MarkPlace& place, std::string_view prefix)
{
    m_entries.push_back({place.at, 0, {}, layout(place, prefix), Kind::New, false, '"'});
}

void Edits::insertStart(std::uint64_t at, std::string_view start)
{
    m_entries.push_back({at, 0, keep(start), 0, Kind::Start, true, '"'});
}

std::vector<std::uint32_t> Edits::inFileOrder() const
{
    // Indices 0 to n-1 are sorted; the entries themselves stay where they are.
    std::vector<std::uint32_t> order(m_entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        const Entry& x = m_entries[a];
        const Entry& y = m_entries[b];
        if (x.begin != y.begin)
            return x.begin < y.begin;
        // Ties go to the shorter entry, so an insertion of length 0 at 50 comes before a
        // replacement of 50 to 60. Then the index decides, which makes the order total and the
        // sort's result definite.
        return x.length != y.length ? x.length < y.length : a < b;
    });
    return order;
}

Edits::Edit Edits::at(std::uint32_t index) const
{
    const Entry& e = m_entries[index];
    // The views point into m_text and m_layouts, so they stay valid only until another edit is
    // added, which can move those buffers.
    Edit edit{e.kind, e.begin, e.begin + e.length, view(e.text), e.withStart, {}, {}, {}, e.quote};
    // Only marks and new elements carry a layout. Other kinds leave before, after and prefix
    // empty.
    if (e.kind == Kind::Mark || e.kind == Kind::New) {
        const Layout& layout = m_layouts[e.layout];
        edit.before = layout.before;
        edit.after = layout.after;
        edit.prefix = layout.prefix;
    }
    return edit;
}

} // namespace moravel::xml
