// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/MarkOptions.h"
#include "conversion/RunRequest.h"
#include "conversion/SeenProgrammes.h"
#include "conversion/TextTable.h"
#include "conversion/TitleMarkers.h"
#include "xml/Programme.h"

#include <QString>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace moravel {

// A favourites line made ready for matching: ASCII capitals, trimmed, as UTF-8 bytes.
std::string prepareFavourite(const QString& favouritesLine);

// What a showing's title markers say of it, and which they were.
struct ShowingMarkers
{
    bool repeat = false, isNew = false;
    std::string_view writtenTitle; // the title with them, when any came off
    const TitleMarker* first = nullptr;
};

// Rerun marking. `TryFavourite` matches a favourite against a programme's title and keeps what
// the marking needs of the programme when it matches; `finish` then looks the kept ones up in
// order of their start time, so a showing is only ever marked as the repeat of an earlier one,
// and a seen entry always holds the earliest showing met. A programme marked `new` or `premiere`
// is never marked; a `previously-shown` the grabber wrote keeps its start.
class RerunMarker
{
public:
    // The marks go into `edits`.
    RerunMarker(SeenProgrammes& seen, xml::Edits& edits, MarkOptions options = {})
        : m_seen(seen), m_edits(edits), m_options(options)
    {
    }

    // True when the prepared fragment occurs in the prepared title (the title in ASCII
    // capitals); the programme is then kept.
    bool TryFavourite(const std::string& fragment, const xml::Programme& programme,
                      const std::string& preparedTitle, ShowingMarkers markers = {}, int line = 0);

    // What became of one favourite showing.
    using Outcome = FavouriteShowing;
    // Marks the repeats and remembers the new programmes; `decided` hears of the favourite
    // showings, earliest first. Throws when a new programme has no start; the entries added
    // before stay, so the lists stay in step.
    // With `everyShowing`, it hears of every favourite showing, with its sub-title; else of the
    // repeats and of those their markers kept unmarked.
    void finish(const std::function<void(const Outcome&)>& decided, bool everyShowing = false);
    // The new programmes that would have been marked but for their own episode number.
    std::size_t keptByEpisodeNumber() const { return m_keptByEpisodeNumber; }

private:
    // A favourite showing, kept small: a large file can have hundreds of thousands. Texts live
    // once in the seen programmes' tables, channels in m_channels.
    static constexpr std::uint32_t None = SeenProgrammes::None;
    static constexpr std::int64_t NoInstant = SeenProgrammes::NoInstant;
    struct Showing
    {
        std::int64_t instant = NoInstant;
        // Where the mark goes, or where a previously-shown the grabber wrote takes a start;
        // it grows with the document order.
        std::uint64_t place = 0;
        std::uint32_t texts = 0;         // title, sub-title, first description line
        std::uint32_t episodes = 0;      // the episode key
        std::uint32_t start = None;      // of the seen programmes' starts
        std::uint32_t knownStart = None; // of a previously-shown the grabber wrote, the same
        std::uint32_t channel = None;    // in m_channels
        std::uint32_t layout = 0;        // of the mark, in m_edits
        std::uint32_t written = None;    // the title with its markers, in m_written
        std::uint32_t marker = None;     // the first marker that came off, in m_written
        std::uint16_t markerLine = 0;    // its line in the markers file
        bool firstShowing = false;       // marked new or premiere
        bool previouslyShown = false;
        bool markedRepeat = false, markedNew = false; // by its title's markers
        std::uint16_t fragment = 0;                   // the favourites line
        bool hasInstant() const { return instant != NoInstant; }
    };

    class Pass;

    SeenProgrammes& m_seen;
    xml::Edits& m_edits;
    MarkOptions m_options;
    std::size_t m_keptByEpisodeNumber = 0;
    std::deque<Showing> m_showings; // no copy as it grows
    TextTable m_channels;
    TextTable m_written; // titles with their markers, and the markers, of showings that had any
};

} // namespace moravel
