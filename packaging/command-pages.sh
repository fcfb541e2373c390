#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the COMMANDS section of a manual page, for help2man's --include, from the
# program's own help: a subsection for each command that '--help' lists under
# "Commands:", made from 'PROGRAM help COMMAND'. Manual and help cannot drift apart.
#   command-pages.sh PROGRAM OUTPUT
set -euo pipefail
program=$1
output=$2
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --help >"$work/overview"
mapfile -t commands < <(awk '/^Commands:$/ { inside = 1; next }
    inside && /^$/ { exit }
    inside && /^  [a-z]/ { print $1 }' "$work/overview")
[ "${#commands[@]}" -gt 0 ] || { echo "no commands in $program --help" >&2; exit 1; }

{
    echo "[COMMANDS]"
    echo "Each command's page, as \\fB${program##*/} help\\fR \\fICOMMAND\\fR shows it."
    for command in "${commands[@]}"; do
        [ "$command" = help ] && continue
        "$program" help "$command" >"$work/page"
        echo ".SS $command"
        LC_ALL=C awk -f "$here/helppage2roff.awk" "$work/overview" "$work/page"
    done
} >"$output.new"
mv "$output.new" "$output"
