// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

namespace moravel::xml {

// A file descriptor, closed with its owner.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return m_descriptor; }
    explicit operator bool() const { return m_descriptor >= 0; }
    int release() noexcept
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }

private:
    int m_descriptor = -1;
};

// A temporary file without a name in `folder`; sets errno and returns an invalid one on failure.
FileDescriptor temporaryFileIn(const QString& folder);

// The listings file's bytes, read twice from the start: once for the reader, once for the save.
// A regular file is read where it is, to its end whatever size it reports. What comes through
// a pipe or from a device is copied as it is read into one temporary file without a name, which
// the second read reads. gzip input is decompressed on the way, both times.
class ListingsInput
{
public:
    // Throws Error naming the file when it cannot be opened.
    // Messages name the file as `shownAs` when it is given (a file the run made for itself).
    explicit ListingsInput(const QString& path, const QString& shownAs = {});
    ~ListingsInput();
    ListingsInput(const ListingsInput&) = delete;
    ListingsInput& operator=(const ListingsInput&) = delete;

    // Up to `size` bytes of the listings, fewer only at their end (0). Throws Error for a read
    // that fails, a damaged gzip stream, or a file that changed while it was read.
    std::size_t read(char* into, std::size_t size);
    // Back to the first byte, for the second read, which must find the same bytes.
    void rewind();

    bool compressed() const { return m_compressed; }
    // The file's bytes read so far in this read, and about how many there are (0: not known).
    std::uint64_t position() const { return m_rawRead; }
    std::uint64_t expectedSize() const { return m_expectedSize; }

    // How much to read at a time: a small file needs no large blocks.
    std::size_t blockSize() const;

    // A regular file read where it is, not gzip: its bytes can be read in parts at once, each
    // with readAt(), up to the size it had when it was opened.
    bool readableInParts() const;
    std::uint64_t openedSize() const { return static_cast<std::uint64_t>(m_opened.size); }
    // Up to `size` bytes from `offset`, fewer only at the end; any thread may call it. Throws
    // Error as read() does.
    std::size_t readAt(char* into, std::size_t size, std::uint64_t offset) const;
    // The first read was made in parts, of all the bytes the file had when it was opened: the
    // second read must find as many.
    void readInParts();

    // Throws the changed-while-read failure when the file is not the one opened, as it was then.
    void checkUnchanged() const;

    const QString& path() const { return m_path; }

private:
    struct Inflater;
    std::size_t readRaw(char* into, std::size_t size);
    void makeCopy();

    QString m_path;
    QString m_shown;
    FileDescriptor m_file; // the listings file (or pipe, or device)
    FileDescriptor m_copy; // what came through a pipe or from a device
    bool m_regular = false;
    bool m_readingCopy = false;
    bool m_compressed = false;
    bool m_sniffed = false;
    std::unique_ptr<Inflater> m_inflater;
    std::uint64_t m_rawRead = 0;
    std::uint64_t m_expectedSize = 0;
    std::uint64_t m_firstReadSize = 0; // raw bytes of the first read, once it has ended
    bool m_firstReadDone = false;
    // The file as it was opened (regular files only).
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{}, changed{};
        bool operator==(const Identity& other) const;
    } m_opened;
    static Identity identityOf(const struct stat& info);
};

} // namespace moravel::xml
