// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"
#include "common/Stop.h"
#include "xml/ByteBlock.h"
#include "xml/XmlEncoding.h"

#include <QIODevice>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace moravel::xml {

// Where the save writes: it converts UTF-8 to the encoding written, escapes the run's new texts
// for it, and writes in large blocks, keeping the reason of the first failed write.
class SaveOutput
{
public:
    // `size`: about how much will be written, so a small file takes no large block.
    SaveOutput(QIODevice& device, const SourceEncoding& source, bool utf8, std::size_t size)
        : m_device(device), m_block(std::clamp<std::size_t>(size + 64, 4096, BlockSize))
    {
        using F = SourceEncoding::Family;
        m_utf8 = utf8 || source.family == F::Utf8;
        if (m_utf8)
            return;
        m_latin1 = isLatin1Name(source.name);
        m_eightBit = source.family == F::EightBit;
        if (m_latin1)
            return;
        m_encoder = iconv_open(source.name.constData(), "UTF-8");
        if (m_encoder == reinterpret_cast<iconv_t>(-1))
            throw Error(QStringLiteral("The encoding \"%1\" is not known here.")
                            .arg(QString::fromLatin1(source.name)));
        m_name = source.name;
    }
    ~SaveOutput()
    {
        if (m_encoder != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_encoder);
    }

    // Text for an element's content or an attribute value quoted with `quote` (0 for text);
    // a character the encoding cannot hold becomes a character reference.
    std::string escaped(std::string_view utf8, char quote = 0)
    {
        std::string out;
        out.reserve(utf8.size());
        for (std::size_t i = 0; i < utf8.size();) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x80) {
                const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                const std::string_view character = utf8.substr(i, length);
                if (holds(character))
                    out += character;
                else
                    out += "&#" + std::to_string(codePoint(character)) + ';';
                i += length;
                continue;
            }
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '"':
                out += quote == '"' ? "&quot;" : "\"";
                break;
            case '\'':
                out += quote == '\'' ? "&apos;" : "'";
                break;
            case '\t':
                out += quote ? "&#9;" : "\t";
                break;
            case '\n':
                out += quote ? "&#10;" : "\n";
                break;
            default:
                out += static_cast<char>(c);
            }
            ++i;
        }
        return out;
    }

    void put(const char* data, std::size_t size)
    {
        if (m_failed)
            return;
        if (m_encoder != reinterpret_cast<iconv_t>(-1))
            encode(data, size);
        else if (m_latin1)
            toLatin1(data, size);
        else
            append(data, size);
    }

    bool writesUtf8() const { return m_utf8; }

    // Writes what is still held; false when some write failed (see error()).
    bool finish()
    {
        flush();
        return !m_failed;
    }
    const QString& error() const { return m_error; }

private:
    static constexpr std::size_t BlockSize = 1 << 20;

    static std::uint32_t codePoint(std::string_view utf8)
    {
        const auto lead = static_cast<unsigned char>(utf8[0]);
        std::uint32_t code = lead & (0x7F >> utf8.size());
        for (std::size_t k = 1; k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[k]) & 0x3F);
        return code;
    }

    // Whether the encoding written can hold this character.
    bool holds(std::string_view character)
    {
        if (!m_eightBit)
            return true;
        const std::uint32_t code = codePoint(character);
        if (m_latin1)
            return code < 0x100;
        const auto known = m_holds.find(code);
        if (known != m_holds.end())
            return known->second;
        char in[4];
        std::memcpy(in, character.data(), character.size());
        char* src = in;
        std::size_t srcLeft = character.size();
        char out[16];
        char* dst = out;
        std::size_t dstLeft = sizeof out;
        const bool held = iconv(m_encoder, &src, &srcLeft, &dst, &dstLeft) != std::size_t(-1);
        iconv(m_encoder, nullptr, nullptr, nullptr, nullptr);
        m_holds.emplace(code, held);
        return held;
    }

    void encode(const char* data, std::size_t size)
    {
        char* src = const_cast<char*>(data);
        std::size_t srcLeft = size;
        while (srcLeft > 0) {
            const std::size_t roomSize = 4 * srcLeft + 16;
            char* dst = room(roomSize);
            std::size_t dstLeft = roomSize;
            const std::size_t rc = iconv(m_encoder, &src, &srcLeft, &dst, &dstLeft);
            const int error = errno;
            used(dst);
            if (rc == std::size_t(-1) && error != E2BIG) {
                // The file's own characters came from this encoding; this cannot happen unless
                // it reads some bytes as a character it cannot write back.
                fail(QStringLiteral("a character has no place in %1")
                         .arg(QString::fromLatin1(m_name)));
                return;
            }
        }
    }

    void toLatin1(const char* data, std::size_t size)
    {
        char* out = room(size);
        for (std::size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c < 0x80) {
                *out++ = static_cast<char>(c);
            } else {
                *out++ = static_cast<char>(((c & 0x03) << 6) |
                                           (static_cast<unsigned char>(data[i + 1]) & 0x3F));
                ++i;
            }
        }
        used(out);
    }

    char* room(std::size_t size)
    {
        return m_block.room(size, [this](const char* data, std::size_t n) { write(data, n); });
    }
    void used(char* end) { m_block.used(end); }
    void append(const char* data, std::size_t size)
    {
        // Much text is written straight from where it is.
        if (size >= BlockSize / 4) {
            flush();
            write(data, size);
            return;
        }
        char* at = room(size);
        std::memcpy(at, data, size);
        used(at + size);
    }

    void fail(const QString& reason)
    {
        m_failed = true;
        m_error = reason;
    }

    void flush()
    {
        write(m_block.data(), m_block.size());
        m_block.clear();
    }

    void write(const char* data, std::size_t size)
    {
        if (m_failed || size == 0)
            return;
        // A run asked to stop writes no more; the caller throws it away.
        if (stopRequest() >= 0) {
            fail(QStringLiteral("the run was stopped"));
            return;
        }
        // A short write is followed by another, which then fails with the system's reason.
        auto left = static_cast<qint64>(size);
        while (left > 0) {
            const qint64 written = m_device.write(data, left);
            if (written <= 0) {
                fail(m_device.errorString());
                break;
            }
            data += written;
            left -= written;
        }
    }

    QIODevice& m_device;
    iconv_t m_encoder = reinterpret_cast<iconv_t>(-1);
    QByteArray m_name;
    bool m_utf8 = true;
    bool m_latin1 = false;
    bool m_eightBit = false;
    std::unordered_map<std::uint32_t, bool> m_holds;
    ByteBlock m_block;
    bool m_failed = false;
    QString m_error;
};

} // namespace moravel::xml
