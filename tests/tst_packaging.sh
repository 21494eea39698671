#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a packager relies on: the man pages render without a warning, moravel-convert's man page
# names exactly the options of its --help, the systemd units and the desktop file are valid.
# usage: tst_packaging.sh SOURCE_DIR MAN_DIR MORAVEL_CONVERT
set -uo pipefail
source=$1 man=$2 convert=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The project's version, as CMakeLists.txt declares it, in every built page's footer.
version=$(sed -nE 's/^project\(Moravel VERSION ([0-9.]+).*/\1/p' "$source/CMakeLists.txt")
[[ -n $version ]] || fail "no version read from CMakeLists.txt"
for page in "$man"/moravel.1 "$man"/moravel-convert.1 "$man"/tv_grab_moravel.1; do
    grep -q "^\.TH .* \"Moravel $version\" " "$page" || fail "$page does not name version $version: $(grep '^\.TH' "$page")"
done

for page in "$man"/moravel.1 "$man"/moravel-convert.1 "$man"/tv_grab_moravel.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
    [[ -z $warnings ]] || fail "groff warns on $page: $warnings"
    [[ $(grep -c '^\.SH' "$page") -ge 5 ]] || fail "$page lacks sections"
done

# Long options, each with its short form where it has one, as --help and the man page name them.
help_options=$("$convert" --help | grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' | grep -oE -- '-[a-z]|--[a-z0-9-]+' | sort -u)
man_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH EXIT/p' "$man"/moravel-convert.1 | grep -E '^\.B[RI]? ' |
    sed 's/\\-/-/g' | grep -oE -- '(^| )(-[a-z]|--[a-z0-9-]+)' | tr -d ' ' | sort -u)
[[ -n $help_options ]] || fail "no options read from --help"
if [[ $help_options != "$man_options" ]]; then
    fail "options of --help and the man page differ:"
    diff <(echo "$help_options") <(echo "$man_options")
fi
# The README's command-line block names the same options.
readme_options=$(sed -n '/^moravel-convert \[OPTIONS\]$/,/^```$/p' "$source/README.md" |
    grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' | grep -oE -- '-[a-z]|--[a-z0-9-]+' | sort -u)
if [[ $help_options != "$readme_options" ]]; then
    fail "options of --help and the README's command-line block differ:"
    diff <(echo "$help_options") <(echo "$readme_options")
fi

# The units as installed, but naming this build's program, which systemd checks is there.
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
sed "s#/usr/bin/moravel-convert#$convert#" "$source/examples/systemd/moravel-convert.service" > "$work/units/moravel-convert.service"
cp "$source/examples/systemd/moravel-convert.timer" "$work/units/"
if ! verify=$(cd "$work/units" && XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user --man=no \
        moravel-convert.service moravel-convert.timer 2>&1) || [[ -n $verify ]]; then
    fail "systemd-analyze verify: $verify"
fi

# The history in the state folder: %S and StateDirectory= of a user unit mean ~/.config on
# Debian 12's systemd 252, so the unit names the folder itself and makes it first.
unit=$source/examples/systemd/moravel-convert.service
grep -qE '^[^#]*(%S|StateDirectory=)' "$unit" && fail "the unit uses %S or StateDirectory=, ~/.config on systemd 252"
grep -qE '^ExecStart=.* --history %h/\.local/state/moravel/history\.db' "$unit" ||
    fail "the unit's history is not in %h/.local/state/moravel/"
grep -qE '^ExecStartPre=/usr/bin/mkdir -p .*%h/\.local/state/moravel( |$)' "$unit" ||
    fail "the unit does not make the history's folder"

validation=$(desktop-file-validate "$source/src/main/moravel.desktop" 2>&1) || fail "desktop-file-validate failed"
[[ -z $validation ]] || fail "desktop-file-validate: $validation"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "man pages, options, systemd units and desktop file: all good"
