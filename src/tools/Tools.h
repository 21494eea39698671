#pragma once

#include <QString>

namespace moravel {

// The leading part of a path up to and including its last "/", or empty when it has none.
QString folderPart(const QString& path);

// The folder the program named at the start of `commandLine` runs in: the folder part of that
// program's path, or empty (the caller's current folder) when it names none.
QString workingDirectoryFor(const QString& commandLine);

// Starts the program of `commandLine` (split into words like a shell would, but without a
// shell) and waits, without limit, until it has ended. Its output goes where ours goes.
// True when the program was started and has ended, whatever its exit status.
[[nodiscard]] bool RunAndWait(const QString& commandLine);

} // namespace moravel
