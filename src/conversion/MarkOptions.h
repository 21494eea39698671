// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>
#include <optional>

// How repeats are found and marked: what the settings, the command line and a run's request
// name, without the markers themselves.
namespace moravel {

// Why a showing is a repeat of a first showing.
enum class RepeatReason
{
    Text,          // the same title, sub-title and first description line
    EpisodeNumber, // the same title and episode number, when asked for
    Marker         // its title's marker says so
};

// How the run marks a repeat.
enum class MarkForm
{
    Start, // <previously-shown start="first showing's start"/>
    Bare   // <previously-shown/>, which no recorder reads as "first shown days ago"
};

// What a run does with the markers of Markers.txt.
enum class MarkerMode
{
    Compare, // titles are compared without them; the output keeps them
    Strip,   // the output's titles lose them too
    Off
};
std::optional<MarkerMode> markerModeNamed(QStringView name);

struct MarkOptions
{
    MarkForm form = MarkForm::Start;
    bool matchEpisodeNumbers = false;
};

} // namespace moravel
