// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/TextHash.h"

#include <QCryptographicHash>
#include <cstring>
#include <random>
#include <sys/random.h>

namespace moravel {

namespace {

// r must lie in 1..63, since 0 would shift by 64 bits; the rounds use only 13, 16, 17, 21 and 32.
std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// The bytes are read as little-endian whatever the host is: {0x01, 0x02} gives 0x0201. A count of
// 0 gives 0, and count must not exceed 8.
std::uint64_t load(const unsigned char* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    return value;
}

// One SipRound, which mixes the four state words.
void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3)
{
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
}

// The run's key: from getrandom(), which blocks only until the kernel's pool is first ready
// at boot; where that call is missing, from std::random_device.
const TextHasher::Key& runKey()
{
    // The static local is initialised once per process, even when several threads call this
    // together.
    static const TextHasher::Key key = [] {
        TextHasher::Key drawn;
        // A short read or a failed call falls back to random_device, of which each value supplies
        // only its low byte.
        if (::getrandom(drawn.data(), drawn.size(), 0) != ssize_t(drawn.size())) {
            std::random_device device;
            for (std::uint8_t& byte : drawn)
                byte = static_cast<std::uint8_t>(device());
        }
        return drawn;
    }();
    return key;
}

} // namespace

TextHasher::TextHasher() : TextHasher(runKey()) {}

TextHasher::TextHasher(const Key& key)
{
    // Key bytes 0–7 become k0 and bytes 8–15 become k1, both little-endian.
    const std::uint64_t k0 = load(key.data(), 8), k1 = load(key.data() + 8, 8);
    m_v0 = 0x736f6d6570736575ULL ^ k0;
    m_v1 = 0x646f72616e646f6dULL ^ k1 ^ 0xee; // 0xee: the 128-bit output
    m_v2 = 0x6c7967656e657261ULL ^ k0;
    m_v3 = 0x7465646279746573ULL ^ k1;
}

// Two rounds per message word make the "2" of SipHash-2-4.
void TextHasher::compress(std::uint64_t word)
{
    m_v3 ^= word;
    round(m_v0, m_v1, m_v2, m_v3);
    round(m_v0, m_v1, m_v2, m_v3);
    m_v0 ^= word;
}

void TextHasher::add(std::string_view text)
{
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    // The total length is counted here, but only its low byte reaches the hash, through the shift
    // by 56 in result.
    m_length += size;
    // The pending bytes are completed first so that word boundaries ignore how the text was cut.
    // Adding "ab" and then "cdefghij" tops "ab" up to "abcdefgh" and compresses it, leaving "ij"
    // pending, which is the same as adding "abcdefghij" at once.
    if (m_pendingSize > 0) {
        const std::size_t taken = std::min(size, 8 - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, bytes, taken);
        m_pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (m_pendingSize < 8)
            return;
        compress(load(m_pending, 8));
        m_pendingSize = 0;
    }
    for (; size >= 8; bytes += 8, size -= 8)
        compress(load(bytes, 8));
    // From 0 to 7 bytes stay pending until more text arrives or result is called.
    std::memcpy(m_pending, bytes, size);
    m_pendingSize = size;
}

// Working on copies leaves the hasher unchanged, so more text can be added after a result is read.
TextHash TextHasher::result() const
{
    std::uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
    // For 10 bytes in all, the last word is 0x0A << 56 with the two pending bytes "ij" in its low
    // bytes.
    const std::uint64_t last = (m_length << 56) | load(m_pending, m_pendingSize);
    v3 ^= last;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xee;
    // Four finalisation rounds make the "4" of SipHash-2-4.
    for (int i = 0; i < 4; ++i)
        round(v0, v1, v2, v3);
    const std::uint64_t low = v0 ^ v1 ^ v2 ^ v3;
    // 0xdd starts the second half of SipHash's 128-bit output, after the first half has been
    // taken.
    v1 ^= 0xdd;
    for (int i = 0; i < 4; ++i)
        round(v0, v1, v2, v3);
    return {low, v0 ^ v1 ^ v2 ^ v3};
}

// BLAKE2b-256 is computed in full, and hex keeps only its first 16 bytes.
TextDigest::TextDigest()
    : m_hash(std::make_unique<QCryptographicHash>(QCryptographicHash::Blake2b_256))
{
}

// These are defaulted here, where QCryptographicHash is a complete type, so the unique_ptr can
// destroy it.
TextDigest::~TextDigest() = default;
TextDigest::TextDigest(TextDigest&&) noexcept = default;
TextDigest& TextDigest::operator=(TextDigest&&) noexcept = default;

void TextDigest::add(std::string_view bytes)
{
    m_hash->addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

std::string TextDigest::hex() const
{
    // The first 16 bytes as two hex digits each make 32 characters.
    return m_hash->result().left(16).toHex().toStdString();
}

} // namespace moravel
