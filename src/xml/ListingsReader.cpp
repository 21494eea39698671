// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/ListingsReader.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Stop.h"
#include "common/TextHash.h"
#include "xml/ListingsInput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expat.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moravel::xml {

namespace {

// Layout longer than this is no indentation worth copying.
constexpr std::size_t LayoutLimit = 256;

// The children of a programme that the reader reads, by their local names.
enum class Child : std::uint8_t
{
    Other,
    Title,
    SubTitle,
    Description,
    EpisodeNumber,
    New,
    Premiere,
    LastChance,
    PreviouslyShown
};
constexpr std::pair<std::string_view, Child> ChildrenRead[] = {
    {"title", Child::Title},
    {"sub-title", Child::SubTitle},
    {"desc", Child::Description},
    {"episode-num", Child::EpisodeNumber},
    {"new", Child::New},
    {"premiere", Child::Premiere},
    {"last-chance", Child::LastChance},
    {"previously-shown", Child::PreviouslyShown}};
// Their first letters: most other children (credits, category, icon ...) are passed over at a
// glance.
constexpr std::uint32_t FirstLetters = [] {
    std::uint32_t letters = 0;
    for (const auto& [name, child] : ChildrenRead)
        letters |= std::uint32_t(1) << (name[0] - 'a');
    return letters;
}();

Child childNamed(const char* local)
{
    const unsigned letter = static_cast<unsigned char>(local[0]) - unsigned('a');
    if (letter >= 26 || !((FirstLetters >> letter) & 1))
        return Child::Other;
    for (const auto& [name, child] : ChildrenRead) {
        if (name == local)
            return child;
    }
    return Child::Other;
}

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

// The values of a start tag's attributes, where they stand in `tag` (a tag's raw bytes, seen
// as one ASCII character a unit): `take` hears each name with its value's place and quote.
template <typename Take> void scanAttributes(std::string_view tag, Take take)
{
    std::size_t at = tag.find_first_of(" \t\r\n");
    while (at < tag.size()) {
        const std::size_t name = tag.find_first_not_of(" \t\r\n", at);
        if (name == std::string_view::npos || tag[name] == '>' || tag[name] == '/')
            return;
        const std::size_t equals = tag.find('=', name);
        if (equals == std::string_view::npos)
            return;
        std::size_t nameEnd = equals;
        while (nameEnd > name && std::strchr(" \t\r\n", tag[nameEnd - 1]))
            --nameEnd;
        const std::size_t open = tag.find_first_of("\"'", equals);
        if (open == std::string_view::npos)
            return;
        const std::size_t close = tag.find(tag[open], open + 1);
        if (close == std::string_view::npos)
            return;
        take(tag.substr(name, nameEnd - name), open + 1, close, tag[open]);
        at = close + 1;
    }
}

// Runs of dropped elements are one range: their number does not grow with the file.
void joinRange(std::vector<ByteRange>& ranges, const ByteRange& range)
{
    if (!ranges.empty() && ranges.back().end == range.begin)
        ranges.back().end = range.end;
    else
        ranges.push_back(range);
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
    explicit Reader(const std::function<void(const Programme&)>& visit,
                    const ReadOptions* options = nullptr)
        : m_visit(visit), m_options(options), m_channels(options && options->channels)
    {
    }

    // All of the input in one pass; the first `skip` programmes are counted, not visited (a
    // read in parts visited them already).
    ReadResult read(ListingsInput& input, const std::function<void(std::uint64_t)>& progress,
                    int skip = 0);
    // One part of the file as one document: from `begin` to `end`, after the prolog's bytes
    // when it does not begin the file, before `tail` when it does not end it. False when
    // expat refused it or `carryOn` said no; what `visit` throws comes through.
    struct Part
    {
        std::uint64_t prologEnd = 0, begin = 0, end = 0;
        std::string tail; // the root's end tag in the file's encoding; empty for the last part
        // Where the line of its first element begins, when only blanks stand before it there.
        std::optional<std::uint64_t> lineBegin;
    };
    bool readPart(const ListingsInput& input, const Encoding& encoding, const Part& part,
                  const std::function<bool(std::uint64_t bytes)>& carryOn);
    // Where the root's start tag ends, and the root's name; 0 when it was not found.
    std::uint64_t findRoot(const ListingsInput& input, const Encoding& encoding, std::string& name);
    int programmes() const { return m_programmes; }
    // What ReadOptions::channels collects, moved into `result`.
    void takeChannels(ReadResult& result);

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
        return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(m_parser)) + m_shift;
    }
    void setUp();
    void useEncoding(const Encoding& encoding);
    // Parses the file's bytes from `from` to `to`, a block at a time; `carryOn` hears each
    // block's size and may end the feed. False when expat refused them, the file ended
    // before `to`, or `carryOn` said no.
    template <typename CarryOn>
    bool feed(const ListingsInput& input, std::uint64_t from, std::uint64_t to, bool last,
              CarryOn carryOn);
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
    void startProgramme(const char* name, const char** attributes);
    void startChild(const char* name, const char** attributes);
    void firstPreviouslyShown(std::uint64_t at, const char* name, const char** attributes);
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
    void comment(const char* data);
    // Between the root's children: what a dropped element's own line needs.
    void layoutBetween();
    void childOfRootEnds(std::uint64_t elementEnd);
    void nextToRoot();
    void finishPending(std::optional<std::uint64_t> lineEnd);
    // The programme read is counted, and visited unless it is among the first `m_skip`.
    void visitRecord();
    bool dropped(std::string_view id);
    void countProgramme();
    std::string_view rawTag(std::string& projected) const;
    ValuePlace placeIn(std::string_view tag, std::string_view name) const;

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
    static void XMLCALL onComment(void* d, const char* data)
    {
        guarded(d, [&](Reader& r) { r.comment(data); });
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

    const std::function<void(const Programme&)>& m_visit;
    const ReadOptions* m_options;
    const bool m_channels;
    Parser m_ownParser;
    XML_Parser m_parser = nullptr;
    // A part's byte places in the file: expat counts from the prolog fed before it.
    std::uint64_t m_shift = 0;
    int m_skip = 0;
    bool m_visitFailed = false; // m_failure came from m_visit, not from the document
    // Only the root is looked for; where its start tag ends, and its name.
    bool m_rootOnly = false;
    std::uint64_t m_rootEnd = 0;
    std::string m_rootName;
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
    bool m_cutting = false; // the text has grown beyond TextBound: the rest only digested
    TextDigest m_digest;
    bool m_seenTitle = false, m_seenSubTitle = false, m_seenDescription = false;
    bool m_fieldMarkup = false; // a comment, instruction or element inside it
    int m_cdataSections = 0;
    bool m_inCdata = false;
    bool m_textOutsideCdata = false; // other than whitespace
    std::uint64_t m_contentBegin = 0;
    // The text run between the programme's children, and the last nodes among them.
    bool m_inRun = false;
    bool m_runIsLayout = true;
    std::uint64_t m_runBegin = 0;
    Node m_last[3]; // [0] the last node, [1] the one before ...
    int m_nodes = 0;
    bool m_placed = false; // the mark's place is before a child already met

    // Between the root's children (with ReadOptions::channels): where the current line began,
    // while only blanks have stood on it; where the line of a part's first element began.
    bool m_lineOpen = false;
    std::uint64_t m_lineBegin = 0;
    std::optional<std::uint64_t> m_partLine;
    bool m_seenChild = false;  // of the root
    std::string m_leadingText; // the root's text before its first child
    std::uint64_t m_rootEndAt = 0;
    // A child of the root that has ended, waiting for what follows it on its line.
    enum class Pending : std::uint8_t
    {
        None,
        Programme,
        Channel
    } m_pending = Pending::None;
    bool m_afterCr = false;
    std::uint64_t m_elementBegin = 0, m_elementEnd = 0, m_startTagEnd = 0;
    std::optional<std::uint64_t> m_elementLine; // its line's beginning, blanks before it
    bool m_inChannel = false, m_inDisplayName = false;
    ChannelElement m_channel;
    std::vector<ChannelElement> m_channelList;
    std::vector<ByteRange> m_dropped;
    std::string m_lastId; // the channel of the last programme, and what was decided for it
    bool m_lastDropped = false, m_haveLast = false;
    std::vector<std::pair<std::string, int>> m_counts;
    std::unordered_map<std::string, std::size_t> m_countIndex;
    std::size_t m_lastCount = SIZE_MAX;
    std::string m_projected; // scratch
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
    if (m_depth == 1 && m_rootOnly) {
        m_rootEnd = hereEnd();
        m_rootName = name;
        XML_StopParser(m_parser, XML_FALSE);
        return;
    }
    if (m_depth == 1) {
        if (std::strcmp(localName(name), "tv") != 0)
            fail(std::make_exception_ptr(Error(msg::notXmltv(QString::fromUtf8(name)))));
        m_rootEndAt = hereEnd();
        m_lineOpen = m_partLine.has_value();
        m_lineBegin = m_partLine.value_or(0);
        return;
    }
    if (m_depth == 2 && m_channels) {
        const auto line = m_lineOpen ? std::optional(m_lineBegin) : std::nullopt;
        nextToRoot();
        m_seenChild = true;
        m_elementLine = line;
        m_elementBegin = here();
        m_startTagEnd = hereEnd();
        if (std::strcmp(localName(name), "channel") == 0) {
            m_inChannel = true;
            m_channel = {};
            const char* id = attribute(attributes, "id");
            m_channel.id = id ? id : "";
            m_channel.idAt = placeIn(rawTag(m_projected), "id");
            return;
        }
    }
    if (m_inChannel && m_depth == 3 && m_channel.displayName.empty() &&
        std::strcmp(localName(name), "display-name") == 0) {
        m_inDisplayName = true;
        return;
    }
    if (m_depth == 2) {
        if (std::strcmp(localName(name), "programme") == 0)
            startProgramme(name, attributes);
        return;
    }
    if (m_inProgramme)
        startChild(name, attributes);
}

void Reader::startProgramme(const char* name, const char** attributes)
{
    m_inProgramme = true;
    m_record.clear();
    if (const char* start = attribute(attributes, "start"))
        m_record.start = start;
    if (const char* channel = attribute(attributes, "channel"))
        m_record.channel = channel;
    if (m_channels) {
        if (const char* stop = attribute(attributes, "stop"))
            m_record.stop = stop;
        if (const char* pdc = attribute(attributes, "pdc-start"))
            m_record.pdcStart = pdc;
        if (const char* vps = attribute(attributes, "vps-start"))
            m_record.vpsStart = vps;
        const std::string_view tag = rawTag(m_projected);
        m_record.channelAt = placeIn(tag, "channel");
        m_record.startAt = placeIn(tag, "start");
        m_record.stopAt = placeIn(tag, "stop");
        m_record.pdcStartAt = placeIn(tag, "pdc-start");
        m_record.vpsStartAt = placeIn(tag, "vps-start");
    }
    if (const char* local = localName(name); local != name)
        m_record.prefix.assign(name, static_cast<std::size_t>(local - name));
    m_seenTitle = m_seenSubTitle = m_seenDescription = false;
    m_inRun = false;
    m_nodes = 0;
    m_placed = false;
}

void Reader::startChild(const char* name, const char** attributes)
{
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
    switch (childNamed(local)) {
    case Child::Title:
        if (!m_seenTitle) {
            m_field = Field::Title;
            m_seenTitle = m_record.hasTitle = true;
            m_collect = &m_record.title;
        }
        break;
    case Child::SubTitle:
        if (!m_seenSubTitle) {
            m_field = Field::SubTitle;
            m_seenSubTitle = true;
            m_collect = &m_record.subTitle;
        }
        break;
    case Child::Description:
        if (!m_seenDescription) {
            m_field = Field::Description;
            m_seenDescription = true;
            m_collect = &m_record.firstDescLine;
        }
        break;
    case Child::EpisodeNumber: {
        m_field = Field::EpisodeNumber;
        const char* system = attribute(attributes, "system");
        m_record.episodeNumbers.push_back({system ? system : "xmltv_ns", {}});
        m_collect = &m_record.episodeNumbers.back().value;
        break;
    }
    case Child::New:
        m_record.isNew = true;
        break;
    case Child::Premiere:
        m_record.premiere = true;
        break;
    case Child::LastChance:
        m_record.lastChance = true;
        break;
    case Child::PreviouslyShown:
        if (!m_record.previouslyShown)
            firstPreviouslyShown(at, name, attributes);
        m_record.previouslyShown = true;
        break;
    case Child::Other:
        break;
    }
    m_fieldMarkup = false;
    m_cdataSections = 0;
    m_inCdata = false;
    m_textOutsideCdata = false;
    m_contentBegin = hereEnd();
}

void Reader::firstPreviouslyShown(std::uint64_t at, const char* name, const char** attributes)
{
    if (const char* start = attribute(attributes, "start"))
        m_record.previouslyShownStart = start;
    // The tag's own bytes: a prefix "é:" takes one byte in Latin-1, two in UTF-8.
    m_record.previouslyShownAttributes = at + m_encoding.encode(std::string("<") + name).size();
    if (m_channels) {
        if (const char* channel = attribute(attributes, "channel"))
            m_record.previouslyShownChannel = channel;
        m_record.previouslyShownChannelAt = placeIn(rawTag(m_projected), "channel");
    }
}

void Reader::end()
{
    if (m_inProgramme) {
        if (m_depth == 2)
            finishProgramme(here());
        else if (m_depth == 3)
            finishField(here());
    } else if (m_inChannel) {
        if (m_depth == 2) {
            m_inChannel = false;
            m_pending = Pending::Channel;
            childOfRootEnds(XML_GetCurrentByteCount(m_parser) > 0 ? hereEnd() : m_startTagEnd);
        } else if (m_depth == 3) {
            m_inDisplayName = false;
        }
    } else if (m_depth == 1 && m_channels) {
        nextToRoot();
    }
    --m_depth;
}

void Reader::finishField(std::uint64_t endTag)
{
    if (m_field == Field::Title) {
        if (m_fieldMarkup || m_cdataSections > 1 || (m_cdataSections == 1 && m_textOutsideCdata)) {
            m_record.titleIsPlain = false;
        } else {
            // All of the content, a CDATA section's too: the title's text holds the blanks around
            // the section, and a new title written over the section alone would repeat them.
            // <title/> has no content to replace.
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
        // The first line that holds more than blanks, from its first other character:
        // formatted listings begin a description indented on the line after its tag, and two
        // empty first lines would make two episodes one.
        if (m_collect->empty() && !m_cutting) {
            const std::size_t first = text.find_first_not_of(" \t\r\n");
            if (first == std::string_view::npos)
                return;
            text.remove_prefix(first);
        }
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
        m_digest = TextDigest();
        m_digest.add(*m_collect);
        m_cutting = true;
    }
    if (m_cutting)
        m_digest.add(text);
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
        *m_collect += m_digest.hex();
    }
    m_cutting = false;
    m_collect = nullptr;
}

void Reader::text(const char* data, int length)
{
    if (m_depth == 1 && m_channels) {
        // What stands before the first child: a line break, then its indentation.
        if (!m_seenChild && m_leadingText.size() < 4096)
            m_leadingText.append(data, static_cast<std::size_t>(length));
        layoutBetween();
        return;
    }
    if (m_inDisplayName && m_channel.displayName.size() < 1024)
        m_channel.displayName.append(data, static_cast<std::size_t>(length));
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

void Reader::comment(const char* data)
{
    if (m_depth == 1 && !m_seenChild && m_options && m_options->leadingComment)
        m_options->leadingComment(data, {here(), hereEnd()});
    markupNode();
}

void Reader::markupNode()
{
    if (m_depth == 1 && m_channels)
        nextToRoot();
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
    if (m_depth == 1 && m_channels)
        nextToRoot();
    if (!m_inProgramme)
        return;
    if (m_depth == 2) {
        childNodeStarts(here(), false);
        return;
    }
    if (m_depth == 3) {
        ++m_cdataSections;
        m_inCdata = true;
    }
}

void Reader::cdataEnd()
{
    if (m_inProgramme && m_depth == 3)
        m_inCdata = false;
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
    if (m_channels) {
        m_pending = Pending::Programme;
        childOfRootEnds(XML_GetCurrentByteCount(m_parser) > 0 ? hereEnd() : m_startTagEnd);
        return;
    }
    visitRecord();
}

void Reader::visitRecord()
{
    if (++m_programmes <= m_skip)
        return;
    try {
        m_visit(m_record);
    } catch (...) {
        m_visitFailed = true;
        throw;
    }
}

std::string_view Reader::rawTag(std::string& projected) const
{
    projected.clear();
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(m_parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(m_parser);
    if (!context || offset + count > size)
        return {};
    // One character a unit: a UTF-16 unit beyond ASCII stands as a byte no markup has.
    const char* tag = context + offset;
    const int low = m_encoding.family() == Encoding::Family::Utf16BE ? 1 : 0;
    for (int i = 0; i + int(m_unit) <= count; i += int(m_unit))
        projected += m_unit == 1 || tag[i + 1 - low] == '\0' ? tag[i + low] : '\x80';
    return projected;
}

ValuePlace Reader::placeIn(std::string_view tag, std::string_view name) const
{
    ValuePlace place;
    scanAttributes(tag,
                   [&](std::string_view attribute, std::size_t begin, std::size_t end, char quote) {
                       if (!place && attribute == name)
                           place = {here() + begin * m_unit, here() + end * m_unit, quote};
                   });
    return place;
}

// The raw bytes of text between the root's children: a line break opens a line, a blank
// keeps it open, anything else closes it; an element waiting for its line's end gets it.
void Reader::layoutBetween()
{
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(m_parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(m_parser);
    const bool seen = context && offset + count <= size;
    const int low = m_encoding.family() == Encoding::Family::Utf16BE ? 1 : 0;
    const std::uint64_t begin = here();
    for (int i = 0; i < (seen ? count : 1); i += int(m_unit)) {
        const char* unit = seen ? context + offset + i : nullptr;
        const char c = !unit ? '&' : m_unit == 1 || unit[1 - low] == '\0' ? unit[low] : '&';
        const std::uint64_t after = begin + std::uint64_t(i) + m_unit;
        if (m_pending != Pending::None) {
            if (c == '\n')
                finishPending(after);
            else if (m_afterCr || (c != ' ' && c != '\t' && c != '\r'))
                finishPending(std::nullopt);
            else
                m_afterCr = c == '\r';
        }
        if (c == '\n') {
            m_lineOpen = true;
            m_lineBegin = after;
        } else if (c != ' ' && c != '\t') {
            m_lineOpen = false;
        }
    }
}

void Reader::childOfRootEnds(std::uint64_t elementEnd)
{
    m_elementEnd = elementEnd;
    m_afterCr = false;
    m_lineOpen = false;
}

// Markup between the root's children, or the root's end: a line that held an element waiting
// for its end did not end before it.
void Reader::nextToRoot()
{
    if (m_pending != Pending::None)
        finishPending(std::nullopt);
    m_lineOpen = false;
}

bool Reader::dropped(std::string_view id)
{
    if (!m_options->drops)
        return false;
    if (!m_haveLast || id != m_lastId) {
        m_lastId = id;
        m_lastDropped = m_options->drops(id);
        m_haveLast = true;
    }
    return m_lastDropped;
}

void Reader::countProgramme()
{
    const std::string_view id = m_record.channel ? std::string_view(*m_record.channel) : "";
    if (m_lastCount >= m_counts.size() || m_counts[m_lastCount].first != id) {
        const auto [at, added] = m_countIndex.try_emplace(std::string(id), m_counts.size());
        if (added)
            m_counts.emplace_back(std::string(id), 0);
        m_lastCount = at->second;
    }
    ++m_counts[m_lastCount].second;
}

void Reader::finishPending(std::optional<std::uint64_t> lineEnd)
{
    const Pending pending = std::exchange(m_pending, Pending::None);
    const ByteRange range = m_elementLine && lineEnd ? ByteRange{*m_elementLine, *lineEnd}
                                                     : ByteRange{m_elementBegin, m_elementEnd};
    auto drop = [this, &range] { joinRange(m_dropped, range); };
    if (pending == Pending::Channel) {
        m_channel.element = range;
        m_channel.dropped = dropped(m_channel.id);
        if (m_channel.dropped)
            drop();
        m_channelList.push_back(std::move(m_channel));
        return;
    }
    countProgramme();
    if (dropped(m_record.channel ? std::string_view(*m_record.channel) : "")) {
        ++m_programmes;
        drop();
        return;
    }
    m_record.element = range;
    visitRecord();
}

void Reader::takeChannels(ReadResult& result)
{
    result.rootEnd = m_rootEndAt;
    if (const std::size_t lineEnd = m_leadingText.rfind('\n'); lineEnd != std::string::npos) {
        const std::string indent = m_leadingText.substr(lineEnd + 1);
        if (indent.find_first_not_of(" \t") == std::string::npos)
            result.firstIndent = indent;
    }
    result.channels = std::move(m_channelList);
    result.dropped = std::move(m_dropped);
    result.programmesOf = std::move(m_counts);
}

void Reader::setUp()
{
    m_ownParser.reset(XML_ParserCreate(nullptr));
    if (!m_ownParser)
        throw std::bad_alloc();
    m_parser = m_ownParser.get();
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
}

void Reader::useEncoding(const Encoding& encoding)
{
    m_encoding = encoding;
    if (m_encoding.family() == Encoding::Family::Utf16LE ||
        m_encoding.family() == Encoding::Family::Utf16BE)
        m_unit = 2;
    // "UTF8" and "utf8" are UTF-8 too, which expat knows only by its own name; as an unknown
    // encoding it would lose every character above U+FFFF.
    if (m_encoding.family() == Encoding::Family::Utf8 &&
        XML_SetEncoding(m_parser, "UTF-8") != XML_STATUS_OK)
        throw std::bad_alloc();
}

ReadResult Reader::read(ListingsInput& input, const std::function<void(std::uint64_t)>& progress,
                        int skip)
{
    setUp();
    m_skip = skip;
    bool first = true;
    const int block = static_cast<int>(input.blockSize());
    for (;;) {
        auto* buffer = static_cast<char*>(XML_GetBuffer(m_parser, block));
        if (!buffer)
            throw std::bad_alloc();
        std::size_t got = input.read(buffer, static_cast<std::size_t>(block));
        if (first) {
            // The encoding shows in the first bytes: a pipe may hand them over in pieces.
            while (got > 0 && got < 4096) {
                const std::size_t more =
                    input.read(buffer + got, static_cast<std::size_t>(block) - got);
                if (more == 0)
                    break;
                got += more;
            }
            useEncoding(Encoding::of(buffer, got));
            first = false;
        }
        const bool last = got == 0;
        if (XML_ParseBuffer(m_parser, static_cast<int>(got), last) != XML_STATUS_OK) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            // A file cut or grown while it was read says so rather than what it then looks like.
            input.checkUnchanged();
            throw Error(lineFailure(reasonOf(XML_GetErrorCode(m_parser), last)));
        }
        if (last)
            break;
        progress(input.position());
        throwIfStopped();
    }
    input.checkUnchanged();
    ReadResult result;
    result.encoding = m_encoding;
    result.programmes = m_programmes;
    takeChannels(result);
    return result;
}

template <typename CarryOn>
bool Reader::feed(const ListingsInput& input, std::uint64_t from, std::uint64_t to, bool last,
                  CarryOn carryOn)
{
    constexpr std::size_t Block = 1 << 20;
    do {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(Block, to - from));
        // Nothing to read (an empty file) is parsed as such, from no buffer.
        auto* buffer = size > 0
                           ? static_cast<char*>(XML_GetBuffer(m_parser, static_cast<int>(size)))
                           : nullptr;
        if (size > 0 && !buffer)
            throw std::bad_alloc();
        const std::size_t got = size > 0 ? input.readAt(buffer, size, from) : 0;
        // A file cut short meanwhile: the read in one pass says so.
        if (got < size)
            return false;
        from += got;
        if (XML_ParseBuffer(m_parser, static_cast<int>(got), last && from == to) != XML_STATUS_OK)
            return false;
        if (!carryOn(got))
            return false;
    } while (from < to);
    return true;
}

bool Reader::readPart(const ListingsInput& input, const Encoding& encoding, const Part& part,
                      const std::function<bool(std::uint64_t)>& carryOn)
{
    setUp();
    useEncoding(encoding);
    m_shift = part.begin == 0 ? 0 : part.begin - part.prologEnd;
    m_partLine = part.lineBegin;
    m_seenChild = part.begin != 0;
    auto always = [](std::uint64_t) { return true; };
    const bool accepted = (part.begin == 0 || feed(input, 0, part.prologEnd, false, always)) &&
                          feed(input, part.begin, part.end, part.tail.empty(), carryOn) &&
                          (part.tail.empty() ||
                           XML_Parse(m_parser, part.tail.data(), static_cast<int>(part.tail.size()),
                                     XML_TRUE) == XML_STATUS_OK);
    if (m_failure && m_visitFailed)
        std::rethrow_exception(m_failure);
    return accepted && !m_failure;
}

std::uint64_t Reader::findRoot(const ListingsInput& input, const Encoding& encoding,
                               std::string& name)
{
    setUp();
    useEncoding(encoding);
    m_rootOnly = true;
    // A prolog longer than this is no listings file worth reading in parts. The parse stops
    // at the root's start tag, which ends the feed.
    constexpr std::uint64_t Longest = 16 << 20;
    feed(input, 0, std::min(input.openedSize(), Longest), false,
         [this](std::uint64_t) { return m_rootEnd == 0; });
    if (m_failure)
        return 0;
    name = m_rootName;
    return m_rootEnd;
}

// The number of threads a read of `size` bytes takes: MORAVEL_THREADS when it is set, else
// one for each core this process may run on, at most four (more gain little: the file's
// reading and the decisions at the end are one thread's), and one for a small file.
int readingThreads(std::uint64_t size)
{
    if (const char* forced = std::getenv("MORAVEL_THREADS"); forced && *forced) {
        const int threads = std::atoi(forced);
        if (threads >= 1)
            return std::min(threads, 16);
    }
    if (size < (8 << 20))
        return 1;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return std::clamp(count, 1, 4);
}

// Where the first programme's start tag at or after `from` begins, by a look at the bytes
// only: a guess, which the parse of the part before it proves or disproves. 0 for none.
std::uint64_t programmeStartAfter(const ListingsInput& input, std::uint64_t from, std::uint64_t end,
                                  const std::string& tag)
{
    constexpr std::size_t Window = 256 << 10;
    std::string bytes;
    for (std::uint64_t at = from; at < end; at += Window) {
        bytes.resize(Window + tag.size() + 1);
        bytes.resize(input.readAt(bytes.data(), bytes.size(), at));
        for (std::size_t found = bytes.find(tag); found != std::string::npos;
             found = bytes.find(tag, found + 1)) {
            if (found + tag.size() >= bytes.size())
                break;
            const char next = bytes[found + tag.size()];
            if (!isSpace(next) && next != '>' && next != '/')
                continue;
            // After the end of a tag, with nothing but layout between.
            std::size_t before = found;
            while (before > 0 && isSpace(bytes[before - 1]))
                --before;
            if (before > 0 && bytes[before - 1] == '>')
                return at + found;
        }
    }
    return 0;
}

// The file in parts, each on its own thread by its own parser, which is fed the document's
// own prolog first (encoding, DOCTYPE, internal subset), then the part, then the root's end
// tag. A part's programmes count only when every part before it was accepted through its end:
// only then did it begin where the one-pass read would be between two children of the root.
// The first part is read on this thread and visited as it is read; the others hand over
// the programmes `wanted` picks, in order, once all are read. On any refusal the file is read
// again in one pass from where the first part's visits stopped, which gives the messages and
// line numbers.
// Where the line of an element that begins at `at` begins, when only blanks stand before it,
// however many: the answer must not depend on where a cut fell.
std::optional<std::uint64_t> lineBeginBefore(const ListingsInput& input, std::uint64_t at)
{
    char bytes[4096];
    std::uint64_t begin = at;
    while (begin > 0) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(begin, sizeof bytes));
        if (input.readAt(bytes, size, begin - size) != size)
            return std::nullopt;
        std::size_t blanks = size;
        while (blanks > 0 && (bytes[blanks - 1] == ' ' || bytes[blanks - 1] == '\t'))
            --blanks;
        begin -= size - blanks;
        if (blanks > 0)
            return bytes[blanks - 1] == '\n' ? std::optional(begin) : std::nullopt;
    }
    return std::nullopt;
}

// Adds what one part collected of the channels to what the parts before it did.
void addChannels(ReadResult& into, ReadResult&& part)
{
    for (ChannelElement& channel : part.channels)
        into.channels.push_back(std::move(channel));
    for (const ByteRange& range : part.dropped)
        joinRange(into.dropped, range);
    // Ids by their own copy: the vector's strings move as it grows.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < into.programmesOf.size(); ++i)
        index.emplace(into.programmesOf[i].first, i);
    for (auto& [id, count] : part.programmesOf) {
        if (const auto at = index.find(id); at != index.end()) {
            into.programmesOf[at->second].second += count;
        } else {
            index.emplace(id, into.programmesOf.size());
            into.programmesOf.emplace_back(std::move(id), count);
        }
    }
}

ReadResult readInParts(ListingsInput& input, int threads,
                       const std::function<void(const Programme&)>& visit,
                       const std::function<void(std::uint64_t)>& progress,
                       const ReadOptions& options)
{
    const std::function<Wanted()>& wanted = options.wanted;
    auto inOnePass = [&](int visited) {
        return Reader(visit, &options).read(input, progress, visited);
    };
    const std::uint64_t size = input.openedSize();
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)), '\0');
    head.resize(input.readAt(head.data(), head.size(), 0));
    std::optional<Encoding> encoding;
    try {
        encoding = Encoding::of(head.data(), head.size());
    } catch (const Error&) {
        return inOnePass(0);
    }
    if (encoding->family() == Encoding::Family::Utf16LE ||
        encoding->family() == Encoding::Family::Utf16BE)
        return inOnePass(0);
    std::string rootName;
    const std::uint64_t prologEnd =
        Reader([](const Programme&) {}).findRoot(input, *encoding, rootName);
    if (prologEnd == 0)
        return inOnePass(0);
    const std::string tag = encoding->encode(
        "<" + rootName.substr(0, rootName.size() - std::strlen(localName(rootName.c_str()))) +
        "programme");
    std::vector<std::uint64_t> cuts{0};
    for (int k = 1; k < threads; ++k) {
        const std::uint64_t cut = programmeStartAfter(
            input, prologEnd + (size - prologEnd) / std::uint64_t(threads) * std::uint64_t(k), size,
            tag);
        if (cut > cuts.back())
            cuts.push_back(cut);
    }
    if (cuts.size() < 2)
        return inOnePass(0);
    cuts.push_back(size);
    const std::string endTag = encoding->encode("</" + rootName + ">");
    auto partOf = [&](std::size_t k) {
        const bool last = k + 2 == cuts.size();
        return Reader::Part{prologEnd, cuts[k], cuts[k + 1], last ? std::string() : endTag,
                            k > 0 && options.channels ? lineBeginBefore(input, cuts[k])
                                                      : std::nullopt};
    };

    // The parts on other threads hear of no leading comment: only the first part has one.
    ReadOptions otherOptions = options;
    otherOptions.leadingComment = nullptr;
    struct Other
    {
        ReadResult channels;
        ProgrammeRecords records;
        int programmes = 0;
        bool accepted = false;
        std::atomic<std::uint64_t> done{0};
    };
    const std::size_t others = cuts.size() - 2;
    std::vector<Other> results(others);
    std::atomic<bool> cancel{false};
    std::mutex finishing;
    std::condition_variable oneFinished;
    std::size_t finished = 0;
    std::uint64_t ownDone = 0;
    std::vector<std::thread> workers;
    // However this thread leaves, the others end first.
    struct Joiner
    {
        std::atomic<bool>& cancel;
        std::vector<std::thread>& workers;
        ~Joiner()
        {
            cancel = true;
            for (std::thread& worker : workers)
                worker.join();
        }
    } joiner{cancel, workers};
    auto work = [&](std::size_t k) {
        workers.emplace_back([&, k, picks = wanted()] {
            Other& result = results[k - 1];
            try {
                // Its own tables for the encoding: they are made as they are first needed.
                const Encoding own = Encoding::of(head.data(), head.size());
                const std::function<void(const Programme&)> keep = [&](const Programme& p) {
                    if (picks(p))
                        result.records.append(p);
                };
                Reader reader(keep, &otherOptions);
                result.accepted = reader.readPart(input, own, partOf(k), [&](std::uint64_t bytes) {
                    result.done += bytes;
                    return !cancel;
                });
                result.programmes = reader.programmes();
                reader.takeChannels(result.channels);
            } catch (...) {
                result.accepted = false; // the read in one pass meets it again
            }
            {
                const std::lock_guard<std::mutex> lock(finishing);
                ++finished;
            }
            oneFinished.notify_one();
        });
    };
    try {
        for (std::size_t k = 1; k <= others; ++k)
            work(k);
    } catch (const std::system_error&) {
        // No thread to be had (a limit on processes or memory): one pass does it all.
        cancel = true;
        for (std::thread& worker : workers)
            worker.join();
        workers.clear();
        return inOnePass(0);
    }
    auto reportProgress = [&] {
        std::uint64_t done = ownDone;
        for (const Other& result : results)
            done += result.done;
        progress(done);
    };

    Reader first(visit, &options);
    const bool firstAccepted =
        first.readPart(input, *encoding, partOf(0), [&](std::uint64_t bytes) {
            ownDone += bytes;
            reportProgress();
            throwIfStopped();
            return true;
        });
    // The file is read again in one pass anyway: the other parts need not go on.
    if (!firstAccepted)
        cancel = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(finishing);
            if (oneFinished.wait_for(lock, std::chrono::milliseconds(50),
                                     [&] { return finished == others; }))
                break;
        }
        reportProgress();
        throwIfStopped();
    }
    const bool accepted =
        firstAccepted && std::all_of(results.begin(), results.end(),
                                     [](const Other& result) { return result.accepted; });
    if (!accepted)
        return inOnePass(first.programmes());
    int programmes = first.programmes();
    ReadResult read;
    read.encoding = *encoding;
    read.parts = static_cast<int>(cuts.size() - 1);
    first.takeChannels(read);
    Programme record;
    for (Other& result : results) {
        while (result.records.next(record))
            visit(record);
        programmes += result.programmes;
        addChannels(read, std::move(result.channels));
    }
    input.readInParts();
    input.checkUnchanged();
    read.programmes = programmes;
    return read;
}

} // namespace

ReadResult readListings(ListingsInput& input, const std::function<void(const Programme&)>& visit,
                        const std::function<void(std::uint64_t)>& progress,
                        const std::function<Wanted()>& wanted)
{
    ReadOptions options;
    options.wanted = wanted;
    return readListings(input, visit, progress, options);
}

ReadResult readListings(ListingsInput& input, const std::function<void(const Programme&)>& visit,
                        const std::function<void(std::uint64_t)>& progress,
                        const ReadOptions& options)
{
    if (options.wanted && input.readableInParts()) {
        if (const int threads = readingThreads(input.openedSize()); threads > 1)
            return readInParts(input, threads, visit, progress, options);
    }
    return Reader(visit, &options).read(input, progress);
}

} // namespace moravel::xml
