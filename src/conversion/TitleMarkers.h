// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/MarkOptions.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// A channel's word in a title ("Neu:", "(Wh.)", "*") that says nothing of the programme itself.
struct TitleMarker
{
    enum class Meaning
    {
        None,
        New,   // the showing is a first showing
        Repeat // the showing is a repeat
    };
    int line = 0; // in the file, from 1
    bool atStart = true;
    std::string text; // UTF-8
    Meaning meaning = Meaning::None;
    bool innerPunctuation = false; // its edge toward the title is punctuation ("New:", "(R)")
};

// The markers of one file, and what they make of a title.
class TitleMarkers
{
public:
    // The markers of a file's text; a line that is none is named in `problems` ("line 3
    // ("sometimes#x") is no marker: its position is start or end") and left out.
    static TitleMarkers parse(const QString& text, QStringList* problems = nullptr);

    bool empty() const { return m_markers.empty(); }

    // A title without its markers.
    struct Stripped
    {
        std::string_view title;             // in the title given, blanks by the markers gone
        int removed = 0;                    // how many were taken off
        const TitleMarker* first = nullptr; // the first taken off, for the report
        bool repeat = false, isNew = false; // what their meanings say
    };
    // The markers at either end of `title` (UTF-8), taken off one after another, never down to
    // an empty title; what is left is a part of `title`, no copy. A marker matches at its own end
    // of the title, ASCII letters in any case, when a blank stands between it and the rest of the
    // title or its inner edge is punctuation.
    Stripped strip(std::string_view title) const;

private:
    std::vector<TitleMarker> m_markers;
};

} // namespace moravel
