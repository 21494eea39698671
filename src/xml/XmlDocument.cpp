// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/XmlDocument.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Stop.h"
#include "xml/XmlWellFormed.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <iconv.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace moravel::xml {

namespace {

// The order the XMLTV DTD gives the children of a programme.
constexpr std::array<std::string_view, 25> ProgrammeChildOrder = {"title",
                                                                  "sub-title",
                                                                  "desc",
                                                                  "credits",
                                                                  "date",
                                                                  "category",
                                                                  "keyword",
                                                                  "language",
                                                                  "orig-language",
                                                                  "length",
                                                                  "icon",
                                                                  "url",
                                                                  "country",
                                                                  "episode-num",
                                                                  "video",
                                                                  "audio",
                                                                  "previously-shown",
                                                                  "premiere",
                                                                  "last-chance",
                                                                  "new",
                                                                  "subtitles",
                                                                  "rating",
                                                                  "star-rating",
                                                                  "review",
                                                                  "image"};

int programmeChildRank(std::string_view name)
{
    for (std::size_t i = 0; i < ProgrammeChildOrder.size(); ++i) {
        if (ProgrammeChildOrder[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

std::string_view localName(const char* name)
{
    std::string_view view(name);
    const auto colon = view.find(':');
    return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

bool nameMatches(const char* nodeName, const char* name)
{
    if (std::strcmp(nodeName, name) == 0)
        return true;
    const char* colon = std::strchr(nodeName, ':');
    return colon && std::strcmp(colon + 1, name) == 0;
}

bool isText(pugi::xml_node node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Whitespace-only text: the layout of the file, kept on save but no content of the listings.
bool isLayout(pugi::xml_node node)
{
    if (node.type() != pugi::node_pcdata)
        return false;
    for (const char* c = node.value(); *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')
            return false;
    }
    return true;
}

// The single text or CDATA child of an element, layout aside, or a null node when it has none.
pugi::xml_node singleTextChild(pugi::xml_node element)
{
    pugi::xml_node found;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (isLayout(child))
            continue;
        if (found || !isText(child))
            throw Error(msg::NoSingleTextNode);
        found = child;
    }
    return found;
}

// Whitespace is kept as the file has it, so the output has the input's shape.
constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_declaration |
                                  pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
                                  pugi::parse_ws_pcdata;

QString fileError(const QString& what, const QString& path, const QString& reason)
{
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, reason);
}

OwnedBuffer readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            fileError(QStringLiteral("Cannot read the listings file"), path, file.errorString()));
    const auto allocate = pugi::get_memory_allocation_function();
    const auto deallocate = pugi::get_memory_deallocation_function();
    auto fail = [&](char* data, const QString& reason) {
        deallocate(data);
        throw Error(fileError(QStringLiteral("Cannot read the listings file"), path, reason));
    };
    // A pipe or a device has no size to go by: it is read until it ends, in growing steps.
    const bool sized = !file.isSequential();
    std::size_t capacity = sized ? static_cast<std::size_t>(file.size()) + 1 : 1 << 20;
    char* data = static_cast<char*>(allocate(capacity));
    if (!data)
        throw std::bad_alloc();
    std::size_t done = 0;
    for (;;) {
        if (done + 1 == capacity) {
            if (sized)
                break;
            char* grown = static_cast<char*>(allocate(capacity * 2));
            if (!grown) {
                deallocate(data);
                throw std::bad_alloc();
            }
            std::memcpy(grown, data, done);
            deallocate(data);
            data = grown;
            capacity *= 2;
        }
        const qint64 got = file.read(data + done, static_cast<qint64>(capacity - 1 - done));
        if (got < 0)
            fail(data, file.errorString());
        if (got == 0) {
            if (sized)
                fail(data, QStringLiteral("it changed while it was read"));
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return OwnedBuffer{data, done};
}

// The message of a load failure at `offset`: the reason, the line's number and its start.
QString describeFailure(const QString& reason, std::size_t offset, const OwnedBuffer& text)
{
    offset = std::min(offset, text.size);
    qint64 line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text.data[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    std::size_t lineEnd = lineStart;
    while (lineEnd < text.size && text.data[lineEnd] != '\n' && text.data[lineEnd] != '\r')
        ++lineEnd;
    const QString lineText =
        QString::fromUtf8(text.data + lineStart, static_cast<qsizetype>(lineEnd - lineStart));
    return msg::loadFailure(reason, line, lineText.left(40));
}

// From this size on, a buffer is checked on both cores.
constexpr std::size_t ParallelSize = 16 << 20;

// findInvalidText on two cores: a large buffer is cut in two at a plain ASCII byte.
std::optional<InvalidText> findInvalidTextInParallel(const char* data, std::size_t size)
{
    constexpr std::size_t Large = ParallelSize;
    std::size_t middle = size / 2;
    while (middle < size && static_cast<unsigned char>(data[middle]) >= 0x80)
        ++middle;
    if (size < Large || middle == size)
        return findInvalidText(data, size);
    std::optional<InvalidText> second;
    std::thread worker([&] {
        second = findInvalidText(data + middle, size - middle);
        if (second)
            second->offset += middle;
    });
    const std::optional<InvalidText> first = findInvalidText(data, middle);
    worker.join();
    return first ? first : second;
}

std::size_t utf8Length(unsigned char lead)
{
    return lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
}

std::uint32_t utf8CodePoint(const char* at, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    if (length == 1)
        return bytes[0];
    std::uint32_t code = bytes[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (bytes[k] & 0x3F);
    return code;
}

// Follows serialised XML byte by byte to tell where a character stands: in text or an
// attribute value a character reference may replace it; elsewhere (CDATA, a name, a comment, a
// processing instruction, the DOCTYPE) nothing can.
class XmlZones
{
public:
    enum Zone
    {
        Text,
        AttributeValue,
        Cdata,
        Other
    };
    Zone zone() const
    {
        switch (m_state) {
        case State::Text:
            return Text;
        case State::AttributeValue:
            return AttributeValue;
        case State::Cdata:
            return Cdata;
        default:
            return Other;
        }
    }

    void advance(const char* from, const char* to)
    {
        // Text and attribute values are most of a document: they are crossed in one go.
        const char* p = from;
        while (p < to) {
            const char end = m_state == State::Text             ? '<'
                             : m_state == State::AttributeValue ? '"'
                                                                : 0;
            if (end) {
                const void* found = std::memchr(p, end, static_cast<std::size_t>(to - p));
                if (!found)
                    return;
                p = static_cast<const char*>(found);
            }
            step(*p++);
        }
    }

private:
    enum class State
    {
        Text,
        MarkupStart,
        Bang,
        CommentStart,
        Comment,
        Cdata,
        Pi,
        Doctype,
        Tag,
        AttributeValue
    };

    void step(char c)
    {
        switch (m_state) {
        case State::Text:
            if (c == '<')
                m_state = State::MarkupStart;
            break;
        case State::MarkupStart:
            m_state = c == '!' ? State::Bang : c == '?' ? State::Pi : State::Tag;
            break;
        case State::Bang:
            m_state = c == '-' ? State::CommentStart : c == '[' ? State::Cdata : State::Doctype;
            m_depth = 0;
            break;
        case State::CommentStart:
            m_state = State::Comment;
            break;
        case State::Comment:
            if (c == '>' && m_last == '-' && m_beforeLast == '-')
                m_state = State::Text;
            break;
        case State::Cdata:
            if (c == '>' && m_last == ']' && m_beforeLast == ']')
                m_state = State::Text;
            break;
        case State::Pi:
            if (c == '>' && m_last == '?')
                m_state = State::Text;
            break;
        case State::Doctype:
            if (c == '[')
                ++m_depth;
            else if (c == ']')
                --m_depth;
            else if (c == '>' && m_depth <= 0)
                m_state = State::Text;
            break;
        case State::Tag:
            if (c == '"')
                m_state = State::AttributeValue;
            else if (c == '>')
                m_state = State::Text;
            break;
        case State::AttributeValue:
            if (c == '"')
                m_state = State::Tag;
            break;
        }
        m_beforeLast = m_last;
        m_last = c;
    }

    State m_state = State::Text;
    int m_depth = 0;
    char m_last = 0;
    char m_beforeLast = 0;
};

// Streams the serialised document into a device in large blocks, converting it with iconv on the
// way when the target is an 8-bit encoding, with character references for what it cannot hold.
// Stops at a character it can write in no way, and at the first failed write, whose reason it
// keeps.
class FileWriter : public pugi::xml_writer
{
public:
    FileWriter(QIODevice& file, const QByteArray& eightBitEncoding) : m_file(file)
    {
        if (!eightBitEncoding.isEmpty()) {
            m_iconv = iconv_open(eightBitEncoding.constData(), "UTF-8");
            if (m_iconv == reinterpret_cast<iconv_t>(-1))
                throw Error(QStringLiteral("The encoding \"%1\" is not known here.")
                                .arg(QString::fromLatin1(eightBitEncoding)));
        }
        m_block.reserve(BlockSize);
    }
    ~FileWriter() override
    {
        if (m_iconv != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_iconv);
    }

    void write(const void* data, std::size_t size) override
    {
        if (m_unrepresentable || m_failed)
            return;
        // A run asked to stop writes no more; the caller throws it away.
        if (stopRequest() >= 0) {
            m_failed = true;
            m_error = QStringLiteral("the run was stopped");
            return;
        }
        if (m_iconv == reinterpret_cast<iconv_t>(-1)) {
            put(static_cast<const char*>(data), size);
            return;
        }
        // A chunk may end inside a UTF-8 sequence; the rest waits for the next chunk.
        m_pending.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        char* const begin = m_pending.data();
        char* src = begin;
        std::size_t srcLeft = static_cast<std::size_t>(m_pending.size());
        while (srcLeft > 0) {
            char out[16384];
            char* dst = out;
            std::size_t dstLeft = sizeof out;
            const std::size_t rc = iconv(m_iconv, &src, &srcLeft, &dst, &dstLeft);
            const int error = errno;
            put(out, sizeof out - dstLeft);
            if (rc != static_cast<std::size_t>(-1))
                break;
            if (error == E2BIG)
                continue;
            if (error == EINVAL)
                break;
            // A character the encoding cannot hold: where XML allows, a character reference.
            m_zones.advance(begin + m_scanned, src);
            m_scanned = static_cast<std::size_t>(src - begin);
            const std::size_t length = utf8Length(static_cast<unsigned char>(*src));
            if (length > srcLeft)
                break;
            const QByteArray reference =
                "&#" + QByteArray::number(utf8CodePoint(src, length)) + ";";
            switch (m_zones.zone()) {
            case XmlZones::Text:
            case XmlZones::AttributeValue:
                put(reference.constData(), static_cast<std::size_t>(reference.size()));
                break;
            default:
                m_unrepresentable = true;
                return;
            }
            m_zones.advance(src, src + length);
            src += length;
            srcLeft -= length;
            m_scanned += length;
        }
        const auto consumed = static_cast<std::size_t>(src - begin);
        m_zones.advance(begin + m_scanned, begin + consumed);
        m_scanned = 0;
        m_pending.remove(0, static_cast<qsizetype>(consumed));
    }

    // Writes what is still held; false when some write failed (see error()).
    bool finish()
    {
        flush();
        if (!m_failed && !m_pending.isEmpty()) {
            m_failed = true;
            m_error = QStringLiteral("the text ends inside a character");
        }
        return !m_failed;
    }
    bool unrepresentable() const { return m_unrepresentable; }
    const QString& error() const { return m_error; }

private:
    static constexpr std::size_t BlockSize = 1 << 20;

    void put(const char* data, std::size_t size)
    {
        m_block.append(data, size);
        if (m_block.size() >= BlockSize)
            flush();
    }
    void flush()
    {
        if (m_failed || m_block.empty())
            return;
        // A short write is followed by another, which then fails with the system's reason.
        const char* data = m_block.data();
        auto left = static_cast<qint64>(m_block.size());
        while (left > 0) {
            const qint64 written = m_file.write(data, left);
            if (written <= 0) {
                m_failed = true;
                m_error = m_file.errorString();
                break;
            }
            data += written;
            left -= written;
        }
        m_block.clear();
    }

    QIODevice& m_file;
    iconv_t m_iconv = reinterpret_cast<iconv_t>(-1);
    QByteArray m_pending;
    XmlZones m_zones;
    std::size_t m_scanned = 0; // bytes of m_pending the zones have seen
    std::string m_block;
    bool m_unrepresentable = false;
    bool m_failed = false;
    QString m_error;
};

// The replacement of an existing file gets its mode, and its owner and group where we may
// set them, so whoever could read the old listings can read the new ones.
void keepOwnerAndMode(const QString& path, int descriptor)
{
    struct stat old;
    if (descriptor < 0 || ::stat(QFile::encodeName(path).constData(), &old) != 0 ||
        !S_ISREG(old.st_mode))
        return;
    if (::fchown(descriptor, old.st_uid, old.st_gid) != 0) [[maybe_unused]]
        const int ignored = ::fchown(descriptor, uid_t(-1), old.st_gid);
    ::fchmod(descriptor, old.st_mode & 07777);
}

pugi::xml_encoding pugiEncoding(SourceEncoding::Family family)
{
    using F = SourceEncoding::Family;
    switch (family) {
    case F::Utf16LE:
        return pugi::encoding_utf16_le;
    case F::Utf16BE:
        return pugi::encoding_utf16_be;
    case F::Utf32LE:
        return pugi::encoding_utf32_le;
    case F::Utf32BE:
        return pugi::encoding_utf32_be;
    case F::Utf8:
    case F::EightBit:
        break;
    }
    return pugi::encoding_utf8;
}

} // namespace

bool XmlNode::isElementNamed(const char* name) const
{
    return m_node.type() == pugi::node_element && nameMatches(m_node.name(), name);
}

int XmlNode::childCount() const
{
    int count = 0;
    for (pugi::xml_node child = m_node.first_child(); child; child = child.next_sibling()) {
        if (!isLayout(child))
            ++count;
    }
    return count;
}

XmlNode XmlNode::findChild(const char* name) const
{
    for (pugi::xml_node child = m_node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && nameMatches(child.name(), name))
            return XmlNode(child);
    }
    return {};
}

XmlNode XmlNode::child(const char* name)
{
    if (XmlNode found = findChild(name))
        return found;
    if (m_node.type() != pugi::node_element)
        throw Error(QStringLiteral("No element \"%1\" can be made under a node that is no element.")
                        .arg(QString::fromUtf8(name)));

    // A new element takes its owner's prefix.
    const std::string_view ownerName(m_node.name());
    const auto colon = ownerName.find(':');
    const std::string fullName = colon == std::string_view::npos
                                     ? std::string(name)
                                     : std::string(ownerName.substr(0, colon + 1)) + name;

    // Under a programme, keep the XMLTV order: go before the first child the DTD puts after it.
    pugi::xml_node before;
    const int rank = localName(m_node.name()) == "programme" ? programmeChildRank(name) : -1;
    if (rank >= 0) {
        for (pugi::xml_node sibling = m_node.first_child(); sibling;
             sibling = sibling.next_sibling()) {
            if (sibling.type() == pugi::node_element &&
                programmeChildRank(localName(sibling.name())) > rank) {
                before = sibling;
                break;
            }
        }
    }
    // The new element is indented like its siblings: it gets a copy of the layout that
    // precedes the element it follows or goes before.
    pugi::xml_node created;
    if (before) {
        created = m_node.insert_child_before(pugi::node_element, before);
        if (const pugi::xml_node indent = created.previous_sibling(); isLayout(indent))
            m_node.insert_copy_after(indent, created);
    } else if (const pugi::xml_node closing = m_node.last_child(); isLayout(closing)) {
        created = m_node.insert_child_before(pugi::node_element, closing);
        const pugi::xml_node last = created.previous_sibling();
        if (const pugi::xml_node indent = last.previous_sibling(); last && isLayout(indent))
            m_node.insert_copy_before(indent, created);
    } else {
        created = m_node.append_child(pugi::node_element);
    }
    created.set_name(fullName.c_str());
    return XmlNode(created);
}

QString XmlNode::text() const
{
    const std::string_view utf8 = textUtf8();
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string_view XmlNode::textUtf8() const
{
    const pugi::xml_node text = singleTextChild(m_node);
    return text ? std::string_view(text.value()) : std::string_view();
}

void XmlNode::setText(const QString& text)
{
    pugi::xml_node node = singleTextChild(m_node);
    // New text is plain text: so it can hold references where the file's encoding cannot hold
    // a character, and stays one text node.
    if (node && node.type() == pugi::node_cdata) {
        const pugi::xml_node plain = m_node.insert_child_before(pugi::node_pcdata, node);
        m_node.remove_child(node);
        node = plain;
    }
    // An element with only layout in it takes the text in its place.
    if (!node && isLayout(m_node.first_child()))
        node = m_node.first_child();
    if (!node)
        node = m_node.append_child(pugi::node_pcdata);
    node.set_value(text.toUtf8().constData());
}

std::optional<QString> XmlNode::attribute(const char* name) const
{
    const pugi::xml_attribute attribute = m_node.attribute(name);
    if (!attribute)
        return std::nullopt;
    return QString::fromUtf8(attribute.value());
}

QString XmlNode::attributeText(const char* name) const
{
    std::optional<QString> value = attribute(name);
    if (!value)
        throw Error(msg::NullToString);
    return *value;
}

void XmlNode::setAttribute(const char* name, const QString& value)
{
    pugi::xml_attribute attribute = m_node.attribute(name);
    if (!attribute)
        attribute = m_node.append_attribute(name);
    attribute.set_value(value.toUtf8().constData());
}

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;

void XmlDocument::setActive(bool active)
{
    if (active == m_active)
        return;
    if (active) {
        load();
    } else {
        m_doc.reset();
        m_active = false;
    }
}

void XmlDocument::load()
{
    try {
        parse();
    } catch (const std::bad_alloc&) {
        throw Error(msg::notEnoughMemoryToLoad(m_fileName));
    }
}

void XmlDocument::parse()
{
    OwnedBuffer raw = readWholeFile(m_fileName);
    const SourceEncoding encoding = detectEncoding(raw.data, raw.size);
    OwnedBuffer utf8 = toUtf8(raw, encoding);
    const auto deallocate = pugi::get_memory_deallocation_function();
    // The parser takes bytes as they come: text that is no XML text must not reach the output,
    // nor what is no well-formed XML, which it would let through and repair silently. Both
    // checks read the buffer at once on a large file; the first applies first.
    std::future<std::optional<Malformed>> structure =
        std::async(utf8.size >= ParallelSize ? std::launch::async : std::launch::deferred,
                   [&utf8] { return findMalformedXml(utf8.data, utf8.size); });
    const auto invalid = findInvalidTextInParallel(utf8.data, utf8.size);
    const auto malformed = structure.get();
    if (invalid || malformed) {
        const QString message =
            invalid ? describeFailure(QString::fromLatin1(invalid->reason), invalid->offset, utf8)
            : malformed->declaresEntities
                ? msg::EntitiesDeclared
                : describeFailure(malformed->reason, malformed->offset, utf8);
        deallocate(utf8.data);
        throw Error(message);
    }

    auto doc = std::make_unique<pugi::xml_document>();
    // The parser takes the buffer over and keeps the document's strings in it.
    const pugi::xml_parse_result result =
        doc->load_buffer_inplace_own(utf8.data, utf8.size, ParseOptions, pugi::encoding_utf8);
    if (result.status == pugi::status_out_of_memory)
        throw std::bad_alloc();
    if (!result) {
        // The parse has cut the buffer up; read the file again to quote the faulty line.
        OwnedBuffer again = toUtf8(readWholeFile(m_fileName), encoding);
        const QString message = describeFailure(
            QString::fromUtf8(result.description()),
            static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0)), again);
        deallocate(again.data);
        throw Error(message);
    }

    // The parser drops the line breaks between the declaration, DOCTYPE, comments and the
    // document element; each is put on a line of its own again.
    for (pugi::xml_node node = doc->first_child(); node; node = node.next_sibling())
        node = doc->insert_child_after(pugi::node_pcdata, node);
    for (pugi::xml_node node = doc->first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_pcdata && !node.set_value("\n"))
            throw std::bad_alloc();
    }

    m_doc = std::move(doc);
    m_encoding = encoding;
    m_active = true;
}

XmlNode XmlDocument::documentElement() const
{
    return m_doc ? XmlNode(m_doc->document_element()) : XmlNode();
}

bool XmlDocument::serialise(QIODevice& device, bool utf8, QString& error)
{
    const bool eightBit = !utf8 && m_encoding.family == SourceEncoding::Family::EightBit;
    FileWriter writer(device, eightBit ? m_encoding.name : QByteArray());
    // The document keeps its own layout; nothing is indented anew.
    unsigned flags = pugi::format_raw | pugi::format_no_declaration;
    if (m_encoding.byteOrderMark && (!utf8 || m_encoding.family == SourceEncoding::Family::Utf8))
        flags |= pugi::format_write_bom;
    m_doc->save(writer, "", flags, utf8 ? pugi::encoding_utf8 : pugiEncoding(m_encoding.family));
    if (writer.unrepresentable())
        return false;
    if (!writer.finish())
        error = writer.error();
    return true;
}

template <typename Write> void XmlDocument::save(Write write)
{
    if (!m_doc)
        throw Error(QStringLiteral("There is no document to save."));
    if (m_saveAsUtf8)
        markDeclarationUtf8();
    if (write(m_saveAsUtf8))
        return;
    // Some text has no place in the document's own encoding: UTF-8 holds it all.
    markDeclarationUtf8();
    write(true);
}

void XmlDocument::saveToFile(const QString& path)
{
    auto cannotWrite = [&path](const QString& reason) {
        return Error(fileError(QStringLiteral("Cannot write the output file"), path, reason));
    };
    save([&](bool utf8) {
        QSaveFile file(path);
        // Unbuffered: a failed write reports its own cause (disk full, file too large ...).
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw cannotWrite(file.errorString());
        keepOwnerAndMode(path, file.handle());
        QString error;
        if (!serialise(file, utf8, error)) {
            file.cancelWriting();
            return false;
        }
        throwIfStopped();
        if (!error.isEmpty())
            throw cannotWrite(error);
        if (!file.commit())
            throw cannotWrite(file.errorString());
        return true;
    });
}

void XmlDocument::saveToStandardOutput()
{
    auto cannotWrite = [](const QString& reason) {
        return Error(
            QStringLiteral("Cannot write the listings to standard output: %1").arg(reason));
    };
    save([&](bool utf8) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QString error;
        if (!serialise(buffer, utf8, error))
            return false;
        QFile out;
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw cannotWrite(out.errorString());
        if (out.write(bytes) != bytes.size())
            throw cannotWrite(out.errorString());
        return true;
    });
}

void XmlDocument::markDeclarationUtf8()
{
    for (pugi::xml_node node = m_doc->first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_declaration) {
            if (pugi::xml_attribute encoding = node.attribute("encoding"))
                encoding.set_value("UTF-8");
            return;
        }
    }
}

} // namespace moravel::xml
