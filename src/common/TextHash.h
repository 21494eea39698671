// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QCryptographicHash;

namespace moravel {

// A 128-bit hash of texts, keyed: two different texts have the same one with a chance of about
// 2^-128 whatever the texts are, since nobody outside the run knows the key. So where no text
// is kept, texts are compared by it, and its low half keys the indexes by text without chains
// that listings could steer.
struct TextHash
{
    std::uint64_t low = 0, high = 0;
    friend bool operator==(const TextHash& a, const TextHash& b)
    {
        return a.low == b.low && a.high == b.high;
    }
};

// SipHash-2-4 with its 128-bit output over texts fed in pieces: the same bytes give the same
// hash however they are cut. The key is drawn once a run from the kernel's random source, so
// a hash means nothing beyond the run: nothing that outlives it may keep one.
class TextHasher
{
public:
    using Key = std::array<std::uint8_t, 16>;
    TextHasher();
    explicit TextHasher(const Key& key);
    void add(std::string_view bytes);
    TextHash result() const;

private:
    void compress(std::uint64_t word);

    std::uint64_t m_v0, m_v1, m_v2, m_v3;
    std::uint64_t m_length = 0;
    unsigned char m_pending[8] = {};
    std::size_t m_pendingSize = 0;
};

// A digest of a long text that stays the same from run to run, so that a history may keep it:
// BLAKE2b, its first 128 bits as 32 hexadecimal digits. Cryptographic, so no listings can make
// two texts share one.
class TextDigest
{
public:
    TextDigest();
    ~TextDigest();
    TextDigest(TextDigest&&) noexcept;
    TextDigest& operator=(TextDigest&&) noexcept;
    void add(std::string_view bytes);
    std::string hex() const;

private:
    std::unique_ptr<QCryptographicHash> m_hash;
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
