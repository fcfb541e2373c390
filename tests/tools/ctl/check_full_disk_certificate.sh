#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tqm7205ctl calibrate --certificate, and log --prom, on a disk that fills: exit 10
# with the system's reason, and the older file of that name left as it was. The disk is a small
# tmpfs in a mount namespace of the test's own (unshare, as an unprivileged user where
# user namespaces are allowed), nearly filled first; where they are not allowed the
# test is skipped. The module is the simulator on a pty of its own.
#   check_full_disk_certificate.sh TQM7205CTL TQM7205_SIM
set -euo pipefail
ctl=$1 sim=$2

if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "skipped: no user and mount namespaces here (unshare)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/disk"

# shellcheck disable=SC2016 # expanded by the inner shell
unshare --user --map-root-user --mount sh -c '
    set -u
    ctl=$1 sim=$2 work=$3
    disk=$work/disk
    mount -t tmpfs -o size=64k tmpfs "$disk" || exit 3
    echo "an older certificate" >"$disk/c.pdf"
    echo "an older textfile" >"$disk/t.prom"
    dd if=/dev/zero of="$disk/filler" bs=1k count=60 2>/dev/null
    "$sim" --link "$work/line" --temp 1=20.4 >/dev/null 2>&1 &
    simulator=$!
    for _ in $(seq 100); do [ -e "$work/line" ] && break; sleep 0.1; done
    status=0
    "$ctl" calibrate --port "$work/line" --reference 1=20 --samples 2 --interval 0 \
        --stable-wait 0 --reference-id Bath --technician Wu --certificate "$disk/c.pdf" \
        >"$work/out" 2>"$work/err" || status=$?
    echo "$status" >"$work/status"
    cp "$disk/c.pdf" "$work/after"
    status=0
    "$ctl" log --port "$work/line" --count 1 --prom "$disk/t.prom" \
        >"$work/prom.out" 2>"$work/prom.err" || status=$?
    echo "$status" >"$work/prom.status"
    cp "$disk/t.prom" "$work/prom.after"
    kill "$simulator"
    wait "$simulator" 2>/dev/null
    exit 0
' sh "$ctl" "$sim" "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(cat "$work/status")" = 10 ] || fail "exit $(cat "$work/status"), not 10: $(cat "$work/err")"
grep -q "No space left on device" "$work/err" || fail "the reason is not said: $(cat "$work/err")"
[ "$(cat "$work/after")" = "an older certificate" ] || fail "the older certificate was replaced"
[ "$(cat "$work/prom.status")" = 10 ] ||
    fail "--prom: exit $(cat "$work/prom.status"), not 10: $(cat "$work/prom.err")"
grep -q "No space left on device" "$work/prom.err" ||
    fail "--prom: the reason is not said: $(cat "$work/prom.err")"
[ "$(cat "$work/prom.after")" = "an older textfile" ] || fail "the older textfile was replaced"
echo "ok"
