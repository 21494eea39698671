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

for page in "$man"/moravel.1 "$man"/moravel-convert.1; do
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

# The units as installed, but naming this build's program, which systemd checks is there.
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
sed "s#/usr/bin/moravel-convert#$convert#" "$source/examples/systemd/moravel-convert.service" > "$work/units/moravel-convert.service"
cp "$source/examples/systemd/moravel-convert.timer" "$work/units/"
if ! verify=$(cd "$work/units" && XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user --man=no \
        moravel-convert.service moravel-convert.timer 2>&1) || [[ -n $verify ]]; then
    fail "systemd-analyze verify: $verify"
fi

validation=$(desktop-file-validate "$source/src/main/moravel.desktop" 2>&1) || fail "desktop-file-validate failed"
[[ -z $validation ]] || fail "desktop-file-validate: $validation"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "man pages, options, systemd units and desktop file: all good"
