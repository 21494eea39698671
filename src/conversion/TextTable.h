// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/TextHash.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// Numbers under 64-bit keys, in one flat table: 16 bytes a slot, no node per entry. A key
// may hold several numbers. The keys are hashes, so whoever looks one up checks what it finds.
class FlatIndex
{
public:
    static constexpr std::uint32_t Empty = UINT32_MAX;

    void insert(std::uint64_t key, std::uint32_t value)
    {
        growIfFull();
        m_slots[freeSlot(key)] = {key, value};
        ++m_used;
    }
    // Every number under `key`, in the order they were put in, until `visit` returns false.
    template <typename Visit> void forEach(std::uint64_t key, Visit visit) const
    {
        if (m_slots.empty())
            return;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            const Slot& slot = m_slots[i];
            if (slot.value == Empty)
                return;
            if (slot.key == key && !visit(slot.value))
                return;
        }
    }
    std::size_t size() const { return m_used; }

private:
    struct Slot
    {
        std::uint64_t key = 0;
        std::uint32_t value = Empty;
    };
    std::size_t mask() const { return m_slots.size() - 1; }
    std::size_t slotOf(std::uint64_t key) const { return mixBits(key) & mask(); }
    std::size_t freeSlot(std::uint64_t key) const
    {
        std::size_t i = slotOf(key);
        while (m_slots[i].value != Empty)
            i = (i + 1) & mask();
        return i;
    }
    void growIfFull()
    {
        // Never more than 7 in 8 slots taken, so that a probe ends soon.
        if ((m_used + 1) * 8 <= m_slots.size() * 7)
            return;
        std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2));
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.value != Empty)
                m_slots[freeSlot(slot.key)] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

// Texts kept once each, one after another in one string, by a number: the same start, channel,
// title or episode number comes back often.
class TextTable
{
public:
    std::uint32_t add(std::string_view text)
    {
        const std::uint64_t key = hashOf(text).low;
        std::uint32_t found = FlatIndex::Empty;
        m_index.forEach(key, [&](std::uint32_t id) {
            if ((*this)[id] != text)
                return true;
            found = id;
            return false;
        });
        if (found != FlatIndex::Empty)
            return found;
        const auto id = static_cast<std::uint32_t>(m_ends.size());
        m_bytes.append(text);
        m_ends.push_back(m_bytes.size());
        m_index.insert(key, id);
        return id;
    }
    std::string_view operator[](std::uint32_t id) const
    {
        const std::size_t begin = id == 0 ? 0 : m_ends[id - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[id] - begin);
    }
    std::size_t size() const { return m_ends.size(); }

private:
    std::string m_bytes;
    std::vector<std::size_t> m_ends;
    FlatIndex m_index;
};

} // namespace moravel
