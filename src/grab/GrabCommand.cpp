// SPDX-License-Identifier: GPL-3.0-or-later
#include "GrabCommand.h"

#include "CommandLineRun.h"
#include "common/Error.h"
#include "common/TemporaryFolders.h"
#include "common/Version.h"
#include "conversion/TextRules.h"
#include "settings/Settings.h"
#include "tools/Fetch.h"
#include "tools/Tools.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <cerrno>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace moravel::grab {

namespace {

// The grabber's name, put before every message it writes and given as the run's name; the work
// folders' pattern and the regular expression that finds them spell it out on their own, so a
// change of name must reach them too.
const QString Name = QStringLiteral("tv_grab_moravel");
// The favourites file --configure makes beside the configuration, as the template names it.
const QString FavouritesFile = QStringLiteral("favourites.txt");

// Written as it stands by --configure; grabber= is left empty, so readConfig refuses the file
// until a grabber or a source is named, and favourites= names FavouritesFile, the file
// writeTemplate makes beside it.
const char* const Template =
    "# tv_grab_moravel: Moravel over another XMLTV grabber. One name=value a line.\n"
    "#\n"
    "# The grabber that fetches the listings, with its own options; --output (a temporary file),\n"
    "# --days, --offset and --quiet are added as the recorder asks for them.\n"
    "grabber=\n"
    "# Or, in its place, where a provider's listings are: a URL (http, https; gzip or not) or a\n"
    "# file, read as they are (--days and --offset cannot be passed on to it).\n"
    "#source=https://provider.example/epg.xml.gz\n"
    "#\n"
    "# The favourite title fragments, one a line: a repeat of a programme whose title holds one\n"
    "# is marked. --configure made the file empty, beside this one; fill it in.\n"
    "favourites=favourites.txt\n"
    "#\n"
    "# The folder of Replacements.txt and Moravel.conf (default: Moravel's settings folder,\n"
    "# ~/.config/moravel), or a rules file of its own:\n"
    "#settings=~/.config/moravel\n"
    "#rules=~/.xmltv/rules.txt\n"
    "#\n"
    "# start or bare; MythTV needs bare (it takes a start within 14 days for a new episode).\n"
    "mark-form=bare\n"
    "#match-episode-numbers=no\n"
    "#\n"
    "# The first showings of earlier calls. The recorder calls the grabber for a few days at a\n"
    "# time; without it a repeat whose first showing came in an earlier call is not marked.\n"
    "history=~/.xmltv/tv_grab_moravel.history\n"
    "#history-days=28\n"
    "#\n"
    "# The channels to keep, drop, rename and shift, one a line (id[#recorder-id[#shift]],\n"
    "# !id drops): a Channels.txt, the grabber's own configuration, or an M3U playlist.\n"
    "# A playlist and a table may be named both, a line each: the playlist's channels are kept\n"
    "# and shifted, the table's lines rename them and win where both name a channel.\n"
    "#channels=~/.xmltv/channels.txt\n"
    "#\n"
    "# Title markers (\"Neu:\", \"(Wh.)\"), one a line (start#Neu: end#(Wh.)#repeat), and whether\n"
    "# titles are compared without them (compare), lose them in the output too (strip), or off.\n"
    "#markers=~/.xmltv/markers.txt\n"
    "#marker-mode=compare\n"
    "# A channels line that names no channel of the listings fails the run (yes), or is only\n"
    "# said (no).\n"
    "#strict=no\n";

// What readConfig gathers from the configuration file: an empty string or an empty optional means
// the file did not name that setting, and requestOf then leaves it to the run's own defaults.
struct GrabConfig
{
    // The grabber is kept as written, a command line with its own options; source is a URL as
    // written or a path, and every other one here is a path taken through pathInSettings.
    QString grabber, source, settings, favourites, rules, history, markers;
    // Each channels= line is appended, so two lines name two files, where a repeated line of any
    // other setting keeps only its last value.
    QStringList channels; // a playlist and a table may be both
    std::optional<MarkerMode> markerMode;
    std::optional<bool> strict;
    // Filled in by takeMarkSetting; requestOf passes on form and matchEpisodeNumbers only where
    // the flag beside them is set, so a setting the file does not name is left to Moravel.conf.
    MarkOptions marks;
    bool markFormGiven = false, matchGiven = false;
    std::optional<int> historyDays; // empty: as Moravel.conf says
};

// Throws Error when the file cannot be read, a line names an unknown setting or a bad value, or
// the file names neither or both of grabber and source.
GrabConfig readConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the configuration file \"%1\" (%2); "
                                   "tv_grab_moravel --configure writes one.")
                        .arg(path, file.errorString()));
    // The configuration's own folder, handed to pathInSettings with each path, which is how
    // favourites=favourites.txt means the file beside the configuration.
    const QString folder = QFileInfo(path).absolutePath();
    GrabConfig config;
    // Called once for each name=value line; `wrong` makes the error that names the line being
    // read.
    auto take = [&](const QString& name, const QString& value,
                    const settings::SettingWrong& wrong) {
        if (name == QLatin1String("grabber")) {
            config.grabber = value;
        } else if (name == QLatin1String("source")) {
            // Only a value isUrl accepts stays as written: anything else is read as a file's path.
            config.source = isUrl(value) ? value : settings::pathInSettings(value, folder);
        } else if (name == QLatin1String("settings")) {
            config.settings = settings::pathInSettings(value, folder);
        } else if (name == QLatin1String("favourites")) {
            config.favourites = settings::pathInSettings(value, folder);
        } else if (name == QLatin1String("rules")) {
            config.rules = settings::pathInSettings(value, folder);
        } else if (name == QLatin1String("history")) {
            config.history = settings::pathInSettings(value, folder);
        } else if (name == QLatin1String("channels")) {
            config.channels << settings::pathInSettings(value, folder);
        } else if (name == QLatin1String("markers")) {
            config.markers = settings::pathInSettings(value, folder);
        } else if (name == QLatin1String("marker-mode")) {
            config.markerMode = settings::markerModeNamedIn(value, wrong);
        } else if (name == QLatin1String("history-days")) {
            config.historyDays = settings::historyDaysNamed(value, wrong);
        } else if (name == QLatin1String("strict")) {
            config.strict = settings::yesOrNo(name, value, wrong);
        } else if (settings::takeMarkSetting(name, value, config.marks, wrong)) {
            // What is named here wins over the settings folder's Moravel.conf.
            config.markFormGiven = config.markFormGiven || name == QLatin1String("mark-form");
            config.matchGiven = config.matchGiven || name == QLatin1String("match-episode-numbers");
        } else {
            // An unknown name fails the whole read rather than being skipped, so a mistyped
            // setting is never silently ignored.
            throw wrong(QStringLiteral("there is no setting \"%1\"").arg(name));
        }
    };
    settings::readNameValueLines(file.readAll(), path, QStringLiteral("configuration file"), take);
    // The grabber is tested with isBlank, so one of only blanks counts as none, while the source
    // only has to be non-empty after its path is made.
    if (isBlank(config.grabber) && config.source.isEmpty())
        throw Error(QStringLiteral("The configuration file \"%1\" names no grabber (grabber=...) "
                                   "and no source (source=URL or source=FILE).")
                        .arg(path));
    if (!isBlank(config.grabber) && !config.source.isEmpty())
        throw Error(QStringLiteral("The configuration file \"%1\" names a grabber and a source; "
                                   "it takes one of them.")
                        .arg(path));
    return config;
}

// The work folders that runs killed with SIGKILL left in `folder` (tv_grab_moravel-PID-…):
// ours, and of a process that is gone.
void removeLeftWorkFolders(const QString& folder)
{
    // Group 1 is the PID that makeWorkFolder puts in the name; the whole name must match, so
    // another folder that merely begins with the prefix is left alone.
    static const QRegularExpression name(QStringLiteral("^tv_grab_moravel-([0-9]+)-[^/]+$"));
    const QDir dir(folder);
    // Directories only, and no symlinks, so a link named like a work folder is never followed into
    // and removed.
    for (const QFileInfo& entry : dir.entryInfoList({QStringLiteral("tv_grab_moravel-*")},
                                                    QDir::Dirs | QDir::NoSymLinks | QDir::Hidden)) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        // Only folders of this user's effective ID: another user's folder is never touched, even
        // where its process is gone.
        if (!match.hasMatch() || entry.ownerId() != ::geteuid())
            continue;
        const pid_t pid = static_cast<pid_t>(match.captured(1).toLongLong());
        // kill with signal 0 sends nothing and only checks the process; ESRCH means there is none,
        // whereas EPERM, a live process of another user, keeps the folder. pid > 0 keeps a 0 from
        // naming the process group.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

// One word of a command line, quoted when it holds what would split it.
QString quoted(QString word)
{
    // Returned as is only when it is non-empty and holds no space, tab or double quote; an empty
    // word becomes "".
    if (!word.isEmpty() && !word.contains(u' ') && !word.contains(u'\t') && !word.contains(u'"'))
        return word;
    // Each double quote inside becomes three, and the whole is wrapped in quotes: /tmp/a
    // b/grabbed.xml gives "/tmp/a b/grabbed.xml", and a"b gives "a"""b".
    return u'"' + word.replace(QLatin1String("\""), QLatin1String("\"\"\"")) + u'"';
}

// --configure: the commented template, and an empty favourites file beside it.
int writeTemplate(const QString& configPath, bool quiet, QTextStream& err)
{
    // The favourites the template names, beside it; one already there stays as it is.
    const QString favourites = QFileInfo(configPath).dir().filePath(FavouritesFile);
    // A failure to make the folder or write either file is reported here and ends the run as
    // Failed, without the note below.
    try {
        // Its result is not tested: a folder that cannot be made shows as writeFileSafely's error.
        QDir().mkpath(QFileInfo(configPath).absolutePath());
        settings::writeFileSafely(configPath, Template);
        // So --force replaces the configuration but never the favourites a user has filled in.
        if (!QFileInfo::exists(favourites))
            settings::writeFileSafely(favourites, QByteArray());
    } catch (const Error& error) {
        err << Name << ": " << error.message() << Qt::endl;
        return Failed;
    }
    // --quiet drops only this note; an error above is reported either way.
    if (!quiet)
        err << Name << ": Wrote \"" << configPath << "\"; name your grabber in it (grabber=...), "
            << "and your favourites in \"" << favourites << "\"." << Qt::endl;
    return Completed;
}

// A folder of this run's own in the first temporary folder that takes one (removing those that
// runs killed before left there); null when none does, which is said.
std::unique_ptr<QTemporaryDir> makeWorkFolder(QTextStream& err)
{
    std::unique_ptr<QTemporaryDir> work;
    QStringList refused;
    // The folders are tried in the order temporaryFolders gives them, and the first that takes a
    // work folder ends the search.
    for (const QString& folder : temporaryFolders()) {
        // Each folder is cleared of killed runs' leftovers before this run adds its own, so they
        // do not pile up in it.
        removeLeftWorkFolders(folder);
        // The PID in the name is what a later run's removeLeftWorkFolders reads to tell whether
        // this run still lives; QTemporaryDir fills in the XXXXXX.
        work = std::make_unique<QTemporaryDir>(
            folder + QStringLiteral("/tv_grab_moravel-%1-XXXXXX").arg(::getpid()));
        if (work->isValid())
            break;
        // Each refusal is kept with its reason, for the message when no folder takes one.
        refused << QStringLiteral("\"%1\" (%2)").arg(folder, work->errorString());
        // Reset, so that after the loop a null pointer means that no folder took one.
        work.reset();
    }
    if (!work) {
        err << Name << ": Cannot make a temporary folder in "
            << refused.join(QStringLiteral(" nor ")) << Qt::endl;
        return nullptr;
    }
    // A later folder took it: only the first refusal is reported, as a warning, and the run goes
    // on.
    if (!refused.isEmpty())
        err << Name << ": No temporary folder can be made in " << refused.first() << "; \""
            << QFileInfo(work->path()).absolutePath() << "\" holds it." << Qt::endl;
    // QTemporaryDir removes its folder when destroyed, so the grabbed file goes with it when
    // grabMain returns.
    return work;
}

// The run the configuration asks for: its grabber's output (or its source) through its
// settings.
cli::ConvertRequest requestOf(const GrabConfig& config, const QString& configPath,
                              const QString& command, const QString& grabbed)
{
    cli::ConvertRequest request;
    request.name = Name;
    request.namesEveryLine = true;
    request.favouritesOption = QStringLiteral("favourites= in \"%1\"").arg(configPath);
    request.settingsFolder = config.settings;
    // Grabber mode: the command is run and its --output file is read. With a source, run is left
    // empty and the URL or file itself is the input.
    if (config.source.isEmpty()) {
        request.run = command;
        request.input = grabbed;
        // Its temporary file is gone when the message is read: named by who wrote it.
        request.inputShownAs =
            QStringLiteral("%1's --output").arg(QFileInfo(programOf(config.grabber)).fileName());
    } else {
        request.run = QString();
        request.input = config.source;
    }
    // Its configuration is no place for the listings.
    request.otherFiles.append({QStringLiteral("--config-file"), configPath});
    // Left at the request's defaults where the configuration names no file.
    if (!config.favourites.isEmpty())
        request.favourites = config.favourites;
    if (!config.rules.isEmpty())
        request.rules = config.rules;
    if (!config.history.isEmpty())
        request.history = config.history;
    // Copied even when empty, which leaves it to Moravel.conf.
    request.historyDays = config.historyDays;
    if (!config.markers.isEmpty()) {
        request.markers = config.markers;
        request.markersGivenBy = QStringLiteral("markers= in \"%1\"").arg(configPath);
    }
    request.markerMode = config.markerMode;
    request.strict = config.strict;
    // Every channels= line is passed on, a playlist and a table alike, in the order the file names
    // them.
    if (!config.channels.isEmpty()) {
        request.channels = config.channels;
        request.channelsGivenBy = QStringLiteral("channels= in \"%1\"").arg(configPath);
    }
    if (config.markFormGiven)
        request.markForm = config.marks.form;
    if (config.matchGiven)
        request.matchEpisodeNumbers = config.marks.matchEpisodeNumbers;
    return request;
}

} // namespace

int grabMain(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("An XMLTV grabber that runs your own grabber and marks the repeats of your "
                       "favourites and rewrites titles in what it grabbed."));
    // These option names and outputs are the ones the XMLTV grabber conventions ask for, as
    // recorders call them.
    const QCommandLineOption description("description", "print what this grabber is");
    const QCommandLineOption capabilities("capabilities", "print the capabilities, one a line");
    const QCommandLineOption preferredMethod("preferredmethod",
                                             "print how it prefers to be called (allatonce)");
    const QCommandLineOption version("version", "print the version");
    const QCommandLineOption configFile(
        "config-file", "the configuration (default ~/.xmltv/tv_grab_moravel.conf)", "FILE");
    const QCommandLineOption configure("configure", "write a commented configuration to fill in");
    const QCommandLineOption force("force", "with --configure: replace an existing one");
    const QCommandLineOption output("output", "write the listings to FILE, not standard output",
                                    "FILE");
    const QCommandLineOption quiet("quiet", "only errors and warnings on standard error");
    const QCommandLineOption days("days", "listings for N days (passed to the grabber)", "N");
    const QCommandLineOption offset("offset", "starting N days from today (passed on)", "N");
    // Accepted only so that callers that pass --debug are not refused; it changes nothing.
    const QCommandLineOption debug("debug", "accepted; the grabber's messages always pass");
    const QCommandLineOption help({"h", "help"}, "usage");
    parser.addOptions({description, capabilities, preferredMethod, version, configFile, configure,
                       force, output, quiet, days, offset, debug, help});

    // Writes the message and a hint and returns UsageError, so each caller can return it at once.
    auto usageError = [&err](const QString& text) {
        err << Name << ": " << text << "\nTry 'tv_grab_moravel --help' for more.\n" << Qt::flush;
        return UsageError;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // A grabber takes no positional arguments; the first unexpected one is named.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    // Made before the informational options, since --description reads the configuration; a
    // relative --config-file is resolved against the current folder.
    const QString configPath =
        parser.isSet(configFile)
            ? QDir::current().absoluteFilePath(parser.value(configFile))
            : QDir::homePath() + QStringLiteral("/.xmltv/") + Name + QStringLiteral(".conf");
    // The informational options are answered first, in this order, and each ends the run; none
    // needs a home or a valid configuration.
    if (parser.isSet(help)) {
        out << parser.helpText() << Qt::flush;
        return Completed;
    }
    if (parser.isSet(version)) {
        out << Name << " " MORAVEL_VERSION "\n" << Qt::flush;
        return Completed;
    }
    if (parser.isSet(capabilities)) {
        out << "baseline\nmanualconfig\npreferredmethod\n" << Qt::flush;
        return Completed;
    }
    if (parser.isSet(preferredMethod)) {
        out << "allatonce\n" << Qt::flush;
        return Completed;
    }
    // The configuration is read only to name the grabber: an error leaves the generic words, so
    // --description always succeeds.
    if (parser.isSet(description)) {
        // Named after the grabber it wraps, once there is one; no configuration is needed.
        QString wrapped = QStringLiteral("an XMLTV grabber");
        try {
            const GrabConfig config = readConfig(configPath);
            wrapped = config.source.isEmpty() ? QFileInfo(programOf(config.grabber)).fileName()
                                              : urlShown(config.source);
        } catch (const Error&) {
        }
        out << "Moravel: repeats and title rules over " << wrapped << "\n" << Qt::flush;
        return Completed;
    }
    // The configuration's usual place needs a home: never /.xmltv for root without $HOME, nor
    // a service user's /nonexistent/.xmltv.
    const QString home = QDir::homePath();
    // Only the default place needs a home: with --config-file, a home of "/" or one that is not a
    // folder does not matter.
    const bool noHome =
        !parser.isSet(configFile) && (home == QLatin1String("/") || !QFileInfo(home).isDir());
    auto homeMissing = [&] {
        err << Name << ": $HOME names no home folder (it is \"" << qEnvironmentVariable("HOME")
            << "\"), where the configuration would be; --config-file names one." << Qt::endl;
        return CheckFailed;
    };
    // --configure is handled before --days and --offset are checked, so their values do not matter
    // here.
    if (parser.isSet(configure)) {
        if (noHome)
            return homeMissing();
        // An existing configuration is never replaced without --force, and this ends with
        // CheckFailed, not a usage error.
        if (QFileInfo::exists(configPath) && !parser.isSet(force)) {
            err << Name << ": The configuration file \"" << configPath
                << "\" exists and is left as it is; --force replaces it." << Qt::endl;
            return CheckFailed;
        }
        return writeTemplate(configPath, parser.isSet(quiet), err);
    }
    if (parser.isSet(force))
        return usageError(QStringLiteral("--force goes with --configure"));
    // Only options that were given are checked: "--days 3x" and "--days -1" are refused, and
    // "--days 0" passes.
    for (const QCommandLineOption* option : {&days, &offset}) {
        bool ok = false;
        const int value = parser.value(*option).toInt(&ok);
        if (parser.isSet(*option) && (!ok || value < 0))
            return usageError(QStringLiteral("--%1 needs a whole number, 0 or more")
                                  .arg(option->names().first()));
    }

    // Checked after the usage errors, so a wrong option is reported as such even without a home.
    if (noHome)
        return homeMissing();
    GrabConfig config;
    try {
        config = readConfig(configPath);
    } catch (const Error& error) {
        err << Name << ": " << error.message() << Qt::endl;
        return Failed;
    }
    // The grabber writes into a folder of this run's own, gone when it ends.
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder(err);
    if (!work)
        return Failed;
    const QString grabbed = work->filePath(QStringLiteral("grabbed.xml"));
    // Built even in source mode, where requestOf leaves run empty and the command is not used. The
    // grabber's own text is kept as written, and only the path is quoted.
    QString command = config.grabber + QStringLiteral(" --output ") + quoted(grabbed);
    // --days and --offset go on as they were given, having passed the check above.
    if (parser.isSet(days))
        command += QStringLiteral(" --days ") + parser.value(days);
    if (parser.isSet(offset))
        command += QStringLiteral(" --offset ") + parser.value(offset);
    if (parser.isSet(quiet))
        command += QStringLiteral(" --quiet");

    cli::ConvertRequest request = requestOf(config, configPath, command, grabbed);
    // XMLTV grabbers take /dev/stdout for standard output.
    request.output = parser.isSet(output) && descriptorOf(parser.value(output)) != 1
                         ? parser.value(output)
                         : QStringLiteral("-");
    request.quiet = parser.isSet(quiet);
    // Its standard output never reaches ours, which is for the listings alone.
    request.programOutput =
        request.quiet ? cli::ProgramOutput::OnFailureOnly : cli::ProgramOutput::ToStandardError;
    // The summary, too, goes to standard error.
    return cli::runConvert(request, err, err, false);
}

} // namespace moravel::grab
