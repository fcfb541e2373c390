#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the manual pages of the build tree against the programs' own help, so that
# an option, entry or command shown in any help and missing from the page fails
# here: tqm7205ctl's --help and every command's 'help COMMAND', tqm7205-sim's and
# tqm7205-plot's --help. Then the sections a manual page needs that help lacks.
#   check_manuals.sh DOC_DIR TQM7205CTL TQM7205_SIM TQM7205_PLOT
set -uo pipefail
doc_dir=$1
ctl=$2
sim=$3
plot=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# rendered PAGE OUTPUT: the page as a reader sees it, on lines too long to break (no
# hyphenation), with runs of blanks made one.
rendered() {
    MANWIDTH=1000 man -E UTF-8 -l "$doc_dir/$1.1" 2>"$work/man.err" | tr -s ' ' >"$2"
    [ ! -s "$work/man.err" ] || fail "$1.1 renders with warnings: $(cat "$work/man.err")"
}

# Every option a help text mentions, one a line.
options_of() {
    grep -oE -- "(^|[][ (,'|])--?[A-Za-z][A-Za-z0-9-]*" | sed -E "s/^[][ (,'|]//" | sort -u
}

# The tag of every entry of a help text ("  TAG  description"), blanks made one.
tags_of() {
    awk '/^  [^ ]/ { line = $0; sub(/^ +/, "", line); sub(/  .*/, "", line); print line }' |
        tr -s ' ' | sort -u
}

# expect_in PAGE_TEXT_FILE WHAT HELP_NAME: every line of stdin is in the page. (The
# checks read from redirections, not pipes, so that fail() counts in this shell.)
expect_in() {
    local page=$1 what=$2 help=$3 item
    while IFS= read -r item; do
        [ -n "$item" ] || continue
        grep -qF -- "$item" "$page" || fail "$(basename "$page"): the $what '$item' of $help is missing"
    done
}

# check_help_in_page PAGE_TEXT_FILE HELP_NAME: every option and entry of the help text
# on stdin is in the page.
check_help_in_page() {
    local page=$1 name=$2
    cat >"$work/help"
    [ -s "$work/help" ] || fail "$name printed nothing"
    expect_in "$page" option "$name" < <(options_of <"$work/help")
    expect_in "$page" entry "$name" < <(tags_of <"$work/help")
}

expect_sections() { # expect_sections PAGE_TEXT_FILE SECTION...
    local page=$1 section
    shift
    for section in "$@"; do
        grep -qx "$section" "$page" || fail "$(basename "$page") has no section $section"
    done
}

# --- tqm7205ctl: the overview, then each command's page -----------------------------
rendered tqm7205ctl "$work/tqm7205ctl"
check_help_in_page "$work/tqm7205ctl" "tqm7205ctl --help" < <("$ctl" --help)
mapfile -t commands < <("$ctl" --help | awk '/^Commands:$/ { inside = 1; next }
    inside && /^$/ { exit }
    inside && /^  [a-z]/ { print $1 }')
[ "${#commands[@]}" -ge 8 ] || fail "found only ${#commands[*]} commands in tqm7205ctl --help"
for command in "${commands[@]}"; do
    [ "$command" = help ] && continue
    grep -qx " $command" "$work/tqm7205ctl" || fail "tqm7205ctl.1 has no subsection for $command"
    check_help_in_page "$work/tqm7205ctl" "tqm7205ctl help $command" < <("$ctl" help "$command")
done
expect_sections "$work/tqm7205ctl" OPTIONS "EXIT STATUS" COMMANDS "CONFIGURATION FILE" \
    ENVIRONMENT FILES EXAMPLES

# --- tqm7205-sim and tqm7205-plot ---------------------------------------------------
rendered tqm7205-sim "$work/tqm7205-sim"
check_help_in_page "$work/tqm7205-sim" "tqm7205-sim --help" < <("$sim" --help)
expect_sections "$work/tqm7205-sim" OPTIONS SIGNALS "EXIT STATUS" FILES EXAMPLES
grep -qF SIGHUP "$work/tqm7205-sim" || fail "tqm7205-sim.1 does not name SIGHUP"

rendered tqm7205-plot "$work/tqm7205-plot"
check_help_in_page "$work/tqm7205-plot" "tqm7205-plot --help" < <("$plot" --help)
expect_sections "$work/tqm7205-plot" OPTIONS "EXIT STATUS"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "manual pages ok"
