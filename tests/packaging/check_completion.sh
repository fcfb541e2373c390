#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the bash completion of tqm7205ctl against the program's own help, so that a
# command, option, setting or value added to the program and forgotten in the
# completion fails here: every command of 'tqm7205ctl --help', every option of every
# command's page (and whether it takes a value), the targets of read, the settings of
# write with the values their page lists; then the cases help cannot tell, below.
#   check_completion.sh COMPLETION_FILE TQM7205CTL
set -uo pipefail
completion=$1
ctl=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A port map, so that the COM numbers offered do not depend on this machine alone.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/TQM7205"
printf '[Ports]\nCOM97=/dev/null\n' >"$XDG_CONFIG_HOME/TQM7205/ports.ini"

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || {
    echo "FAIL: bash-completion is not installed" >&2
    exit 1
}
# shellcheck disable=SC1090
source "$completion" || fail "bash cannot source $completion"
complete -p tqm7205ctl >/dev/null 2>&1 || fail "the completion does not register for tqm7205ctl"

# shellcheck source=completion.sh
source "$(dirname "$0")/completion.sh"
completion_program=$ctl
completion_function=_tqm7205ctl

# The help page of each command, and the overview as page-.
for command in "" ports read write restart apply dump scan log calibrate; do
    "$ctl" $command --help >"$work/page-$command" || fail "tqm7205ctl $command --help failed"
done
page() {
    cat "$work/page-${1:-}"
}

# The first words of the entries of a help section: the lines indented by two
# blanks after the line HEADING, up to the next blank line.
section_entries() {
    awk -v heading="$1" '$0 == heading { inside = 1; next }
        inside && /^$/ { exit }
        inside && /^  [a-z]/ { print $1 }'
}

overview=$(page)
mapfile -t commands < <(section_entries "Commands:" <<<"$overview")
[ "${#commands[@]}" -ge 8 ] || fail "found only ${#commands[*]} commands in tqm7205ctl --help"
expect_offered "" "${commands[@]}"
expect_offered "help " "${commands[@]}"

# Every option of every page, offered after the command; an option that takes a value
# takes the next word, one that does not leaves it to be the argument.
all_options=""
for command in "" "${commands[@]}"; do
    [ "$command" = help ] && continue
    [ -s "$work/page-$command" ] || fail "no help page for '$command' to check"
    options=$(page "$command" | page_options)
    [ -n "$options" ] || fail "found no options on the help page of '$command'"
    mapfile -t names < <(cut -d' ' -f1 <<<"$options")
    expect_offered "${command:+$command }-" "${names[@]}"
    all_options+="$options"$'\n'
done
while read -r option takes; do
    if [ -n "$takes" ]; then
        expect_offered "write $option x " station
    else
        expect_offered "write $option " station
    fi
done < <(sort -u <<<"$all_options" | grep -v '^$')

# The targets of read, the settings of write and the values each setting's line lists.
mapfile -t targets < <(page read | section_entries "WHAT is one of:")
[ "${#targets[@]}" -ge 10 ] || fail "found only ${#targets[*]} read targets in its help"
expect_offered "read " "${targets[@]}"

write_page=$(page write)
# The values of "a|b|c", placeholders in capitals left out.
alternatives() {
    tr '|' '\n' <<<"${1//[A-Z]/}" | grep -v '^$'
}
settings=0
while read -r setting first second; do
    settings=$((settings + 1))
    expect_offered "write " "$setting"
    if [[ $first == *'|'* ]]; then
        mapfile -t values < <(alternatives "$first")
        expect_offered "write $setting " "${values[@]}"
    fi
    if [[ $second == *'|'* ]]; then
        mapfile -t values < <(alternatives "$second")
        expect_offered "write $setting 1 " "${values[@]}"
    fi
done < <(awk '/^Usage:/ { start = 1; next }
    start && /^  [a-z]/ { line = $0; sub(/^  /, "", line); sub(/  .*/, "", line); print line }' \
    <<<"$write_page")
[ "$settings" -ge 7 ] || fail "found only $settings settings in tqm7205ctl write --help"
# The rates listed beside 'baud RATE', continuation lines included.
rates=$(awk '/^  baud / { inside = 1; sub(/^  baud RATE/, "") }
    inside && /^  [a-z]/ && !/^  baud / { exit }
    inside { for (i = 1; i <= NF; i++) { sub(/[;,.]$/, "", $i); if ($i ~ /^[0-9]+$/) print $i } }' <<<"$write_page" | xargs)
[ -n "$rates" ] || fail "found no rates in tqm7205ctl write --help"
expect_exactly "write baud " "$rates"
expect_exactly "--baud " "$rates"

# What help cannot tell: the COM numbers from 'tqm7205ctl ports', the values of the
# line options, channels, files.
expect_offered "--port " COM97
expect_offered "read --port=CO" COM97
expect_exactly "--parity " "none odd even"
expect_exactly "--stop " "1 2"
expect_exactly "write stop " "1 1.5 2"
expect_exactly "read offset " "1 2 3 4 5 6 7 8 9 10"
expect_exactly "write enable " "1 2 3 4 5 6 7 8 9 10 all"
expect_exactly "write --port COM3 enable all " "on off"
expect_exactly "--port COM3 dump " ""
mkdir -p "$work/files/sub"
touch "$work/files/a.ini" "$work/files/b.csv"
cd "$work/files" || exit 1
expect_exactly "apply " "a.ini sub"
expect_offered "log --csv " a.ini b.csv

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "completion ok"
