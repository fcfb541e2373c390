# Shared by the scripts: where things are, and installing what is missing.
# shellcheck shell=bash

TQM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TQM_ROOT

# Debian 12 packages the build, the tests and the tools need.
TQM_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-wqy-microhei
    python3 python3-pymodbus python3-serial python3-serial-asyncio
    libmodbus-dev libcli11-dev mbpoll socat procps desktop-file-utils
    libmosquitto-dev mosquitto mosquitto-clients python3-paho-mqtt openssl
    dpkg-dev file
    help2man scdoc man-db bash-completion lintian
)
# Only the fuzz targets need clang and its libFuzzer runtime.
TQM_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

tqm_missing_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
            missing+=("$pkg")
        fi
    done
    echo "${missing[@]}"
}

# Installs the packages that are not there yet; quick when nothing is missing.
tqm_ensure_packages() {
    local missing
    missing=$(tqm_missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "Installing: $missing"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: $missing" >&2; return 1; }
        sudo=(sudo)
    fi
    # shellcheck disable=SC2086
    "${sudo[@]}" apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends $missing
}

tqm_build() {
    local preset=$1
    cmake --preset "$preset" -S "$TQM_ROOT" >/dev/null &&
        cmake --build --preset "$preset" -j "$(nproc)"
}
