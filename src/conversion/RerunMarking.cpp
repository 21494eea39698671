// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/RerunMarking.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "conversion/EpisodeNumbers.h"
#include "conversion/TextRules.h"
#include "conversion/XmltvTime.h"

#include <algorithm>
#include <cstring>

namespace moravel {

std::string prepareFavourite(const QString& favouritesLine)
{
    return trimmedControl(asciiUpper(favouritesLine)).toStdString();
}

std::uint32_t RerunMarker::keyOf(const xml::Programme& programme)
{
    m_scratch.assign(programme.title);
    m_scratch += '\0';
    m_scratch += programme.subTitle;
    m_scratch += '\0';
    m_scratch += firstDescriptionLine(programme.description);
    m_scratch += '\0';
    m_scratch += episodeKey(programme.episodeNumbers);
    return m_keys.add(m_scratch);
}

bool RerunMarker::TryFavourite(const std::string& fragment, const xml::Programme& programme,
                               const std::string& preparedTitle)
{
    if (fragment.empty() || preparedTitle.find(fragment) == std::string::npos)
        return false;
    Showing showing;
    showing.key = keyOf(programme);
    if (programme.start) {
        showing.start = m_starts.add(*programme.start);
        // INT64_MIN seconds is no time an XMLTV start can name.
        showing.instant = xmltvOrderInstant(toQString(*programme.start)).value_or(NoInstant);
    }
    if (programme.channel)
        showing.channel = m_channels.add(*programme.channel);
    showing.firstShowing = programme.isNew || programme.premiere;
    showing.previouslyShown = programme.previouslyShown;
    if (programme.previouslyShownStart)
        showing.knownStart = m_starts.add(*programme.previouslyShownStart);
    showing.place =
        programme.previouslyShown ? programme.previouslyShownAttributes : programme.markPlace.at;
    showing.layout = m_edits.layout(programme.markPlace, programme.prefix);
    m_showings.push_back(showing);
    return true;
}

void RerunMarker::finish(const std::function<void(const Mark&)>& marked)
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
    // One text for each start, shared by the seen entries and the marks that name it.
    std::vector<QString> starts(m_starts.size());
    auto startText = [&](std::uint32_t id) -> const QString& {
        if (starts[id].isNull())
            starts[id] = toQString(m_starts[id]);
        return starts[id];
    };

    // Each key is looked up in the seen entries once: -2 not yet, -1 not there.
    std::vector<qsizetype> entries(m_keys.size(), -2);
    auto texts = [this](std::uint32_t key) {
        std::array<QString, 4> parts;
        std::string_view joined = m_keys[key];
        for (QString& part : parts) {
            const std::size_t end = std::min(joined.find('\0'), joined.size());
            part = toQString(joined.substr(0, end));
            joined.remove_prefix(std::min(end + 1, joined.size()));
        }
        return parts;
    };
    std::vector<RepeatReason> reasons(m_keys.size(), RepeatReason::Text);

    // The edits go in as they are decided; the writer puts them in the file's order.
    m_edits.reserve(showings.size());
    for (const Showing& showing : showings) {
        qsizetype& entry = entries[showing.key];
        if (entry == -2) {
            const auto [title, subTitle, firstDescLine, episodes] = texts(showing.key);
            bool ownEpisode = false;
            const auto found = m_seen.find(title, subTitle, firstDescLine, episodes,
                                           m_options.matchEpisodeNumbers, &ownEpisode);
            entry = found ? found->entry : -1;
            if (found)
                reasons[showing.key] = found->reason;
            if (ownEpisode)
                ++m_keptByEpisodeNumber;
        }
        const QString start = showing.start != None ? startText(showing.start) : QString();
        if (entry < 0) {
            if (showing.start == None)
                throw Error(msg::NullToString);
            const auto [title, subTitle, firstDescLine, episodes] = texts(showing.key);
            entry = m_seen.size();
            m_seen.add(title, subTitle, firstDescLine, episodes, start);
            continue;
        }
        const QString firstStart = m_seen.startOf(entry);
        const auto firstInstant = xmltvOrderInstant(firstStart);
        // The same showing met again, or a simulcast, is no repeat.
        if ((showing.start != None && start == firstStart) ||
            (firstInstant && showing.hasInstant() && *firstInstant == showing.instant))
            continue;
        // A showing before the one remembered (from a night run later) is the first showing.
        if (firstInstant && showing.hasInstant() && showing.instant < *firstInstant) {
            m_seen.moveEarlier(entry, start);
            continue;
        }
        // The broadcaster's word that this is a first showing stands.
        if (showing.firstShowing)
            continue;
        // What the grabber knows of the first showing is better than what this file shows.
        const QString markStart =
            showing.knownStart != None ? startText(showing.knownStart) : firstStart;
        // A previously-shown the grabber (or an earlier run) wrote is not written twice; in the
        // bare form it stays as it is.
        const bool bare = m_options.form == MarkForm::Bare;
        const bool alreadyMarked = showing.knownStart != None || (showing.previouslyShown && bare);
        if (marked) {
            const std::string& joined = m_keys[showing.key];
            marked(
                Mark{showing.channel != None ? toQString(m_channels[showing.channel]) : QString(),
                     start, toQString(std::string_view(joined).substr(0, joined.find('\0'))),
                     markStart, entry, reasons[showing.key], alreadyMarked});
        }
        if (alreadyMarked)
            continue;
        if (bare) {
            m_edits.insertMark(showing.place, showing.layout, std::nullopt);
            continue;
        }
        const QByteArray startUtf8 = markStart.toUtf8();
        const std::string_view startText(startUtf8.constData(),
                                         static_cast<std::size_t>(startUtf8.size()));
        if (showing.previouslyShown) {
            m_edits.insertStart(showing.place, startText);
        } else {
            m_edits.insertMark(showing.place, showing.layout, startText);
        }
    }
}

} // namespace moravel
