// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/ListingsText.h"

#include "common/Error.h"
#include "xml/ByteBlock.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moravel::xml {

namespace {

// Turns an errno value into the system's text for it, read in the local 8-bit encoding.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every failure to open, read, convert or copy the listings is worded this way, with the path
// quoted.
Error cannotRead(const QString& path, const QString& reason)
{
    return Error(QStringLiteral("Cannot read the listings file \"%1\": %2").arg(path, reason));
}

// Reads up to `size` bytes, fewer only at the end of the input; -1 on a failure.
ssize_t readFully(int descriptor, char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, into + done, size - done);
        // A read cut short by a signal is tried again, so only a real failure gives -1 and only
        // the end of input gives fewer bytes than asked for.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Writes the UTF-8 copy into the temporary file in large blocks.
class CopyWriter
{
public:
    // The block flushes through the callback that room() gives it, so every write to the
    // descriptor goes through write() below.
    CopyWriter(int descriptor, std::size_t capacity) : m_descriptor(descriptor), m_block(capacity)
    {
    }

    // Room for at least `size` more bytes at the end of the block.
    char* room(std::size_t size)
    {
        return m_block.room(size, [this](const char* data, std::size_t n) { write(data, n); });
    }
    void used(char* end) { m_block.used(end); }
    void append(const char* data, std::size_t size)
    {
        char* at = room(size);
        std::memcpy(at, data, size);
        used(at + size);
    }

    // A failed write leaves the system's reason in error().
    void flush()
    {
        write(m_block.data(), m_block.size());
        m_block.clear();
    }
    int error() const { return m_error; }

private:
    void write(const char* data, std::size_t left)
    {
        // Once m_error is set, later writes do nothing, so the first failure's reason is the one
        // that is kept.
        while (left > 0 && m_error == 0) {
            const ssize_t written = ::write(m_descriptor, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write that takes no bytes has no errno, so it counts as a full disk.
                m_error = written < 0 ? errno : ENOSPC;
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    int m_descriptor;
    ByteBlock m_block;
    int m_error = 0;
};

} // namespace

ListingsText::ListingsText(const QString& path) : m_path(path)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    const int input = ::open(encodedPath.constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        throw cannotRead(path, systemError(errno));
    struct stat info;
    // A directory can be opened read-only, but it holds no listings, so it is reported as EISDIR.
    if (::fstat(input, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(input);
        throw cannotRead(path, systemError(error));
    }
    // The encoding shows in the first bytes and the declaration.
    char head[4096];
    // These bytes are taken from the descriptor, so the copy has to start with them; the mapping
    // reads from offset 0 and does not need them.
    const ssize_t headSize = readFully(input, head, sizeof head);
    if (headSize < 0) {
        const int error = errno;
        ::close(input);
        throw cannotRead(path, systemError(error));
    }
    m_encoding = detectEncoding(head, static_cast<std::size_t>(headSize));
    try {
        // Only a regular UTF-8 file is mapped as it is, and only then are its size and time kept
        // for checkUnchanged().
        if (S_ISREG(info.st_mode) && m_encoding.family == SourceEncoding::Family::Utf8) {
            m_file = input;
            m_watched = true;
            m_openedSize = info.st_size;
            m_openedTime = info.st_mtim;
            // The descriptor now belongs to m_file and the destructor closes it, which is why this
            // path returns before the close below.
            map(input, static_cast<std::size_t>(info.st_size));
            return;
        }
        // A small file needs no large blocks.
        const std::size_t blockSize =
            S_ISREG(info.st_mode)
                ? std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096, 1 << 20)
                : 1 << 20;
        // Worked block sizes: a 100-byte file gets 4096, a 10000-byte file 10001, and a 5 MB file
        // or a pipe 1 MiB.
        copyToTemporaryFile(input, head, static_cast<std::size_t>(headSize), blockSize);
    } catch (...) {
        ::close(input);
        // m_file may already hold the temporary copy, and the destructor does not run when a
        // constructor throws.
        if (m_file >= 0 && m_file != input)
            ::close(m_file);
        throw;
    }
    ::close(input);
}

ListingsText::~ListingsText()
{
    if (m_mapped)
        ::munmap(const_cast<char*>(m_data), m_size);
    if (m_file >= 0)
        ::close(m_file);
}

void ListingsText::map(int descriptor, std::size_t size)
{
    // An empty file is not mapped: data() stays an empty string and size() stays 0.
    if (size == 0)
        return;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapped == MAP_FAILED) {
        // A failure for lack of memory is raised as std::bad_alloc, not as a read error.
        if (errno == ENOMEM)
            throw std::bad_alloc();
        throw cannotRead(m_path, systemError(errno));
    }
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    m_data = static_cast<const char*>(mapped);
    m_size = size;
    m_mapped = true;
}

void ListingsText::copyToTemporaryFile(int input, const char* head, std::size_t headSize,
                                       std::size_t blockSize)
{
    const QString folder = QDir::tempPath();
    QByteArray name = QFile::encodeName(folder) + "/moravel-XXXXXX";
    const int copy = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0)
        throw cannotRead(m_path, QStringLiteral("no UTF-8 copy can be made in \"%1\": %2")
                                     .arg(folder, systemError(errno)));
    ::unlink(name.constData());
    // The name was unlinked just above, so the copy disappears once it is closed; m_file is set
    // before anything can throw so the constructor's catch closes it.
    m_file = copy;

    const bool utf8 = m_encoding.family == SourceEncoding::Family::Utf8;
    const bool latin1 = isLatin1Name(m_encoding.name);
    // UTF-8 and Latin-1 need no decoder, and -1, iconv's own failure value, marks that there is
    // none to close.
    iconv_t cd = utf8 || latin1 ? reinterpret_cast<iconv_t>(-1)
                                : static_cast<iconv_t>(openDecoder(m_encoding));
    // The decoder is closed on every way out, thrown errors included.
    struct CloseDecoder
    {
        iconv_t cd;
        ~CloseDecoder()
        {
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
        }
    } closeDecoder{cd};

    // The capacity is twice the block size because Latin-1 can double in size as UTF-8.
    CopyWriter writer(copy, 2 * blockSize);
    // A block may end inside a character; its start waits for the next block.
    std::string pending(head, headSize);
    std::size_t consumed = 0; // bytes of the input converted before `pending`
    const std::unique_ptr<char[]> block(new char[blockSize]);
    bool ended = false;
    while (!ended || !pending.empty()) {
        if (!ended) {
            const ssize_t got = readFully(input, block.get(), blockSize);
            if (got < 0)
                throw cannotRead(m_path, systemError(errno));
            // readFully comes back short only at the end of input, so a short block is the last
            // one.
            ended = static_cast<std::size_t>(got) < blockSize;
            pending.append(block.get(), static_cast<std::size_t>(got));
        }
        std::size_t done = pending.size();
        if (utf8) {
            writer.append(pending.data(), pending.size());
        } else if (latin1) {
            // Each byte of 0x80 or more becomes two bytes; for example 0xE9 becomes 0xC3 0xA9.
            char* out = writer.room(2 * pending.size());
            for (const char c : pending) {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x80) {
                    *out++ = c;
                } else {
                    *out++ = static_cast<char>(0xC0 | (byte >> 6));
                    *out++ = static_cast<char>(0x80 | (byte & 0x3F));
                }
            }
            writer.used(out);
        } else {
            char* src = pending.data();
            std::size_t srcLeft = pending.size();
            while (srcLeft > 0) {
                // No character takes more than 4 bytes in UTF-8, so this much room is enough for
                // all the input that is left.
                const std::size_t roomSize = 4 * srcLeft + 16;
                char* dst = writer.room(roomSize);
                std::size_t dstLeft = roomSize;
                const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
                const int error = errno;
                writer.used(dst);
                // E2BIG only means the room ran out: the next pass asks for more and iconv goes on
                // from src.
                if (rc != static_cast<std::size_t>(-1) || error == E2BIG)
                    continue;
                // A character cut off at the block's end waits in pending for the next block; at
                // the end of input it is reported as invalid.
                if (error == EINVAL && !ended)
                    break;
                // The offset counts from the start of the input: bytes converted before plus the
                // position reached inside pending.
                throw Error(
                    QStringLiteral("The listings file is not valid %1: invalid bytes at offset %2.")
                        .arg(QString::fromLatin1(m_encoding.name))
                        .arg(consumed + static_cast<std::size_t>(src - pending.data())));
            }
            // Only the converted bytes are removed from pending; the unconverted tail stays for
            // the next pass.
            done = static_cast<std::size_t>(src - pending.data());
        }
        consumed += done;
        pending.erase(0, done);
        // After a failed write the rest would be lost, so the loop stops and the reason is
        // reported after the flush.
        if (writer.error() != 0)
            break;
        // At the end of input, a pass that converts nothing would repeat forever, so the loop
        // stops.
        if (ended && !pending.empty() && done == 0)
            break;
    }
    writer.flush();
    if (writer.error() != 0)
        throw cannotRead(m_path, QStringLiteral("no UTF-8 copy can be made in \"%1\": %2")
                                     .arg(folder, systemError(writer.error())));
    struct stat info;
    if (::fstat(copy, &info) != 0)
        throw cannotRead(m_path, systemError(errno));
    // The copy is mapped at the size it reached once everything was written.
    map(copy, static_cast<std::size_t>(info.st_size));
}

void ListingsText::checkUnchanged() const
{
    // A temporary copy is complete and private, so only a mapped original can change underneath.
    if (!m_watched)
        return;
    struct stat now;
    // Both the size and the modification time, to the nanosecond, have to match what was seen at
    // open.
    if (::fstat(m_file, &now) != 0 || now.st_size != m_openedSize ||
        now.st_mtim.tv_sec != m_openedTime.tv_sec || now.st_mtim.tv_nsec != m_openedTime.tv_nsec)
        throw cannotRead(m_path, QStringLiteral("it changed while it was read"));
}

void PageRelease::release(std::size_t from, std::size_t to)
{
    // Example: from 5 MiB and to 9 MiB round down to 4 and 8 MiB; a `to` past the end releases the
    // whole tail.
    from = from / Step * Step;
    to = to >= m_text.size() ? m_text.size() : to / Step * Step;
    if (to > from)
        ::madvise(const_cast<char*>(m_text.data()) + from, to - from, MADV_DONTNEED);
    m_from = to;
}

} // namespace moravel::xml
