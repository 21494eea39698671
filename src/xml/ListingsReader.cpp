// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/ListingsReader.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Stop.h"
#include "common/TextHash.h"
#include "xml/ListingsInput.h"

#include <cstring>
#include <exception>
#include <expat.h>
#include <memory>

namespace moravel::xml {

namespace {

// Layout longer than this is no indentation worth copying.
constexpr std::size_t LayoutLimit = 256;

struct ParserFree
{
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

const char* localName(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// The children of a programme that the XMLTV DTD puts after `previously-shown`; by their
// first letter first, since every child of every programme is asked about.
bool comesAfterMark(const char* name)
{
    switch (name[0]) {
    case 'p':
        return std::strcmp(name, "premiere") == 0;
    case 'l':
        return std::strcmp(name, "last-chance") == 0;
    case 'n':
        return std::strcmp(name, "new") == 0;
    case 's':
        return std::strcmp(name, "subtitles") == 0 || std::strcmp(name, "star-rating") == 0;
    case 'r':
        return std::strcmp(name, "rating") == 0 || std::strcmp(name, "review") == 0;
    case 'i':
        return std::strcmp(name, "image") == 0;
    default:
        return false;
    }
}

const char* attribute(const char** attributes, const char* name)
{
    for (; *attributes; attributes += 2) {
        if (std::strcmp(attributes[0], name) == 0)
            return attributes[1];
    }
    return nullptr;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The reader's state between expat's calls.
class Reader
{
public:
    Reader(ListingsInput& input, const std::function<void(const Programme&)>& visit)
        : m_input(input), m_visit(visit)
    {
    }

    ReadResult read(const std::function<void(std::uint64_t)>& progress);

private:
    // A node among a programme's children, as far as the place of a mark needs it.
    struct Node
    {
        bool layout = false; // whitespace-only text
        std::uint64_t begin = 0;
        std::string bytes; // a layout's raw bytes
    };
    enum class Field : std::uint8_t
    {
        None,
        Title,
        SubTitle,
        Description,
        EpisodeNumber,
        Other
    };

    static Reader& of(void* data) { return *static_cast<Reader*>(data); }
    std::uint64_t here() const
    {
        return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(m_parser));
    }
    std::uint64_t hereEnd() const
    {
        return here() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(m_parser));
    }
    // Ends the parse with `failure`, which read() throws once expat has returned.
    void fail(std::exception_ptr failure)
    {
        if (!m_failure)
            m_failure = std::move(failure);
        XML_StopParser(m_parser, XML_FALSE);
    }
    void failAtLine(const QString& reason)
    {
        fail(std::make_exception_ptr(Error(lineFailure(reason))));
    }
    QString lineFailure(const QString& reason) const;
    // expat's reason for `code`; at the end of the file, what that means for a file cut short.
    QString reasonOf(XML_Error code, bool atEnd) const;
    // Runs a handler's body; nothing it throws may pass through expat.
    template <typename Body> static void guarded(void* data, Body body)
    {
        Reader& reader = of(data);
        if (reader.m_failure)
            return;
        try {
            body(reader);
        } catch (...) {
            reader.fail(std::current_exception());
        }
    }

    void start(const char* name, const char** attributes);
    void checkAttributeReferences();
    void end();
    void text(const char* data, int length);
    void markupNode(); // a comment or processing instruction
    void cdataStart();
    void cdataEnd();
    // The programme's children: a node begins at `at`; the text before it is one too.
    void closeTextRun(std::uint64_t at);
    void childNodeStarts(std::uint64_t at, bool element, const char* localName = nullptr);
    void finishProgramme(std::uint64_t endTag);
    void finishField(std::uint64_t endTag);
    void collect(std::string_view text);
    void endCollect();

    static void XMLCALL onStart(void* d, const char* n, const char** a)
    {
        guarded(d, [&](Reader& r) { r.start(n, a); });
    }
    static void XMLCALL onEnd(void* d, const char*)
    {
        guarded(d, [](Reader& r) { r.end(); });
    }
    static void XMLCALL onText(void* d, const char* s, int n)
    {
        guarded(d, [&](Reader& r) { r.text(s, n); });
    }
    static void XMLCALL onComment(void* d, const char*)
    {
        guarded(d, [](Reader& r) { r.markupNode(); });
    }
    static void XMLCALL onInstruction(void* d, const char*, const char*)
    {
        guarded(d, [](Reader& r) { r.markupNode(); });
    }
    static void XMLCALL onCdataStart(void* d)
    {
        guarded(d, [](Reader& r) { r.cdataStart(); });
    }
    static void XMLCALL onCdataEnd(void* d)
    {
        guarded(d, [](Reader& r) { r.cdataEnd(); });
    }
    static void XMLCALL onEntityDeclaration(void* d, const char*, int, const char*, int,
                                            const char*, const char*, const char*, const char*)
    {
        guarded(d,
                [](Reader& r) { r.fail(std::make_exception_ptr(Error(msg::EntitiesDeclared))); });
    }
    static void XMLCALL onSkippedEntity(void* d, const char* name, int)
    {
        guarded(d, [&](Reader& r) {
            r.failAtLine(QStringLiteral("undefined entity \"&%1;\"").arg(QString::fromUtf8(name)));
        });
    }
    static void XMLCALL onDeclaration(void* d, const XML_Char* version, const XML_Char*, int)
    {
        guarded(d, [&](Reader& r) {
            // XML 1.x only, as libxml2 and the XML recommendation have it.
            if (version && !(version[0] == '1' && version[1] == '.' &&
                             std::strspn(version + 2, "0123456789") == std::strlen(version + 2)))
                r.failAtLine(QStringLiteral("unsupported XML version \"%1\"")
                                 .arg(QString::fromUtf8(version)));
        });
    }
    static void XMLCALL onDoctypeStart(void* d, const XML_Char*, const XML_Char* systemId,
                                       const XML_Char*, int)
    {
        guarded(d, [&](Reader& r) {
            r.m_inDoctype = true;
            r.m_externalDtd = systemId != nullptr;
        });
    }
    static void XMLCALL onDoctypeEnd(void* d)
    {
        guarded(d, [](Reader& r) { r.m_inDoctype = false; });
    }
    // What no other handler takes; in the DOCTYPE, a parameter entity reference brings in
    // declarations Moravel cannot read, like an entity declaration.
    static void XMLCALL onOther(void* d, const XML_Char* s, int length)
    {
        guarded(d, [&](Reader& r) {
            if (r.m_inDoctype && length > 0 && s[0] == '%')
                r.fail(std::make_exception_ptr(Error(msg::EntitiesDeclared)));
        });
    }
    static int XMLCALL onUnknownEncoding(void* d, const char* name, XML_Encoding* info);
    static int XMLCALL convertCharacter(void* table, const char* bytes)
    {
        return static_cast<const CharacterTable*>(table)->character(bytes);
    }

    ListingsInput& m_input;
    const std::function<void(const Programme&)>& m_visit;
    XML_Parser m_parser = nullptr;
    Encoding m_encoding;
    std::unique_ptr<CharacterTable> m_otherTable; // a table for a name the head did not give
    std::exception_ptr m_failure;
    std::size_t m_unit = 1; // bytes of an ASCII character
    bool m_inDoctype = false;
    bool m_externalDtd = false; // expat then lets undeclared entities in attributes pass

    int m_depth = 0;
    int m_programmes = 0;
    bool m_inProgramme = false;
    Programme m_record;
    // The programme child being read (depth 3) and what of it is kept.
    Field m_field = Field::None;
    std::string* m_collect = nullptr;
    bool m_cutting = false; // the text has grown beyond TextBound: the rest is only hashed
    TextHasher m_hasher;
    bool m_seenTitle = false, m_seenSubTitle = false, m_seenDescription = false;
    bool m_fieldMarkup = false; // a comment, instruction or element inside it
    int m_cdataSections = 0;
    bool m_inCdata = false;
    bool m_textOutsideCdata = false; // other than whitespace
    std::uint64_t m_contentBegin = 0, m_cdataBegin = 0, m_cdataEnd = 0;
    // The text run between the programme's children, and the last nodes among them.
    bool m_inRun = false;
    bool m_runIsLayout = true;
    std::uint64_t m_runBegin = 0;
    Node m_last[3]; // [0] the last node, [1] the one before ...
    int m_nodes = 0;
    bool m_placed = false; // the mark's place is before a child already met
};

QString Reader::reasonOf(XML_Error code, bool atEnd) const
{
    const QString words = QString::fromUtf8(XML_ErrorString(code));
    if (!atEnd)
        return words;
    // A grabber that died mid-write leaves a file cut short: said in plain words, expat's after.
    switch (code) {
    case XML_ERROR_NO_ELEMENTS:
        return m_depth > 0 ? QStringLiteral("the file ends before its last element is closed (%1)")
                                 .arg(words)
                           : QStringLiteral("the file holds no element (%1)").arg(words);
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
        return QStringLiteral("the file ends inside a tag (%1)").arg(words);
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return QStringLiteral("the file ends inside a CDATA section (%1)").arg(words);
    default:
        return words;
    }
}

QString Reader::lineFailure(const QString& reason) const
{
    const qint64 line = static_cast<qint64>(XML_GetCurrentLineNumber(m_parser));
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(m_parser, &offset, &size);
    QString lineText;
    if (context && offset >= 0 && offset <= size) {
        int begin = offset;
        while (begin > 0 && context[begin - 1] != '\n')
            --begin;
        // In UTF-16LE the byte after the line feed still belongs to it.
        if (m_encoding.family() == Encoding::Family::Utf16LE && begin > 0 && begin < size &&
            context[begin] == '\0')
            ++begin;
        std::string pending, utf8;
        m_encoding.decode(std::string_view(context + begin, static_cast<std::size_t>(size - begin)),
                          pending, utf8);
        const std::size_t lineEnd = utf8.find_first_of("\r\n");
        lineText = QString::fromUtf8(utf8.substr(0, lineEnd)).left(40);
    }
    return msg::loadFailure(reason, line, lineText);
}

int XMLCALL Reader::onUnknownEncoding(void* d, const char* name, XML_Encoding* info)
{
    Reader& reader = of(d);
    try {
        const CharacterTable* table;
        if (QByteArray(name).compare(reader.m_encoding.name(), Qt::CaseInsensitive) == 0) {
            table = &reader.m_encoding.table();
        } else {
            reader.m_otherTable = std::make_unique<CharacterTable>(QByteArray(name));
            table = reader.m_otherTable.get();
        }
        std::memcpy(info->map, table->map().data(), sizeof info->map);
        info->data = const_cast<CharacterTable*>(table);
        info->convert = convertCharacter;
        info->release = nullptr;
        return XML_STATUS_OK;
    } catch (...) {
        if (!reader.m_failure)
            reader.m_failure = std::current_exception();
        return XML_STATUS_ERROR;
    }
}

// With an external DTD that it does not read, expat drops an undeclared entity in an attribute
// value without a word; the tag's own bytes show it.
void Reader::checkAttributeReferences()
{
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(m_parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(m_parser);
    if (!context || offset + count > size)
        return;
    const auto unit = static_cast<int>(m_unit);
    const int low = m_encoding.family() == Encoding::Family::Utf16BE ? 1 : 0;
    const char* tag = context + offset;
    for (int i = low; i < count; i += unit) {
        if (tag[i] != '&' || (unit == 2 && tag[i + (low ? -1 : 1)] != '\0'))
            continue;
        std::string name;
        for (int k = i + unit; k < count && tag[k] != ';' && name.size() < 64; k += unit)
            name += tag[k];
        if (name.empty() || name[0] == '#' || name == "amp" || name == "lt" || name == "gt" ||
            name == "quot" || name == "apos")
            continue;
        failAtLine(QStringLiteral("undefined entity \"&%1;\"").arg(QString::fromUtf8(name)));
        return;
    }
}

void Reader::start(const char* name, const char** attributes)
{
    ++m_depth;
    if (m_externalDtd && attributes[0])
        checkAttributeReferences();
    if (m_depth == 1) {
        if (std::strcmp(localName(name), "tv") != 0)
            fail(std::make_exception_ptr(Error(msg::notXmltv(QString::fromUtf8(name)))));
        return;
    }
    if (m_depth == 2) {
        if (std::strcmp(localName(name), "programme") != 0)
            return;
        m_inProgramme = true;
        m_record.clear();
        if (const char* start = attribute(attributes, "start"))
            m_record.start = start;
        if (const char* channel = attribute(attributes, "channel"))
            m_record.channel = channel;
        if (const char* local = localName(name); local != name)
            m_record.prefix.assign(name, static_cast<std::size_t>(local - name));
        m_seenTitle = m_seenSubTitle = m_seenDescription = false;
        m_inRun = false;
        m_nodes = 0;
        m_placed = false;
        return;
    }
    if (!m_inProgramme)
        return;
    if (m_depth > 3) {
        if (m_depth == 4)
            m_fieldMarkup = true;
        return;
    }
    const std::uint64_t at = here();
    const char* local = localName(name);
    childNodeStarts(at, true, local);
    m_field = Field::Other;
    m_collect = nullptr;
    if (!std::strchr("tsdenp", local[0])) {
        // None of the children read below.
    } else if (!m_seenTitle && std::strcmp(local, "title") == 0) {
        m_field = Field::Title;
        m_seenTitle = m_record.hasTitle = true;
        m_collect = &m_record.title;
    } else if (!m_seenSubTitle && std::strcmp(local, "sub-title") == 0) {
        m_field = Field::SubTitle;
        m_seenSubTitle = true;
        m_collect = &m_record.subTitle;
    } else if (!m_seenDescription && std::strcmp(local, "desc") == 0) {
        m_field = Field::Description;
        m_seenDescription = true;
        m_collect = &m_record.firstDescLine;
    } else if (std::strcmp(local, "episode-num") == 0) {
        m_field = Field::EpisodeNumber;
        const char* system = attribute(attributes, "system");
        m_record.episodeNumbers.push_back({system ? system : "xmltv_ns", {}});
        m_collect = &m_record.episodeNumbers.back().value;
    } else if (std::strcmp(local, "new") == 0) {
        m_record.isNew = true;
    } else if (std::strcmp(local, "premiere") == 0) {
        m_record.premiere = true;
    } else if (std::strcmp(local, "previously-shown") == 0) {
        if (!m_record.previouslyShown) {
            if (const char* start = attribute(attributes, "start"))
                m_record.previouslyShownStart = start;
            // The tag's own bytes: a prefix "é:" takes one byte in Latin-1, two in UTF-8.
            m_record.previouslyShownAttributes =
                at + m_encoding.encode(std::string("<") + name).size();
        }
        m_record.previouslyShown = true;
    }
    m_fieldMarkup = false;
    m_cdataSections = 0;
    m_inCdata = false;
    m_textOutsideCdata = false;
    m_contentBegin = hereEnd();
}

void Reader::end()
{
    if (m_inProgramme) {
        if (m_depth == 2)
            finishProgramme(here());
        else if (m_depth == 3)
            finishField(here());
    }
    --m_depth;
}

void Reader::finishField(std::uint64_t endTag)
{
    if (m_field == Field::Title) {
        if (m_fieldMarkup || m_cdataSections > 1 || (m_cdataSections == 1 && m_textOutsideCdata)) {
            m_record.titleIsPlain = false;
        } else if (m_cdataSections == 1) {
            m_record.titleIsPlain = true;
            m_record.titleBegin = m_cdataBegin;
            m_record.titleEnd = m_cdataEnd;
        } else {
            // <title/> has no content to replace: its end comes where its start tag ends.
            m_record.titleIsPlain = XML_GetCurrentByteCount(m_parser) > 0;
            m_record.titleBegin = m_contentBegin;
            m_record.titleEnd = endTag;
        }
    }
    endCollect();
    m_field = Field::None;
}

void Reader::collect(std::string_view text)
{
    bool lineEnds = false;
    if (m_field == Field::Description) {
        if (const std::size_t end = text.find_first_of("\r\n"); end != std::string_view::npos) {
            text = text.substr(0, end);
            lineEnds = true;
        }
    }
    if (!m_cutting && m_collect->size() + text.size() > TextBound) {
        // The first TextBound bytes however expat cut the text, so that equal texts stay equal.
        const std::size_t fits = TextBound - m_collect->size();
        m_collect->append(text.substr(0, fits));
        text.remove_prefix(fits);
        m_hasher = {};
        m_hasher.add(*m_collect);
        m_cutting = true;
    }
    if (m_cutting)
        m_hasher.add(text);
    else
        m_collect->append(text);
    if (lineEnds)
        endCollect();
}

void Reader::endCollect()
{
    if (m_collect && m_cutting) {
        std::size_t size = m_collect->size();
        // Cut where a character begins.
        while (size > 0 && (static_cast<unsigned char>((*m_collect)[size - 1]) & 0xc0) == 0x80)
            --size;
        if (size > 0 && static_cast<unsigned char>((*m_collect)[size - 1]) >= 0xc0)
            --size;
        m_collect->resize(size);
        *m_collect += '\0';
        *m_collect += m_hasher.result().hex();
    }
    m_cutting = false;
    m_collect = nullptr;
}

void Reader::text(const char* data, int length)
{
    if (!m_inProgramme)
        return;
    if (m_depth == 3) {
        if (m_collect)
            collect(std::string_view(data, static_cast<std::size_t>(length)));
        if (!m_inCdata && !m_textOutsideCdata) {
            for (int i = 0; i < length; ++i) {
                if (!isSpace(data[i])) {
                    m_textOutsideCdata = true;
                    break;
                }
            }
        }
        return;
    }
    if (m_depth != 2)
        return;
    // Text between the children: layout when it is whitespace (its bytes are looked at when
    // it ends, for references).
    if (!m_inRun) {
        m_inRun = true;
        m_runIsLayout = true;
        m_runBegin = here();
    }
    if (m_runIsLayout) {
        for (int i = 0; i < length; ++i) {
            if (!isSpace(data[i])) {
                m_runIsLayout = false;
                break;
            }
        }
    }
}

void Reader::closeTextRun(std::uint64_t at)
{
    if (!m_inRun)
        return;
    m_inRun = false;
    m_last[2] = std::move(m_last[1]);
    m_last[1] = std::move(m_last[0]);
    Node& node = m_last[0];
    node.begin = m_runBegin;
    node.layout = false;
    node.bytes.clear();
    ++m_nodes;
    if (!m_runIsLayout || at - m_runBegin > LayoutLimit)
        return;
    // Its raw bytes lie just before the current event, in expat's buffer.
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(m_parser, &offset, &size);
    const auto length = static_cast<int>(at - m_runBegin);
    if (!context || offset < length || here() != at)
        return;
    const char* bytes = context + offset - length;
    for (int i = 0; i < length; i += static_cast<int>(m_unit)) {
        const int low = m_encoding.family() == Encoding::Family::Utf16BE ? i + 1 : i;
        const int high = m_unit == 2 ? (low == i ? i + 1 : i) : -1;
        if (!isSpace(bytes[low]) || (high >= 0 && bytes[high] != '\0'))
            return;
    }
    node.layout = true;
    node.bytes.assign(bytes, static_cast<std::size_t>(length));
}

void Reader::childNodeStarts(std::uint64_t at, bool element, const char* localName)
{
    closeTextRun(at);
    if (element && !m_placed && comesAfterMark(localName)) {
        m_placed = true;
        m_record.markPlace.at = at;
        m_record.markPlace.before.clear();
        if (m_nodes > 0 && m_last[0].layout)
            m_record.markPlace.after = m_last[0].bytes;
    }
    m_last[2] = std::move(m_last[1]);
    m_last[1] = std::move(m_last[0]);
    m_last[0] = Node{false, at, {}};
    ++m_nodes;
}

void Reader::markupNode()
{
    if (!m_inProgramme)
        return;
    if (m_depth == 2)
        childNodeStarts(here(), false);
    else if (m_depth == 3) {
        m_fieldMarkup = true;
    }
}

void Reader::cdataStart()
{
    if (!m_inProgramme)
        return;
    if (m_depth == 2) {
        childNodeStarts(here(), false);
        return;
    }
    if (m_depth == 3) {
        ++m_cdataSections;
        m_inCdata = true;
        m_cdataBegin = here();
    }
}

void Reader::cdataEnd()
{
    if (m_inProgramme && m_depth == 3) {
        m_inCdata = false;
        m_cdataEnd = hereEnd();
    }
}

void Reader::finishProgramme(std::uint64_t endTag)
{
    closeTextRun(endTag);
    MarkPlace& place = m_record.markPlace;
    if (!m_placed) {
        // After the last child, indented like it, before the closing tag's own layout.
        place.after.clear();
        place.before.clear();
        if (m_nodes > 0 && m_last[0].layout) {
            place.at = m_last[0].begin;
            if (m_nodes >= 3 && m_last[2].layout)
                place.before = m_last[2].bytes;
        } else {
            place.at = endTag;
        }
    }
    m_inProgramme = false;
    ++m_programmes;
    m_visit(m_record);
}

ReadResult Reader::read(const std::function<void(std::uint64_t)>& progress)
{
    Parser parser(XML_ParserCreate(nullptr));
    if (!parser)
        throw std::bad_alloc();
    m_parser = parser.get();
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, onStart, onEnd);
    XML_SetCharacterDataHandler(m_parser, onText);
    XML_SetCommentHandler(m_parser, onComment);
    XML_SetProcessingInstructionHandler(m_parser, onInstruction);
    XML_SetCdataSectionHandler(m_parser, onCdataStart, onCdataEnd);
    XML_SetEntityDeclHandler(m_parser, onEntityDeclaration);
    XML_SetSkippedEntityHandler(m_parser, onSkippedEntity);
    XML_SetUnknownEncodingHandler(m_parser, onUnknownEncoding, this);
    XML_SetXmlDeclHandler(m_parser, onDeclaration);
    XML_SetDoctypeDeclHandler(m_parser, onDoctypeStart, onDoctypeEnd);
    XML_SetDefaultHandlerExpand(m_parser, onOther);
    // External entities are never loaded: there is no handler for them.
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);

    bool first = true;
    const int block = static_cast<int>(m_input.blockSize());
    for (;;) {
        auto* buffer = static_cast<char*>(XML_GetBuffer(m_parser, block));
        if (!buffer)
            throw std::bad_alloc();
        std::size_t got = m_input.read(buffer, static_cast<std::size_t>(block));
        if (first) {
            // The encoding shows in the first bytes: a pipe may hand them over in pieces.
            while (got > 0 && got < 4096) {
                const std::size_t more =
                    m_input.read(buffer + got, static_cast<std::size_t>(block) - got);
                if (more == 0)
                    break;
                got += more;
            }
            m_encoding = Encoding::of(buffer, got);
            if (m_encoding.family() == Encoding::Family::Utf16LE ||
                m_encoding.family() == Encoding::Family::Utf16BE)
                m_unit = 2;
            // "UTF8" and "utf8" are UTF-8 too, which expat knows only by its own name; as an
            // unknown encoding it would lose every character above U+FFFF.
            if (m_encoding.family() == Encoding::Family::Utf8 &&
                XML_SetEncoding(m_parser, "UTF-8") != XML_STATUS_OK)
                throw std::bad_alloc();
            first = false;
        }
        const bool last = got == 0;
        if (XML_ParseBuffer(m_parser, static_cast<int>(got), last) != XML_STATUS_OK) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            // A file cut or grown while it was read says so rather than what it then looks like.
            m_input.checkUnchanged();
            throw Error(lineFailure(reasonOf(XML_GetErrorCode(m_parser), last)));
        }
        if (last)
            break;
        progress(m_input.position());
        throwIfStopped();
    }
    m_input.checkUnchanged();
    return {m_encoding, m_programmes};
}

} // namespace

ReadResult readListings(ListingsInput& input, const std::function<void(const Programme&)>& visit,
                        const std::function<void(std::uint64_t)>& progress)
{
    return Reader(input, visit).read(progress);
}

} // namespace moravel::xml
