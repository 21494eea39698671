// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

namespace moravel {

// The leading part of a path up to and including its last "/", or empty when it has none.
QString folderPart(const QString& path);

// The program named at the start of `commandLine`, split as a shell would split it; a path with
// a relative folder part is made absolute against the current folder.
QString programOf(const QString& commandLine);

// The folder the program named at the start of `commandLine` runs in: the folder part of that
// program's path, or empty (the caller's current folder) when it names none.
QString workingDirectoryFor(const QString& commandLine);

// The descriptor a path names rather than a file: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N (and /proc/PID/fd/N of this process). Writing through such a name
// means writing into what is open there, never replacing it.
std::optional<int> descriptorOf(const QString& path);

// What a path stands for, to tell whether two paths name one file: its device and inode when
// it exists (symlinks followed), else its absolute path with the folders' symlinks resolved.
QString fileIdentity(const QString& path);

// A symlink at `path` in a sticky world-writable folder (/tmp) that belongs neither to this
// user nor to the folder's owner: another user planted it, and it is not followed (the rule
// the kernel's fs.protected_symlinks applies to opening by name). The reason, or nothing.
std::optional<QString> foreignSymlink(const QString& path);

// Gives the file open at `descriptor`, which is to replace the one at `path`, that file's
// owner and group (where we may set them), its mode and its extended attributes (its ACL among
// them, as system.posix_acl_access): whoever could use the old file can use the new one, and a
// run as root leaves a user's file the user's. The attributes that could not be kept, named.
QStringList keepOwnerModeAndAttributes(const QString& path, int descriptor);

// Names what stands at `path` when it is there and is no regular file ("device", "folder",
// "named pipe (FIFO)" ...; a symlink is followed), or nothing.
std::optional<QString> notARegularFile(const QString& path);

// How a program run first ended.
struct ProgramEnd
{
    enum Kind
    {
        NotStarted,
        Exited,
        Signalled
    };
    Kind kind = NotStarted;
    int code = 0;         // the exit status, or the signal that ended it
    bool stopped = false; // ended because a stop was asked for

    bool started() const { return kind != NotStarted; }
    bool succeeded() const { return kind == Exited && code == 0; }
};

// What whoever waits for the program does meanwhile.
class ProgramWatch
{
public:
    virtual ~ProgramWatch() = default;
    // Called a few times a second while the program runs; false ends the program.
    virtual bool keepRunning() { return true; }
    // True: the program's output comes to output() instead of going where ours goes.
    virtual bool capturesOutput() const { return false; }
    virtual void output(const QByteArray& /*bytes*/) {}
    // How it ended, once it has.
    virtual void ended(const ProgramEnd& /*end*/) {}
};

// Whether a process of the process group `group` has not ended yet. One that has ended but was
// never waited for (a zombie: its parent does not wait, or init never does, as in many a
// container) counts as ended: it holds nothing and no signal ends it further.
bool groupLives(pid_t group);

// Why the program of `commandLine` cannot be started, naming it: not found on PATH, no such
// file, not executable.
QString whyNotStarted(const QString& commandLine);

// Starts the program of `commandLine` (split into words like a shell would, but without a
// shell) and waits, without limit, until it has ended. A stop request or a watch that wants no
// more ends it: SIGTERM, and SIGKILL when it has not ended a few seconds later.
[[nodiscard]] ProgramEnd RunAndWait(const QString& commandLine, ProgramWatch* watch = nullptr);

} // namespace moravel
