// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/RerunMarking.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "conversion/EpisodeNumbers.h"
#include "conversion/TextRules.h"
#include "conversion/XmltvTime.h"

#include <algorithm>

namespace moravel {

std::string prepareFavourite(const QString& favouritesLine)
{
    return trimmedControl(asciiUpper(favouritesLine)).toStdString();
}

bool RerunMarker::TryFavourite(const std::string& fragment, const xml::Programme& programme,
                               const std::string& preparedTitle, ShowingMarkers markers, int line)
{
    if (fragment.empty() || preparedTitle.find(fragment) == std::string::npos)
        return false;
    Showing showing;
    showing.texts = m_seen.textsId(programme.title, programme.subTitle, programme.firstDescLine);
    showing.episodes = m_seen.episodesId(episodeKey(programme.episodeNumbers));
    if (programme.start) {
        showing.start = m_seen.startId(*programme.start);
        showing.instant = m_seen.instantOf(showing.start);
    }
    if (programme.channel)
        showing.channel = m_channels.add(*programme.channel);
    showing.firstShowing = programme.isNew || programme.premiere;
    showing.previouslyShown = programme.previouslyShown;
    showing.markedRepeat = markers.repeat;
    showing.markedNew = markers.isNew;
    if (markers.first) {
        showing.written = m_written.add(markers.writtenTitle);
        showing.marker = m_written.add(markers.first->text);
        showing.markerLine = static_cast<std::uint16_t>(std::clamp(markers.first->line, 0, 0xffff));
    }
    showing.fragment = static_cast<std::uint16_t>(std::clamp(line, 0, 0xffff));
    if (programme.previouslyShownStart)
        showing.knownStart = m_seen.startId(*programme.previouslyShownStart);
    showing.place =
        programme.previouslyShown ? programme.previouslyShownAttributes : programme.markPlace.at;
    showing.layout = m_edits.layout(programme.markPlace, programme.prefix);
    m_showings.push_back(showing);
    return true;
}

// One pass of finish() over the showings, earliest first: each programme looked up once, each
// showing decided and told.
class RerunMarker::Pass
{
public:
    Pass(RerunMarker& marker, const std::function<void(const Outcome&)>& decided, bool everyShowing)
        : m(marker), m_decided(decided), m_everyShowing(everyShowing),
          m_before(marker.m_seen.size())
    {
    }
    void decide(const Showing& showing);

private:
    struct Decision
    {
        qsizetype entry; // -1: not there
        RepeatReason reason;
        bool ownEpisode; // entries of its texts were there, all of other episodes
    };
    Decision& decisionFor(const Showing& showing);
    void tell(const Showing& showing, qsizetype entry, FavouriteShowing::Kind kind,
              std::optional<std::uint32_t> firstStart = {},
              RepeatReason reason = RepeatReason::Text) const;
    void noEarlierShowing(const Showing& showing, qsizetype entry, FavouriteShowing::Kind kind,
                          std::optional<std::uint32_t> firstStart = {});

    RerunMarker& m;
    const std::function<void(const Outcome&)>& m_decided;
    const bool m_everyShowing;
    std::vector<Decision> m_decisions;
    FlatIndex m_decisionOf;
    // The channel of each entry this run adds, for the outcome of its repeats.
    const qsizetype m_before;
    std::vector<std::uint32_t> m_entryChannel;
};

void RerunMarker::finish(const std::function<void(const Outcome&)>& decided, bool everyShowing)
{
    // Earliest first; equal times keep document order (where the mark would go grows with it);
    // unreadable ones come last.
    std::deque<Showing> showings = std::exchange(m_showings, {});
    std::sort(showings.begin(), showings.end(), [](const Showing& a, const Showing& b) {
        if (a.hasInstant() != b.hasInstant())
            return a.hasInstant();
        if (a.instant != b.instant)
            return a.instant < b.instant;
        return a.place < b.place;
    });
    Pass pass(*this, decided, everyShowing);
    for (const Showing& showing : showings)
        pass.decide(showing);
}

// Each programme (texts and episode key) is looked up in the seen entries once; the key holds
// both numbers whole, so what the index finds under it is that programme.
RerunMarker::Pass::Decision& RerunMarker::Pass::decisionFor(const Showing& showing)
{
    const std::uint64_t programme = std::uint64_t(showing.texts) << 32 | showing.episodes;
    std::uint32_t made = FlatIndex::Empty;
    m_decisionOf.forEach(programme, [&](std::uint32_t index) {
        made = index;
        return false;
    });
    if (made != FlatIndex::Empty)
        return m_decisions[made];
    m_decisionOf.insert(programme, static_cast<std::uint32_t>(m_decisions.size()));
    Decision decision{-1, RepeatReason::Text, false};
    if (const auto found = m.m_seen.find(showing.texts, showing.episodes,
                                         m.m_options.matchEpisodeNumbers, &decision.ownEpisode)) {
        decision.entry = found->entry;
        decision.reason = found->reason;
    }
    if (decision.ownEpisode)
        ++m.m_keptByEpisodeNumber;
    m_decisions.push_back(decision);
    return m_decisions.back();
}

// What the front end hears of the showing, however it was decided.
void RerunMarker::Pass::tell(const Showing& showing, qsizetype entry, FavouriteShowing::Kind kind,
                             std::optional<std::uint32_t> firstStart, RepeatReason reason) const
{
    // Without `everyShowing` only what reports tell of: the repeats, and what markers kept
    // from being marked.
    const bool told = kind == FavouriteShowing::Marked || kind == FavouriteShowing::AlreadyMarked ||
                      kind == FavouriteShowing::NewMarker ||
                      kind == FavouriteShowing::MarkerContradictsNew ||
                      kind == FavouriteShowing::MarkersContradict;
    if (!m_decided || (!m_everyShowing && !told))
        return;
    const SeenProgrammes& seen = m.m_seen;
    FavouriteShowing outcome;
    outcome.kind = kind;
    outcome.channel =
        showing.channel != None ? toQString(m.m_channels[showing.channel]) : QString();
    outcome.start = showing.start != None ? toQString(seen.start(showing.start)) : QString();
    const std::string_view title = seen.titleOf(showing.texts);
    outcome.title = toQString(title.substr(0, title.find('\0')));
    if (m_everyShowing)
        outcome.subTitle = toQString(seen.subTitleOf(showing.texts));
    outcome.fragment = showing.fragment;
    if (m_everyShowing && showing.written != None) {
        outcome.writtenTitle = toQString(m.m_written[showing.written]);
        outcome.marker = toQString(m.m_written[showing.marker]);
        outcome.markerLine = showing.markerLine;
    }
    outcome.entry = entry;
    outcome.reason = reason;
    if (firstStart)
        outcome.firstStart = toQString(seen.start(*firstStart));
    if (entry >= m_before && std::size_t(entry - m_before) < m_entryChannel.size() &&
        m_entryChannel[std::size_t(entry - m_before)] != None)
        outcome.firstChannel =
            toQString(m.m_channels[m_entryChannel[std::size_t(entry - m_before)]]);
    m_decided(outcome);
}

// A showing that no earlier showing makes a repeat. A marker that says repeat makes it one (its
// first showing is in no listings), unless the showing says it is new; so it is marked on every
// run, also on one whose history already holds this very showing.
void RerunMarker::Pass::noEarlierShowing(const Showing& showing, qsizetype entry,
                                         FavouriteShowing::Kind kind,
                                         std::optional<std::uint32_t> firstStart)
{
    if (!showing.markedRepeat) {
        tell(showing, entry, kind, firstStart);
        return;
    }
    if (showing.firstShowing || showing.markedNew) {
        tell(showing, entry,
             showing.markedNew ? FavouriteShowing::MarkersContradict
                               : FavouriteShowing::MarkerContradictsNew);
        return;
    }
    tell(showing, entry,
         showing.previouslyShown ? FavouriteShowing::AlreadyMarked : FavouriteShowing::Marked,
         std::nullopt, RepeatReason::Marker);
    if (!showing.previouslyShown)
        m.m_edits.insertMark(showing.place, showing.layout, std::nullopt);
}

void RerunMarker::Pass::decide(const Showing& showing)
{
    SeenProgrammes& seen = m.m_seen;
    Decision& decision = decisionFor(showing);
    qsizetype& entry = decision.entry;
    if (entry < 0) {
        if (showing.start == None)
            throw Error(msg::NullToString);
        entry = seen.size();
        seen.add(showing.texts, showing.episodes, showing.start);
        m_entryChannel.push_back(showing.channel);
        noEarlierShowing(showing, entry,
                         decision.ownEpisode ? FavouriteShowing::OwnEpisode
                                             : FavouriteShowing::FirstShowing);
        return;
    }
    const std::uint32_t firstStart = seen.startOf(entry);
    const std::int64_t firstInstant = seen.instantOf(firstStart);
    const bool bothRead = firstInstant != NoInstant && showing.hasInstant();
    // The same showing met again, or a simulcast, is no repeat.
    if (showing.start == firstStart || (bothRead && firstInstant == showing.instant)) {
        noEarlierShowing(showing, entry,
                         showing.start == firstStart ? FavouriteShowing::SameShowing
                                                     : FavouriteShowing::Simulcast,
                         firstStart);
        return;
    }
    // A showing before the one remembered (from a night run later) is the first showing.
    if (bothRead && showing.instant < firstInstant) {
        seen.moveEarlier(entry, showing.start);
        if (entry >= m_before)
            m_entryChannel[std::size_t(entry - m_before)] = showing.channel;
        noEarlierShowing(showing, entry, FavouriteShowing::FirstShowing);
        return;
    }
    // The broadcaster's word that this is a first showing stands, and so does a marker's.
    if (showing.firstShowing || showing.markedNew) {
        tell(showing, entry,
             showing.firstShowing ? FavouriteShowing::NewOrPremiere : FavouriteShowing::NewMarker,
             firstStart);
        return;
    }
    // What the grabber knows of the first showing is better than what this file shows.
    const std::uint32_t markStart = showing.knownStart != None ? showing.knownStart : firstStart;
    // A previously-shown the grabber (or an earlier run) wrote is not written twice; in the
    // bare form it stays as it is.
    const bool bare = m.m_options.form == MarkForm::Bare;
    const bool alreadyMarked = showing.knownStart != None || (showing.previouslyShown && bare);
    tell(showing, entry, alreadyMarked ? FavouriteShowing::AlreadyMarked : FavouriteShowing::Marked,
         markStart, decision.reason);
    if (alreadyMarked)
        return;
    if (bare)
        m.m_edits.insertMark(showing.place, showing.layout, std::nullopt);
    else if (showing.previouslyShown)
        m.m_edits.insertStart(showing.place, seen.start(markStart));
    else
        m.m_edits.insertMark(showing.place, showing.layout, seen.start(markStart));
}

} // namespace moravel
