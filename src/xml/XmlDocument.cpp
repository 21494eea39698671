// SPDX-License-Identifier: GPL-3.0-or-later
#include "xml/XmlDocument.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Stop.h"
#include "xml/ListingsText.h"
#include "xml/SaveOutput.h"
#include "xml/XmlText.h"
#include "xml/XmlWellFormed.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace moravel::xml {

using text::isSpace;
using text::Scan;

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

// Gives the position in ProgrammeChildOrder, or -1 for a name it lacks: "previously-shown" is 16
// and "new" 19. A name ranked -1 is never placed by rank.
int programmeChildRank(std::string_view name)
{
    for (std::size_t i = 0; i < ProgrammeChildOrder.size(); ++i) {
        if (ProgrammeChildOrder[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

std::string_view localName(std::string_view name)
{
    // Cuts at the first colon: "tv:title" gives "title", and a name without a colon stays whole.
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool nameMatches(std::string_view nodeName, const char* name)
{
    // Either the whole name or its part after the colon must equal `name`, so "title" matches
    // "title" and "tv:title" whatever the prefix.
    return nodeName == name || localName(nodeName) == name;
}

QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The replacement of an existing file gets its mode, and its owner and group where we may
// set them, so whoever could read the old listings can read the new ones.
void keepOwnerAndMode(const QString& path, int descriptor)
{
    struct stat old;
    // Nothing is copied when there is no descriptor, no old file at the path, or the old one is
    // not a regular file.
    if (descriptor < 0 || ::stat(QFile::encodeName(path).constData(), &old) != 0 ||
        !S_ISREG(old.st_mode))
        return;
    // Changing the owner needs rights the run may lack. The group alone is then tried, and if that
    // fails too the new file keeps its own.
    if (::fchown(descriptor, old.st_uid, old.st_gid) != 0) [[maybe_unused]]
        const int ignored = ::fchown(descriptor, uid_t(-1), old.st_gid);
    ::fchmod(descriptor, old.st_mode & 07777);
}

QString fileError(const QString& what, const QString& path, const QString& reason)
{
    // Gives, for example, the action, the path in double quotes, then the reason after a colon.
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, reason);
}

// The message of a load failure at `offset`: the reason, the line's number and its start.
QString describeFailure(const QString& reason, std::size_t offset, const char* data,
                        std::size_t size)
{
    // An offset past the end counts as the end, so the line found is then the last one.
    offset = std::min(offset, size);
    qint64 line = 1;
    std::size_t lineStart = 0;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(
                                    p, '\n', static_cast<std::size_t>(data + offset - p))));
         ++p) {
        ++line;
        lineStart = static_cast<std::size_t>(p - data) + 1;
    }
    std::size_t lineEnd = lineStart;
    // The line stops at its CR or LF, so a CRLF file shows no CR. Only its first 40 characters
    // reach the message.
    while (lineEnd < size && data[lineEnd] != '\n' && data[lineEnd] != '\r')
        ++lineEnd;
    const QString lineText =
        QString::fromUtf8(data + lineStart, static_cast<qsizetype>(lineEnd - lineStart));
    return msg::loadFailure(reason, line, lineText.left(40));
}

// From this size on, the two checks of a file run on both cores.
constexpr std::size_t ParallelSize = 16 << 20;

// findInvalidText in steps, giving the pages read back behind it.
std::optional<InvalidText> findInvalidTextInSteps(const ListingsText& text)
{
    // Steps are 2 MiB, and each is stretched past any bytes of 0x80 or above, so a multibyte
    // character stays within one step.
    constexpr std::size_t Step = 2 << 20;
    PageRelease release(text);
    const char* data = text.data();
    std::size_t from = 0;
    while (from < text.size()) {
        // A step ends at a plain ASCII byte, so no character is cut in two.
        std::size_t to = std::min(text.size(), from + Step);
        while (to < text.size() && static_cast<unsigned char>(data[to]) >= 0x80)
            ++to;
        if (auto invalid = findInvalidText(data + from, to - from)) {
            // findInvalidText reports offsets within its step. Adding `from` makes them count from
            // the start of the file.
            invalid->offset += from;
            return invalid;
        }
        // Only bytes already checked are passed on, so no page is given back before it has been
        // read.
        release.reached(to);
        from = to;
    }
    return std::nullopt;
}

} // namespace

// One change put into the copy: the bytes from `begin` to `end` of the text give way to `bytes`.
struct XmlDocument::Splice
{
    // Offsets in the loaded text; begin equal to end is an insertion.
    std::size_t begin, end;
    std::string bytes;
};

// --- nodes

const char* XmlDocument::data() const
{
    // m_text exists only while the document is active; these accessors expect that.
    return m_text->data();
}

std::size_t XmlDocument::size() const
{
    return m_text->size();
}

void XmlDocument::reached(std::size_t offset) const
{
    // Tells the page release that everything before offset has been read.
    m_release->reached(offset);
}

const XmlDocument::Change* XmlDocument::changeAtOrNull(std::size_t element) const
{
    if (m_changes.empty())
        return nullptr;
    const auto found = m_changes.find(element);
    return found == m_changes.end() ? nullptr : &found->second;
}

std::string_view XmlDocument::keep(std::string text) const
{
    // Decoded texts live in a ring of slots, each call taking the next. A returned view stays good
    // until as many further texts have been kept as there are slots.
    std::string& slot = m_decoded[m_nextDecoded++ % m_decoded.size()];
    slot = std::move(text);
    return slot;
}

std::size_t XmlNode::end() const
{
    const Scan scan(m_document->data(), m_document->size());
    switch (m_kind) {
    case Kind::Element:
        // The end of one element is cached in m_endOf and m_endAt, so asking again for the same
        // element costs no scan.
        if (m_document->m_endOf != m_at) {
            // A look at the children may have gone part of the way.
            m_document->m_endAt = m_document->m_passedOf == m_at
                                      ? scan.contentEnd(m_document->m_passedAt)
                                      : scan.elementEnd(m_at);
            m_document->m_endOf = m_at;
        }
        return m_document->m_endAt;
    case Kind::Text:
        // Text runs to the next '<', which is where the following node begins.
        return scan.find('<', m_at);
    case Kind::Cdata:
        // The nine bytes of "<![CDATA[" are passed before looking for "]]>", and its three bytes
        // belong to the node.
        return scan.find("]]>", m_at + 9) + 3;
    case Kind::Comment:
        // "<!--" is four bytes, and the node's end includes the three of "-->".
        return scan.find("-->", m_at + 4) + 3;
    case Kind::Instruction:
        return scan.find("?>", m_at + 2) + 2;
    // A made element has no bytes in the file, so its end is its owner's offset.
    case Kind::Created:
        break;
    }
    return m_at;
}

std::optional<XmlNode::Kind> XmlNode::kindAt(const char* data, std::size_t size, std::size_t at)
{
    // Null at the end of the data and at "</", the parent's end tag, so a walk over children stops
    // there.
    if (at >= size)
        return std::nullopt;
    if (data[at] != '<')
        return Kind::Text;
    switch (at + 1 < size ? data[at + 1] : '\0') {
    case '/':
        return std::nullopt;
    case '!':
        // "<!-" starts a comment; any other "<!" is taken for CDATA.
        return at + 2 < size && data[at + 2] == '-' ? Kind::Comment : Kind::Cdata;
    case '?':
        return Kind::Instruction;
    default:
        return Kind::Element;
    }
}

XmlNode XmlNode::firstChild() const
{
    if (!m_document || m_kind != Kind::Element)
        return {};
    const Scan scan(m_document->data(), m_document->size());
    bool empty = false;
    // startTagEnd gives the offset after the start tag and tells whether the tag was self-closing,
    // which leaves no children.
    const std::size_t content = scan.startTagEnd(m_at, empty);
    if (empty)
        return {};
    const auto kind = kindAt(scan.d, scan.n, content);
    // No child when the content begins with the end tag.
    return kind ? XmlNode(m_document, content, *kind) : XmlNode();
}

XmlNode XmlNode::nextSibling() const
{
    if (!m_document || m_kind == Kind::Created)
        return {};
    const Scan scan(m_document->data(), m_document->size());
    std::size_t next = end();
    // Moving on means everything before `next` has been read.
    m_document->reached(next);
    if (m_topLevel) {
        // Beside the document element only comments and processing instructions can follow.
        while (next < scan.n && isSpace(scan.d[next]))
            ++next;
        const auto kind = kindAt(scan.d, scan.n, next);
        return kind ? XmlNode(m_document, next, *kind, true) : XmlNode();
    }
    const auto kind = kindAt(scan.d, scan.n, next);
    return kind ? XmlNode(m_document, next, *kind) : XmlNode();
}

bool XmlNode::isElementNamed(const char* name) const
{
    if (!m_document)
        return false;
    if (m_kind == Kind::Created)
        return nameMatches(m_document->m_changes.at(m_at).made[m_index].name, name);
    return m_kind == Kind::Element &&
           nameMatches(Scan(m_document->data(), m_document->size()).elementName(m_at), name);
}

QString XmlNode::name() const
{
    if (!m_document)
        return {};
    if (m_kind == Kind::Created)
        return QString::fromStdString(m_document->m_changes.at(m_at).made[m_index].name);
    if (m_kind != Kind::Element)
        return {};
    return toQString(Scan(m_document->data(), m_document->size()).elementName(m_at));
}

int XmlNode::childCount() const
{
    if (!m_document || m_kind != Kind::Element)
        return 0;
    const XmlDocument::Change* change = m_document->changeAtOrNull(m_at);
    // Made children count alongside those in the file.
    int count = change ? static_cast<int>(change->made.size()) : 0;
    // The document element's children were counted when the file was checked.
    if (m_topLevel && m_at == m_document->m_root)
        return count + static_cast<int>(m_document->m_rootChildren);
    const Scan scan(m_document->data(), m_document->size());
    // Text nodes that are only layout are not counted, so indentation adds nothing.
    for (XmlNode child = firstChild(); child; child = child.nextSibling()) {
        if (child.m_kind != Kind::Text || !scan.isLayout(child.m_at, child.end()))
            ++count;
    }
    return count;
}

XmlNode XmlNode::findChild(const char* name) const
{
    XmlNode found;
    children(&name, &found, 1);
    return found;
}

void XmlNode::children(const char* const* names, XmlNode* found, std::size_t count) const
{
    if (!m_document || m_kind != Kind::Element)
        return;
    std::size_t missing = count;
    // A node fills the first empty slot whose name it matches. Each name thus gets its first such
    // child, and a later child of the same name is passed over.
    auto offer = [&](const XmlNode& node, std::string_view name) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!found[i] && nameMatches(name, names[i])) {
                found[i] = node;
                --missing;
                return;
            }
        }
    };
    const Scan scan(m_document->data(), m_document->size());
    XmlNode last;
    // The walk stops as soon as every name has a child.
    for (XmlNode c = firstChild(); c && missing > 0; c = c.nextSibling()) {
        if (c.m_kind == Kind::Element)
            offer(c, scan.elementName(c.m_at));
        last = c;
    }
    // The search for this element's end can go on from the last child looked at, or knows it.
    if (last && missing == 0) {
        // Stopped early: the last child's end becomes a point from which end() can resume.
        m_document->m_passedOf = m_at;
        m_document->m_passedAt = last.end();
    } else if (last && m_document->m_endOf != m_at) {
        // Every child was visited, so the end tag starts right after the last one's end, and the
        // element ends after its '>'.
        m_document->m_endAt = scan.find('>', last.end()) + 1;
        m_document->m_endOf = m_at;
    }
    // Made children are offered after the file's, so a child already in the file wins over a made
    // one of the same name.
    if (const XmlDocument::Change* change = m_document->changeAtOrNull(m_at)) {
        for (std::size_t i = 0; i < change->made.size() && missing > 0; ++i)
            offer(XmlNode(m_document, m_at, Kind::Created, false, static_cast<std::uint32_t>(i)),
                  change->made[i].name);
    }
}

XmlNode XmlNode::child(const char* name)
{
    // An existing child is returned; only a missing one is made.
    if (XmlNode found = findChild(name))
        return found;
    if (!m_document || m_kind != Kind::Element)
        throw Error(QStringLiteral("No element \"%1\" can be made under a node that is no element.")
                        .arg(QString::fromUtf8(name)));
    // A new element takes its owner's prefix.
    const std::string_view ownerName =
        Scan(m_document->data(), m_document->size()).elementName(m_at);
    // The owner's prefix, colon included, goes before the name: under "tv:programme", "title"
    // becomes "tv:title".
    const auto colon = ownerName.find(':');
    std::string fullName = colon == std::string_view::npos
                               ? std::string(name)
                               : std::string(ownerName.substr(0, colon + 1)) + name;
    auto& made = m_document->changeAt(m_at).made;
    // A new made element has no attributes and no text, so it is written self-closing unless these
    // are set later.
    made.push_back({std::move(fullName), {}, std::nullopt});
    return XmlNode(m_document, m_at, Kind::Created, false,
                   static_cast<std::uint32_t>(made.size() - 1));
}

std::string_view XmlNode::textUtf8() const
{
    if (!m_document)
        return {};
    if (m_kind == Kind::Created) {
        const auto& text = m_document->m_changes.at(m_at).made[m_index].text;
        return text ? std::string_view(*text) : std::string_view();
    }
    if (m_kind != Kind::Element)
        return {};
    const XmlDocument::Change* change = m_document->changeAtOrNull(m_at);
    // Made children beside the content leave no single text to give back.
    if (change && !change->made.empty())
        throw Error(msg::NoSingleTextNode);
    // A text set in this run wins over what the file holds.
    if (change && change->text)
        return *change->text;
    m_document->reached(m_at);
    const Scan scan(m_document->data(), m_document->size());
    XmlNode found;
    for (XmlNode c = firstChild(); c; c = c.nextSibling()) {
        // Layout around the text is skipped. Any second text, or any node other than text or
        // CDATA, throws.
        if (c.m_kind == Kind::Text && scan.isLayout(c.m_at, c.end()))
            continue;
        if (found || (c.m_kind != Kind::Text && c.m_kind != Kind::Cdata))
            throw Error(msg::NoSingleTextNode);
        found = c;
    }
    // An element with no content gives an empty text.
    if (!found)
        return {};
    const bool cdata = found.m_kind == Kind::Cdata;
    // CDATA content starts 9 bytes in and ends 3 bytes before the node's end.
    const std::size_t from = found.m_at + (cdata ? 9 : 0);
    const std::size_t to = found.end() - (cdata ? 3 : 0);
    const std::string_view raw(scan.d + from, to - from);
    // When nothing needs changing, the view points straight into the file. Otherwise the decoded
    // copy lives in a slot of keep().
    if (cdata ? raw.find('\r') == std::string_view::npos : !text::needsDecoding(raw, false))
        return raw;
    return m_document->keep(cdata ? text::withLineFeeds(raw) : text::decode(raw, false));
}

QString XmlNode::text() const
{
    return toQString(textUtf8());
}

void XmlNode::setText(const QString& text)
{
    if (!m_document || (m_kind != Kind::Element && m_kind != Kind::Created))
        throw Error(QStringLiteral("No text can be set on a node that is no element."));
    // Throws for an element whose content is not a single text, before any change is recorded.
    textUtf8(); // an element with more than one text keeps them: the failure tells why
    if (m_kind == Kind::Created)
        m_document->m_changes.at(m_at).made[m_index].text = text.toStdString();
    else
        m_document->changeAt(m_at).text = text.toStdString();
}

std::optional<QString> XmlNode::attribute(const char* name) const
{
    if (!m_document || (m_kind != Kind::Element && m_kind != Kind::Created))
        return std::nullopt;
    const XmlDocument::Change* change = m_document->changeAtOrNull(m_at);
    // For a made element the change always exists, since making it recorded one.
    const auto* set = m_kind == Kind::Created ? &change->made[m_index].attributes
                      : change                ? &change->attributes
                                              : nullptr;
    // Attributes set in this run are checked before the file's.
    for (std::size_t i = 0; set && i < set->size(); ++i) {
        if ((*set)[i].name == name)
            return QString::fromStdString((*set)[i].value);
    }
    // A made element has only the attributes set on it.
    if (m_kind == Kind::Created)
        return std::nullopt;
    m_document->reached(m_at);
    const Scan scan(m_document->data(), m_document->size());
    std::optional<QString> value;
    // The callback returns true to stop at the first attribute of that name. A raw value is
    // decoded only when it needs it.
    scan.attributes(m_at, [&](std::string_view attributeName, std::size_t from, std::size_t to) {
        if (attributeName != name)
            return false;
        const std::string_view raw(scan.d + from, to - from);
        value = text::needsDecoding(raw, true) ? QString::fromStdString(text::decode(raw, true))
                                               : toQString(raw);
        return true;
    });
    // Null when the file has no such attribute.
    return value;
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
    if (!m_document || (m_kind != Kind::Element && m_kind != Kind::Created))
        throw Error(QStringLiteral("No attribute can be set on a node that is no element."));
    auto& set = m_kind == Kind::Created ? m_document->m_changes.at(m_at).made[m_index].attributes
                                        : m_document->changeAt(m_at).attributes;
    // Setting a name again replaces its value, so each name is held once. The file itself changes
    // only when saved.
    for (XmlDocument::Attribute& attribute : set) {
        if (attribute.name == name) {
            attribute.value = value.toStdString();
            return;
        }
    }
    set.push_back({name, value.toStdString()});
}

// --- the document

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;

void XmlDocument::setActive(bool active)
{
    if (active == isActive())
        return;
    // Changes and cached element ends refer to the text being swapped, so they go in either
    // direction.
    m_changes.clear();
    m_endOf = m_passedOf = SIZE_MAX;
    if (active) {
        load();
    } else {
        // The page release was made from the text, so it is dropped first.
        m_release.reset();
        m_text.reset();
    }
}

void XmlDocument::load()
{
    try {
        auto text = std::make_unique<ListingsText>(m_fileName);
        // What is no XML text must not reach the output, nor what is no well-formed XML. The
        // two checks read the file at once when it is large; the first applies first.
        XmlOutline outline;
        // At 16 MiB or more, the structure check runs on another thread while this one checks the
        // text. Below that, the deferred task runs inside get() on this thread, after the text
        // check.
        std::future<std::optional<Malformed>> structure = std::async(
            text->size() >= ParallelSize ? std::launch::async : std::launch::deferred,
            [&text, &outline] {
                PageRelease release(*text);
                return findMalformedXml(text->data(), text->size(), &outline,
                                        [&release](std::size_t at) { release.reached(at); });
            });
        const auto invalid = findInvalidTextInSteps(*text);
        // get() is reached before any throw, so the task is done with text and outline before they
        // go.
        const auto malformed = structure.get();
        // A text failure is reported before a structure failure, even when the latter lies earlier
        // in the file.
        if (invalid)
            throw Error(describeFailure(QString::fromLatin1(invalid->reason), invalid->offset,
                                        text->data(), text->size()));
        // Entity declarations get a message of their own, without a place.
        if (malformed)
            throw Error(malformed->declaresEntities
                            ? msg::EntitiesDeclared
                            : describeFailure(malformed->reason, malformed->offset, text->data(),
                                              text->size()));
        // The outline gives the root's offset and its child count, which childCount uses for the
        // document element.
        m_root = outline.rootOffset;
        m_rootChildren = outline.rootChildren;
        m_release = std::make_unique<PageRelease>(*text);
        // Only a text that passed both checks becomes the document's. On failure m_text is left as
        // it was.
        m_text = std::move(text);
    } catch (const std::bad_alloc&) {
        // Running out of memory at any step is reported with the file's name.
        throw Error(msg::notEnoughMemoryToLoad(m_fileName));
    }
}

XmlNode XmlDocument::documentElement() const
{
    // Made top-level so nextSibling skips spaces after it; a null node when nothing is loaded.
    return m_text ? XmlNode(const_cast<XmlDocument*>(this), m_root, XmlNode::Kind::Element, true)
                  : XmlNode();
}

namespace {

// A made element as the file gets it, with its attributes and text escaped for the output.
template <typename Made> std::string madeXml(const Made& made, SaveOutput& output)
{
    // Values are quoted with '"' and escaped for it. A made "tv:new" with neither attributes nor
    // text gives "<tv:new/>".
    std::string xml = "<" + made.name;
    for (const auto& attribute : made.attributes)
        xml += " " + attribute.name + "=\"" + output.escaped(attribute.value, '"') + "\"";
    if (!made.text)
        return xml + "/>";
    return xml + ">" + output.escaped(*made.text) + "</" + made.name + ">";
}

} // namespace

// Attributes: a value replaced where it stands, a new one after the last.
void XmlDocument::attributeSplices(std::size_t at, const Change& change, SaveOutput& output,
                                   std::vector<Splice>& splices) const
{
    const Scan scan(data(), size());
    for (const Attribute& attribute : change.attributes) {
        bool replaced = false;
        // attributes() returns the offset after the last attribute, where a new one goes.
        const std::size_t after =
            scan.attributes(at, [&](std::string_view name, std::size_t from, std::size_t to) {
                if (name != attribute.name)
                    return false;
                // The byte after the value is its closing quote, so the new value is escaped for
                // the quote the file uses.
                splices.push_back({from, to, output.escaped(attribute.value, scan.d[to])});
                return replaced = true;
            });
        // An attribute not in the file goes in after the last one, as in ` start="x"`.
        if (!replaced)
            splices.push_back(
                {after, after,
                 " " + attribute.name + "=\"" + output.escaped(attribute.value, '"') + "\""});
    }
}

// A new text, and the made elements where the XMLTV order puts them, indented like their
// siblings.
void XmlDocument::contentSplices(std::size_t at, const Change& change, SaveOutput& output,
                                 std::vector<Splice>& splices) const
{
    const Scan scan(data(), size());
    bool empty = false;
    const std::size_t content = scan.startTagEnd(at, empty);
    const std::string_view name = scan.elementName(at);
    if (empty) {
        // <x/> becomes <x>...</x>.
        std::string inner = ">";
        if (change.text)
            inner += output.escaped(*change.text);
        for (const Made& made : change.made)
            inner += madeXml(made, output);
        // content - 2 is where "/>" begins: "<x/>" with the text "a" becomes "<x>a</x>".
        splices.push_back({content - 2, content, inner + "</" + std::string(name) + ">"});
        return;
    }
    std::vector<XmlNode> children;
    const XmlNode element(const_cast<XmlDocument*>(this), at, XmlNode::Kind::Element);
    for (XmlNode c = element.firstChild(); c; c = c.nextSibling())
        children.push_back(c);
    // closing is where the end tag starts: after the last child, or right after the start tag.
    const std::size_t closing = children.empty() ? content : children.back().end();
    auto isLayout = [&scan](const XmlNode& node) {
        return node.m_kind == XmlNode::Kind::Text && scan.isLayout(node.m_at, node.end());
    };
    auto layoutText = [&scan](const XmlNode& node) {
        return std::string(scan.d + node.m_at, node.end() - node.m_at);
    };

    if (change.text) {
        // The one text node gives way; an element with only layout takes the text instead.
        std::size_t from = content, to = closing;
        for (const XmlNode& c : children) {
            if (!isLayout(c)) {
                // The last non-layout child gives way, and textUtf8 has ensured there is only one.
                // With none, everything between the tags, layout included, is replaced.
                from = c.m_at;
                to = c.end();
            }
        }
        splices.push_back({from, to, output.escaped(*change.text)});
    }

    const bool programme = localName(name) == "programme";
    for (const Made& made : change.made) {
        // Under a programme the XMLTV order holds: before the first child the DTD puts after
        // it. The new element gets a copy of the layout before the element it joins.
        const int rank = programme ? programmeChildRank(localName(made.name)) : -1;
        std::size_t i = 0;
        if (rank >= 0) {
            // Finds the first element child of higher rank, passing over text and comments. With
            // title, desc and rating, a made "new" (19) stops at rating (21).
            while (i < children.size() &&
                   !(children[i].m_kind == XmlNode::Kind::Element &&
                     programmeChildRank(localName(scan.elementName(children[i].m_at))) > rank))
                ++i;
        } else {
            i = children.size();
        }
        if (i < children.size()) {
            std::string xml = madeXml(made, output);
            // The layout before the found child is copied after the new element, so the found
            // child keeps its indentation.
            if (i > 0 && isLayout(children[i - 1]))
                xml += layoutText(children[i - 1]);
            splices.push_back({children[i].m_at, children[i].m_at, std::move(xml)});
        } else if (!children.empty() && isLayout(children.back())) {
            // Before the closing tag's indentation, indented like the last child.
            const std::size_t n = children.size();
            // With layout, element, layout at the end, children[n - 3] is the layout before the
            // last element, and it gives the new one the same indentation.
            std::string xml =
                n >= 3 && isLayout(children[n - 3]) ? layoutText(children[n - 3]) : std::string();
            splices.push_back(
                {children.back().m_at, children.back().m_at, xml + madeXml(made, output)});
        } else {
            // With no layout to follow, the new element goes right before the end tag.
            splices.push_back({closing, closing, madeXml(made, output)});
        }
    }
}

// A file written as UTF-8 says so in its declaration; a byte-order mark converted from UTF-16 or
// UTF-32 goes.
void XmlDocument::declarationSplices(std::vector<Splice>& splices) const
{
    const Scan scan(data(), size());
    const std::size_t start = scan.lookingAt(0, "\xEF\xBB\xBF") ? 3 : 0;
    // The mark is kept only for a UTF-8 source.
    if (start == 3 && m_text->encoding().family != SourceEncoding::Family::Utf8)
        splices.push_back({0, 3, {}});
    if (!scan.lookingAt(start, "<?xml"))
        return;
    // Only an encoding between "<?xml" and "?>" is looked at. Without one nothing changes, since
    // UTF-8 is XML's default.
    const std::size_t close = scan.find("?>", start);
    std::size_t at = scan.find("encoding", start);
    if (at >= close)
        return;
    // Past '=' and any spaces, `at` stands on the opening quote, and `end` is the same quote
    // further on.
    at = scan.find('=', at) + 1;
    while (isSpace(scan.byte(at)))
        ++at;
    const std::size_t end = scan.find(scan.byte(at), at + 1);
    const QByteArray name =
        QByteArray(scan.d + at + 1, static_cast<qsizetype>(end - at - 1)).toLower();
    // Compared in lower case, "UTF-8" and "utf8" stay, while "ISO-8859-1" is replaced by "UTF-8".
    if (name != "utf-8" && name != "utf8")
        splices.push_back({at + 1, end, "UTF-8"});
}

std::vector<XmlDocument::Splice> XmlDocument::splices(SaveOutput& output) const
{
    std::vector<Splice> splices;
    for (const auto& [at, change] : m_changes) {
        attributeSplices(at, change, output, splices);
        // Attributes are spliced for every change; content only when a text or made children were
        // set.
        if (change.text || !change.made.empty())
            contentSplices(at, change, output, splices);
    }
    if (output.writesUtf8())
        declarationSplices(splices);
    // In the order of the text; an insertion before a replacement at the same place.
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        // An insertion (begin equal to end) sorts before a replacement at the same begin. The
        // stable sort keeps push order among equals, so elements made at one place come out in the
        // order they were made.
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    return splices;
}

void XmlDocument::write(SaveOutput& output) const
{
    const char* text = data();
    PageRelease release(*m_text);
    // Copied in steps that end between characters, so each converts on its own.
    auto copy = [&](std::size_t from, std::size_t to) {
        // Steps are 1 MiB, stretched past continuation bytes (10xxxxxx), because put converts each
        // piece on its own and must get whole characters.
        constexpr std::size_t Step = 1 << 20;
        while (from < to) {
            std::size_t stop = std::min(to, from + Step);
            while (stop < to && (static_cast<unsigned char>(text[stop]) & 0xC0) == 0x80)
                ++stop;
            output.put(text + from, stop - from);
            // Pages already copied can be given back.
            release.reached(stop);
            from = stop;
        }
    };
    std::size_t at = 0;
    for (const Splice& splice : splices(output)) {
        // The max keeps bytes already passed from being copied again. Splices {10,15,"X"} and
        // {20,20,"Y"} write 0 to 10, X, 15 to 20, Y, then 20 to the end.
        copy(at, std::max(at, splice.begin));
        output.put(splice.bytes.data(), splice.bytes.size());
        at = std::max(at, splice.end);
    }
    copy(at, size());
}

void XmlDocument::saveTo(QIODevice& device, const std::function<Error(const QString&)>& cannotWrite)
{
    if (!m_text)
        throw Error(QStringLiteral("There is no document to save."));
    // The output converts back to the file's encoding unless UTF-8 was asked for, and the size
    // sets its block.
    SaveOutput output(device, m_text->encoding(), m_saveAsUtf8, size());
    write(output);
    const bool written = output.finish();
    // A stop during the write is reported as a stop rather than as a write failure.
    throwIfStopped();
    if (!written)
        throw cannotWrite(output.error());
    // Reached only after a complete write.
    m_text->checkUnchanged();
}

void XmlDocument::saveToFile(const QString& path)
{
    auto cannotWrite = [&path](const QString& reason) {
        return Error(fileError(QStringLiteral("Cannot write the output file"), path, reason));
    };
    // QSaveFile writes beside the target and replaces it only on commit, so a throw before that
    // leaves the old file as it was.
    QSaveFile file(path);
    // Unbuffered: a failed write reports its own cause (disk full, file too large ...).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw cannotWrite(file.errorString());
    // Owner and mode are set before any byte is written.
    keepOwnerAndMode(path, file.handle());
    saveTo(file, cannotWrite);
    if (!file.commit())
        throw cannotWrite(file.errorString());
}

void XmlDocument::saveToStandardOutput()
{
    auto cannotWrite = [](const QString& reason) {
        return Error(
            QStringLiteral("Cannot write the listings to standard output: %1").arg(reason));
    };
    QFile out;
    // Descriptor 1 is opened unbuffered too. There is no commit here: the bytes go out as they are
    // written.
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw cannotWrite(out.errorString());
    saveTo(out, cannotWrite);
}

} // namespace moravel::xml
