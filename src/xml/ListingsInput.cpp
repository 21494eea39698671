// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/ListingsInput.h"

#include "common/Error.h"
#include "common/Stop.h"
#include "common/TemporaryFolders.h"
#include "tools/Tools.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace moravel::xml {

namespace {

// strerror's text, read in the local 8-bit encoding.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Error cannotRead(const QString& path, const QString& reason)
{
    return Error(QStringLiteral("Cannot read the listings file \"%1\": %2").arg(path, reason),
                 ErrorKind::Input, Said::Nothing, path);
}

Error changedWhileRead(const QString& path)
{
    return cannotRead(path, QStringLiteral("it changed while it was read"));
}

} // namespace

// O_TMPFILE makes a file with no name in `folder`, gone once its last descriptor closes. On
// failure the descriptor is empty and errno is left from the failing call, which makeCopy reads.
FileDescriptor temporaryFileIn(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    // Mode 0600 lets only the owner read the file.
    const int unnamed = ::open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        return FileDescriptor(unnamed);
    // Not every file system has unnamed files (NFS, vfat): a named one, unlinked at once.
    QByteArray pattern = name + "/moravel-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named < 0)
        return {};
    ::unlink(pattern.constData());
    return FileDescriptor(named);
}

namespace {

// 256 KiB of compressed input read per refill.
constexpr std::size_t CompressedBlock = 256 << 10;

} // namespace

// The held descriptor is closed before the other's is taken; moving onto itself does nothing.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

// zlib's inflate state over the raw bytes, with its input block.
struct ListingsInput::Inflater
{
    z_stream stream{};
    std::vector<unsigned char> in = std::vector<unsigned char>(CompressedBlock);
    // Set when readRaw returns zero bytes.
    bool ended = false;    // the raw bytes have ended
    // Stays true after a member ends until inflate works on the next one, so an end of input here
    // is a proper end.
    bool complete = false; // the last gzip member read has ended

    Inflater()
    {
        // 16 + 15: gzip only, with the largest window.
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    // Frees zlib's state.
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// Device, inode, size, modification and status-change times: a change in any of them counts as a
// changed file.
ListingsInput::Identity ListingsInput::identityOf(const struct stat& info)
{
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Times are compared to the nanosecond.
bool ListingsInput::Identity::operator==(const Identity& other) const
{
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

ListingsInput::ListingsInput(const QString& path, const QString& shownAs)
    : m_path(path), m_shown(shownAs.isEmpty() ? path : shownAs)
{
    // Standard input is read from its descriptor, as it stands: a socket (systemd's
    // StandardInput=socket, inetd) cannot be opened by name, and a file opened again by name
    // would be read from its start, not from where the descriptor stands.
    const bool standardInput = descriptorOf(path) == 0;
    // F_DUPFD_CLOEXEC with 3 takes the lowest free descriptor from 3 up, so closing m_file leaves
    // descriptor 0 open.
    m_file = FileDescriptor(standardInput ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : openForReading(path));
    if (!m_file)
        throw cannotRead(m_shown, systemError(errno));
    struct stat info;
    if (::fstat(m_file.get(), &info) != 0)
        throw cannotRead(m_shown, systemError(errno));
    // fstat, not the open, is what tells a directory apart here.
    if (S_ISDIR(info.st_mode))
        throw cannotRead(m_shown, systemError(EISDIR));
    // Standard input is never taken as regular, even when it is a file: the second pass seeks to
    // 0, which would go back before where the descriptor stood.
    m_regular = S_ISREG(info.st_mode) && !standardInput;
    if (m_regular) {
        m_opened = identityOf(info);
        m_expectedSize = static_cast<std::uint64_t>(info.st_size);
        ::posix_fadvise(m_file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    } else {
        // Anything read only once (a pipe, a socket, standard input) is copied while it is first
        // read, and the second pass reads the copy.
        makeCopy();
    }
}

ListingsInput::~ListingsInput() = default;

// The first temporary folder is tried, then the last. preferredError keeps the first failure,
// because the second attempt overwrites errno.
void ListingsInput::makeCopy()
{
    const QStringList folders = temporaryFolders();
    const QString& preferred = folders.first();
    m_copy = temporaryFileIn(preferred);
    if (m_copy)
        return;
    const int preferredError = errno;
    if (folders.size() > 1) {
        const QString& fallback = folders.last();
        m_copy = temporaryFileIn(fallback);
        if (m_copy) {
            qWarning("The temporary folder \"%s\" cannot hold the copy of the listings (%s); "
                     "\"/tmp\" holds it.",
                     qUtf8Printable(preferred), qUtf8Printable(systemError(preferredError)));
            return;
        }
        throw cannotRead(
            m_shown,
            QStringLiteral("no copy of it can be made in \"%1\" (%2) nor in \"%3\" (%4)")
                .arg(preferred, systemError(preferredError), fallback, systemError(errno)));
    }
    throw cannotRead(m_shown, QStringLiteral("no copy of it can be made in \"%1\": %2")
                                  .arg(preferred, systemError(preferredError)));
}

// The first pass counts the bytes read. On the second pass, more bytes than that, or an end at
// another count, means the input changed. Example: a first pass of 10,000 bytes and a second that
// ends at 9,000 throws.
std::size_t ListingsInput::readRaw(char* into, std::size_t size)
{
    const int from = m_readingCopy ? m_copy.get() : m_file.get();
    // A pipe's writer may take its time: a stop request ends the wait within a fifth of a
    // second. A file is always ready.
    if (m_copy && !m_readingCopy) {
        // poll waits at most 200 ms, and a stop request is checked after each wait.
        pollfd ready{from, POLLIN, 0};
        for (;;) {
            const int events = ::poll(&ready, 1, 200);
            throwIfStopped();
            // A poll error other than EINTR also ends the wait; read then reports the fault.
            if (events > 0 || (events < 0 && errno != EINTR))
                break;
        }
    }
    ssize_t got;
    do
        got = ::read(from, into, size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        throw cannotRead(m_shown, systemError(errno));
    const auto n = static_cast<std::size_t>(got);
    m_rawRead += n;
    if (m_firstReadDone && m_rawRead > m_firstReadSize)
        throw changedWhileRead(m_shown);
    if (n == 0) {
        if (!m_firstReadDone) {
            m_firstReadDone = true;
            m_firstReadSize = m_rawRead;
        } else if (m_rawRead != m_firstReadSize) {
            throw changedWhileRead(m_shown);
        }
        return 0;
    }
    // Only bytes from the original input go into the copy, never bytes read back from it.
    if (m_copy && !m_readingCopy) {
        // What a pipe gave is gone from it: it goes into the copy for the second read.
        for (std::size_t done = 0; done < n;) {
            const ssize_t written = ::write(m_copy.get(), into + done, n - done);
            if (written < 0 && errno == EINTR)
                continue;
            // A write of zero bytes is reported as a full device.
            if (written <= 0)
                throw cannotRead(m_shown, QStringLiteral("the copy of it cannot be written: %1")
                                              .arg(systemError(written < 0 ? errno : ENOSPC)));
            done += static_cast<std::size_t>(written);
        }
    }
    return n;
}

// Returns decompressed bytes for gzip input and raw bytes otherwise; sniffing happens on the first
// call after construction or rewind.
std::size_t ListingsInput::read(char* into, std::size_t size)
{
    if (size == 0)
        return 0;
    if (!m_sniffed) {
        m_sniffed = true;
        // gzip shows in its first two bytes; a pipe may hand them over one at a time.
        std::size_t got = 0;
        while (got < 2) {
            // At most 4096 bytes are sniffed, which fit both into `into` and the Inflater's input
            // block.
            const std::size_t n = readRaw(into + got, std::min<std::size_t>(size, 4096) - got);
            if (n == 0)
                break;
            got += n;
        }
        if (got >= 2 && static_cast<unsigned char>(into[0]) == 0x1F &&
            static_cast<unsigned char>(into[1]) == 0x8B) {
            m_compressed = true;
            m_inflater = std::make_unique<Inflater>();
            // The sniffed bytes are compressed input, so they go to the inflater rather than the
            // caller.
            std::memcpy(m_inflater->in.data(), into, got);
            m_inflater->stream.next_in = m_inflater->in.data();
            m_inflater->stream.avail_in = static_cast<uInt>(got);
        } else {
            // Not gzip: the sniffed bytes are the first data.
            return got;
        }
    }
    if (!m_compressed)
        return readRaw(into, size);

    Inflater& inflater = *m_inflater;
    z_stream& z = inflater.stream;
    z.next_out = reinterpret_cast<Bytef*>(into);
    // avail_out is limited to what uInt holds.
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
    // The loop runs until inflate writes something, so a call may return fewer than `size` bytes.
    // Zero means the end.
    while (z.avail_out == static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX))) {
        if (z.avail_in == 0 && !inflater.ended) {
            const std::size_t n =
                readRaw(reinterpret_cast<char*>(inflater.in.data()), inflater.in.size());
            inflater.ended = n == 0;
            z.next_in = inflater.in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        // Zero bytes after a member (a copy padded to its blocks) are passed over, as gzip does.
        while (inflater.complete && z.avail_in > 0 && *z.next_in == 0) {
            ++z.next_in;
            --z.avail_in;
        }
        // After a finished member and only padding so far, more input is read rather than calling
        // inflate on none.
        if (inflater.complete && z.avail_in == 0 && !inflater.ended)
            continue;
        if (z.avail_in == 0 && inflater.ended) {
            if (!inflater.complete)
                throw cannotRead(m_shown, QStringLiteral("the gzip stream ends early"));
            break;
        }
        const int result = inflate(&z, Z_NO_FLUSH);
        // inflateReset keeps the gzip window settings, so the next bytes are read as a new member.
        if (result == Z_STREAM_END) {
            // Members of a gzip file may follow one another.
            inflater.complete = true;
            inflateReset(&z);
            continue;
        }
        if (result == Z_OK || result == Z_BUF_ERROR) {
            inflater.complete = false;
            continue;
        }
        if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        throw cannotRead(m_shown, QStringLiteral("the gzip stream is damaged (%1)")
                                      .arg(QString::fromLatin1(z.msg ? z.msg : "unknown fault")));
    }
    // The count of decompressed bytes written into `into`.
    return static_cast<std::size_t>(reinterpret_cast<char*>(z.next_out) - into);
}

// After the rest is drained, m_firstReadDone stays true, so the second pass is checked against the
// first pass's total. Sniffing starts over for the second pass.
void ListingsInput::rewind()
{
    if (!m_firstReadDone) {
        // The reader stopped early; what it left is read now, so the second read can check it.
        char block[64 << 10];
        while (readRaw(block, sizeof block) > 0) {
        }
    }
    if (m_copy) {
        m_readingCopy = true;
        if (::lseek(m_copy.get(), 0, SEEK_SET) != 0)
            throw cannotRead(m_shown, systemError(errno));
    } else if (::lseek(m_file.get(), 0, SEEK_SET) != 0) {
        throw cannotRead(m_shown, systemError(errno));
    }
    m_rawRead = 0;
    m_expectedSize = m_firstReadSize;
    m_sniffed = false;
    m_compressed = false;
    m_inflater.reset();
}

// The expected size plus one, clamped to [16 KiB, 1 MiB]; 1 MiB when the size is unknown or
// compressed. Example: 100,000 bytes give 100,001, 4,000 give 16,384, and 5,000,000 give
// 1,048,576.
std::size_t ListingsInput::blockSize() const
{
    constexpr std::uint64_t Largest = 1 << 20;
    if (m_expectedSize == 0 || m_compressed)
        return Largest;
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(m_expectedSize + 1, 16 << 10, Largest));
}

// Only a regular file not yet read, and not starting with the gzip mark. A file of fewer than two
// bytes counts as readable in parts.
bool ListingsInput::readableInParts() const
{
    if (!m_regular || m_rawRead > 0)
        return false;
    unsigned char magic[2] = {};
    return readAt(reinterpret_cast<char*>(magic), 2, 0) < 2 || magic[0] != 0x1F || magic[1] != 0x8B;
}

// pread leaves the descriptor's offset alone, so this does not disturb read(). Short reads are
// retried, and fewer than `size` bytes come back only at the end of the file.
std::size_t ListingsInput::readAt(char* into, std::size_t size, std::uint64_t offset) const
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(m_file.get(), into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw cannotRead(m_shown, systemError(errno));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Counts the file as read once to the size openedSize() gives, so a later pass is checked against
// that size without a first sequential read.
void ListingsInput::readInParts()
{
    m_firstReadDone = true;
    m_firstReadSize = openedSize();
    m_rawRead = m_firstReadSize;
}

// Only regular files are checked: other input is read back from the copy.
void ListingsInput::checkUnchanged() const
{
    if (!m_regular)
        return;
    struct stat now;
    // The open descriptor must still show the identity recorded at opening.
    if (::fstat(m_file.get(), &now) != 0 || !(identityOf(now) == m_opened))
        throw changedWhileRead(m_shown);
    // The name must still lead to the file that was read.
    struct stat named;
    // A path renamed over or replaced now leads to another device or inode.
    if (::stat(QFile::encodeName(m_path).constData(), &named) != 0 || named.st_dev != now.st_dev ||
        named.st_ino != now.st_ino)
        throw changedWhileRead(m_shown);
}

} // namespace moravel::xml
