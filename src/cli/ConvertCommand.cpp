// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCommand.h"

#include "common/Version.h"
#include "conversion/TextRules.h"
#include "settings/Settings.h"
#include "tools/Tools.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace moravel::cli {

namespace {

// The program name joined with MORAVEL_VERSION when compiled; --version prints it, and the version
// option's own help line quotes it.
const QString Version = QStringLiteral("moravel-convert " MORAVEL_VERSION);

// Text that --help appends after the option list that QCommandLineParser generates; it is plain
// ASCII, so QString::fromLatin1 reads it unchanged.
const char* const MoreHelp =
    "\n"
    "FILE may be \"-\" for -i (standard input) and -o (standard output); relative paths mean\n"
    "the current folder. Values not given come from the settings files: the folder of -s, else\n"
    "the folder of the program when it holds a Config.txt, else $XDG_CONFIG_HOME/moravel\n"
    "(~/.config/moravel).\n"
    "\n"
    "The input may be compressed with gzip (a file or a pipe); it is read in its own encoding.\n"
    "\n"
    "Repeats: a favourite showing is a repeat of an earlier one with the same title, sub-title\n"
    "and first description line, unless both carry an episode-num of one system with other\n"
    "values (placeholders such as S00E00 do not count). Moravel.conf in the settings folder\n"
    "may hold mark-form=start|bare, match-episode-numbers=yes|no, history=FILE,\n"
    "history-days=N, channels=FILE, markers=FILE, marker-mode=MODE and strict=yes|no; the\n"
    "options win.\n"
    "\n"
    "Channels: Channels.txt in the settings folder (or --channels, or channels= of\n"
    "Moravel.conf) keeps, drops, renames and shifts channels, one a line:\n"
    "  id[#recorder-id[#shift]]   a kept channel, its new id, its times moved by minutes\n"
    "                             (+60), given an offset (@+0200) or a zone (@Europe/Zurich)\n"
    "  !id                        a dropped channel; \"*\" in an id matches any characters\n"
    "With a line that keeps, only the channels named are kept. Grabber configuration lines\n"
    "(channel=ID, channel!ID) and an M3U playlist (tvg-id, tvg-shift) are read as well.\n"
    "\n"
    "Title markers: Markers.txt (or --markers, or markers= of Moravel.conf) lists the words\n"
    "channels put before or after a title, one a line: start#Neu: or end#(Wh.)#repeat (the\n"
    "meaning new or repeat is optional). Titles are compared without them (--marker-mode\n"
    "compare), also taken off the output (strip), or not at all (off).\n"
    "Recorders: MythTV needs --mark-form bare (it takes a start within 14 days for a new\n"
    "episode); Tvheadend and Jellyfin read either form.\n"
    "\n"
    "Exit status:\n"
    "  0   done: the output is written (from an unchanged URL: it stands as the last run\n"
    "      wrote it)\n"
    "  1   nothing written: input, output folder or settings folder missing, output no\n"
    "      file (a descriptor, a symlink another user planted), the report cannot be made,\n"
    "      the program run first could not start or failed, or a URL could not be fetched\n"
    "  2   nothing written: any other failure (an existing output file is unchanged)\n"
    "  3   the output is written, but the history, the report, the summary or the old\n"
    "      file's attributes are not\n"
    "  64  usage error, also two files that are one, one of them written (but -i and -o)\n"
    "  128+N  ended by signal N; nothing written\n";

} // namespace

// Parses the arguments and checks them for usage errors, returning UsageError before any work
// starts; otherwise it fills a ConvertRequest and returns whatever status runConvert gives, with
// errorIsTerminal passed on unchanged. Help and version go to `out`, and every usage message goes
// to `err`.
int convertMain(const QStringList& arguments, QTextStream& out, QTextStream& err,
                bool errorIsTerminal)
{
    // A fresh parser on each call, so nothing is shared between calls.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Marks repeat showings of favourite programmes and rewrites titles in an "
                       "XMLTV listings file."));
    const QCommandLineOption input(
        {"i", "input"}, "input listings file (\"-\": standard input), or an http or https URL",
        "FILE");
    const QCommandLineOption output(
        {"o", "output"},
        "output listings file, may equal the input (\"-\": standard output); a name ending in "
        ".gz is written gzip-compressed",
        "FILE");
    // A blank COMMAND is allowed; the check on -i - below only objects to a run that is not blank.
    const QCommandLineOption run({"r", "run"}, "program to run first and wait for (\"\" runs none)",
                                 "COMMAND");
    const QCommandLineOption favourites({"f", "favourites"},
                                        "favourite title fragments, one a line", "FILE");
    const QCommandLineOption rules(
        {"t", "rules"}, "title rules, Searchtext#Weekday#Replacetext, one a line", "FILE");
    const QCommandLineOption settingsDir(
        {"s", "settings"},
        "folder holding Config.txt, Favourites.txt, Replacements.txt, Moravel.conf", "DIR");
    const QCommandLineOption markForm(
        "mark-form",
        "how a repeat is marked: start (<previously-shown start=\"first showing\"/>, the "
        "default) or bare (<previously-shown/>, for MythTV)",
        "FORM");
    const QCommandLineOption matchEpisodeNumbers(
        "match-episode-numbers",
        "a favourite with the title and episode number of a first showing is a repeat, "
        "whatever its sub-title and description say");
    const QCommandLineOption utf8("utf8",
                                  "write the output as UTF-8 whatever the input's encoding");
    const QCommandLineOption gzip("gzip", "write the output gzip-compressed (for -o -)");
    const QCommandLineOption quiet(
        {"q", "quiet"},
        "no progress and no summary; the program run first is heard only when it fails");
    const QCommandLineOption dryRun(
        "dry-run", "do all but write the output and the history: the summary and the report "
                   "say what a run would change");
    const QCommandLineOption report(
        "report", "write one tab-separated line per change to FILE (\"-\": standard output)",
        "FILE");
    const QCommandLineOption history(
        "history", "remember first showings across runs in this SQLite file", "FILE");
    // With the default "28", value() yields "28" even when the option is absent; the request still
    // takes the number only when the option is set, so Moravel.conf can decide otherwise.
    const QCommandLineOption historyDays("history-days",
                                         "forget first showings after N days (28, or as "
                                         "Moravel.conf says)",
                                         "N", "28");
    const QCommandLineOption channels(
        "channels",
        "keep, drop, rename and shift channels as FILE says (Channels.txt); twice for a playlist "
        "and a table",
        "FILE");
    const QCommandLineOption markers(
        "markers", "title markers (\"Neu:\", \"(Wh.)\") as FILE lists them (Markers.txt)", "FILE");
    const QCommandLineOption markerMode(
        "marker-mode",
        "compare titles without their markers, strip them off the output too, or "
        "off (compare when there is a markers file)",
        "MODE");
    const QCommandLineOption strict(
        "strict", "a channels line that names no channel of the listings fails the run, and "
                  "nothing is written (exit 2)");
    const QCommandLineOption listChannels(
        "list-channels", "list the input's channels, one a line: id, display name, programmes, "
                         "first and last start, tab-separated; nothing is converted");
    // The help and version options are declared here rather than through Qt's built-in helpers, so
    // -h and -v are handled by the checks below.
    const QCommandLineOption help({"h", "help"}, "usage");
    const QCommandLineOption version({"v", "version"}, "print \"" + Version + "\"");
    // Only the options in this list are known; any other option makes parse() fail.
    parser.addOptions({input,   output,      run,         favourites,
                       rules,   settingsDir, markForm,    matchEpisodeNumbers,
                       utf8,    gzip,        quiet,       dryRun,
                       report,  history,     historyDays, channels,
                       markers, markerMode,  strict,      listChannels,
                       help,    version});

    // parse() fails on an unknown option or a missing value; a short usage text follows the error,
    // and nothing is run.
    if (!parser.parse(arguments)) {
        err << "moravel-convert: " << parser.errorText() << "\n"
            << "Usage: moravel-convert [-i FILE] [-o FILE] [-r COMMAND] [-f FILE] [-t FILE] [-s "
               "DIR] "
               "[--mark-form FORM] [--utf8] [-q]\nTry 'moravel-convert --help' for more.\n"
            << Qt::flush;
        return UsageError;
    }
    // Help is checked before version and before any value is validated, so --help with bad values
    // still prints help. The part of Qt's text up to its first newline is replaced by a fixed
    // usage line, and MoreHelp is appended.
    if (parser.isSet(help)) {
        const QString text = parser.helpText();
        print(out, QStringLiteral("Usage: moravel-convert [OPTIONS]") +
                       text.mid(text.indexOf(u'\n')) + QString::fromLatin1(MoreHelp));
        return Completed;
    }
    // Completed only when the whole line reached standard output; Failed when the system did not
    // take it all.
    if (parser.isSet(version))
        return print(out, Version + u'\n') ? Completed : Failed;
    // Prints the message and the hint, flushes, and returns UsageError, so each check below can
    // return its result directly.
    auto usageError = [&err](const QString& text) {
        err << "moravel-convert: " << text << "\nTry 'moravel-convert --help' for more.\n"
            << Qt::flush;
        return UsageError;
    };
    // No positional arguments are accepted; only the first one is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    // Parsed even when the option is absent, but checked only when it is set. For example,
    // "--history-days 0" converts (daysOk is true), yet 0 < 1 refuses it; "7d" fails the
    // conversion and is refused; "14" passes.
    bool daysOk = false;
    const int keepDays = parser.value(historyDays).toInt(&daysOk);
    if (parser.isSet(historyDays) && (!daysOk || keepDays < 1))
        return usageError(QStringLiteral("--history-days needs a whole number of days, 1 or more"));
    // When -o is given more than once, value() returns the last occurrence; this flag is used for
    // the report clash and for the program's output below.
    const bool toStandardOutput = parser.value(output) == StandardStream;
    // Any empty value among all occurrences of these options is refused. names().last() is the
    // long name, such as "input" for {"i", "input"}; for example, `-s ""` gives "--settings needs
    // a folder name, not an empty one".
    for (const QCommandLineOption* option : {&input, &output, &favourites, &rules, &settingsDir,
                                             &report, &history, &channels, &markers}) {
        if (parser.isSet(*option) && parser.values(*option).contains(QString()))
            return usageError(QStringLiteral("--%1 needs a %2 name, not an empty one")
                                  .arg(option->names().last(), option == &settingsDir
                                                                   ? QStringLiteral("folder")
                                                                   : QStringLiteral("file")));
    }
    // Standard input already holds the listings, so a program that would make them cannot run
    // first; `-r ""` is still accepted here.
    if (parser.value(input) == StandardStream && parser.isSet(run) && !isBlank(parser.value(run)))
        return usageError(
            QStringLiteral("-i - reads the listings from standard input; no program can be run "
                           "first to make them"));
    // Empty when --mark-form is not given; when it is given, an unknown name also yields empty,
    // and the next check tells the two cases apart. The marker mode below works the same way.
    const std::optional<MarkForm> form =
        parser.isSet(markForm) ? settings::markFormNamed(parser.value(markForm)) : std::nullopt;
    if (parser.isSet(markForm) && !form)
        return usageError(
            QStringLiteral("--mark-form is start or bare, not '%1'").arg(parser.value(markForm)));
    const std::optional<MarkerMode> mode =
        parser.isSet(markerMode) ? markerModeNamed(parser.value(markerMode)) : std::nullopt;
    if (parser.isSet(markerMode) && !mode)
        return usageError(QStringLiteral("--marker-mode is compare, strip or off, not '%1'")
                              .arg(parser.value(markerMode)));
    // The listings and the report would mix on one stream, so both cannot use standard output.
    if (toStandardOutput && parser.value(report) == StandardStream)
        return usageError(QStringLiteral("-o - and --report - cannot both use standard output"));

    ConvertRequest request;
    // Gives empty for an absent option, so runConvert can tell "not given" apart from any given
    // value and fall back to the settings. settingsFolder, by contrast, takes the plain value,
    // which is empty when absent and then means the usual folder.
    auto optional = [&parser](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
    };
    request.settingsFolder = parser.value(settingsDir);
    request.input = optional(input);
    request.output = optional(output);
    request.run = optional(run);
    request.favourites = optional(favourites);
    request.rules = optional(rules);
    request.markForm = form;
    // These flags can only be set to true from here; when they are absent they stay empty, so
    // Moravel.conf decides them.
    if (parser.isSet(matchEpisodeNumbers))
        request.matchEpisodeNumbers = true;
    request.utf8 = parser.isSet(utf8);
    request.gzip = parser.isSet(gzip);
    request.quiet = parser.isSet(quiet);
    request.dryRun = parser.isSet(dryRun);
    request.report = optional(report);
    request.history = optional(history);
    // Every --channels value is kept, so a playlist and a table can both be given.
    if (parser.isSet(channels))
        request.channels = parser.values(channels);
    request.markers = optional(markers);
    request.markerMode = mode;
    if (parser.isSet(strict))
        request.strict = true;
    request.listChannels = parser.isSet(listChannels);
    // Only an explicit --history-days reaches the request; the default of 28 never does, so
    // Moravel.conf can set the number of days.
    if (parser.isSet(historyDays))
        request.historyDays = keepDays;
    // Standard output holds the listings or the report alone. Quiet, a good night says nothing:
    // the program's output is passed on only when it fails, to tell why.
    request.programOutput = request.quiet ? ProgramOutput::OnFailureOnly
                            : toStandardOutput || parser.value(report) == StandardStream
                                ? ProgramOutput::ToStandardError
                                : ProgramOutput::Forwarded;
    // Fields not set here, such as name, namesEveryLine, favouritesOption, inputShownAs and
    // otherFiles, keep their ConvertRequest defaults.
    return runConvert(request, out, err, errorIsTerminal);
}

} // namespace moravel::cli
