#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the logger's service as systemd would take it: an instance of the unit
# template verifies without a word from systemd-analyze, with the built tqm7205ctl
# in place of the installed one; its sandbox keeps the exposure that
# 'systemd-analyze security' rates OK; and the example options file, read as systemd
# reads it, starts a log that writes its CSV rows, against the simulator.
#   check_service.sh PACKAGING_DIR TQM7205CTL TQM7205_SIM
set -euo pipefail
packaging=$1
ctl=$2
sim=$3

work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

template=$packaging/service/tqm7205ctl-log@.service
example=$packaging/service/log.conf.example

# --- The unit ------------------------------------------------------------------------
grep -q '^ExecStart=/usr/bin/tqm7205ctl log ' "$template" || fail "the unit does not start tqm7205ctl log"
mkdir "$work/units"
sed "s|/usr/bin/tqm7205ctl|$ctl|" "$template" >"$work/units/tqm7205ctl-log@.service"
ln -s tqm7205ctl-log@.service "$work/units/tqm7205ctl-log@hall-b.service"
if ! systemd-analyze verify --man=no "$work/units/tqm7205ctl-log@hall-b.service" \
    >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
fi
# 'OK' in systemd's own scale of exposure, 0 (none) to 10, which the threshold counts
# in tenths; a service with all the rights of its user rates about 9.
systemd-analyze security --offline=yes --threshold=30 \
    "$work/units/tqm7205ctl-log@hall-b.service" >"$work/security.log" 2>&1 ||
    fail "the service may do more than it needs: $(tail -1 "$work/security.log")"
tail -1 "$work/security.log"

# An instance whose options file is missing (a mistyped name) fails rather than being
# skipped as a condition not met: what the unit checks, evaluated by systemd.
mkdir "$work/etc"
: >"$work/etc/hall-b.conf"
checks_of() { # INSTANCE: the unit's Condition and Assert lines for it, under $work/etc
    grep -E '^(Condition|Assert)' "$template" | sed "s|/etc/tqm7205/|$work/etc/|; s|%i|$1|g"
}
mapfile -t checks < <(checks_of hall-b)
[ "${#checks[@]}" -gt 0 ] || fail "the unit checks nothing of its options file"
systemd-analyze condition "${checks[@]}" >"$work/condition.log" 2>&1 ||
    fail "an instance with its options file does not start: $(cat "$work/condition.log")"
mapfile -t checks < <(checks_of hall-x)
if systemd-analyze condition "${checks[@]}" >"$work/condition.log" 2>&1 ||
    ! grep -q '^Asserts failed' "$work/condition.log"; then
    fail "an instance without its options file does not fail: $(cat "$work/condition.log")"
fi

# --- The example options, as systemd reads them --------------------------------------
# An EnvironmentFile: VARIABLE="value" lines; the same lines are valid shell.
options=$(env -i bash -c 'set -a; source "$1"; printf %s "$LOG_OPTIONS"' _ "$example")
[ -n "$options" ] || fail "the example sets no LOG_OPTIONS"
# The line by a name that stays its adapter's after a reboot or a replug.
[[ $options == *"--port /dev/serial/by-id/"* ]] || fail "the example names its port otherwise: $options"
stations=$(sed -n 's/.*--stations \([^ ]*\).*/\1/p' <<<"$options")
[ -n "$stations" ] || fail "the example names no --stations"
mkfifo "$work/ready"
"$sim" --link "$work/line" --station "$stations" >"$work/ready" &
sim_pid=$!
read -r ready <"$work/ready" || fail "the simulator did not start"
[[ $ready == ready* ]] || fail "the simulator said: $ready"
# The port of the example is this machine's simulator; one round instead of for ever.
read -ra words <<<"$options"
for i in "${!words[@]}"; do
    [ "${words[$i]}" != --port ] || words[$((i + 1))]=$work/line
done
mkdir "$work/state"
(cd "$work/state" && "$ctl" log "${words[@]}" --count 1 >"$work/log.out" 2>"$work/log.err") ||
    fail "tqm7205ctl log with the example's options failed: $(cat "$work/log.err")"
csv=$(sed -n 's/.*--csv \([^ ]*\).*/\1/p' <<<"$options")
[ -n "$csv" ] || fail "the example keeps no CSV"
# The journal takes the remarks, not the rows again.
[ ! -s "$work/log.out" ] || fail "the log wrote its rows to stdout (the journal) too: $(head -2 "$work/log.out")"
rows=$(tail -n +2 "$work/state/$csv" | grep -c ',ok$' || true)
expected=$(tr ',' '\n' <<<"$stations" | awk -F- '{n += (NF == 2 ? $2 - $1 + 1 : 1)} END {print n}')
[ "$rows" = "$expected" ] ||
    fail "the example's log wrote $rows good rows into $csv, not one of each of $expected stations:
$(cat "$work/state/$csv")"
echo "service ok"
