#!/usr/bin/env bash
# Builds the Debian package from this build tree into a throwaway directory and
# inspects it without installing anything: the control fields, the declared
# dependencies, the files it installs, and that the extracted tqm7205ctl and
# tqm7205-sim run.
#   check_deb.sh CPACK CPACK_CONFIG
set -euo pipefail
cpack=$1
config=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if ! "$cpack" --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
fi
debs=("$work"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

field() {
    dpkg-deb --field "$deb" "$1"
}
[ "$(field Package)" = tqm7205 ] || fail "Package is '$(field Package)'"
[ -n "$(field Version)" ] || fail "no Version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" == *@* ]] || fail "Maintainer has no address: '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "no Description"
dpkg-deb --info "$deb" >/dev/null || fail "dpkg-deb cannot read the control archive"

depends=$(field Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins \
    fonts-wqy-microhei; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for file in ./usr/bin/tqm7205-console ./usr/bin/tqm7205-sim ./usr/bin/tqm7205ctl \
    ./usr/share/applications/tqm7205-console.desktop \
    ./usr/share/icons/hicolor/24x24/apps/tqm7205-console.png \
    ./usr/share/icons/hicolor/256x256/apps/tqm7205-console.png; do
    grep -qxF "$file" <<<"$contents" || fail "the package does not install $file"
done
unexpected=$(grep -vE '^\./usr/((bin|share/(applications|icons))(/.*)?|share/)?$' <<<"$contents" || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"


root="$work/root"
dpkg-deb -x "$deb" "$root"
help=$("$root/usr/bin/tqm7205ctl" --help) || fail "the extracted tqm7205ctl --help failed"
grep -q '^Usage: tqm7205ctl COMMAND' <<<"$help" || fail "tqm7205ctl --help printed no usage"
"$root/usr/bin/tqm7205-sim" --help >/dev/null || fail "the extracted tqm7205-sim --help failed"
echo "package ok"
