// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Fetch.h"

#include "common/Error.h"
#include "common/Stop.h"
#include "common/TemporaryFolders.h"

#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

namespace moravel {

namespace {

// How long a transfer may take, and the pause between tries. Tests shorten both; a person
// never needs to.
long long millisecondsFrom(const char* variable, long long otherwise)
{
    // An unset, non-numeric, zero or negative value gives `otherwise`: "500" gives 500 ms, and "0"
    // gives the default.
    bool ok = false;
    const long long ms = qEnvironmentVariable(variable).toLongLong(&ok);
    return ok && ms > 0 ? ms : otherwise;
}

// Counts every try, the first one included, so a lasting failure ends after the third.
constexpr int Tries = 3;

// What one try of a transfer gathers.
struct Transfer
{
    // Borrowed from fetchUrl's FileDescriptor, which owns the descriptor and closes it.
    int file = -1;
    // fetchUrl resets written, writeError, spaceChecked, statusLine and validators at the top of
    // every try. tooLarge is not reset, but once it is set the fetch fails at once.
    std::uint64_t written = 0;
    int writeError = 0; // errno of a failed write
    QString tooLarge;   // why the body cannot fit, when it cannot
    bool spaceChecked = false;
    CURL* curl = nullptr;
    const FetchProgress* progress = nullptr;
    // Of the last response (a redirect's are replaced by the next one's).
    QString statusLine;
    Validators validators;
};

QString trimmedHeaderValue(const QByteArray& line)
{
    // Returns what follows the first colon, with blanks and the line end trimmed. An ETag keeps
    // its quotes, which If-None-Match sends back as they are.
    return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const QByteArray line(data, qsizetype(size * count));
    // libcurl calls this once for each header line, the status line included. A new status line
    // starts a new response, after a redirect for instance, so validators from an earlier one are
    // dropped. Names are compared lowercased because HTTP header names ignore case.
    if (line.startsWith("HTTP/")) {
        transfer.statusLine = QString::fromLatin1(line.trimmed());
        transfer.validators = {};
    } else if (line.toLower().startsWith("etag:")) {
        transfer.validators.etag = trimmedHeaderValue(line);
    } else if (line.toLower().startsWith("last-modified:")) {
        transfer.validators.lastModified = trimmedHeaderValue(line);
    }
    // Any other return value would make libcurl abort the transfer.
    return size * count;
}

// Free bytes where the file is, for the length the server names.
std::optional<std::uint64_t> freeBytes(int file)
{
    struct statvfs space;
    if (::fstatvfs(file, &space) != 0)
        return std::nullopt;
    // Counts the blocks an unprivileged user may take times the fragment size, so blocks reserved
    // for root are not counted.
    return std::uint64_t(space.f_bavail) * space.f_frsize;
}

size_t onData(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // Ends the transfer when stopRequest() is 0 or more; pause treats a negative value as no stop.
    // Returning fewer bytes than given makes libcurl abort, and fetchUrl checks for the stop right
    // after.
    if (stopRequest() >= 0)
        return 0;
    // Runs once per try, at the first chunk, when the headers are known. With no Content-Length
    // (-1), or no known free space, the check is skipped, so such a body can still fill the disk
    // and end in writeError.
    if (!transfer.spaceChecked) {
        transfer.spaceChecked = true;
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const auto space = freeBytes(transfer.file);
        if (length > 0 && space && std::uint64_t(length) > *space) {
            // A shift by 20 gives whole mebibytes, rounded down: a 300 MiB body with 200 MiB free
            // reads "it is 300 MB, and the temporary folder has 200 MB free".
            transfer.tooLarge = QStringLiteral("it is %1 MB, and the temporary folder has %2 MB "
                                               "free")
                                    .arg(length >> 20)
                                    .arg(*space >> 20);
            return 0;
        }
    }
    const size_t bytes = size * count;
    // write() may take less than asked, so it repeats until the whole chunk is out. EINTR is
    // simply tried again, and a write of zero bytes counts as no space.
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(transfer.file, data + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            transfer.writeError = n < 0 ? errno : ENOSPC;
            return 0;
        }
        done += size_t(n);
    }
    transfer.written += bytes;
    return bytes;
}

// A stop request ends the transfer at once.
int onProgress(void* user, curl_off_t size, curl_off_t done, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    // libcurl passes the download total and the amount so far. Negative values are clamped to 0,
    // and a total of 0 means it is not known yet. A nonzero return aborts the transfer.
    if (transfer.progress && *transfer.progress)
        (*transfer.progress)(std::uint64_t(std::max<curl_off_t>(done, 0)),
                             std::uint64_t(std::max<curl_off_t>(size, 0)));
    return stopRequest() >= 0 ? 1 : 0;
}

// A failure that a later try may not meet: no connection, a timeout, a server's trouble.
bool passing(CURLcode code, long status)
{
    // Because CURLOPT_FAILONERROR is off, HTTP errors arrive as CURLE_OK with a status. Of those,
    // only 408, 429 and 5xx are tried again, so a 404 fails at once.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return true;
    case CURLE_OK:
        return status == 408 || status == 429 || status >= 500;
    default:
        return false;
    }
}

// Waits `ms`, ended early by a stop request.
void pause(long long ms)
{
    // Sleeps in 50 ms steps so a stop is seen within about 50 ms; the default 10 000 ms pause is
    // up to 200 steps.
    for (long long waited = 0; waited < ms && stopRequest() < 0; waited += 50)
        QThread::msleep(50);
    throwIfStopped();
}

[[noreturn]] void fail(const QString& url, const QString& why)
{
    // urlShown keeps user names, passwords and query values out of the message.
    throw Error(QStringLiteral("Cannot fetch the listings from %1: %2; nothing was written.")
                    .arg(urlShown(url), why),
                ErrorKind::Program, Said::NothingWritten);
}

xml::FileDescriptor temporaryFile(const QString& url)
{
    QStringList refused;
    // Tries the folders in order. errno is read right after each failed try, and every refusal
    // goes into the one message.
    for (const QString& folder : temporaryFolders()) {
        if (xml::FileDescriptor file = xml::temporaryFileIn(folder))
            return file;
        refused << QStringLiteral("\"%1\" (%2)")
                       .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    fail(url, QStringLiteral("no temporary file can be made in ") +
                  refused.join(QStringLiteral(" nor ")));
}

} // namespace

bool isUrl(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString urlShown(const QString& url)
{
    QUrl shown(url);
    if (!shown.isValid())
        return QStringLiteral("the URL given");
    if (!shown.userInfo().isEmpty())
        shown.setUserInfo(QStringLiteral("***"));
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        QList<std::pair<QString, QString>> items = query.queryItems();
        for (auto& [key, value] : items)
            value = QStringLiteral("***");
        query.setQueryItems(items);
        shown.setQuery(query);
    }
    return shown.toString(QUrl::DecodeReserved);
}

QString FetchedFile::path() const
{
    // Names the open descriptor through Linux's /proc, so code that opens files by name reads this
    // same file. The path holds only while this FetchedFile keeps the descriptor open.
    return QStringLiteral("/proc/self/fd/%1").arg(m_file.get());
}

Fetched fetchUrl(const QString& url, const std::optional<Validators>& ifChanged,
                 const FetchProgress& progress)
{
    static std::once_flag initialised;
    // curl_global_init must run once, before any handle is made; call_once gives that even with
    // several threads.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // By default a transfer may take an hour (3 600 000 ms), and tries are 10 s apart.
    const long long timeoutMs = millisecondsFrom("MORAVEL_FETCH_TIMEOUT_MS", 3'600'000);
    const long long pauseMs = millisecondsFrom("MORAVEL_FETCH_PAUSE_MS", 10'000);

    xml::FileDescriptor file = temporaryFile(url);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        fail(url, QStringLiteral("the transfer library cannot start"));
    const QByteArray address = url.toUtf8();
    char reason[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.file = file.get();
    transfer.curl = curl.get();
    transfer.progress = &progress;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    // Allows only http and https, for the first address and for each redirect, at most five of
    // them.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Connecting may take 30 s at most, or the whole timeout when that is shorter.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeoutMs, 30'000LL));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    // A server that stops sending for a minute (or the shortened time) has stalled.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The stall time is the timeout in seconds, held to 1 to 60: 3 600 000 ms gives 60, and 500 ms
    // gives 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::clamp(timeoutMs / 1000, 1LL, 60LL)));
    // HTTP error statuses do not fail the transfer, so the status can be read and passing() can
    // decide whether to try again.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // `reason` must outlive every curl_easy_perform. It is cleared before each try so an old
    // message is not shown again.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Moravel");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    // Asks conditionally, so the server may answer 304 when nothing changed. curl_slist_append
    // copies each string, so the temporary bytes may go.
    if (ifChanged && !ifChanged->empty()) {
        curl_slist* list = nullptr;
        if (!ifChanged->etag.isEmpty())
            list = curl_slist_append(list,
                                     ("If-None-Match: " + ifChanged->etag).toLatin1().constData());
        if (!ifChanged->lastModified.isEmpty())
            list = curl_slist_append(
                list, ("If-Modified-Since: " + ifChanged->lastModified).toLatin1().constData());
        headers.reset(list);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    }

    for (int attempt = 1;; ++attempt) {
        transfer.written = 0;
        transfer.writeError = 0;
        transfer.spaceChecked = false;
        transfer.statusLine.clear();
        transfer.validators = {};
        reason[0] = '\0';
        // Each try starts from an empty file at offset 0, so a partial body from a failed try is
        // never left ahead of the next one.
        if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0)
            fail(url, QString::fromLocal8Bit(std::strerror(errno)));
        const CURLcode code = curl_easy_perform(c);
        // Called before the result is judged, so a stop that aborted the transfer is dealt with
        // first.
        throwIfStopped();
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // A 304 counts only when validators were sent: the caller keeps its old copy and gets its
        // validators back. A 304 without them falls through and fails as "HTTP 304".
        if (code == CURLE_OK && status == 304 && ifChanged)
            return {std::nullopt, *ifChanged};
        if (code == CURLE_OK && status >= 200 && status < 300) {
            // The body was written from offset 0 onward, so the caller reads it from the start.
            if (::lseek(file.get(), 0, SEEK_SET) != 0)
                fail(url, QString::fromLocal8Bit(std::strerror(errno)));
            return {FetchedFile(std::move(file)), transfer.validators};
        }
        // A lack of space or a failed write ended the transfer through onData, and neither is
        // tried again.
        if (!transfer.tooLarge.isEmpty())
            fail(url, transfer.tooLarge);
        if (transfer.writeError != 0)
            fail(url, QStringLiteral("the temporary file cannot be written (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(transfer.writeError))));
        QString why;
        if (code == CURLE_OK) {
            // "HTTP/1.1 404 Not Found": the status and the server's words for it.
            why = QStringLiteral("the server answered HTTP %1").arg(status);
            // Takes the words after the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
            // An HTTP/2 status line has none, so only the number shows.
            const QString words = transfer.statusLine.section(u' ', 2);
            if (!words.isEmpty())
                why += u' ' + words;
        } else if (code == CURLE_TOO_MANY_REDIRECTS) {
            why = QStringLiteral("more than 5 redirects");
        } else {
            why = QString::fromUtf8(reason[0] ? reason : curl_easy_strerror(code));
        }
        // Three tries at most. Three 503 answers fail after the third with "(after 3 tries)",
        // while a 404 on the first try fails at once with no count.
        if (attempt == Tries || !passing(code, status))
            fail(url, attempt > 1 ? why + QStringLiteral(" (after %1 tries)").arg(attempt) : why);
        pause(pauseMs);
    }
}

} // namespace moravel
