// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/Programme.h"

#include <algorithm>
#include <limits>

namespace moravel::xml {

namespace {

// The flags of a record, in its first number.
constexpr std::uint64_t HasStart = 1, HasChannel = 2, HasTitle = 4, TitleIsPlain = 8, IsNew = 16,
                        Premiere = 32, PreviouslyShown = 64, HasPreviouslyShownStart = 128,
                        LastChance = 256;

} // namespace

void ProgrammeRecords::number(std::uint64_t value)
{
    // Seven bits a byte, the high bit saying that more follow.
    while (value >= 0x80) {
        m_bytes += static_cast<char>(value | 0x80);
        value >>= 7;
    }
    m_bytes += static_cast<char>(value);
}

void ProgrammeRecords::text(std::string_view value)
{
    number(value.size());
    m_bytes.append(value);
}

std::uint64_t ProgrammeRecords::takeNumber()
{
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(m_bytes[m_at++]);
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (byte < 0x80)
            return value;
    }
}

std::string_view ProgrammeRecords::takeText()
{
    const std::size_t size = takeNumber();
    const std::string_view value = std::string_view(m_bytes).substr(m_at, size);
    m_at += size;
    return value;
}

void ProgrammeRecords::append(const Programme& p)
{
    number((p.start ? HasStart : 0) | (p.channel ? HasChannel : 0) | (p.hasTitle ? HasTitle : 0) |
           (p.titleIsPlain ? TitleIsPlain : 0) | (p.isNew ? IsNew : 0) |
           (p.premiere ? Premiere : 0) | (p.previouslyShown ? PreviouslyShown : 0) |
           (p.previouslyShownStart ? HasPreviouslyShownStart : 0) |
           (p.lastChance ? LastChance : 0));
    if (p.start)
        text(*p.start);
    if (p.channel)
        text(*p.channel);
    text(p.title);
    text(p.subTitle);
    text(p.firstDescLine);
    number(p.titleBegin);
    number(p.titleEnd);
    number(p.episodeNumbers.size());
    for (const EpisodeNumber& episode : p.episodeNumbers) {
        text(episode.system);
        text(episode.value);
    }
    if (p.previouslyShownStart)
        text(*p.previouslyShownStart);
    number(p.previouslyShownAttributes);
    number(p.markPlace.at);
    text(p.markPlace.before);
    text(p.markPlace.after);
    text(p.prefix);
    const bool places = p.element.end != 0;
    number(places);
    if (!places)
        return;
    for (const auto* time : {&p.stop, &p.pdcStart, &p.vpsStart, &p.previouslyShownChannel}) {
        number(time->has_value());
        if (*time)
            text(**time);
    }
    for (const ValuePlace* place : {&p.channelAt, &p.startAt, &p.stopAt, &p.pdcStartAt,
                                    &p.vpsStartAt, &p.previouslyShownChannelAt}) {
        number(place->begin);
        number(place->end);
        number(static_cast<unsigned char>(place->quote));
    }
    number(p.element.begin);
    number(p.element.end);
}

bool ProgrammeRecords::next(Programme& p)
{
    if (m_at >= m_bytes.size())
        return false;
    p.clear();
    const std::uint64_t flags = takeNumber();
    if (flags & HasStart)
        p.start = takeText();
    if (flags & HasChannel)
        p.channel = takeText();
    p.title = takeText();
    p.subTitle = takeText();
    p.firstDescLine = takeText();
    p.hasTitle = flags & HasTitle;
    p.titleIsPlain = flags & TitleIsPlain;
    p.isNew = flags & IsNew;
    p.premiere = flags & Premiere;
    p.lastChance = flags & LastChance;
    p.previouslyShown = flags & PreviouslyShown;
    p.titleBegin = takeNumber();
    p.titleEnd = takeNumber();
    for (std::uint64_t count = takeNumber(); count > 0; --count) {
        const std::string_view system = takeText();
        p.episodeNumbers.push_back({std::string(system), std::string(takeText())});
    }
    if (flags & HasPreviouslyShownStart)
        p.previouslyShownStart = takeText();
    p.previouslyShownAttributes = takeNumber();
    p.markPlace.at = takeNumber();
    p.markPlace.before = takeText();
    p.markPlace.after = takeText();
    p.prefix = takeText();
    if (takeNumber() == 0)
        return true;
    for (auto* time : {&p.stop, &p.pdcStart, &p.vpsStart, &p.previouslyShownChannel}) {
        if (takeNumber())
            *time = takeText();
    }
    for (ValuePlace* place : {&p.channelAt, &p.startAt, &p.stopAt, &p.pdcStartAt, &p.vpsStartAt,
                              &p.previouslyShownChannelAt}) {
        place->begin = takeNumber();
        place->end = takeNumber();
        place->quote = static_cast<char>(takeNumber());
    }
    p.element.begin = takeNumber();
    p.element.end = takeNumber();
    return true;
}

Edits::Piece Edits::keep(std::string_view text)
{
    const Piece piece{static_cast<std::uint32_t>(m_text.size()),
                      static_cast<std::uint32_t>(text.size())};
    m_text.append(text);
    return piece;
}

void Edits::replaceText(std::uint64_t begin, std::uint64_t end, std::string_view text)
{
    m_entries.push_back(
        {begin, static_cast<std::uint32_t>(end - begin), keep(text), 0, Kind::Text, false, '"'});
}

void Edits::replaceValue(const ValuePlace& place, std::string_view value)
{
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
    for (std::uint64_t at = range.begin; at < range.end; at += Longest) {
        const auto length = static_cast<std::uint32_t>(std::min(Longest, range.end - at));
        m_entries.push_back({at, length, {}, 0, Kind::Markup, false, '"'});
    }
}

std::uint32_t Edits::layout(const MarkPlace& place, std::string_view prefix)
{
    m_layoutKey.assign(place.before)
        .append(1, '\0')
        .append(place.after)
        .append(1, '\0')
        .append(prefix);
    const auto [it, added] =
        m_layoutIndex.try_emplace(m_layoutKey, static_cast<std::uint32_t>(m_layouts.size()));
    if (added)
        m_layouts.push_back({place.before, place.after, std::string(prefix)});
    return it->second;
}

void Edits::insertMark(std::uint64_t at, std::uint32_t layout,
                       std::optional<std::string_view> start)
{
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
    std::vector<std::uint32_t> order(m_entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        const Entry& x = m_entries[a];
        const Entry& y = m_entries[b];
        if (x.begin != y.begin)
            return x.begin < y.begin;
        return x.length != y.length ? x.length < y.length : a < b;
    });
    return order;
}

Edits::Edit Edits::at(std::uint32_t index) const
{
    const Entry& e = m_entries[index];
    Edit edit{e.kind, e.begin, e.begin + e.length, view(e.text), e.withStart, {}, {}, {}, e.quote};
    if (e.kind == Kind::Mark || e.kind == Kind::New) {
        const Layout& layout = m_layouts[e.layout];
        edit.before = layout.before;
        edit.after = layout.after;
        edit.prefix = layout.prefix;
    }
    return edit;
}

} // namespace moravel::xml
