// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/ChannelEdits.h"

#include "common/Error.h"
#include "conversion/TextRules.h"
#include "tools/Tools.h"

#include <QFileInfo>
#include <unordered_map>

namespace moravel {

namespace {

// ASCII letters in capitals, every other byte as it is.
std::string inCapitals(std::string_view text)
{
    std::string upper;
    asciiUpperInto(text, upper);
    return upper;
}

// The size is cast because QString counts in qsizetype while the view counts in size_t.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// shiftsInComment accepts a comment only when its trimmed text starts with this marker.
constexpr std::string_view CommentHead = "Moravel shifted:";

// An id in the comment: what would end an entry, or the comment, as %XX.
std::string commentId(std::string_view id)
{
    std::string out;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        const bool dashes = c == '-' && (i + 1 == id.size() || id[i + 1] == '-');
        // Spaces and commas are escaped because they separate an id from its shift and one entry
        // from the next. A '-' is escaped when it is followed by '-' or ends the id, since an XML
        // comment may not hold "--" or end in '-'. So "a--b" becomes "a%2D-b" and "x-" becomes
        // "x%2D".
        if (c <= ' ' || c >= 0x7f || c == '%' || c == ',' || dashes) {
            char escape[4];
            // The buffer holds the three characters "%XX" and the terminating NUL.
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// This undoes commentId: "a%2D-b" becomes "a--b" again. A '%' that is not followed by two hex
// digits stays as it is.
std::string idInComment(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

// std::map orders the entries by id. {"x": "s1", "y z": "s2"} gives " Moravel shifted: x s1, y%20z
// s2 ".
std::string shiftComment(const std::map<std::string, std::string>& shifts)
{
    std::string text = " " + std::string(CommentHead);
    bool first = true;
    for (const auto& [id, shift] : shifts) {
        text += first ? " " : ", ";
        text += commentId(id) + " " + shift;
        first = false;
    }
    return text + " ";
}

// The result is nullopt when the comment is not a shift record, and an empty map when it holds the
// marker alone.
std::optional<std::map<std::string, std::string>> shiftsInComment(std::string_view text)
{
    text = trimmed(text);
    if (text.substr(0, CommentHead.size()) != CommentHead)
        return std::nullopt;
    text.remove_prefix(CommentHead.size());
    std::map<std::string, std::string> shifts;
    while (!(text = trimmed(text)).empty()) {
        // end is the position of the next comma, or the end of the text when there is none.
        const std::size_t end = std::min(text.find(','), text.size());
        const std::string_view entry = trimmed(text.substr(0, end));
        // The entry and its comma are dropped; at the last entry this clears the text and ends the
        // loop.
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t space = entry.rfind(' ');
        // The last space splits the id from the shift text, so an entry without a space is
        // skipped.
        if (space == std::string_view::npos)
            continue;
        // When an id appears twice, the later entry replaces the earlier one.
        shifts[idInComment(trimmed(entry.substr(0, space)))] = std::string(entry.substr(space + 1));
    }
    return shifts;
}

xml::ReadOptions ChannelEdits::readOptions(std::function<xml::Wanted()> wanted)
{
    xml::ReadOptions options;
    options.channels = true;
    // The callbacks hold pointers to m_rules and to this object, so this object must outlive the
    // read.
    options.drops = [rules = &m_rules](std::string_view id) { return !rules->keeps(id); };
    options.leadingComment = [this](std::string_view text, xml::ByteRange bytes) {
        leadingComment(text, bytes);
    };
    // The other threads pick, besides, the programmes whose ids or times change; whether a
    // shift was made before is known only once the first part is read, so they pick them all.
    options.wanted = [wanted = std::move(wanted), rules = &m_rules]() -> xml::Wanted {
        // wanted is called each time the outer function runs. Without one, picks is an empty
        // Wanted and only programmes the rules change are picked.
        return [picks = wanted ? wanted() : xml::Wanted(), rules](const xml::Programme& p) {
            const ChannelRules::Decision decision =
                rules->decide(p.channel ? std::string_view(*p.channel) : "");
            if (decision.renamed || decision.shifted())
                return true;
            // A programme whose previously-shown channel is renamed is also picked, since that
            // attribute gets edited.
            if (p.previouslyShownChannel && rules->decide(*p.previouslyShownChannel).renamed)
                return true;
            return picks && picks(p);
        };
    };
    return options;
}

void ChannelEdits::leadingComment(std::string_view text, xml::ByteRange bytes)
{
    // Only a comment that parses as a shift record fills m_comment, so the first such comment wins
    // and other comments are passed over.
    if (m_comment)
        return;
    if (auto shifts = shiftsInComment(text)) {
        m_shiftsDone = std::move(*shifts);
        m_comment = bytes;
    }
}

const ChannelRules::Decision& ChannelEdits::decisionFor(std::string_view id)
{
    // Consecutive programmes of one channel reuse one decision. The reference stays valid until a
    // call with a different id.
    if (!m_haveLast || id != m_lastId) {
        m_lastId = id;
        m_last = m_rules.decide(id);
        m_haveLast = true;
    }
    return m_last;
}

const std::string* ChannelEdits::shiftDoneBefore(const ChannelRules::Decision& decision,
                                                 std::string_view id) const
{
    // A shift recorded under the id, under its name after the rename, or under either id of the
    // line counts as done. A rerun over output that recorded B after renaming A to B finds B.
    for (const std::string_view named :
         {id, decision.idAfter(id), decision.line ? std::string_view(decision.line->id) : id,
          decision.line ? std::string_view(decision.line->newId) : id}) {
        if (const auto done = m_shiftsDone.find(std::string(named));
            !named.empty() && done != m_shiftsDone.end())
            return &done->second;
    }
    return nullptr;
}

void ChannelEdits::fromDefault(std::string_view id, const char* element, const char* attribute,
                               const char* change)
{
    // Only the first such case is kept; check throws it once the read is over.
    if (m_fromDefault)
        return;
    m_fromDefault = Error(
        QStringLiteral("The %1 of %2 takes its %3 from the default the listings' DOCTYPE gives "
                       "(<!ATTLIST %1 %3 …>), where it cannot be %4; nothing was written.")
            .arg(QString::fromLatin1(element), qs(id), QString::fromLatin1(attribute),
                 QString::fromLatin1(change)),
        ErrorKind::Input, Said::NothingWritten);
}

void ChannelEdits::shift(const std::optional<std::string>& value, const xml::ValuePlace& place,
                         const Shift& by, std::optional<std::string>* into,
                         const xml::Programme& programme, RunObserver& observer, RunResult& result)
{
    // A value that is absent, or that has no place in the bytes, is left alone.
    if (!value || !place)
        return;
    QString unclear;
    // An unclear time is counted and reported, yet it is still replaced whenever shiftedTime
    // returns a value.
    const std::optional<std::string> shifted = shiftedTime(*value, by, &unclear);
    if (!unclear.isEmpty()) {
        ++result.unclearTimes;
        observer.timeUnclear({programme.channel ? qs(*programme.channel) : QString(),
                              programme.start ? qs(*programme.start) : QString()},
                             unclear + QStringLiteral(": the earlier instant was taken"));
    }
    if (!shifted)
        return;
    m_edits.replaceValue(place, *shifted);
    // Only the start is copied into the programme handed on; stop, pdc-start and vps-start change
    // only in the output bytes.
    if (into)
        *into = *shifted;
}

const xml::Programme& ChannelEdits::visit(const xml::Programme& programme, RunObserver& observer,
                                          RunResult& result)
{
    const std::string_view id = programme.channel ? std::string_view(*programme.channel) : "";
    const ChannelRules::Decision& decision = decisionFor(id);
    // A rename needs the channel attribute to stand in the bytes; a value the DOCTYPE supplies is
    // recorded by fromDefault instead.
    const bool renamed = decision.renamed && programme.channelAt;
    const std::string_view after = decision.idAfter(id);
    // A shift already recorded in the listings' comment is not made again.
    const bool shifting = decision.shifted() && !shiftDoneBefore(decision, id);
    if (decision.renamed && !programme.channelAt)
        fromDefault(id, "programme", "channel", "renamed");
    if (shifting && programme.start && !programme.startAt)
        fromDefault(id, "programme", "start", "shifted");
    if (shifting && programme.stop && !programme.stopAt)
        fromDefault(id, "programme", "stop", "shifted");
    // The rename of the channel a previously-shown names, if any.
    const ChannelLine* earlier = nullptr;
    if (programme.previouslyShownChannel && programme.previouslyShownChannelAt) {
        const ChannelRules::Decision decided = m_rules.decide(*programme.previouslyShownChannel);
        if (decided.renamed)
            earlier = decided.line;
    }
    // A programme that nothing touches is returned as it is, with no copy.
    if (!renamed && !shifting && !earlier)
        return programme;
    // m_adjusted is a member, so the returned reference holds only until the next visit.
    m_adjusted = programme;
    if (renamed) {
        m_edits.replaceValue(programme.channelAt, decision.line->newId);
        m_adjusted.channel = decision.line->newId;
    }
    if (earlier)
        m_edits.replaceValue(programme.previouslyShownChannelAt, earlier->newId);
    if (shifting) {
        // The id after the rename is recorded, since both tellChannel and the comment use that
        // name.
        m_shiftedNow.insert(std::string(after));
        const Shift& by = decision.line->shift;
        // Reports name the programme as the output has it.
        const xml::Programme& named = m_adjusted;
        shift(programme.start, programme.startAt, by, &m_adjusted.start, named, observer, result);
        shift(programme.stop, programme.stopAt, by, nullptr, named, observer, result);
        shift(programme.pdcStart, programme.pdcStartAt, by, nullptr, named, observer, result);
        shift(programme.vpsStart, programme.vpsStartAt, by, nullptr, named, observer, result);
    }
    return m_adjusted;
}

void ChannelEdits::finish(const xml::ReadResult& read, RunObserver& observer, RunResult& result)
{
    // The files by their names: "list.m3u and Channels.txt".
    QStringList names;
    for (const QString& path : m_rules.files())
        names << QFileInfo(path).fileName();
    // For example, "list.m3u and Channels.txt"; tellChannel uses this for channels without a line
    // of their own.
    result.channelsFile = names.join(QStringLiteral(" and "));
    // Every id of the listings, in the order they first appear: the channels', then those
    // that only programmes name.
    std::vector<std::string> ids;
    std::set<std::string> known;
    for (const xml::ChannelElement& channel : read.channels) {
        if (known.insert(channel.id).second)
            ids.push_back(channel.id);
    }
    for (const auto& [id, count] : read.programmesOf) {
        if (known.insert(id).second)
            ids.push_back(id);
    }
    // check throws before any channel id is replaced, with Said::NothingWritten.
    check(read, ids, known, result.channelsFile);
    for (const xml::ChannelElement& channel : read.channels) {
        const ChannelRules::Decision decision = m_rules.decide(channel.id);
        // Dropped channels are not renamed.
        if (!channel.dropped && decision.renamed)
            m_edits.replaceValue(channel.idAt, decision.line->newId);
    }
    std::unordered_map<std::string, int> programmes;
    for (const auto& [id, count] : read.programmesOf)
        programmes.emplace(id, count);
    for (const std::string& id : ids) {
        const auto count = programmes.find(id);
        // An id that no programme names is told with a count of 0.
        tellChannel(id, count == programmes.end() ? 0 : count->second, observer, result);
    }
    tellLinesNamingNothing(ids, observer, result);
    writeShiftComment(read);
}

void ChannelEdits::check(const xml::ReadResult& read, const std::vector<std::string>& ids,
                         const std::set<std::string>& known, const QString& file)
{
    const bool keepsAny = std::any_of(ids.begin(), ids.end(),
                                      [&](const std::string& id) { return m_rules.keeps(id); });
    // Listings with no ids pass this check, and keeping a single id is enough to pass it.
    if (!ids.empty() && !keepsAny)
        throw Error(QStringLiteral("%1 keeps none of the %2 channels of the listings; nothing was "
                                   "written.")
                        .arg(file)
                        .arg(ids.size()),
                    ErrorKind::Input, Said::NothingWritten);
    for (const ChannelLine& line : m_rules.lines()) {
        // Renaming to an id the listings already hold would merge two channels under one id.
        if (!line.newId.empty() && known.count(line.id) && known.count(line.newId))
            throw Error(QStringLiteral("The channels file \"%1\", line %2: %3 is renamed to %4, a "
                                       "channel the listings hold already; nothing was written.")
                            .arg(m_rules.shownAs())
                            .arg(line.line)
                            .arg(qs(line.id), qs(line.newId)),
                        ErrorKind::Input, Said::NothingWritten);
    }
    for (const xml::ChannelElement& channel : read.channels) {
        const ChannelRules::Decision decision = m_rules.decide(channel.id);
        if (!channel.dropped && decision.renamed && !channel.idAt)
            fromDefault(channel.id, "channel", "id", "renamed");
    }
    // A DOCTYPE-default case found by visit or by the loop above is thrown here, after every
    // programme has been read.
    if (m_fromDefault)
        throw *m_fromDefault;
}

void ChannelEdits::tellChannel(const std::string& id, int count, RunObserver& observer,
                               RunResult& result)
{
    const ChannelRules::Decision decision = m_rules.decide(id);
    const QString place = decision.line ? m_rules.place(*decision.line) : result.channelsFile;
    if (!decision.kept) {
        ++result.droppedChannels;
        result.droppedProgrammes += count;
        observer.channelChanged({ChannelChange::Kind::Dropped, qs(id), {}, {}, count, place});
        return;
    }
    if (decision.renamed)
        observer.channelChanged(
            {ChannelChange::Kind::Renamed, qs(id), qs(decision.line->newId), {}, count, place});
    if (!decision.shifted()) {
        if (!decision.renamed)
            observer.channelChanged({ChannelChange::Kind::Kept, qs(id), {}, {}, count, place});
        return;
    }
    const std::string after(decision.idAfter(id));
    // Shifted is reported only when this run shifted a programme of the channel, and
    // ShiftDoneBefore when the comment records the shift. When neither holds, the shift is not
    // reported.
    if (m_shiftedNow.count(after)) {
        observer.channelChanged({ChannelChange::Kind::Shifted,
                                 qs(after),
                                 {},
                                 qs(decision.line->shift.text),
                                 count,
                                 place});
    } else if (const std::string* done = shiftDoneBefore(decision, id)) {
        result.shiftsDoneBefore << qs(after) + u' ' + qs(*done);
        observer.channelChanged(
            {ChannelChange::Kind::ShiftDoneBefore, qs(after), {}, qs(*done), count, place});
    }
}

void ChannelEdits::tellLinesNamingNothing(const std::vector<std::string>& ids,
                                          RunObserver& observer, RunResult& result)
{
    for (const ChannelLine& line : m_rules.lines()) {
        // A line that names any id of the listings has nothing to report.
        if (std::any_of(ids.begin(), ids.end(),
                        [&](const std::string& id) { return ChannelRules::names(line, id); }))
            continue;
        // Lines that drop a channel are listed with a leading "!".
        result.linesNotFound << (line.drop ? QStringLiteral("!") : QString()) + qs(line.id);
        // A slip of case is the commonest reason ("daserste.de" for "DasErste.de").
        ChannelLine anyCase = line;
        // Both the line and each id are compared in capitals, and the first id that then matches
        // is suggested.
        anyCase.id = inCapitals(line.id);
        anyCase.newId = inCapitals(line.newId);
        const auto meant = std::find_if(ids.begin(), ids.end(), [&](const std::string& id) {
            return ChannelRules::names(anyCase, inCapitals(id));
        });
        observer.channelLineNamesNothing(
            m_rules.fileOf(line),
            QStringLiteral("line %1: %2: no such channel%3")
                .arg(line.line)
                .arg(qs(line.id), meant == ids.end()
                                      ? QString()
                                      : QStringLiteral("; did you mean %1?").arg(qs(*meant))));
    }
}

// The shifts made, so that a run over the output does not make them again.
void ChannelEdits::writeShiftComment(const xml::ReadResult& read)
{
    // When this run shifted nothing, any existing comment is left as it is.
    if (m_shiftedNow.empty())
        return;
    // New shifts are added to the ones already recorded, and a new shift text replaces the old one
    // for the same id.
    std::map<std::string, std::string> shifts = m_shiftsDone;
    for (const std::string& id : m_shiftedNow)
        shifts[id] = m_rules.decide(id).line->shift.text;
    const std::string comment = "<!--" + shiftComment(shifts) + "-->";
    // The old record is replaced in place. Without one, the comment is inserted at read.rootEnd on
    // a new line, indented by read.firstIndent.
    if (m_comment)
        m_edits.replaceMarkup(m_comment->begin, m_comment->end, comment);
    else
        m_edits.replaceMarkup(read.rootEnd, read.rootEnd, "\n" + read.firstIndent + comment);
}

} // namespace moravel
