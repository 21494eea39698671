// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace moravel {

// A 128-bit hash of texts: two different texts have the same one with a chance of about 2^-128,
// so where no text is kept, texts are compared by it.
struct TextHash
{
    std::uint64_t low = 0, high = 0;
    friend bool operator==(const TextHash& a, const TextHash& b)
    {
        return a.low == b.low && a.high == b.high;
    }
    // 32 hexadecimal digits.
    std::string hex() const;
};

// MurmurHash3 (x64, 128 bits) over texts fed in pieces: the same bytes give the same hash
// however they are cut.
class TextHasher
{
public:
    void add(std::string_view bytes);
    TextHash result() const;

private:
    void block(const unsigned char* bytes);

    std::uint64_t m_h1 = 0, m_h2 = 0;
    std::uint64_t m_length = 0;
    unsigned char m_pending[16] = {};
    std::size_t m_pendingSize = 0;
};

inline TextHash hashOf(std::string_view bytes)
{
    TextHasher hasher;
    hasher.add(bytes);
    return hasher.result();
}

// Mixes a 64-bit value so that every bit of it reaches every bit of the result.
inline std::uint64_t mixBits(std::uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// Two numbers as one key for an index.
inline std::uint64_t keyOf(std::uint64_t a, std::uint64_t b)
{
    return mixBits(a * 0x9e3779b97f4a7c15ULL + b);
}

} // namespace moravel
