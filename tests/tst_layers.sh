#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Who may include whom (docs/architecture.md): the core knows no front end and no widget, each C
# library has one owner, and no front end includes another's code.
# usage: tst_layers.sh SOURCE_DIR
set -uo pipefail
src=$1/src
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

core=("$src"/common "$src"/xml "$src"/tools "$src"/conversion "$src"/settings "$src"/history "$src"/job)
includes() { # pattern, folders...: the lines of their sources that include a match
    local pattern=$1; shift
    grep -rnE "^#include [<\"]($pattern)[>\"]" "$@" --include='*.h' --include='*.cpp' --include='*.in'
}

found=$(includes 'Q(Widget|Application|Dialog|MessageBox|PushButton|LineEdit|PlainTextEdit|Label)[A-Za-z]*|QtWidgets/.*' "${core[@]}")
[[ -z $found ]] || fail "the core includes widgets: $found"
found=$(includes '(main|cli|grab)/.*|TfrmMain\.h|Dialogs\.h|ProgramConsole\.h|RuleLineMarker\.h|ConvertCommand\.h|GrabCommand\.h|ui_.*' "${core[@]}")
[[ -z $found ]] || fail "the core includes a front end: $found"

# The settings' formats and the run's request name the marker mode, not the markers.
found=$(includes 'conversion/TitleMarkers\.h' "$src"/settings "$src"/conversion/RunRequest.h "$src"/cli/CommandLineRun.h)
[[ -z $found ]] || fail "a settings format or a request includes the markers: $found"

# The job alone joins the run and the history: no folder cycle through them.
found=$(includes 'history/.*|job/.*' "$src"/conversion)
[[ -z $found ]] || fail "the run includes the history or the job: $found"
found=$(includes 'job/.*' "$src"/history)
[[ -z $found ]] || fail "the history includes the job: $found"

# Each C library behind one owner.
found=$(includes 'sqlite3\.h' "$src" | grep -v "^$src/history/")
[[ -z $found ]] || fail "SQLite outside src/history: $found"
found=$(includes 'expat\.h|zlib\.h' "$src" | grep -v "^$src/xml/")
[[ -z $found ]] || fail "expat or zlib outside src/xml: $found"
found=$(includes 'curl/.*' "$src" | grep -v "^$src/tools/Fetch\.cpp:")
[[ -z $found ]] || fail "libcurl outside src/tools/Fetch.cpp: $found"

# The front ends: the window and the command line share only the core.
found=$(includes 'ConvertCommand\.h|GrabCommand\.h|cli/.*|grab/.*' "$src"/main)
[[ -z $found ]] || fail "the window includes the command line's code: $found"
found=$(includes 'TfrmMain\.h|Dialogs\.h|ProgramConsole\.h|RuleLineMarker\.h|GrabCommand\.h|main/.*|grab/.*' "$src"/cli)
[[ -z $found ]] || fail "moravel-convert includes another front end's code: $found"
found=$(includes 'TfrmMain\.h|Dialogs\.h|ProgramConsole\.h|RuleLineMarker\.h|ConvertCommand\.h|main/.*' "$src"/grab)
[[ -z $found ]] || fail "tv_grab_moravel includes another front end's code: $found"
# The command-line run both command-line programs share knows neither one's options.
found=$(includes 'ConvertCommand\.h|GrabCommand\.h' "$src"/cli/CommandLineRun.h "$src"/cli/CommandLineRun.cpp)
[[ -z $found ]] || fail "the command-line run includes a program's own code: $found"
grep -qE 'moravel_(cli|grab)' "$src"/main/CMakeLists.txt && fail "the window's target links a command-line library"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "layers: the core knows no front end, each library has one owner"
