// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"
#include "conversion/ChannelRules.h"
#include "conversion/Conversion.h"
#include "xml/ListingsReader.h"
#include "xml/Programme.h"

#include <set>
#include <string>
#include <vector>

namespace moravel {

// What the channels file does to one run: which elements the read drops, the ids and times
// its visits rewrite, and, once the read is done, the channels' own ids, the comment that
// names the shifts made, the checks and the report.
class ChannelEdits
{
public:
    ChannelEdits(const ChannelRules& rules, xml::Edits& edits) : m_rules(rules), m_edits(edits) {}

    // The read's options: `wanted` picks what the run's visit looks at, to which these add
    // the programmes whose ids or times change.
    xml::ReadOptions readOptions(std::function<xml::Wanted()> wanted);

    // The programme as marks and rules see it: its new channel id, its shifted times. Its
    // attributes' edits are made.
    const xml::Programme& visit(const xml::Programme& programme, RunObserver& observer,
                                RunResult& result);

    // Once the read is done, before anything is written. Throws Error when the file keeps
    // none of the listings' channels, renames a channel to an id the listings hold, or would
    // change an attribute the listings' DOCTYPE gives as a default.
    void finish(const xml::ReadResult& read, RunObserver& observer, RunResult& result);

private:
    const ChannelRules::Decision& decisionFor(std::string_view id);
    void leadingComment(std::string_view text, xml::ByteRange bytes);
    // The shift the listings' comment says an earlier run made of this channel, or null: under
    // the id in the file, the line's id or its recorder id, since the line may have gained or
    // changed its rename since that run.
    const std::string* shiftDoneBefore(const ChannelRules::Decision& decision,
                                       std::string_view id) const;
    void shift(const std::optional<std::string>& value, const xml::ValuePlace& place,
               const Shift& by, std::optional<std::string>* into, const xml::Programme& programme,
               RunObserver& observer, RunResult& result);
    // The checks once the read is done: throw Error for what no output can hold.
    void check(const xml::ReadResult& read, const std::vector<std::string>& ids,
               const std::set<std::string>& known, const QString& file);
    // What became of a channel of the listings, and a line that names none of them.
    void tellChannel(const std::string& id, int programmes, RunObserver& observer,
                     RunResult& result);
    void tellLinesNamingNothing(const std::vector<std::string>& ids, RunObserver& observer,
                                RunResult& result);
    void writeShiftComment(const xml::ReadResult& read);
    // An attribute to change that has no bytes to change: the DOCTYPE's default gives it.
    // The run is refused once the read is done.
    void fromDefault(std::string_view id, const char* element, const char* attribute,
                     const char* change);

    const ChannelRules& m_rules;
    xml::Edits& m_edits;
    std::string m_lastId;
    ChannelRules::Decision m_last;
    bool m_haveLast = false;
    xml::Programme m_adjusted;
    // The shifts an earlier run made, by the id it wrote, as its comment named them; where
    // that comment stands.
    std::map<std::string, std::string> m_shiftsDone;
    std::optional<xml::ByteRange> m_comment;
    std::set<std::string> m_shiftedNow; // ids after the rename
    std::optional<Error> m_fromDefault; // the first change refused
};

// The comment that names the shifts made, without "<!--" and "-->": " Moravel shifted: A +60,
// B @Europe/Zurich ". Ids are written so that the comment holds them whatever they hold.
std::string shiftComment(const std::map<std::string, std::string>& shifts);
// Its entries, or nothing when `text` is no such comment.
std::optional<std::map<std::string, std::string>> shiftsInComment(std::string_view text);

} // namespace moravel
