// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "xml/XmlEncoding.h"

#include <QString>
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
    void copyToTemporaryFile(int input, const char* head, std::size_t headSize);
    void map(int descriptor, std::size_t size);

    QString m_path;
    SourceEncoding m_encoding;
    int m_file = -1; // the file mapped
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

    // The reader is at `offset`; what lies well before it may go.
    void reached(std::size_t offset)
    {
        if (offset < m_from)
            m_from = offset & ~PageMask; // a new read from further back
        else if (offset - m_from >= Step)
            release(offset);
    }

private:
    static constexpr std::size_t Step = 8 << 20;
    static constexpr std::size_t PageMask = 4095;
    void release(std::size_t offset);

    const ListingsText& m_text;
    std::size_t m_from = 0;
};

} // namespace moravel::xml
