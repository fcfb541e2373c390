#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tqm7205-plot writing its picture to a disk that fills: exit 10 with the system's
# reason, the older picture of that name as it was, and nothing left beside it. The
# disk is a small tmpfs in a mount namespace of the test's own (unshare, as an
# unprivileged user where user namespaces are allowed), nearly filled first; where
# they are not allowed the test is skipped.
#   check_full_disk.sh TQM7205_PLOT
set -euo pipefail
plot=$1

if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "skipped: no user and mount namespaces here (unshare)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/disk"

# Two hours of a row a second: a picture of some tens of kilobytes.
awk 'BEGIN {
    print "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status"
    for (row = 0; row < 7200; ++row) {
        line = sprintf("2024-05-01T%02d:%02d:%02d.000+02:00", 14 + int(row / 3600),
                       int(row / 60) % 60, row % 60)
        for (channel = 1; channel <= 10; ++channel)
            line = line sprintf(",%.1f", 10 * channel + 3 * sin(row / 300 + channel))
        print line ",ok"
    }
}' >"$work/log.csv"

# In the namespace: the tmpfs, a filler that leaves it 4 KiB, an older picture of
# each kind; then each picture written over its older one.
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --user --map-root-user --mount sh -c '
    set -u
    plot=$1 work=$2
    disk=$work/disk
    mount -t tmpfs -o size=128k tmpfs "$disk" || exit 3
    echo "an older picture" >"$disk/plot.svg"
    echo "an older picture" >"$disk/plot.png"
    dd if=/dev/zero of="$disk/filler" bs=1k count=116 2>/dev/null
    for picture in plot.svg plot.png; do
        status=0
        "$plot" "$work/log.csv" -o "$disk/$picture" 2>"$work/$picture.err" || status=$?
        echo "$status" >"$work/$picture.status"
        cp "$disk/$picture" "$work/$picture.after"
    done
    ls -A "$disk" >"$work/left"
' sh "$plot" "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for picture in plot.svg plot.png; do
    [ "$(cat "$work/$picture.status")" = 10 ] ||
        fail "$picture: exit $(cat "$work/$picture.status"), not 10: $(cat "$work/$picture.err")"
    grep -q "cannot write .*$picture: No space left on device" "$work/$picture.err" ||
        fail "$picture: the reason is not said: $(cat "$work/$picture.err")"
    [ "$(cat "$work/$picture.after")" = "an older picture" ] ||
        fail "$picture: the older picture was not left as it was"
done
[ "$(tr '\n' ' ' <"$work/left")" = "filler plot.png plot.svg " ] ||
    fail "left on the disk: $(tr '\n' ' ' <"$work/left")"
echo "ok: a full disk fails the picture with its reason and keeps the older one"
