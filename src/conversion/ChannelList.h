// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace moravel {

// One channel of a listings file, for a look at what the file holds.
struct ListedChannel
{
    QString id, displayName; // the display name: the first the channel element gives
    int programmes = 0;
    QString firstStart, lastStart; // as written; empty without programmes
};

// The channels of the listings at `input` in the file's order: those with a `channel`
// element, then ids only programmes name. Read in parts where the file allows it; `progress`
// hears how many bytes were read. Throws Error as a run's read does.
std::vector<ListedChannel>
listChannels(const QString& input, const QString& shownAs = {},
             const std::function<void(std::uint64_t done, std::uint64_t size)>& progress = {});

} // namespace moravel
