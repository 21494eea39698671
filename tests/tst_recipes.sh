#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's cron line, run as cron runs it (sh, PATH=/usr/bin:/bin, nothing else in the
# environment, `\%` made `%`) with its folders in a scratch folder and logger writing to a file:
# a bad night's reason reaches the log, a good night logs nothing.
# usage: tst_recipes.sh SOURCE_DIR MORAVEL_CONVERT
set -uo pipefail
source=$1 convert=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

line=$(grep -m1 -E '^30 4 \* \* \* ' "$source/README.md") || { echo "FAIL: no cron line in the README"; exit 1; }
command=$(sed -E 's/^([^ ]+ +){5}//' <<<"$line")
# Cron ends the command at a bare %, and makes \% a %.
grep -qE '(^|[^\\])%' <<<"$command" && fail "the cron line holds a bare %, which cron takes for its end"
command=${command//\\%/%}

# Runs the cron line with `grabber` in place of the README's; the log is in $work/log.
night() {
    local grabber=$1
    rm -rf "$work/root" "$work/log"
    mkdir -p "$work/root/srv/epg" "$work/root/etc/moravel" "$work/root/var/lib/moravel" "$work/home"
    printf 'Tatort\n' >"$work/root/etc/moravel/favourites.txt"
    printf 'Tatort#7#Tatort am Sonntag\n' >"$work/root/etc/moravel/rules.txt"
    local run=$command
    run=${run//\/srv\/epg/$work/root/srv/epg}
    run=${run//\/etc\/moravel/$work/root/etc/moravel}
    run=${run//\/var\/lib\/moravel/$work/root/var/lib/moravel}
    run=${run//tv_grab_eu_xmltvse/$grabber}
    run=${run/#moravel-convert /$convert }
    run=${run//=\$(moravel-convert /=\$($convert }
    # logger as a function: what it is given goes to the log file, a line a message.
    local logger='logger() { shift 2; if [ $# -gt 0 ]; then printf "%s\n" "$*"; else cat; fi >>"$LOG"; }'
    env -i PATH=/usr/bin:/bin HOME="$work/home" LOG="$work/log" /bin/sh -c "$logger
$run"
    touch "$work/log"
}

listings='<?xml version="1.0" encoding="UTF-8"?>
<tv><programme start="20261213201500 +0100" channel="ard.de"><title>Tatort</title></programme></tv>'
mkdir -p "$work/bin"
# Writes its --output, chattering on standard error as grabbers do; fails when asked to.
cat >"$work/bin/grab" <<EOF
#!/bin/sh
echo "Fetching day 1 of 3" >&2
[ -n "\${FAIL:-}" ] && { echo "grab: 503 Service Unavailable" >&2; exit 3; }
while [ \$# -gt 0 ]; do [ "\$1" = --output ] && printf '%s\n' '$listings' >"\$2"; shift; done
EOF
chmod +x "$work/bin/grab"

# A grabber cron's PATH does not reach.
night tv_grab_moravel_test_elsewhere
grep -q 'tv_grab_moravel_test_elsewhere: not found on PATH (/usr/bin:/bin)' "$work/log" ||
    fail "a grabber not on cron's PATH: the log does not say why: $(cat "$work/log")"
grep -q 'conversion failed: exit status 1' "$work/log" || fail "the log lacks the exit status: $(cat "$work/log")"

# A grabber that fails: its own last words reach the log.
night "env FAIL=1 $work/bin/grab"
grep -q 'grab: 503 Service Unavailable' "$work/log" || fail "the grabber's reason is not in the log: $(cat "$work/log")"
grep -qi 'nothing was written' "$work/log" || fail "the log does not say that nothing was written"
grep -q 'conversion failed: exit status 1' "$work/log" || fail "the log lacks the exit status: $(cat "$work/log")"

# A good night: the listings are written and nothing is logged, not even the grabber's chatter.
night "$work/bin/grab"
[[ -s $work/log ]] && fail "a good night logged: $(cat "$work/log")"
grep -q '<title>Tatort am Sonntag</title>' "$work/root/srv/epg/listings.xml" 2>/dev/null ||
    fail "a good night wrote no listings"
[[ -f $work/root/var/lib/moravel/history.db ]] || fail "a good night kept no history"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "the README's cron line: every night's reason reaches the log"
