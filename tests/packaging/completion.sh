# SPDX-License-Identifier: GPL-3.0-or-later
# Drives a bash completion as bash would, for the completion checks. Set
# completion_program (the program's path) and completion_function (the completion's
# function) and define fail() before use.
# shellcheck shell=bash

# The words offered for LINE, the command line up to the cursor, one a line. The line
# is split into words as bash does, '=' being a word of its own.
offered() {
    local line="$completion_program $1" word
    local -a split=()
    read -ra split <<<"$line"
    COMP_WORDS=()
    for word in "${split[@]}"; do
        while [[ $word == *=* ]]; do
            [ -n "${word%%=*}" ] && COMP_WORDS+=("${word%%=*}")
            COMP_WORDS+=("=")
            word=${word#*=}
        done
        [ -n "$word" ] && COMP_WORDS+=("$word")
    done
    [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$completion_function" "${completion_program##*/}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}

# expect_offered LINE WORD...: each WORD is among those offered for LINE.
expect_offered() {
    local line=$1 word got
    shift
    got=$(offered "$line")
    for word in "$@"; do
        [[ $'\n'$got$'\n' == *$'\n'"$word"$'\n'* ]] || fail "'${completion_program##*/} $line' does not offer '$word' (offers: ${got//$'\n'/ })"
    done
}

# expect_exactly LINE WORDS: exactly the blank-separated WORDS are offered for LINE.
expect_exactly() {
    local got
    got=$(offered "$1" | sort | xargs)
    [ "$got" = "$(tr ' ' '\n' <<<"$2" | sort | xargs)" ] ||
        fail "'${completion_program##*/} $1' offers '$got', not '$2'"
}

# The options a help page shows: the option column of the lines that start with an
# option (up to two blanks), and every option in the usage line. Printed as
# "OPTION value" for one that takes a value, "OPTION" for one that does not.
page_options() {
    awk '/^Usage:/ {
            for (i = 2; i <= NF; i++) {
                word = $i; gsub(/[][]/, "", word); sub(/=.*/, "", word)
                if (word ~ /^--?[A-Za-z]/) print word (($(i + 1) ~ /^[A-Z]/) ? " value" : "")
            }
        }
        /^ +-/ {
            column = $0; sub(/^ +/, "", column); sub(/  .*/, "", column)
            n = split(column, words, /[ ,]+/); value = ""
            for (i = 1; i <= n; i++) if (words[i] !~ /^-/ && words[i] != "") value = " value"
            # --name[=VALUE]: a value only after '=', never the next word.
            for (i = 1; i <= n; i++) if (words[i] ~ /^-/) { sub(/\[=.*/, "", words[i]); print words[i] value }
        }' | sort -u
}
