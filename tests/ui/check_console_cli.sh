#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tqm7205-console --help and --version answer and exit without a display: no window
# system is touched (Qt would abort for want of one), and nothing waits.
#   check_console_cli.sh TQM7205_CONSOLE
set -uo pipefail
console=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# No display of any kind, and a platform that cannot be opened.
headless() {
    timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$console" "$@"
}

help=$(headless --help 2>&1) || fail "--help exited with $?: $help"
[[ $help == "Usage: tqm7205-console "* ]] || fail "--help printed no usage: $help"
[[ $help == *--language* ]] || fail "--help does not name --language"
version=$(headless --version 2>&1) || fail "--version exited with $?: $version"
[[ $version =~ ^tqm7205-console\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
refused=$(headless --language fr 2>&1)
status=$?
[ "$status" -eq 2 ] || fail "--language fr exited with $status, not 2"
[[ $refused == *"'fr'"* ]] || fail "--language fr is refused without naming it: $refused"
headless --help >/dev/full 2>/dev/null && fail "--help into a full disk reported success"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "command line ok"
