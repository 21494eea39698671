// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/TextHash.h"
#include "conversion/MarkOptions.h"
#include "conversion/TextTable.h"

#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel {

// A favourite programme's first showing, as the history knows it: UTF-8, valid while the
// SeenProgrammes it came from is not changed.
struct SeenEntry
{
    std::string_view title, subTitle, firstDescLine;
    std::string_view episodes; // as episodeKey() gives them, empty for none
    std::string_view start;
};

// The favourite programmes met so far: appended to and never changed otherwise but for a first
// showing found earlier, indexed by their texts and by their episode numbers, so that a lookup
// costs the same however many entries there are, of any texts.
//
// A programme's title, sub-title and first description line are its texts, known by a number
// that equal texts share. Titles are always kept; the other texts only when `Texts::Kept` (a
// history or the window's memory needs them), else they are told apart by their 128-bit hash.
class SeenProgrammes
{
public:
    static constexpr std::uint32_t None = UINT32_MAX;
    static constexpr std::int64_t NoInstant = INT64_MIN;

    enum class Texts
    {
        Kept,
        Hashed
    };
    using HashFunction = TextHash (*)(std::string_view title, std::string_view subTitle,
                                      std::string_view firstDescLine);
    static TextHash hashOfTexts(std::string_view title, std::string_view subTitle,
                                std::string_view firstDescLine);

    explicit SeenProgrammes(Texts texts = Texts::Kept, HashFunction hash = hashOfTexts)
        : m_keepsTexts(texts == Texts::Kept), m_hash(hash)
    {
    }
    // The same way of keeping texts, no entries.
    SeenProgrammes emptyLikeThis() const
    {
        return SeenProgrammes(m_keepsTexts ? Texts::Kept : Texts::Hashed, m_hash);
    }

    // The number of a programme's texts; equal texts get equal numbers.
    std::uint32_t textsId(std::string_view title, std::string_view subTitle,
                          std::string_view firstDescLine);
    std::string_view titleOf(std::uint32_t texts) const { return m_titles[m_texts[texts].title]; }
    // Empty where texts are hashed.
    std::string_view subTitleOf(std::uint32_t texts) const
    {
        const std::uint32_t subTitle = m_texts[texts].subTitle;
        return subTitle == None ? std::string_view() : m_subTitles[subTitle];
    }
    // The number of an episode key or a start: each is kept once.
    std::uint32_t episodesId(std::string_view key) { return m_episodes.add(key); }
    std::uint32_t startId(std::string_view start);
    std::string_view start(std::uint32_t id) const { return m_starts[id]; }
    // The start as seconds for putting showings in order, or NoInstant.
    std::int64_t instantOf(std::uint32_t start) const { return m_instants[start]; }

    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    // The entry's texts; sub-title and description line are empty where texts are hashed.
    SeenEntry at(qsizetype index) const;
    std::uint32_t startOf(qsizetype index) const { return m_entries[index].start; }

    // How many entries at the front came from earlier runs (a history file), not this program.
    qsizetype fromHistory() const { return m_fromHistory; }
    // The entries added so far are the history's.
    void historyEndsHere() { m_fromHistory = size(); }
    // Entries from the history whose start a showing earlier than it replaced.
    const std::vector<qsizetype>& movedEarlier() const { return m_movedEarlier; }

    struct Found
    {
        qsizetype entry;
        RepeatReason reason;
    };
    // The first showing of this programme: an entry of the same texts whose episode numbers do
    // not say it is another episode (an equal number first, then one without a number, the
    // earliest entry of each), else, with `byEpisodeNumber`, an entry of the same title and an
    // equal episode number. `ownEpisode` hears whether entries of the same texts were there,
    // all with other numbers.
    std::optional<Found> find(std::uint32_t texts, std::uint32_t episodes,
                              bool byEpisodeNumber = false, bool* ownEpisode = nullptr) const;
    void add(std::uint32_t texts, std::uint32_t episodes, std::uint32_t start);
    void add(const SeenEntry& entry)
    {
        add(textsId(entry.title, entry.subTitle, entry.firstDescLine), episodesId(entry.episodes),
            startId(entry.start));
    }
    // An earlier showing of the entry's programme was met: it is the first showing now.
    void moveEarlier(qsizetype index, std::uint32_t start);

    // The titles as this run compares them: each entry's title through `compared`, which gives
    // a part of the title it is given (a history written before the run's title markers holds
    // "Neu: Tatort", compared as "Tatort"). Only where texts are kept; the numbers of texts
    // change, those of entries do not.
    void compareTitlesAs(const std::function<std::string_view(std::string_view)>& compared);
    // The title the entry had before compareTitlesAs() changed it: what a history holds.
    std::string_view storedTitleOf(qsizetype index) const;

private:
    struct Entry
    {
        std::uint32_t texts, episodes, start;
    };
    // One programme's texts, and the entries that have them.
    struct TextsRecord
    {
        TextHash hash;
        std::uint32_t title;
        std::uint32_t subTitle = None, firstDescLine = None; // when kept
        std::uint32_t first = None;                          // the first entry
        // When more entries than the first have these texts (a daily programme, each episode
        // with its number), they are in the indexes by texts: the sets of systems they have.
        std::uint32_t crowd = None;
    };
    bool keptTextsEqual(const TextsRecord& record, std::string_view title,
                        std::string_view subTitle, std::string_view firstDescLine) const;
    // The entries of these texts that a lookup looks at: all that share a number with
    // `episodes`, and the first of each set of systems.
    template <typename Visit>
    void candidates(std::uint32_t texts, std::string_view episodes, Visit visit) const;
    void indexInCrowd(std::uint32_t entry);

    bool m_keepsTexts;
    HashFunction m_hash;
    std::vector<Entry> m_entries;
    std::vector<TextsRecord> m_texts;
    FlatIndex m_textsByHash;
    TextTable m_titles, m_subTitles, m_firstDescLines, m_episodes, m_starts;
    std::vector<std::int64_t> m_instants; // of m_starts
    // For crowded texts: entries by texts and one episode number, the first entry by texts and
    // set of systems, and the sets of each crowd.
    FlatIndex m_byNumber, m_bySystems;
    TextTable m_systemSets;
    std::vector<std::vector<std::uint32_t>> m_crowds;
    // Entries by title and one episode number.
    FlatIndex m_byTitleNumber;
    qsizetype m_fromHistory = 0;
    std::vector<qsizetype> m_movedEarlier;
    // Of the entries whose title compareTitlesAs() changed: the title they had.
    std::unordered_map<qsizetype, std::string> m_storedTitles;
};

} // namespace moravel
