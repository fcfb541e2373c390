# SPDX-License-Identifier: GPL-3.0-or-later
# Turns the help page of one command into the body of a manual section, so that the
# manual says what 'help COMMAND' says, word for word:
#   awk -f helppage2roff.awk OVERVIEW PAGE
# OVERVIEW is the program's --help: a paragraph of PAGE that it holds already (the
# options of every command, the exit codes) is left out, as the page's own sections
# say it once. PAGE is read as the help texts are written:
#   "Usage: ..."              the synopsis, with its indented continuation lines;
#   "Heading:"                a line of its own before the entries under it;
#   "  TAG  description"      an entry; the description may start on the next line
#                             and goes on in the lines indented deeper than TAG;
#   indented lines after a paragraph that ends in ':' and a blank line: an example,
#   kept as it stands, blank lines between its indented lines included;
#   anything else             running text.

# Escapes for roff: backslashes, hyphens (so that options copy as typed) and a dot or
# quote at the start of a line, which roff would take for a request; a '[' there
# would start a section of help2man's include file. Characters beyond ASCII become
# roff's \[uXXXX], which renders in any locale. Run with LC_ALL=C: bytes, not
# characters.
function escaped(text,    out, i, c, n, code, k) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.'[]/)
        text = "\\&" text
    out = ""
    for (i = 1; i <= length(text); i++) {
        c = byte[substr(text, i, 1)]
        if (c < 128) {
            out = out substr(text, i, 1)
            continue
        }
        n = c >= 240 ? 3 : c >= 224 ? 2 : 1
        code = c % (n == 3 ? 8 : n == 2 ? 16 : 32)
        for (k = 1; k <= n; k++)
            code = code * 64 + byte[substr(text, i + k, 1)] % 64
        out = out sprintf("\\[u%04X]", code)
        i += n
    }
    return out
}

BEGIN {
    for (b = 0; b < 256; b++)
        byte[sprintf("%c", b)] = b
}

# An entry's tag with its options in bold: "--ports LIST" as \fB\-\-ports\fR LIST.
function tag(text,    words, n, i, out, word) {
    n = split(text, words, / /)
    out = ""
    for (i = 1; i <= n; i++) {
        word = escaped(words[i])
        if (words[i] ~ /^-/)
            word = "\\fB" word "\\fR"
        out = out (i > 1 ? " " : "") word
    }
    return out
}

function indent(line) {
    match(line, /^ */)
    return RLENGTH
}

FNR == 1 { file++ }

# The overview's paragraphs, as text.
file == 1 {
    if ($0 == "") {
        if (paragraph != "")
            known[paragraph] = 1
        paragraph = ""
    } else {
        paragraph = paragraph $0 "\n"
    }
    next
}

{ lines[++count] = $0 }

END {
    if (paragraph != "")
        known[paragraph] = 1
    # The page's paragraphs that the overview does not hold.
    kept = 0
    start = 1
    for (i = 1; i <= count + 1; i++) {
        if (i <= count && lines[i] != "")
            continue
        text = ""
        for (j = start; j < i; j++)
            text = text lines[j] "\n"
        if (text != "" && !(text in known)) {
            for (j = start; j < i; j++)
                body[++kept] = lines[j]
            body[++kept] = ""
        }
        start = i + 1
    }

    previous = ""  # the last line of running text, for examples after it
    for (i = 1; i <= kept; i++) {
        line = body[i]
        if (line == "") {
            printf ".PP\n"
            continue
        }
        if (line ~ /^Usage: /) {
            sub(/^Usage: +/, "", line)
            printf "%s", tag(line)
            while (i < kept && body[i + 1] ~ /^ +[^ ]/) {
                next_line = body[++i]
                sub(/^ +/, "", next_line)
                printf " %s", tag(next_line)
            }
            printf "\n"
            continue
        }
        if (indent(line) > 0 && previous ~ /:$/ && body[i - 1] == "") {
            printf ".RS 4\n.nf\n"
            for (; i <= kept && (indent(body[i]) > 0 || indent(body[i + 1]) > 0); i++)
                printf "%s\n", escaped(body[i])
            printf ".fi\n.RE\n.PP\n"
            previous = ""
            continue
        }
        if (indent(line) > 0) {
            entry_indent = indent(line)
            sub(/^ +/, "", line)
            description = ""
            if (match(line, /  +/)) {
                description = substr(line, RSTART + RLENGTH)
                line = substr(line, 1, RSTART - 1)
            }
            printf ".TP\n%s\n", tag(line)
            if (description != "")
                printf "%s\n", escaped(description)
            while (i < kept && indent(body[i + 1]) > entry_indent + 2) {
                next_line = body[++i]
                sub(/^ +/, "", next_line)
                printf "%s\n", escaped(next_line)
            }
            previous = ""
            continue
        }
        if (line ~ /:$/ && i < kept && indent(body[i + 1]) > 0) {
            printf ".PP\n\\fI%s\\fR\n", escaped(line)
            previous = ""
            continue
        }
        if (i > 1 && indent(body[i - 1]) > 0 && body[i - 1] != "")
            printf ".PP\n"
        printf "%s\n", escaped(line)
        previous = line
    }
}
