#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the bash completion of tqm7205-sim against the program's own help: every
# option that --help shows is offered, and the word after one that takes a value is
# left to that value.
#   check_sim_completion.sh COMPLETION_FILE TQM7205_SIM
set -uo pipefail
completion=$1
sim=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || {
    echo "FAIL: bash-completion is not installed" >&2
    exit 1
}
# shellcheck disable=SC1090
source "$completion" || fail "bash cannot source $completion"
complete -p tqm7205-sim >/dev/null 2>&1 || fail "the completion does not register for tqm7205-sim"
# shellcheck source=completion.sh
source "$(dirname "$0")/completion.sh"
completion_program=$sim
completion_function=_tqm7205_sim

help=$("$sim" --help) || fail "tqm7205-sim --help failed"
# One line an option, "OPTION value" when any mention of it takes a value.
options=$(page_options <<<"$help" |
    awk '{ takes[$1] = takes[$1] || $2 != "" } END { for (o in takes) print o (takes[o] ? " value" : "") }')
[ "$(wc -l <<<"$options")" -ge 12 ] || fail "found only $(wc -l <<<"$options") options in tqm7205-sim --help"

mapfile -t names < <(cut -d' ' -f1 <<<"$options")
expect_offered "-" "${names[@]}"
while read -r option takes; do
    if [ -n "$takes" ]; then
        expect_exactly "$option --" ""
    else
        expect_offered "$option --" --link
    fi
done <<<"$options"

expect_exactly "--com " auto
mkdir -p "$work/files"
touch "$work/files/line" "$work/files/ports.ini"
cd "$work/files" || exit 1
expect_exactly "--link " "line ports.ini"
expect_offered "--log --ports-ini=p" ports.ini

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "completion ok"
