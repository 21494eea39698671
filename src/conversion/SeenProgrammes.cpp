// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/SeenProgrammes.h"

#include "conversion/EpisodeNumbers.h"
#include "conversion/TextRules.h"
#include "conversion/XmltvTime.h"

#include <algorithm>

namespace moravel {

namespace {

std::uint64_t hashOfText(std::string_view text)
{
    return hashOf(text).low;
}

bool holdsLine(std::string_view key, std::string_view line)
{
    bool held = false;
    forEachEpisodeLine(key, [&](const EpisodeLine& own) { held = held || own.line == line; });
    return held;
}

} // namespace

// The length goes in as its eight raw bytes, so ("ab", "c", "") and ("a", "bc", "") hash apart:
// the first adds 2, "ab", 1, "c", 0 and the second 1, "a", 2, "bc", 0.
TextHash SeenProgrammes::hashOfTexts(std::string_view title, std::string_view subTitle,
                                     std::string_view firstDescLine)
{
    // Each text after its length, so that no two ways of cutting the same bytes are equal.
    TextHasher hasher;
    for (const std::string_view text : {title, subTitle, firstDescLine}) {
        // The raw bytes follow the machine's byte order, so a hash is only comparable with hashes
        // made on a machine of the same order.
        const std::uint64_t size = text.size();
        hasher.add(std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
        hasher.add(text);
    }
    return hasher.result();
}

bool SeenProgrammes::keptTextsEqual(const TextsRecord& record, std::string_view title,
                                    std::string_view subTitle, std::string_view firstDescLine) const
{
    return m_titles[record.title] == title && m_subTitles[record.subTitle] == subTitle &&
           m_firstDescLines[record.firstDescLine] == firstDescLine;
}

// Finds or makes the record of these three texts. Candidates come by the low half of the hash; one
// counts only when the whole hash agrees and, when texts are kept, the kept texts are equal too.
// Returning true walks on and false ends the walk at the first match.
std::uint32_t SeenProgrammes::textsId(std::string_view title, std::string_view subTitle,
                                      std::string_view firstDescLine)
{
    const TextHash hash = m_hash(title, subTitle, firstDescLine);
    std::uint32_t found = None;
    m_textsByHash.forEach(hash.low, [&](std::uint32_t id) {
        const TextsRecord& record = m_texts[id];
        if (!(record.hash == hash) ||
            (m_keepsTexts && !keptTextsEqual(record, title, subTitle, firstDescLine)))
            return true;
        found = id;
        return false;
    });
    if (found != None)
        return found;
    // Without kept texts only the title is stored, so records with the same title are told apart
    // by their hash alone.
    TextsRecord record{hash, m_titles.add(title)};
    if (m_keepsTexts) {
        record.subTitle = m_subTitles.add(subTitle);
        record.firstDescLine = m_firstDescLines.add(firstDescLine);
    }
    const auto id = static_cast<std::uint32_t>(m_texts.size());
    m_texts.push_back(record);
    m_textsByHash.insert(hash.low, id);
    return id;
}

// The start table hands back the id of a start it already holds. An instant is pushed only for a
// new id, which keeps m_instants in step with m_starts. A start that does not parse gets
// NoInstant.
std::uint32_t SeenProgrammes::startId(std::string_view start)
{
    const std::uint32_t id = m_starts.add(start);
    if (id == m_instants.size())
        m_instants.push_back(xmltvOrderInstant(start).value_or(NoInstant));
    return id;
}

// Without kept texts the sub-title and first description line come back empty.
SeenEntry SeenProgrammes::at(qsizetype index) const
{
    const Entry& entry = m_entries[index];
    const TextsRecord& texts = m_texts[entry.texts];
    SeenEntry seen{
        m_titles[texts.title], {}, {}, m_episodes[entry.episodes], m_starts[entry.start]};
    if (m_keepsTexts) {
        seen.subTitle = m_subTitles[texts.subTitle];
        seen.firstDescLine = m_firstDescLines[texts.firstDescLine];
    }
    return seen;
}

// Visits the entries that might match these texts and this episode key. A record with one distinct
// entry has no crowd, and that entry is the only candidate. Otherwise it visits the entries that
// share an episode line, then the first entry of each set of episode systems. An entry can be
// visited more than once, so a visitor must not mind repeats.
template <typename Visit>
void SeenProgrammes::candidates(std::uint32_t texts, std::string_view episodes, Visit visit) const
{
    const TextsRecord& record = m_texts[texts];
    if (record.first == None)
        return;
    if (record.crowd == None) {
        visit(record.first);
        return;
    }
    forEachEpisodeLine(episodes, [&](const EpisodeLine& line) {
        m_byNumber.forEach(keyOf(texts, hashOfText(line.line)), [&](std::uint32_t entry) {
            if (m_entries[entry].texts == texts)
                visit(entry);
            return true;
        });
    });
    for (const std::uint32_t systems : m_crowds[record.crowd]) {
        m_bySystems.forEach(keyOf(texts, systems), [&](std::uint32_t entry) {
            if (m_entries[entry].texts != texts)
                return true;
            visit(entry);
            return false;
        });
    }
}

// Prefers an entry of the same episode, then one whose episode is unknown. Each is the lowest
// index, that is the one added first, and both give RepeatReason::Text.
std::optional<SeenProgrammes::Found> SeenProgrammes::find(std::uint32_t texts,
                                                          std::uint32_t episodes,
                                                          bool byEpisodeNumber,
                                                          bool* ownEpisode) const
{
    const std::string_view key = m_episodes[episodes];
    std::uint32_t same = None, unknown = None;
    // An entry of another number in a system of this key is found this way too when no entry
    // matches: the first of its set of systems has that system, and differs in it or in
    // another, or else matches.
    bool different = false;
    candidates(texts, key, [&](std::uint32_t entry) {
        switch (compareEpisodes(m_episodes[m_entries[entry].episodes], key)) {
        case EpisodeComparison::Same:
            same = std::min(same, entry);
            break;
        case EpisodeComparison::Unknown:
            unknown = std::min(unknown, entry);
            break;
        case EpisodeComparison::Different:
            different = true;
            break;
        }
    });
    if (ownEpisode)
        *ownEpisode = false;
    if (same != None || unknown != None)
        return Found{same != None ? same : unknown, RepeatReason::Text};

    // Then, when asked, it looks for the same title under other texts that holds one of this key's
    // episode lines and compares as the same episode. That match gives
    // RepeatReason::EpisodeNumber.
    if (byEpisodeNumber) {
        const std::uint32_t title = m_texts[texts].title;
        std::uint32_t numbered = None;
        forEachEpisodeLine(key, [&](const EpisodeLine& line) {
            m_byTitleNumber.forEach(keyOf(title, hashOfText(line.line)), [&](std::uint32_t entry) {
                const Entry& e = m_entries[entry];
                const std::string_view other = m_episodes[e.episodes];
                if (m_texts[e.texts].title == title && holdsLine(other, line.line) &&
                    compareEpisodes(other, key) == EpisodeComparison::Same)
                    numbered = std::min(numbered, entry);
                return true;
            });
        });
        if (numbered != None)
            return Found{numbered, RepeatReason::EpisodeNumber};
    }
    // Set to true only when nothing was found and a candidate of a different episode was met, so
    // the showing counts as its own episode.
    if (ownEpisode)
        *ownEpisode = different;
    return std::nullopt;
}

// Indexes an entry under each of its episode lines. In its crowd only the first entry met with
// each set of episode systems is indexed, which is the one candidates() visits for that set.
void SeenProgrammes::indexInCrowd(std::uint32_t entry)
{
    const Entry& e = m_entries[entry];
    const std::string_view key = m_episodes[e.episodes];
    forEachEpisodeLine(key, [&](const EpisodeLine& line) {
        m_byNumber.insert(keyOf(e.texts, hashOfText(line.line)), entry);
    });
    const std::uint32_t systems = m_systemSets.add(episodeSystems(key));
    std::vector<std::uint32_t>& sets = m_crowds[m_texts[e.texts].crowd];
    if (std::find(sets.begin(), sets.end(), systems) == sets.end()) {
        sets.push_back(systems);
        m_bySystems.insert(keyOf(e.texts, systems), entry);
    }
}

// The entry is appended before the duplicate check, so indexes keep matching positions even for a
// duplicate that is then left unindexed.
void SeenProgrammes::add(std::uint32_t texts, std::uint32_t episodes, std::uint32_t start)
{
    const auto index = static_cast<std::uint32_t>(m_entries.size());
    m_entries.push_back({texts, episodes, start});
    // Only the first of equal entries is looked up; a history holds none twice, this program
    // adds none twice.
    bool known = false;
    candidates(texts, m_episodes[episodes], [&](std::uint32_t entry) {
        known = known || m_entries[entry].episodes == episodes;
    });
    if (known)
        return;
    TextsRecord& record = m_texts[texts];
    // The first distinct entry stays uncrowded. The second makes the crowd and indexes the first
    // entry into it before itself.
    if (record.first == None) {
        record.first = index;
    } else {
        if (record.crowd == None) {
            record.crowd = static_cast<std::uint32_t>(m_crowds.size());
            m_crowds.emplace_back();
            indexInCrowd(record.first);
        }
        indexInCrowd(index);
    }
    // Every entry that is not a duplicate is indexed by title and episode line, the first one
    // included, for find's episode-number search.
    forEachEpisodeLine(m_episodes[episodes], [&](const EpisodeLine& line) {
        m_byTitleNumber.insert(keyOf(record.title, hashOfText(line.line)), index);
    });
}

// Entries below m_fromHistory came from the history. Each of those is listed at most once as
// moved, however often it moves.
void SeenProgrammes::moveEarlier(qsizetype index, std::uint32_t start)
{
    m_entries[index].start = start;
    if (index < m_fromHistory &&
        std::find(m_movedEarlier.begin(), m_movedEarlier.end(), index) == m_movedEarlier.end())
        m_movedEarlier.push_back(index);
}

// Does nothing without kept texts, and rebuilds only when at least one title compares differently,
// since the indexes are keyed by texts.
void SeenProgrammes::compareTitlesAs(
    const std::function<std::string_view(std::string_view)>& compared)
{
    if (!m_keepsTexts)
        return;
    const auto changes = [&](qsizetype index) {
        const std::string_view title = at(index).title;
        return compared(title) != title;
    };
    bool any = false;
    for (qsizetype i = 0; i < size() && !any; ++i)
        any = changes(i);
    if (!any)
        return;
    // Made anew: the indexes are by texts. Entries keep their places, so the history's and the
    // run's numbers of them stay valid.
    SeenProgrammes made = emptyLikeThis();
    for (qsizetype i = 0; i < size(); ++i) {
        SeenEntry entry = at(i);
        const std::string_view title = entry.title;
        entry.title = compared(title);
        // Keeps the title as stored for a title changed now and for one an earlier call already
        // changed. storedTitleOf returns that older stored title when there is one.
        if (entry.title != title || m_storedTitles.count(i))
            made.m_storedTitles.emplace(i, std::string(storedTitleOf(i)));
        // Adding in index order puts each entry at the same index in the rebuilt table.
        made.add(entry);
    }
    made.m_fromHistory = m_fromHistory;
    made.m_movedEarlier = std::move(m_movedEarlier);
    *this = std::move(made);
}

// Without a stored title, the title as it is now.
std::string_view SeenProgrammes::storedTitleOf(qsizetype index) const
{
    const auto stored = m_storedTitles.find(index);
    return stored != m_storedTitles.end() ? std::string_view(stored->second) : at(index).title;
}

} // namespace moravel
