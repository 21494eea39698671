// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/SeenProgrammes.h"

#include "conversion/EpisodeNumbers.h"

#include <algorithm>

namespace moravel {

namespace {

size_t textsHash(const QString& title, const QString& subTitle, const QString& firstDescLine)
{
    return qHashMulti(0, title, subTitle, firstDescLine);
}

size_t numberHash(const QString& title, const EpisodeLine& number)
{
    return qHashMulti(0, title, number.system, number.value);
}

// The value `key` holds for `system`, or a null view.
QStringView numberIn(QStringView key, QStringView system)
{
    for (const EpisodeLine& line : episodeLines(key)) {
        if (line.system == system)
            return line.value;
    }
    return {};
}

} // namespace

std::optional<SeenProgrammes::Found>
SeenProgrammes::find(const QString& title, const QString& subTitle, const QString& firstDescLine,
                     const QString& episodes, bool byEpisodeNumber, bool* ownEpisode) const
{
    std::optional<qsizetype> same, unknown;
    bool different = false;
    const size_t hash = textsHash(title, subTitle, firstDescLine);
    for (auto it = m_byTexts.constFind(hash); it != m_byTexts.constEnd() && it.key() == hash;
         ++it) {
        const qsizetype index = *it;
        if (m_titles[index] != title || m_subTitles[index] != subTitle ||
            m_descs[index] != firstDescLine)
            continue;
        switch (compareEpisodes(m_episodes[index], episodes)) {
        case EpisodeComparison::Same:
            same = std::min(same.value_or(index), index);
            break;
        case EpisodeComparison::Unknown:
            unknown = std::min(unknown.value_or(index), index);
            break;
        case EpisodeComparison::Different:
            different = true;
            break;
        }
    }
    if (ownEpisode)
        *ownEpisode = false;
    if (same || unknown)
        return Found{same ? *same : *unknown, RepeatReason::Text};

    if (byEpisodeNumber) {
        std::optional<qsizetype> numbered;
        for (const EpisodeLine& number : episodeLines(episodes)) {
            const size_t key = numberHash(title, number);
            for (auto it = m_byNumber.constFind(key);
                 it != m_byNumber.constEnd() && it.key() == key; ++it) {
                const qsizetype index = *it;
                if (m_titles[index] == title &&
                    numberIn(m_episodes[index], number.system) == number.value &&
                    compareEpisodes(m_episodes[index], episodes) == EpisodeComparison::Same)
                    numbered = std::min(numbered.value_or(index), index);
            }
        }
        if (numbered)
            return Found{*numbered, RepeatReason::EpisodeNumber};
    }
    if (ownEpisode)
        *ownEpisode = different;
    return std::nullopt;
}

void SeenProgrammes::moveEarlier(qsizetype index, const QString& start)
{
    m_starts[index] = start;
    if (index < m_fromHistory && !m_movedEarlier.contains(index))
        m_movedEarlier.append(index);
}

void SeenProgrammes::add(const QString& title, const QString& subTitle,
                         const QString& firstDescLine, const QString& episodes,
                         const QString& start)
{
    const qsizetype index = size();
    // Only the first of equal entries is looked up; a history holds none twice, this program
    // adds none twice.
    const size_t hash = textsHash(title, subTitle, firstDescLine);
    bool known = false;
    std::optional<qsizetype> sameTexts;
    for (auto it = m_byTexts.constFind(hash); it != m_byTexts.constEnd() && it.key() == hash;
         ++it) {
        const qsizetype other = *it;
        if (m_titles[other] == title && m_subTitles[other] == subTitle &&
            m_descs[other] == firstDescLine) {
            sameTexts = other;
            known = known || m_episodes[other] == episodes;
        }
    }
    // Episodes of the same texts share them: a series can have hundreds.
    m_titles.append(sameTexts ? m_titles[*sameTexts] : title);
    m_subTitles.append(sameTexts ? m_subTitles[*sameTexts] : subTitle);
    m_descs.append(sameTexts ? m_descs[*sameTexts] : firstDescLine);
    m_episodes.append(episodes);
    m_starts.append(start);
    if (known)
        return;
    m_byTexts.insert(hash, index);
    for (const EpisodeLine& number : episodeLines(episodes))
        m_byNumber.insert(numberHash(title, number), index);
}

SeenEntry SeenProgrammes::at(qsizetype index) const
{
    return {m_titles[index], m_subTitles[index], m_descs[index], m_episodes[index],
            m_starts[index]};
}

} // namespace moravel
