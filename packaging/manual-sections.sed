# SPDX-License-Identifier: GPL-3.0-or-later
# help2man keeps the paragraphs of a program's help as subsections of the page; these
# are sections of a manual page of their own.
s/^\.SS "Options for every command:"$/.SH OPTIONS/
s/^\.SS "Exit codes:"$/.SH "EXIT STATUS"/
s/^\.SS "Exit status:"$/.SH "EXIT STATUS"/
s/^\.SS "Signals:"$/.SH SIGNALS/
