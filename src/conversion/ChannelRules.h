// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel {

// How a channel's times are moved.
struct Shift
{
    enum class Kind
    {
        None,
        Minutes, // the clock moved, the offset kept as written
        Offset,  // the offset written in place of the one there, the digits kept
        Zone     // the digits read as that zone's wall clock, each instant's own offset written
    };
    Kind kind = Kind::None;
    int minutes = 0;  // Minutes: by how many; Offset: the offset's, east of UTC
    QTimeZone zone;   // Zone
    std::string text; // as the line wrote it, for reports: "+60", "@+0200", "@Europe/Zurich"
    bool any() const { return kind != Kind::None; }
};

// The shifted value of a time attribute ("20241231233000 +0100"), or nothing when it is not
// changed (it cannot be read, or comes out as it was). `unclear` is set to why a zone's wall
// clock does not name one instant ("does not exist in Europe/Berlin"), the earlier one taken.
std::optional<std::string> shiftedTime(std::string_view value, const Shift& shift,
                                       QString* unclear = nullptr);

// One line of Channels.txt: a channel (or a pattern of them) kept or dropped, perhaps given
// the id its recorder knows, perhaps with its times shifted.
struct ChannelLine
{
    int file = 0;   // of the files the rules were read from, from 0
    int line = 0;   // in the file, from 1
    std::string id; // UTF-8, "*" for any run of characters in a pattern
    bool pattern = false;
    bool drop = false;
    std::string newId; // empty: the id stays
    Shift shift;
};

// What Channels.txt says of every channel id. Lookups are const and may run on any thread.
class ChannelRules
{
public:
    // Throws Error (a check) naming `shownAs`, the line and the reason for a line that is no
    // channel line, or for renames that cannot all hold.
    static ChannelRules parse(const QString& text, const QString& shownAs);
    static ChannelRules read(const QString& path, const QString& shownAs);
    // The rules of several files at once, as a playlist and a Channels.txt: the lines of the
    // files that are no playlists come first, so where two files name a channel, the line of a
    // table wins over a playlist's entry (and of two tables, the first's). Throws as parse()
    // does, also for renames of one file that another file's lines make impossible.
    static ChannelRules read(const QStringList& paths);

    bool empty() const { return m_lines.empty(); }
    const std::vector<ChannelLine>& lines() const { return m_lines; }
    // The files, "a.m3u and Channels.txt" where there are two.
    QString shownAs() const;
    const QStringList& files() const { return m_files; }
    // The file a line is in.
    const QString& fileOf(const ChannelLine& line) const { return m_files[line.file]; }
    bool isPlaylist() const { return m_playlist; }
    // A grabber's configuration ("channel=ID", "channel!ID" and its other settings), which
    // holds no other kind of line.
    bool isGrabberConfiguration() const { return m_configuration; }
    // "Channels.txt:5"
    QString place(const ChannelLine& line) const;

    struct Decision
    {
        bool kept = true;
        const ChannelLine* line = nullptr; // the line that decided, if any
        bool renamed = false;              // the id in the file becomes line->newId
        bool alreadyRenamed = false;       // the id in the file is line->newId already
        bool shifted() const { return kept && line && line->shift.any(); }
        // The id marks, the history and reports use.
        std::string_view idAfter(std::string_view id) const
        {
            return renamed ? std::string_view(line->newId) : id;
        }
    };
    Decision decide(std::string_view id) const;
    bool keeps(std::string_view id) const { return decide(id).kept; }
    // Whether a line names `id`: exactly, as its new id, or by its pattern.
    static bool names(const ChannelLine& line, std::string_view id);

private:
    // Makes the Error of a line of the file.
    using LineError = std::function<Error(int line, const QString& what)>;
    void parsePlaylist(const QStringList& lines, const LineError& wrong);
    void parseTable(const QStringList& lines, const LineError& wrong);
    static ChannelLine tableLine(const QString& line, int number, const LineError& wrong);
    void add(ChannelLine line, const LineError& wrong);
    // The indexes of m_lines, and the checks of its renames.
    void index();
    void checkRenames();

    QStringList m_files; // as messages name them
    bool m_playlist = false;
    bool m_configuration = false;
    std::vector<ChannelLine> m_lines;
    // Looked up by the ids' bytes where they are.
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const
        {
            return std::hash<std::string_view>()(id);
        }
    };
    using Index = std::unordered_map<std::string, int, Hash, std::equal_to<>>;
    Index m_exact;               // id to line index
    Index m_renamed;             // new id to line index
    std::vector<int> m_patterns; // in line order
    // The first pattern line an id matches, or -1: looked up once per id and thread, since a
    // file of many patterns ("!*.shop*.tv") would be matched against every programme.
    int patternFor(std::string_view id) const;
    // Tells these rules' lines from every other's, for the lookups each thread keeps.
    std::uint64_t m_serial = 0;
    void newSerial();
    bool m_keepLines = false; // at least one line keeps
};

// Matches `*` as any run of characters, everything else as itself.
bool matchesPattern(std::string_view pattern, std::string_view id);

} // namespace moravel
