#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tv_grab_moravel as a recorder calls it: the XMLTV grabber conventions (tv_validate_grabber),
# each baseline option, a wrapped grabber that fails, and what reaches standard output.
# usage: tst_grabber.sh SOURCE_DIR TV_GRAB_MORAVEL
set -uo pipefail
source=$1 grab=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Gone, or a zombie its new parent (an init that never waits, in many a container) keeps.
ended() { ! kill -0 "$1" 2>/dev/null || grep -q ') Z ' "/proc/$1/stat" 2>/dev/null; }

export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
wrapped=$source/tests/grabber/tv_grab_test
printf 'tatort\nquarks\nweltspiegel\n' > "$work/fav.txt"
printf 'Sportschau#6#Sportschau am Samstag\n' > "$work/rules.txt"
conf=$work/grab.conf
cat > "$conf" <<CONF
# a test configuration
grabber=$wrapped
favourites=fav.txt
rules=rules.txt
mark-form=bare
history=history.db
CONF

# The options a recorder asks before there is any configuration.
expect() { # name, expected stdout, command...
    local name=$1 want=$2; shift 2
    local got status
    got=$("$@" 2>"$work/err"); status=$?
    [[ $status -eq 0 && $got == "$want" ]] || fail "$name: status $status, printed '$got' $(cat "$work/err")"
}
expect "--capabilities" $'baseline\nmanualconfig\npreferredmethod' "$grab" --capabilities
expect "--preferredmethod" "allatonce" "$grab" --preferredmethod
version=$(sed -n 's/^project(Moravel VERSION \([^ )]*\).*/\1/p' "$source/CMakeLists.txt")
expect "--version" "tv_grab_moravel $version" "$grab" --version
expect "--description, not configured" "Moravel: repeats and title rules over an XMLTV grabber" \
    "$grab" --description
expect "--description, configured" "Moravel: repeats and title rules over tv_grab_test" \
    "$grab" --description --config-file "$conf"

# Usage errors: nothing on standard output.
for args in "--ahdmegkeja" "--days x" "--gui" "--force" "stray"; do
    # shellcheck disable=SC2086
    out=$("$grab" --config-file "$conf" $args 2>/dev/null); status=$?
    [[ $status -eq 64 && -z $out ]] || fail "usage error '$args': status $status, output '$out'"
done

# --configure writes a template, and never over one without --force.
"$grab" --configure --quiet || fail "--configure failed"
template=$HOME/.xmltv/tv_grab_moravel.conf
grep -q '^grabber=$' "$template" && grep -q '^history=' "$template" || fail "the template lacks grabber= or history="
# Its favourites line names a file made beside it, empty, for the user to fill in.
grep -q '^favourites=favourites.txt$' "$template" || fail "the template's favourites line: $(grep favourites= "$template")"
[[ -f $HOME/.xmltv/favourites.txt && ! -s $HOME/.xmltv/favourites.txt ]] || fail "--configure made no empty favourites file beside the template"
echo "Tatort" > "$HOME/.xmltv/favourites.txt"
echo "grabber=mine" >> "$template"
"$grab" --configure 2>/dev/null && fail "--configure replaced an existing file"
grep -q '^grabber=mine$' "$template" || fail "--configure changed an existing file"
"$grab" --configure --force --quiet && ! grep -q '^grabber=mine$' "$template" || fail "--configure --force kept the old file"
[[ $(cat "$HOME/.xmltv/favourites.txt") == Tatort ]] || fail "--configure replaced the favourites"

# Only grabber= filled in, and no settings folder: the run says that it marks nothing, also
# with --quiet (how the recorders call it), and still delivers the listings.
printf 'grabber=%s\n' "$wrapped" > "$work/bare.conf"
"$grab" --config-file "$work/bare.conf" --quiet > "$work/bare.xml" 2> "$work/err" || fail "a grab without favourites failed: $(cat "$work/err")"
grep -q "there are no favourites: .*favourites= in \"$work/bare.conf\" names no other; no repeat is marked" "$work/err" ||
    fail "no word of the missing favourites: '$(cat "$work/err")'"
xmllint --noout "$work/bare.xml" || fail "a grab without favourites wrote no listings"
# The template names no grabber: a grab with it fails, saying so.
out=$("$grab" --quiet 2>"$work/err"); status=$?
[[ $status -ne 0 && -z $out ]] && grep -q "names no grabber" "$work/err" || fail "the unfilled template: status $status, '$(cat "$work/err")'"

# A good grab: the listings on standard output or in --output alike, nothing else there; with
# --quiet nothing on standard error; --days and --offset reach the wrapped grabber.
export TV_GRAB_ARGS_LOG=$work/args.log
"$grab" --config-file "$conf" --days 4 --offset 1 --quiet > "$work/stdout.xml" 2> "$work/err" || fail "a good grab failed: $(cat "$work/err")"
[[ -s $work/err ]] && fail "--quiet, yet standard error: $(cat "$work/err")"
grep -q "days=4 offset=1 quiet=1" "$work/args.log" || fail "--days/--offset/--quiet did not reach the grabber: $(cat "$work/args.log")"
grep -q "must not reach" "$work/stdout.xml" && fail "the wrapped grabber's standard output reached ours"
grep -q "<previously-shown/>" "$work/stdout.xml" || fail "no repeat marked in the bare form"
xmllint --noout "$work/stdout.xml" || fail "the listings are not well-formed"
rm -f "$work/history.db"
"$grab" --config-file "$conf" --days 4 --offset 1 --quiet --output "$work/output.xml" > "$work/out" 2>&1 || fail "--output failed"
[[ -s $work/out ]] && fail "--output, yet printed: $(cat "$work/out")"
cmp -s "$work/stdout.xml" "$work/output.xml" || fail "--output and standard output differ"
"$grab" --config-file "$conf" --days 1 > /dev/null 2> "$work/err"
grep -q "tv_grab_test: fetching 1 days" "$work/err" || fail "without --quiet the grabber's messages do not pass"
unset TV_GRAB_ARGS_LOG

# --output /dev/stdout, which XMLTV grabbers take for standard output; --output over the
# configuration is refused and leaves it as it is.
"$grab" --config-file "$conf" --quiet --output /dev/stdout > "$work/devstdout.xml" 2> "$work/err" ||
    fail "--output /dev/stdout: $(cat "$work/err")"
grep -q "<programme" "$work/devstdout.xml" || fail "--output /dev/stdout wrote no listings"
cp "$conf" "$work/conf.before"
"$grab" --config-file "$conf" --quiet --output "$conf" > /dev/null 2> "$work/err" && fail "--output over the configuration was taken"
grep -q -- "-o and --config-file name the same file" "$work/err" || fail "--output over the configuration: '$(cat "$work/err")'"
cmp -s "$conf" "$work/conf.before" || fail "--output over the configuration changed it"

# Killed with SIGKILL (timeout -s KILL, the OOM killer): the wrapped grabber ends with it, and
# the next grab removes the work folder it left.
rm -rf "$TMPDIR"/tv_grab_moravel-*
TV_GRAB_TEST_FAIL=slow TV_GRAB_TEST_PID=$work/slow.pid "$grab" --config-file "$conf" --quiet > /dev/null 2>&1 &
killed=$!
for _ in $(seq 100); do [[ -s $work/slow.pid ]] && break; sleep 0.1; done
kill -KILL "$killed"; wait "$killed" 2>/dev/null
left=$(ls -d "$TMPDIR"/tv_grab_moravel-* 2>/dev/null | wc -l)
[[ $left -eq 1 ]] || fail "a killed grab left $left work folders, not the one expected"
for _ in $(seq 50); do ended "$(cat "$work/slow.pid")" && break; sleep 0.1; done
ended "$(cat "$work/slow.pid")" || fail "the wrapped grabber lives on after a SIGKILL of tv_grab_moravel"
# The same for what the grabber started: a wrapper script's own grabber.
rm -f "$work/slow.pid"
TV_GRAB_TEST_FAIL=wrapper TV_GRAB_TEST_PID=$work/slow.pid "$grab" --config-file "$conf" --quiet > /dev/null 2>&1 &
killed=$!
for _ in $(seq 100); do [[ -s $work/slow.pid ]] && break; sleep 0.1; done
kill -KILL "$killed"; wait "$killed" 2>/dev/null
for _ in $(seq 100); do ended "$(cat "$work/slow.pid")" && break; sleep 0.1; done
ended "$(cat "$work/slow.pid")" || fail "what the wrapped grabber started lives on after a SIGKILL of tv_grab_moravel"
"$grab" --config-file "$conf" --days 1 --quiet > /dev/null 2> "$work/err" || fail "the grab after a killed one: $(cat "$work/err")"
left=$(ls -d "$TMPDIR"/tv_grab_moravel-* 2>/dev/null | wc -l)
[[ $left -eq 0 ]] || fail "the work folder of a killed grab is still there"

# A $TMPDIR that names no folder: the work folder goes to /tmp, with a word, never to /.
TMPDIR=/nonexistent/tmp "$grab" --config-file "$conf" --days 1 --quiet > "$work/fallback.xml" 2> "$work/err" ||
    fail "a \$TMPDIR that names no folder: $(cat "$work/err")"
grep -q 'No temporary folder can be made in "/nonexistent/tmp" (.*); "/tmp" holds it.' "$work/err" ||
    fail "the fallback to /tmp is not said: '$(cat "$work/err")'"
grep -q "<programme" "$work/fallback.xml" || fail "a \$TMPDIR that names no folder: no listings"

# A $TMPDIR with a blank in it stays one word of the grabber's --output; --offset 0 is today.
mkdir -p "$work/tmp dir"
TMPDIR="$work/tmp dir" "$grab" --config-file "$conf" --days 1 --offset 0 --quiet > "$work/blank.xml" 2> "$work/err" ||
    fail "a \$TMPDIR with a blank, or --offset 0: $(cat "$work/err")"
grep -q "<programme" "$work/blank.xml" || fail "a \$TMPDIR with a blank: no listings"

# A configuration that names only match-episode-numbers keeps the mark form of the settings
# folder's Moravel.conf.
mkdir -p "$work/settings"
printf 'mark-form=bare\n' > "$work/settings/Moravel.conf"
printf 'grabber=%s\nsettings=settings\nfavourites=fav.txt\nmatch-episode-numbers=no\n' "$wrapped" > "$work/match.conf"
"$grab" --config-file "$work/match.conf" --quiet > "$work/match.xml" 2> "$work/err" || fail "match-episode-numbers only: $(cat "$work/err")"
grep -q "<previously-shown/>" "$work/match.xml" && ! grep -q "<previously-shown start" "$work/match.xml" ||
    fail "match-episode-numbers=no turned Moravel.conf's bare form into start marks"

# The wrapped grabber failing: a status other than 0, nothing on standard output, no --output
# file, and its message on standard error even with --quiet.
for how in exit signal garbage; do
    rm -f "$work/failed.xml"
    out=$(TV_GRAB_TEST_FAIL=$how "$grab" --config-file "$conf" --quiet 2>"$work/err"); status=$?
    [[ $status -ne 0 && -z $out ]] || fail "grabber fails by $how: status $status, output '${out:0:80}'"
    TV_GRAB_TEST_FAIL=$how "$grab" --config-file "$conf" --quiet --output "$work/failed.xml" 2>/dev/null
    [[ -e $work/failed.xml ]] && fail "grabber fails by $how: --output file written"
    [[ $how == exit ]] && ! grep -q "the server said no" "$work/err" && fail "the failing grabber's message was kept back"
    # What it wrote is named by the grabber, never by a temporary file that is gone.
    grep -q "$TMPDIR" "$work/err" && fail "grabber fails by $how: the message names a temporary file: $(cat "$work/err")"
done

# --quiet keeps only the last of a long chatter for when the grabber fails: its last word.
TV_GRAB_TEST_FAIL=chatter "$grab" --config-file "$conf" --quiet > /dev/null 2> "$work/err"
(( $(wc -c < "$work/err") < 80000 )) || fail "--quiet passed on $(wc -c < "$work/err") bytes of a failed grabber's chatter"
grep -q "tv_grab_test: the last word" "$work/err" || fail "--quiet lost the failed grabber's last word"

# Listings cut short, or none at all: the message names the grabber and says what went wrong.
for how in truncated nothing; do
    TV_GRAB_TEST_FAIL=$how "$grab" --config-file "$conf" --quiet > /dev/null 2> "$work/err" && fail "grabber $how: the grab succeeded"
    grep -q "$TMPDIR" "$work/err" && fail "grabber $how: the message names a temporary file: $(cat "$work/err")"
    grep -q "^tv_grab_moravel: tv_grab_test's --output$" "$work/err" || fail "grabber $how: the message does not name the grabber: $(cat "$work/err")"
    # In a recorder's log every line says whose it is.
    grep -qv "^tv_grab_moravel: " "$work/err" && fail "grabber $how: a line that does not begin with tv_grab_moravel: $(cat "$work/err")"
done
grep -q "^tv_grab_moravel: tv_grab_test ended well, but wrote nothing there.$" <(TV_GRAB_TEST_FAIL=nothing "$grab" --config-file "$conf" --quiet 2>&1 >/dev/null) ||
    fail "a grabber that wrote nothing is not said in those words"
grep -q "the file ends before its last element is closed" <(TV_GRAB_TEST_FAIL=truncated "$grab" --config-file "$conf" --quiet 2>&1 >/dev/null) ||
    fail "truncated listings are not said in plain words"

# --configure names channels= in a comment; a keep list in the grabber's own lines keeps the
# recorder's channel and drops the shop, whose programmes never reach the history.
grep -q '^#channels=' "$template" || fail "the template names no channels= line"
printf '# the recorder knows these\nchannel=one.example.org\nchannel!shop.example.org\n' > "$work/keep.txt"
keep=$work/keep.conf
sed 's/^history=.*/history=keep-history.db/' "$conf" > "$keep"
echo "channels=keep.txt" >> "$keep"
TV_GRAB_TEST_SHOP=1 "$grab" --config-file "$keep" --days 2 --quiet > "$work/kept.xml" 2> "$work/err" || fail "a keep list: $(cat "$work/err")"
grep -q 'channel="one.example.org"' "$work/kept.xml" || fail "a keep list dropped the channel it keeps"
grep -q 'shop.example.org' "$work/kept.xml" && fail "a keep list kept the shop: $(grep -c shop "$work/kept.xml") lines"
TV_GRAB_TEST_SHOP=1 "$grab" --config-file "$conf" --days 2 --quiet | grep -q 'shop.example.org' || fail "without a keep list the shop is gone too"

# markers= and marker-mode= of the configuration are the run's.
printf 'start#Tatort-\n' > "$work/marks.txt"
sed 's/^history=.*/history=marks-history.db/' "$conf" > "$work/marks.conf"
printf 'markers=marks.txt\nmarker-mode=strip\n' >> "$work/marks.conf"
TV_GRAB_TEST_SHOP=1 "$grab" --config-file "$work/marks.conf" --days 1 --quiet > "$work/marked.xml" 2> "$work/err" || fail "markers=: $(cat "$work/err")"
grep -q '<title>Fanartikel</title>' "$work/marked.xml" || fail "markers= of the configuration took no marker off: $(grep -c Fanartikel "$work/marked.xml")"

# The conventions, checked by the XMLTV project's own validator, also with a keep list.
if command -v tv_validate_grabber > /dev/null; then
    rm -f "$work/history.db"
    XMLTV_SUPPLEMENT=/usr/share/xmltv tv_validate_grabber --config-file "$conf" "$grab" > "$work/validate" 2>&1 \
        || fail "tv_validate_grabber: $(cat "$work/validate")"
    rm -f "$work/keep-history.db"
    TV_GRAB_TEST_SHOP=1 XMLTV_SUPPLEMENT=/usr/share/xmltv tv_validate_grabber --config-file "$keep" "$grab" > "$work/validate" 2>&1 \
        || fail "tv_validate_grabber with a keep list: $(cat "$work/validate")"
else
    echo "SKIP: tv_validate_grabber (xmltv-util) is not installed"
fi

# Without a home (root without $HOME, a service user's /nonexistent) the configuration's
# usual place is none: said, naming $HOME, and nothing made in /.
# (--configure only with a home inside this test's folder: a fault would write there, not in /.)
out=$(HOME=$work/nonexistent "$grab" --configure 2>"$work/err"); status=$?
[[ $status -eq 1 ]] && grep -q "HOME names no home folder (it is \"$work/nonexistent\")" "$work/err" ||
    fail "--configure without a home: status $status, '$(cat "$work/err")'"
[[ -e $work/nonexistent ]] && fail "--configure without a home made $work/nonexistent"
for home in "" "$work/nonexistent"; do
    out=$(HOME=$home "$grab" --days 1 2>"$work/err"); status=$?
    [[ $status -eq 1 && -z $out ]] && grep -q "HOME names no home folder" "$work/err" ||
        fail "a grab with HOME='$home': status $status, '$(cat "$work/err")'"
done

# source= in place of grabber=: a provider's file, or its URL (a local server here), gzip or
# not, read as they are; naming both is refused.
TV_GRAB_ARGS_LOG=/dev/null "$wrapped" --days 2 --output "$work/provider.xml" 2>/dev/null
mkdir -p "$work/served" && gzip -c "$work/provider.xml" > "$work/served/epg.xml.gz"
printf 'source=provider.xml
favourites=fav.txt
mark-form=bare
' > "$work/file.conf"
"$grab" --config-file "$work/file.conf" --days 2 --quiet > "$work/from-file.xml" 2> "$work/err" || fail "source=FILE: $(cat "$work/err")"
grep -q "<previously-shown/>" "$work/from-file.xml" || fail "source=FILE marked no repeat"
printf 'grabber=%s
source=provider.xml
' "$wrapped" > "$work/both.conf"
"$grab" --config-file "$work/both.conf" --quiet > /dev/null 2> "$work/err" && fail "a grabber and a source were both taken"
grep -q "names a grabber and a source" "$work/err" || fail "a grabber and a source: '$(cat "$work/err")'"
if command -v python3 > /dev/null; then
    python3 "$source/tests/http/server.py" "$work/served" > "$work/port" &
    server=$!
    for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
    port=$(head -1 "$work/port")
    printf 'source=http://127.0.0.1:%s/epg.xml.gz
favourites=fav.txt
mark-form=bare
history=url-history.db
' "$port" > "$work/url.conf"
    "$grab" --config-file "$work/url.conf" --days 2 --quiet > "$work/from-url.xml" 2> "$work/err" || fail "source=URL: $(cat "$work/err")"
    cmp -s "$work/from-file.xml" "$work/from-url.xml" || fail "source=URL and source=FILE differ"
    # A recorder's second call the same day gets the listings again, never "unchanged".
    "$grab" --config-file "$work/url.conf" --days 2 --quiet > "$work/again.xml" 2> "$work/err" || fail "source=URL again: $(cat "$work/err")"
    grep -q "<programme" "$work/again.xml" || fail "source=URL again: no listings"
    sed -i "s|epg.xml.gz|missing.xml|" "$work/url.conf"
    out=$("$grab" --config-file "$work/url.conf" --quiet 2>"$work/err"); status=$?
    [[ $status -eq 1 && -z $out ]] && grep -q "HTTP 404" "$work/err" || fail "source=URL, a 404: status $status, '$(cat "$work/err")'"
    if command -v tv_validate_grabber > /dev/null; then
        sed -i "s|missing.xml|epg.xml.gz|; /^history=/d" "$work/url.conf"
        XMLTV_SUPPLEMENT=/usr/share/xmltv tv_validate_grabber --config-file "$work/url.conf" "$grab" > "$work/validate" 2>&1 \
            || fail "tv_validate_grabber with source=URL: $(cat "$work/validate")"
    fi
    kill "$server"
else
    echo "SKIP: source=URL (python3 is not installed)"
fi

[[ $failures -eq 0 ]] && echo "PASS: tv_grab_moravel" || exit 1
