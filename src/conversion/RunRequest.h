// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/MarkOptions.h"
#include "tools/Fetch.h"
#include "tools/Tools.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace moravel {

// One run as a front end asks for it, in plain values taken once: the window's fields,
// moravel-convert's options, tv_grab_moravel's configuration.
struct RunRequest
{
    // Relative paths mean the current folder.
    QString input, output;
    QString inputShownAs; // how messages name the input; empty: by its path
    QString runCommand;   // the program run first; blank: none
    QStringList favouriteLines, ruleLines;
    bool utf8 = false;             // the output in UTF-8 whatever the input's encoding
    bool gzip = false;             // the output gzip-compressed, as a name ending in .gz is
    bool toStandardOutput = false; // the output to standard output, all at once at the end
    bool dryRun = false;           // all but writing the output and the history

    // Moravel.conf, read as the run starts (an edit counts without a restart); empty: none.
    // What the fields below name wins over it.
    QString preferencesFile;
    std::optional<MarkForm> markForm;
    std::optional<bool> matchEpisodeNumbers;
    std::optional<QString> history; // the history file; empty: none, whatever Moravel.conf says
    std::optional<int> historyDays;
    // The channels files (a playlist and a table may be both); empty: none. Without them, those
    // Moravel.conf names, else `channelsInFolder` when that file is there.
    std::optional<QStringList> channels;
    QString channelsInFolder;
    // The markers file and what to do with it, the same way: the settings folder's
    // Markers.txt when it is there, compared unless Moravel.conf or an option says otherwise.
    std::optional<QString> markers;
    QString markersInFolder;
    std::optional<MarkerMode> markerMode;
    // A channels line that names no channel of the listings fails the run; empty: as
    // Moravel.conf says.
    std::optional<bool> strict;
    // For an input that is a URL: what the server said of the file the last run read; it
    // then sends nothing when the file has not changed.
    std::optional<Validators> sourceValidators;
    // The run's "now", seconds since the epoch: what the history's days count from. None:
    // the clock as the run begins; a test fixes it.
    std::optional<qint64> now;

    // How the user named the files, for the message that two of them are one file: each file
    // the run writes has one job, but the output may be the input.
    QString inputGivenBy = QStringLiteral("the Inputfile");
    QString outputGivenBy = QStringLiteral("the Outputfile");
    QString historyGivenBy = QStringLiteral("history= of Moravel.conf");
    QString channelsGivenBy = QStringLiteral("channels= of Moravel.conf");
    QString markersGivenBy = QStringLiteral("markers= of Moravel.conf");
    // The other files the run reads or writes: the settings files it was made from, a report.
    struct OtherFile
    {
        QString givenBy, path;
        bool written = false; // files only read may share a name (-f /dev/null -t /dev/null)
    };
    QList<OtherFile> otherFiles;
};

// Which programme a change is in, for reports: its attributes, empty when it has none.
struct ProgrammeId
{
    QString channel, start;
};

// What the channels file did to one channel of the listings.
struct ChannelChange
{
    enum class Kind
    {
        Dropped,
        Renamed,
        Shifted,
        ShiftDoneBefore, // the listings say the shift was made by an earlier run
        Kept             // kept as it is (no report line)
    };
    Kind kind;
    QString channel, newId; // the id in the file; the new one of a rename
    QString shift;          // "+60", "@+0200", "@Europe/Zurich"
    int programmes = 0;
    QString place; // "Channels.txt:5", or the file alone for a channel no line names
};

// What became of one favourite showing of a run: marked as a repeat, or why not.
struct FavouriteShowing
{
    enum Kind
    {
        Marked,        // a repeat, its mark written
        AlreadyMarked, // a repeat whose previously-shown stays as it is
        FirstShowing,
        OwnEpisode,           // a first showing: its texts were there, of other episodes
        SameShowing,          // the first showing met again (from an earlier run)
        Simulcast,            // the first showing's instant, on another channel
        NewOrPremiere,        // marked new or premiere
        NewMarker,            // its title's new marker
        MarkerContradictsNew, // a repeat marker, and new or premiere
        MarkersContradict     // a repeat marker and a new marker
    } kind;
    QString channel, start, title, subTitle; // of the showing
    int fragment = 0;                        // the favourites line it matched
    qsizetype entry = -1;                    // the seen entry of its first showing
    RepeatReason reason = RepeatReason::Text;
    QString firstStart;   // the first showing's start a mark names, or empty
    QString firstChannel; // the first showing's channel, when this run met it
    // Where markers came off its title (only for a front end that shows every showing): the
    // title as written, the first marker, and where the markers file names it.
    QString writtenTitle, marker, markerPlace;
    int markerLine = 0;
    bool isRepeat() const { return kind == Marked || kind == AlreadyMarked; }
};

enum class ProgressBar
{
    Pass1,
    Pass2
};

// What a run tells its front end while it goes: progress, a moment for the event loop, the
// program run first, and each change (the changes count only if the run completes: the titles
// as the read meets them, then the marks, earliest showing first).
class RunObserver
{
public:
    virtual ~RunObserver() = default;

    virtual void setProgress(ProgressBar /*bar*/, int /*position*/) {}
    virtual void setProgressVisible(ProgressBar /*bar*/, bool /*visible*/) {}
    // Lets the user interface handle what is pending.
    virtual void processEvents() {}
    // What happens while the program run first runs; null: its output goes where ours goes.
    virtual ProgramWatch* programWatch() { return nullptr; }

    // `firstChannel` is the first showing's channel when this run met it, else empty.
    virtual void rerunMarked(const ProgrammeId& /*programme*/, const QString& /*title*/,
                             const QString& /*firstStart*/, RepeatReason /*reason*/,
                             const QString& /*firstChannel*/)
    {
    }
    // `by` names the markers' line when markers were taken off ("Markers.txt:2"), else nothing.
    virtual void titleRewritten(const ProgrammeId& /*programme*/, const QString& /*oldTitle*/,
                                const QString& /*newTitle*/, const QString& /*by*/)
    {
    }
    // The rule that made the title rewritten next: its line in the rules, from 1.
    virtual void titleRuleLine(const ProgrammeId& /*programme*/, int /*line*/) {}
    // A favourite's showing that its title's markers keep from being marked, and why.
    virtual void rerunNotMarked(const ProgrammeId& /*programme*/, const QString& /*title*/,
                                const QString& /*why*/)
    {
    }
    // Whether the front end shows every favourite showing (showingDecided() hears of each, not
    // only of the repeats) and the channels by their names (channelsNamed() hears them).
    virtual bool showsChanges() const { return false; }
    virtual void channelsNamed(const QHash<QString, QString>& /*nameOfId*/) {}
    // A favourite showing, earliest first, once the run has decided on it: every one when
    // showsChanges(), else the repeats and those their markers kept unmarked.
    virtual void showingDecided(const FavouriteShowing& /*showing*/) {}
    // A line of the markers file that is no marker, left out: "line 3 (...) is no marker: ...".
    virtual void markerLineLeftOut(const QString& /*file*/, const QString& /*problem*/) {}
    // A line of the channels file that names no channel of the listings: "line 5:
    // daserste.de: no such channel; did you mean DasErste.de?".
    virtual void channelLineNamesNothing(const QString& /*file*/, const QString& /*problem*/) {}
    // A rule would apply to a title that holds markup (a comment, an element ...), which is
    // left as it is.
    virtual void titleLeftAsItIs(const ProgrammeId& /*programme*/, const QString& /*title*/) {}
    // What the channels file did to one channel, as the report has it.
    virtual void channelChanged(const ChannelChange& /*change*/) {}
    // A time that a zone's clock change makes unclear: the earlier instant was taken.
    virtual void timeUnclear(const ProgrammeId& /*programme*/, const QString& /*why*/) {}
};

} // namespace moravel
