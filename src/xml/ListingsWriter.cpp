// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/ListingsWriter.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Stop.h"
#include "common/TemporaryFolders.h"
#include "common/XmlCharacters.h"
#include "tools/Tools.h"
#include "xml/ListingsInput.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace moravel::xml {

namespace {

// Text for element content, or for an attribute value in `quote`s.
std::string escaped(std::string_view utf8, bool attribute, char quote = '"')
{
    std::string out;
    out.reserve(utf8.size() + 8);
    for (const char c : utf8) {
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
            out += attribute && quote == '"' ? "&quot;" : "\"";
            break;
        case '\'':
            out += attribute && quote == '\'' ? "&apos;" : "'";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// zlib's deflate state for gzip output.
struct Deflater
{
    z_stream stream{};
    Deflater()
    {
        // 16 + 15: a gzip header and trailer, the largest window; the default level.
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// Where the copy goes: large blocks, compressed when asked, the first failed write's reason
// kept.
class Output
{
public:
    Output(QIODevice& device, std::size_t blockSize, bool gzip)
        : m_device(device), m_blockSize(blockSize)
    {
        m_block.reserve(blockSize);
        if (gzip) {
            m_deflater = std::make_unique<Deflater>();
            m_compressed.resize(std::max<std::size_t>(blockSize / 2, 64 << 10));
        }
    }

    void put(std::string_view bytes)
    {
        // Much text is written straight from where it is.
        if (bytes.size() >= m_blockSize / 4) {
            flush();
            write(bytes);
            return;
        }
        if (m_block.size() + bytes.size() > m_blockSize)
            flush();
        m_block.append(bytes);
    }
    // False when some write failed (see error()).
    bool finish()
    {
        flush();
        if (m_deflater)
            deflate({}, Z_FINISH);
        return !m_failed;
    }
    const QString& error() const { return m_error; }

private:
    void flush()
    {
        write(m_block);
        m_block.clear();
    }
    void write(std::string_view bytes)
    {
        if (m_deflater)
            deflate(bytes, Z_NO_FLUSH);
        else
            writeOut(bytes);
    }
    void deflate(std::string_view bytes, int flush)
    {
        if (m_failed)
            return;
        z_stream& z = m_deflater->stream;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        int result = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(m_compressed.data());
            z.avail_out = static_cast<uInt>(m_compressed.size());
            result = ::deflate(&z, flush);
            writeOut({m_compressed.data(), m_compressed.size() - z.avail_out});
        } while (!m_failed && (z.avail_in > 0 || (flush == Z_FINISH && result != Z_STREAM_END)));
    }
    void writeOut(std::string_view bytes)
    {
        if (m_failed || bytes.empty())
            return;
        // A run asked to stop writes no more; the caller throws it away.
        if (stopRequest() >= 0) {
            fail(QStringLiteral("the run was stopped"));
            return;
        }
        // A short write is followed by another, which then fails with the system's reason.
        while (!bytes.empty()) {
            const qint64 written = m_device.write(bytes.data(), static_cast<qint64>(bytes.size()));
            if (written <= 0) {
                fail(m_device.errorString());
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
            m_unsynced += static_cast<std::uint64_t>(written);
        }
        startWriteback();
    }
    // The output file's written pages go to the disk as the copy goes on, so that the sync
    // before it replaces the old file has little left to wait for. (Not a temporary copy that
    // is read back soon.)
    void startWriteback()
    {
        constexpr std::uint64_t Every = 8 << 20;
        const auto* file = qobject_cast<const QSaveFile*>(&m_device);
        if (!file || file->handle() < 0 || m_unsynced < Every)
            return;
        // Only a start: it waits for nothing, and where it cannot be done nothing is lost.
        ::sync_file_range(file->handle(), static_cast<off64_t>(m_synced),
                          static_cast<off64_t>(m_unsynced), SYNC_FILE_RANGE_WRITE);
        m_synced += m_unsynced;
        m_unsynced = 0;
    }
    void fail(const QString& reason)
    {
        m_failed = true;
        m_error = reason;
    }

    QIODevice& m_device;
    const std::size_t m_blockSize;
    std::string m_block;
    std::unique_ptr<Deflater> m_deflater;
    std::vector<char> m_compressed;
    bool m_failed = false;
    QString m_error;
    // Bytes of the file whose writeback has begun, and those after them.
    std::uint64_t m_synced = 0, m_unsynced = 0;
};

// The second read: the input's bytes copied, the edits put in where they go.
class Copy
{
public:
    Copy(ListingsInput& input, const SaveRequest& request, Output& output)
        : m_input(input), m_request(request), m_output(output),
          m_convert(request.utf8 && request.encoding.family() != Encoding::Family::Utf8)
    {
        m_block.resize(input.blockSize());
    }

    void run(const std::vector<Edits::Edit>& first, const std::vector<std::uint32_t>& order)
    {
        m_input.rewind();
        for (const Edits::Edit& edit : first)
            apply(edit);
        for (const std::uint32_t index : order)
            apply(m_request.edits.at(index));
        copyTo(UINT64_MAX);
    }

private:
    void apply(const Edits::Edit& edit)
    {
        if (edit.begin < m_at)
            return; // cannot be: edits never overlap
        copyTo(edit.begin);
        put(edit);
        skipTo(edit.end);
    }
    // Bytes of the input are written as they are, or as UTF-8.
    void putInputBytes(std::string_view bytes)
    {
        if (!m_convert) {
            m_output.put(bytes);
            return;
        }
        m_converted.clear();
        m_request.encoding.decode(bytes, m_pending, m_converted);
        m_output.put(m_converted);
    }
    // New text: UTF-8 already, encoded for the file unless the output is UTF-8.
    void putText(const std::string& utf8)
    {
        const bool utf8Out =
            m_request.utf8 || m_request.encoding.family() == Encoding::Family::Utf8;
        m_output.put(utf8Out ? utf8 : m_request.encoding.encode(utf8));
    }
    void put(const Edits::Edit& edit)
    {
        if (edit.kind == Edits::Kind::Text) {
            putText(escaped(edit.text, false));
            return;
        }
        if (edit.kind == Edits::Kind::Value) {
            putText(escaped(edit.text, true, edit.quote));
            return;
        }
        if (edit.kind == Edits::Kind::Markup) {
            putText(std::string(edit.text));
            return;
        }
        if (edit.kind == Edits::Kind::Start) {
            putText(" start=\"" + escaped(edit.text, true) + "\"");
            return;
        }
        putInputBytes(edit.before);
        std::string element(1, '<');
        element.append(edit.prefix)
            .append(edit.kind == Edits::Kind::New ? "new" : "previously-shown");
        if (edit.withStart)
            element.append(" start=\"").append(escaped(edit.text, true)).append("\"");
        putText(element.append("/>"));
        putInputBytes(edit.after);
    }

    // Makes sure the block holds the byte at `m_at`; false at the end of the input.
    bool fill()
    {
        if (m_used < m_filled)
            return true;
        m_filled = m_input.read(m_block.data(), m_block.size());
        m_used = 0;
        if (m_request.progress)
            m_request.progress(m_input.position());
        return m_filled > 0;
    }
    void copyTo(std::uint64_t to)
    {
        while (m_at < to && fill()) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_filled - m_used, to - m_at));
            putInputBytes(std::string_view(m_block.data() + m_used, n));
            m_used += n;
            m_at += n;
        }
        throwIfStopped();
    }
    void skipTo(std::uint64_t to)
    {
        while (m_at < to && fill()) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_filled - m_used, to - m_at));
            m_used += n;
            m_at += n;
        }
    }

    ListingsInput& m_input;
    const SaveRequest& m_request;
    Output& m_output;
    const bool m_convert;
    std::vector<char> m_block;
    std::size_t m_filled = 0, m_used = 0;
    std::uint64_t m_at = 0; // the input's bytes copied or skipped
    std::string m_pending, m_converted;
};

// What a UTF-8 copy of another encoding changes at its start: a UTF-16 byte-order mark goes,
// the declaration says what the file now is.
std::vector<Edits::Edit> startEdits(const SaveRequest& request)
{
    const Encoding& encoding = request.encoding;
    std::vector<Edits::Edit> start;
    if (!request.utf8 || encoding.family() == Encoding::Family::Utf8)
        return start;
    if (encoding.byteOrderMark() > 0)
        start.push_back({Edits::Kind::Text, 0, encoding.byteOrderMark(), {}, false, {}, {}, {}});
    if (encoding.declaresEncoding())
        start.push_back({Edits::Kind::Text,
                         encoding.declaredBegin(),
                         encoding.declaredEnd(),
                         "UTF-8",
                         false,
                         {},
                         {},
                         {}});
    return start;
}

// Nothing is written when a new text holds what XML cannot.
void checkTexts(const Edits& edits, const std::vector<std::uint32_t>& order)
{
    for (const std::uint32_t index : order) {
        const std::string_view text = edits.at(index).text;
        if (!holdsOnlyXmlCharacters(text))
            throw Error(
                QStringLiteral("A new text holds a character XML cannot hold: \"%1\"; "
                               "nothing was written.")
                    .arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))),
                ErrorKind::Output, Said::NothingWritten);
    }
}

void copyInto(QIODevice& device, ListingsInput& input, const SaveRequest& request,
              const std::function<Error(const QString&)>& cannotWrite)
{
    const std::vector<std::uint32_t> order = request.edits.inFileOrder();
    checkTexts(request.edits, order);
    Output output(device, input.blockSize(), request.gzip);
    Copy(input, request, output).run(startEdits(request), order);
    const bool written = output.finish();
    throwIfStopped();
    if (!written)
        throw cannotWrite(output.error());
    input.checkUnchanged();
}

} // namespace

QString saveListings(ListingsInput& input, const SaveRequest& request, const QString& path)
{
    auto cannotWrite = [&path](const QString& reason) {
        return Error(QStringLiteral("Cannot write the output file \"%1\": %2").arg(path, reason),
                     ErrorKind::Output);
    };
    // Checked again as the save begins: the program run first may have taken long enough for
    // another user to plant a symlink there meanwhile.
    if (const auto planted = foreignSymlink(path))
        throw Error(msg::plantedSymlink(*planted), ErrorKind::Check, Said::NothingWritten);
    QSaveFile file(path);
    // Unbuffered: a failed write reports its own cause (disk full, file too large ...).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw cannotWrite(file.errorString());
    const QStringList notKept = keepOwnerModeAndAttributes(path, file.handle());
    copyInto(file, input, request, cannotWrite);
    if (!file.commit())
        throw cannotWrite(file.errorString());
    if (notKept.isEmpty())
        return {};
    return msg::listingsWritten(path) +
           QStringLiteral(", but these attributes of the old file could not be kept: ") +
           notKept.join(QStringLiteral(", "));
}

QString saveListingsToStandardOutput(ListingsInput& input, const SaveRequest& request)
{
    auto cannotWrite = [](const QString& reason) {
        return Error(
            QStringLiteral("Cannot write the listings to standard output: %1").arg(reason));
    };
    // Held in a temporary file until the run is complete: a reader of the pipe gets the
    // listings whole or nothing.
    FileDescriptor held;
    for (const QString& folder : temporaryFolders()) {
        if ((held = temporaryFileIn(folder)))
            break;
    }
    if (!held)
        throw cannotWrite(QStringLiteral("no temporary file can be made to hold them (%1)")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
    {
        QFile hold;
        if (!hold.open(held.get(), QIODevice::ReadWrite | QIODevice::Unbuffered,
                       QFileDevice::DontCloseHandle))
            throw cannotWrite(hold.errorString());
        copyInto(hold, input, request, cannotWrite);
    }
    if (::lseek(held.get(), 0, SEEK_SET) != 0)
        throw cannotWrite(QString::fromLocal8Bit(std::strerror(errno)));
    std::vector<char> block(1 << 20);
    bool started = false;
    for (;;) {
        const ssize_t got = ::read(held.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw cannotWrite(QString::fromLocal8Bit(std::strerror(errno)));
        if (got == 0)
            return {};
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                ::write(STDOUT_FILENO, block.data() + done, static_cast<std::size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                if (!started)
                    throw cannotWrite(reason);
                return msg::listingsWritten({}) + QStringLiteral(" only in part: ") + reason;
            }
            started = true;
            done += written;
        }
    }
}

} // namespace moravel::xml
