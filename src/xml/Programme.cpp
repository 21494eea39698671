// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/Programme.h"

#include <algorithm>

namespace moravel::xml {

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
        {begin, static_cast<std::uint32_t>(end - begin), keep(text), 0, Kind::Text, false});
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
    m_entries.push_back(
        {at, 0, keep(start.value_or(std::string_view())), layout, Kind::Mark, start.has_value()});
}

void Edits::insertStart(std::uint64_t at, std::string_view start)
{
    m_entries.push_back({at, 0, keep(start), 0, Kind::Start, true});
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
    Edit edit{e.kind, e.begin, e.begin + e.length, view(e.text), e.withStart, {}, {}, {}};
    if (e.kind == Kind::Mark) {
        const Layout& layout = m_layouts[e.layout];
        edit.before = layout.before;
        edit.after = layout.after;
        edit.prefix = layout.prefix;
    }
    return edit;
}

} // namespace moravel::xml
