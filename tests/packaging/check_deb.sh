#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds both Debian packages from this build tree into a throwaway directory and
# inspects them without installing anything: their control fields and dependencies
# (the tools package has none on a GUI library or font), the files each installs,
# the manual pages (they render without warnings), the completion files (bash sources
# them), the desktop metadata (appstreamcli validates it) and icons, the copyright
# file and changelogs, and that the extracted programs run. Then lintian, which must
# report no error.
#   check_deb.sh CPACK CPACK_CONFIG VERSION MAKER_URL
set -euo pipefail
cpack=$1
config=$2
version=$3
maker_url=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if ! "$cpack" --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the packages"
fi
arch=$(dpkg --print-architecture)
console=$(echo "$work"/out/tqm7205_*_"$arch".deb)
tools=$(echo "$work"/out/tqm7205-tools_*_"$arch".deb)
if [ ! -f "$console" ] || [ ! -f "$tools" ]; then
    fail "expected tqm7205 and tqm7205-tools, found: $(ls "$work/out")"
fi
[ "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] ||
    fail "expected two packages, found: $(ls "$work"/out/*.deb)"
for deb in "$console" "$tools"; do
    echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
done

field() {
    dpkg-deb --field "$1" "$2"
}

# --- Control fields ----------------------------------------------------------------
for deb in "$console" "$tools"; do
    name=$(field "$deb" Package)
    [[ "$(field "$deb" Version)" =~ ^${version//./\\.}-[0-9]+$ ]] ||
        fail "$name: Version is '$(field "$deb" Version)', not $version-REVISION"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$name: Architecture is '$(field "$deb" Architecture)'"
    [[ "$(field "$deb" Maintainer)" == *'<'*@*'>' ]] || fail "$name: Maintainer has no address"
    [ -n "$(field "$deb" Description)" ] || fail "$name: no Description"
    # The maker's address is the homepage, unless it is still the .example placeholder.
    if [[ $maker_url =~ \.example([:/]|$) ]]; then
        [ -z "$(field "$deb" Homepage)" ] || fail "$name: Homepage is the placeholder $maker_url"
    else
        [ "$(field "$deb" Homepage)" = "$maker_url" ] || fail "$name: Homepage is not $maker_url"
    fi
done
[ "$(field "$console" Package)" = tqm7205 ] || fail "the console's package is '$(field "$console" Package)'"
[ "$(field "$tools" Package)" = tqm7205-tools ] || fail "the tools' package is '$(field "$tools" Package)'"
[ "$(field "$console" Version)" = "$(field "$tools" Version)" ] || fail "the two packages' versions differ"

# --- Dependencies ------------------------------------------------------------------
relations() {
    dpkg-deb --field "$1" Pre-Depends Depends Recommends | sed 's/^[A-Za-z-]*: //' | tr '\n' ','
}
has_package() { # has_package RELATIONS PACKAGE
    [[ ",$1," =~ ,\ *$2[\ ,] ]]
}
console_relations=$(relations "$console")
tools_relations=$(relations "$tools")
echo "tqm7205: $console_relations"
echo "tqm7205-tools: $tools_relations"
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6charts6 libqt6svg6 \
    qt6-qpa-plugins fonts-wqy-microhei; do
    has_package "$console_relations" "$package" || fail "tqm7205 does not depend on $package"
done
for package in libqt6core6 libqt6serialport6; do
    has_package "$tools_relations" "$package" || fail "tqm7205-tools does not depend on $package"
done
gui=$(tr ',|' '\n' <<<"$tools_relations" | sed 's/^ *//; s/[ (].*//' |
    grep -E '^(libqt6(gui|widgets|opengl|svg|charts|printsupport)|qt6-qpa-plugins|fonts-|libx11|libxcb|libxkb|libwayland|libgl|libegl|libopengl|libfontconfig|libfreetype|libgtk)' || true)
[ -z "$gui" ] || fail "tqm7205-tools needs GUI packages: $gui"
# The single package of old held the tools: the tools package takes its files over.
for relation in Breaks Replaces; do
    bound=$(field "$tools" "$relation" | sed -n 's/.*tqm7205 (<< \([^)]*\)).*/\1/p')
    if [ -z "$bound" ] || ! dpkg --compare-versions 1.0.0 lt "$bound"; then
        fail "tqm7205-tools does not have '$relation: tqm7205 (<< VERSION)' for the single package 1.0.0"
    fi
done

# --- Files -------------------------------------------------------------------------
expect_files() { # expect_files DEB FILE...: the package installs exactly these files
    local deb=$1 want got
    shift
    want=$(printf '%s\n' "$@" | sort)
    got=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort)
    [ "$got" = "$want" ] ||
        fail "$(field "$deb" Package) installs other files than expected:
$(diff <(echo "$want") <(echo "$got") || true)"
}
metainfo=/usr/share/metainfo/example.morvatek.tqm7205_console.metainfo.xml
expect_files "$console" \
    /usr/bin/tqm7205-console \
    /usr/bin/tqm7205-plot \
    /usr/share/applications/tqm7205-console.desktop \
    "$metainfo" \
    /usr/share/icons/hicolor/24x24/apps/tqm7205-console.png \
    /usr/share/icons/hicolor/48x48/apps/tqm7205-console.png \
    /usr/share/icons/hicolor/256x256/apps/tqm7205-console.png \
    /usr/share/icons/hicolor/scalable/apps/tqm7205-console.svg \
    /usr/share/tqm7205/translations/tqm7205-console_en.qm \
    /usr/share/man/man1/tqm7205-console.1.gz \
    /usr/share/man/man1/tqm7205-plot.1.gz \
    /usr/share/doc/tqm7205/copyright \
    /usr/share/doc/tqm7205/changelog.Debian.gz \
    /usr/share/doc/tqm7205/changelog.gz \
    /usr/share/doc/tqm7205/README.md
expect_files "$tools" \
    /usr/bin/tqm7205ctl \
    /usr/bin/tqm7205-sim \
    /usr/share/man/man1/tqm7205ctl.1.gz \
    /usr/share/man/man1/tqm7205-sim.1.gz \
    /usr/share/bash-completion/completions/tqm7205ctl \
    /usr/share/bash-completion/completions/tqm7205-sim \
    /lib/systemd/system/tqm7205ctl-log@.service \
    /usr/lib/sysusers.d/tqm7205-tools.conf \
    /usr/share/doc/tqm7205-tools/examples/log.conf.example \
    /usr/share/doc/tqm7205-tools/examples/tqm7205-alerts.yml \
    /usr/share/doc/tqm7205-tools/copyright \
    /usr/share/doc/tqm7205-tools/changelog.Debian.gz \
    /usr/share/doc/tqm7205-tools/changelog.gz \
    /usr/share/doc/tqm7205-tools/README.md

dpkg-deb -x "$console" "$work/root"
dpkg-deb -x "$tools" "$work/root"
root=$work/root

# --- Manual pages: each renders, without a warning, naming its program and version --
for program in tqm7205-console tqm7205-plot tqm7205ctl tqm7205-sim; do
    page=$root/usr/share/man/man1/$program.1.gz
    gzip -t "$page" || fail "the manual page of $program is not a valid gzip file"
    text=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$work/man.err") ||
        fail "man cannot render the page of $program"
    [ ! -s "$work/man.err" ] || fail "the page of $program renders with warnings: $(cat "$work/man.err")"
    # A hyphen in a name renders as U+2010 in UTF-8.
    grep -qE "^ +${program//-/(-|‐)} +- " <<<"$text" || fail "the page of $program has no NAME line for it"
    grep -qF "$version" <<<"$text" || fail "the page of $program does not give version $version"
done
help2man_page=$(zcat "$root/usr/share/man/man1/tqm7205ctl.1.gz")
for option in --port --station --json; do
    grep -qF -- "${option//-/\\-}" <<<"$help2man_page" || fail "the page of tqm7205ctl lacks $option"
done

# --- Completion: bash sources each and completes its program with it ---------------
for program in tqm7205ctl tqm7205-sim; do
    bash -c 'source /usr/share/bash-completion/bash_completion && source "$1" &&
        complete -p "$2"' _ "$root/usr/share/bash-completion/completions/$program" "$program" \
        >/dev/null || fail "bash cannot source the completion file of $program"
done

# --- Desktop metadata: the AppStream entry validates and names the desktop entry and
# the version; the icons are the sizes their folders say ------------------------------
appstreamcli validate --no-net "$root$metainfo" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli does not validate the metainfo: $(cat "$work/appstream.log")"
grep -q '<launchable type="desktop-id">tqm7205-console.desktop</launchable>' "$root$metainfo" ||
    fail "the metainfo does not launch tqm7205-console.desktop"
grep -q "<release version=\"$version\"" "$root$metainfo" || fail "the metainfo names no release $version"
for size in 24 48 256; do
    [ "$(file -b "$root/usr/share/icons/hicolor/${size}x$size/apps/tqm7205-console.png" |
        grep -o '[0-9]* x [0-9]*')" = "$size x $size" ] || fail "the ${size}x$size icon is not $size x $size"
done
[ "$(file -b --mime-type "$root/usr/share/icons/hicolor/scalable/apps/tqm7205-console.svg")" = image/svg+xml ] ||
    fail "the scalable icon is no SVG"

# --- Copyright and changelog ---------------------------------------------------------
for package in tqm7205 tqm7205-tools; do
    doc=$root/usr/share/doc/$package
    [ "$(head -1 "$doc/copyright")" = \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$package: the copyright file is not in the machine-readable format"
    grep -qx 'License: GPL-3+' "$doc/copyright" ||
        fail "$package: the copyright file does not grant the GPL 3 or later"
    zcat "$doc/changelog.Debian.gz" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(field "$console" Version)" ] ||
        fail "$package: the changelog's version is not the package's"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = tqm7205 ] ||
        fail "$package: the changelog does not name the source tqm7205"
    zgrep -q "^## $version\$" "$doc/changelog.gz" || fail "$package: the upstream changelog has no $version"
    head -1 "$doc/README.md" | grep -q '^# TQM7205' || fail "$package: README.md is not the project's"
done

# --- The logger's service: its user is made on installation, a member of dialout, as
# the unit runs it -------------------------------------------------------------------
dpkg-deb --ctrl-tarfile "$tools" | tar -x -C "$work" ./postinst ./prerm ./postrm ||
    fail "tqm7205-tools lacks a postinst, prerm or postrm"
grep -q 'systemd-sysusers .*tqm7205-tools.conf' "$work/postinst" ||
    fail "the postinst of tqm7205-tools does not make the logger's user"

# The maintainer scripts with systemd running, in a root of their own (DPKG_ROOT, as
# dpkg --root gives it) that has one instance enabled; systemctl and systemd-sysusers
# stand-ins write down what they were asked.
scripts_root=$work/scripts-root
mkdir -p "$scripts_root/run/systemd/system" "$scripts_root/etc/systemd/system/multi-user.target.wants" \
    "$work/stand-ins"
ln -s /lib/systemd/system/tqm7205ctl-log@.service \
    "$scripts_root/etc/systemd/system/multi-user.target.wants/tqm7205ctl-log@hall-b.service"
for stand_in in systemctl systemd-sysusers; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$stand_in" "$work/asked" >"$work/stand-ins/$stand_in"
    chmod +x "$work/stand-ins/$stand_in"
done
# asked SCRIPT ARGUMENTS...: what the script asked of systemd, a line each.
asked() {
    : >"$work/asked"
    local script=$1
    shift
    DPKG_ROOT=$scripts_root PATH="$work/stand-ins:$PATH" sh -e "$work/$script" "$@" ||
        fail "$script $* failed"
    cat "$work/asked"
}
[[ $(asked prerm remove) == *"systemctl stop tqm7205ctl-log@*.service"*"systemctl --root=$scripts_root disable tqm7205ctl-log@hall-b.service"* ]] ||
    fail "prerm remove does not stop and disable the loggers: $(cat "$work/asked")"
[ -z "$(asked prerm upgrade 1.0.1-1)" ] ||
    fail "prerm upgrade stops the loggers before postinst can restart them: $(cat "$work/asked")"
[[ $(asked postinst configure 1.0.0-1) == *"systemctl try-restart tqm7205ctl-log@*.service"* ]] ||
    fail "postinst does not restart the loggers after an upgrade: $(cat "$work/asked")"
[[ $(asked postinst configure '') != *try-restart* ]] ||
    fail "postinst restarts loggers on a first installation"
[[ $(asked postinst configure '') == *"systemd-sysusers --root=$scripts_root tqm7205-tools.conf"* ]] ||
    fail "postinst makes the user outside DPKG_ROOT: $(cat "$work/asked")"
[[ $(asked postrm remove) == *"systemctl --system daemon-reload"* ]] ||
    fail "postrm does not tell systemd that the unit is gone"
sysusers=$root/usr/lib/sysusers.d/tqm7205-tools.conf
unit=$root/lib/systemd/system/tqm7205ctl-log@.service
user=$(awk '$1 == "u" {print $2}' "$sysusers")
[ -n "$user" ] && grep -qx "User=$user" "$unit" || fail "the unit's user is not the one sysusers.d makes"
grep -qx "m $user dialout" "$sysusers" || fail "the logger's user is not put in dialout"
systemd-sysusers --dry-run --root="$root" "$sysusers" >"$work/sysusers.log" 2>&1 ||
    fail "systemd-sysusers refuses the file: $(cat "$work/sysusers.log")"

# --- The extracted programs run ------------------------------------------------------
help=$("$root/usr/bin/tqm7205ctl" --help) || fail "the extracted tqm7205ctl --help failed"
grep -q '^Usage: tqm7205ctl COMMAND' <<<"$help" || fail "tqm7205ctl --help printed no usage"
"$root/usr/bin/tqm7205-sim" --help >/dev/null || fail "the extracted tqm7205-sim --help failed"
# The console answers --version without a display, and finds its English where the
# package puts it: it says so on stderr when it does not.
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/tqm7205-console" --version |
    grep -qx "tqm7205-console $version" || fail "the extracted tqm7205-console --version failed"
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config timeout 3 \
    "$root/usr/bin/tqm7205-console" --language en >/dev/null 2>"$work/console.log" || true
! grep -q "not installed" "$work/console.log" ||
    fail "the extracted console does not find its English: $(cat "$work/console.log")"
# tqm7205-plot draws without a display, with the system's Qt plugins.
printf 'time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n%s\n%s\n' \
    '2024-05-01T14:00:00.000+02:00,20.1,,22,23,24,25,26,27,28,29,error CH2' \
    '2024-05-01T14:01:00.000+02:00,20.3,21,22,23,24,25,26,27,28,29,ok' >"$work/log.csv"
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
    "$root/usr/bin/tqm7205-plot" "$work/log.csv" -o "$work/log.png" >"$work/plot.log" 2>&1 ||
    fail "the extracted tqm7205-plot failed: $(cat "$work/plot.log")"
[ "$(file -b --mime-type "$work/log.png")" = image/png ] || fail "tqm7205-plot wrote no PNG"

# --- lintian: no errors; what it says is shown -------------------------------------
lintian_started=$(date +%s)
if ! lintian --fail-on error --tag-display-limit 0 "$console" "$tools" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian reports errors"
fi
grep -v 'running with root privileges' "$work/lintian.log" || true
echo "lintian: $(($(date +%s) - lintian_started)) s"
echo "packages ok"
