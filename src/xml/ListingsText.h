// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/XmlEncoding.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <ctime>
#include <sys/types.h>

namespace moravel::xml {

// The listings file as UTF-8 text, in memory the system can take back at any time: the file
// itself, mapped, when it is a UTF-8 file on disk; otherwise (another encoding, a pipe) a
// UTF-8 copy in a temporary file that has no name, mapped. Nothing of the file is held in
// memory of our own, so a file of any size costs the same.
class ListingsText
{
public:
    // Throws Error naming the cause when the file cannot be read or converted.
    explicit ListingsText(const QString& path);
    ~ListingsText();
    ListingsText(const ListingsText&) = delete;
    ListingsText& operator=(const ListingsText&) = delete;

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    const SourceEncoding& encoding() const { return m_encoding; }

    // Throws when the file mapped has changed since it was opened: what was read of it and what
    // would be copied from it need not fit together any more.
    void checkUnchanged() const;

private:
    void copyToTemporaryFile(int input, const char* head, std::size_t headSize,
                             std::size_t blockSize);
    void map(int descriptor, std::size_t size);

    QString m_path;
    SourceEncoding m_encoding;
    int m_file = -1;        // the file mapped
    bool m_watched = false; // the file mapped is the listings file itself, as it was then:
    off_t m_openedSize = 0;
    timespec m_openedTime{};
    const char* m_data = "";
    std::size_t m_size = 0;
    bool m_mapped = false;
};

// Gives the pages of a forward read back to the system behind the reader, so that a read of the
// whole text keeps only a few megabytes of it resident. Reading a page again is always allowed:
// it then comes back from the file.
class PageRelease
{
public:
    explicit PageRelease(const ListingsText& text) : m_text(text) {}

    // The reader is at `offset`; what a forward read has left well behind it may go. Pages just
    // behind the reader stay, for the look back at the element it is in. A reader that jumps
    // gives back the pages around the place it left.
    void reached(std::size_t offset)
    {
        if (offset >= m_from) {
            const std::size_t ahead = offset - m_from;
            if (ahead < 2 * Step)
                return;
            if (ahead < 4 * Step) {
                release(m_from, offset - Step);
                return;
            }
        } else if (m_from - offset < Step) {
            return;
        }
        release(m_from - std::min(m_from, Step), m_from + 4 * Step);
        m_from = offset / Step * Step;
    }

private:
    // The system maps large files in pieces of up to 2 MiB: whole ones are given back.
    static constexpr std::size_t Step = 2 << 20;
    void release(std::size_t from, std::size_t to);

    const ListingsText& m_text;
    std::size_t m_from = 0;
};

} // namespace moravel::xml
