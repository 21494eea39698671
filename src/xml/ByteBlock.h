// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>

namespace moravel::xml {

// A block of bytes filled in place and handed on whole when it is full; nothing in it is
// cleared or initialised before it is written.
class ByteBlock
{
public:
    explicit ByteBlock(std::size_t capacity) : m_data(new char[capacity]), m_capacity(capacity) {}

    // Room for `size` more bytes at the end; `flush(data, size)` takes what the block holds
    // first when there is not enough.
    template <typename Flush> char* room(std::size_t size, Flush flush)
    {
        if (m_size + size > m_capacity) {
            flush(m_data.get(), m_size);
            m_size = 0;
            if (size > m_capacity) {
                m_data.reset(new char[size]);
                m_capacity = size;
            }
        }
        return m_data.get() + m_size;
    }
    // The bytes up to `end` of the room are filled.
    void used(const char* end) { m_size = static_cast<std::size_t>(end - m_data.get()); }

    const char* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    void clear() { m_size = 0; }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};

} // namespace moravel::xml
