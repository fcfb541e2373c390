#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tqm7205-plot says nothing on stderr for a good log, also where XDG_RUNTIME_DIR is
# unset (a cron job, a shell by su or ssh without a login session), on which Qt warns
# at every start.
#   check_quiet.sh TQM7205_PLOT
set -euo pipefail
plot=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
    echo "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status"
    echo "2024-05-01T14:00:00.000+02:00,20.0,21.0,22.0,23.0,24.0,25.0,26.0,27.0,28.0,29.0,ok"
    echo "2024-05-01T14:00:01.000+02:00,20.1,21.1,22.1,23.1,24.1,25.1,26.1,27.1,28.1,29.1,ok"
} >"$work/log.csv"

status=0
env -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM "$plot" "$work/log.csv" -o "$work/plot.png" \
    2>"$work/stderr" || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/stderr" ] || [ ! -s "$work/plot.png" ]; then
    echo "FAIL: exit $status, stderr:"
    cat "$work/stderr"
    exit 1
fi
echo "ok: no word on stderr without XDG_RUNTIME_DIR"
