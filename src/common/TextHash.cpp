// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/TextHash.h"

#include <cstring>

namespace moravel {

namespace {

constexpr std::uint64_t C1 = 0x87c37b91114253d5ULL, C2 = 0x4cf5ad432745937fULL;

std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

std::uint64_t load(const unsigned char* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    return value;
}

} // namespace

std::string TextHash::hex() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        const std::uint64_t word = i < 8 ? high : low;
        const auto byte = static_cast<unsigned>((word >> (8 * (7 - i % 8))) & 0xff);
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 15];
    }
    return text;
}

void TextHasher::block(const unsigned char* bytes)
{
    std::uint64_t k1 = load(bytes, 8), k2 = load(bytes + 8, 8);
    k1 *= C1;
    k1 = rotl(k1, 31);
    k1 *= C2;
    m_h1 ^= k1;
    m_h1 = rotl(m_h1, 27);
    m_h1 += m_h2;
    m_h1 = m_h1 * 5 + 0x52dce729;
    k2 *= C2;
    k2 = rotl(k2, 33);
    k2 *= C1;
    m_h2 ^= k2;
    m_h2 = rotl(m_h2, 31);
    m_h2 += m_h1;
    m_h2 = m_h2 * 5 + 0x38495ab5;
}

void TextHasher::add(std::string_view text)
{
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    m_length += size;
    if (m_pendingSize > 0) {
        const std::size_t taken = std::min(size, 16 - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, bytes, taken);
        m_pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (m_pendingSize < 16)
            return;
        block(m_pending);
        m_pendingSize = 0;
    }
    for (; size >= 16; bytes += 16, size -= 16)
        block(bytes);
    std::memcpy(m_pending, bytes, size);
    m_pendingSize = size;
}

TextHash TextHasher::result() const
{
    std::uint64_t h1 = m_h1, h2 = m_h2;
    if (m_pendingSize > 8) {
        std::uint64_t k2 = load(m_pending + 8, m_pendingSize - 8);
        k2 *= C2;
        k2 = rotl(k2, 33);
        k2 *= C1;
        h2 ^= k2;
    }
    if (m_pendingSize > 0) {
        std::uint64_t k1 = load(m_pending, std::min<std::size_t>(m_pendingSize, 8));
        k1 *= C1;
        k1 = rotl(k1, 31);
        k1 *= C2;
        h1 ^= k1;
    }
    h1 ^= m_length;
    h2 ^= m_length;
    h1 += h2;
    h2 += h1;
    h1 = mixBits(h1);
    h2 = mixBits(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}

} // namespace moravel
