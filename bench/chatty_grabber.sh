#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A grabber that writes MB megabytes of messages, then the listings FILE names.
# usage: bench/chatty_grabber.sh MB LISTINGS OUTPUT
head -c "$(($1 * 1000000))" /dev/zero | tr '\0' 'x' | fold -w 100 >&2
cp "$2" "$3"
