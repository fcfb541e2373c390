# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the scripts: where things are, and installing what is missing.
# shellcheck shell=bash

TQM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TQM_ROOT

# Debian 12 packages the build, the tests and the tools need.
TQM_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev
    qt6-charts-dev qt6-svg-dev libqt6opengl6-dev qt6-l10n-tools qt6-tools-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-wqy-microhei
    python3 python3-pymodbus python3-serial python3-serial-asyncio
    libmodbus-dev libcli11-dev mbpoll socat procps desktop-file-utils
    libmosquitto-dev mosquitto mosquitto-clients python3-paho-mqtt python3-jinja2 python3-yaml openssl
    prometheus-cpp-dev prometheus-node-exporter prometheus
    dpkg-dev file tzdata ccache
    help2man scdoc man-db bash-completion lintian appstream systemd
    libhpdf-dev poppler-utils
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

# tqm_build PRESET [TARGET...]: configures and builds the preset, only the targets
# given when there are any.
tqm_build() {
    local preset=$1
    shift
    local targets=()
    [ "$#" -gt 0 ] && targets=(--target "$@")
    cmake --preset "$preset" -S "$TQM_ROOT" >/dev/null &&
        cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
}

# Prints how many of the compilations counted in $CCACHE_STATSLOG came out of the
# cache, and removes the log.
tqm_print_ccache_rate() {
    [ -n "${CCACHE_STATSLOG:-}" ] && [ -f "$CCACHE_STATSLOG" ] || return 0
    # ccache takes CCACHE_DISABLE set to anything, even empty, for off.
    if [ -n "${CCACHE_DISABLE+set}" ]; then
        echo "== ccache: off (CCACHE_DISABLE)"
        rm -f "$CCACHE_STATSLOG"
        return 0
    fi
    # --verbose also keeps ccache 4.7 from crashing on an empty log.
    ccache --show-log-stats --verbose 2>/dev/null |
        awk '/^ *Hits:/ && !done { hits = $2; calls = $4; done = 1 }
             END { if (calls > 0) printf "== ccache: %d of %d compilations from the cache (%.0f %%)\n", hits, calls, 100 * hits / calls;
                   else print "== ccache: no compilation went through the cache this run" }'
    rm -f "$CCACHE_STATSLOG"
}

# Ends each process given and waits for it; one that has ended already is fine.
tqm_stop_processes() {
    local pid
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# Runs the command every 0.1 s until it succeeds; fails after about 10 s.
tqm_wait_until() {
    local _
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

TQM_SIM_PROGRAM=$TQM_ROOT/build/default/tools/sim/tqm7205-sim

# The module simulator tqm_start_sim started, until tqm_stop_sim; what it serves:
# TQM_SIM_COM the COM name it mapped (with --com auto), TQM_SIM_TCP its Modbus TCP
# address HOST:PORT (with --tcp).
TQM_SIM_PID=""
TQM_SIM_COM=""
TQM_SIM_TCP=""

# Starts the module simulator with the options given, its output in WORKDIR/sim.out
# and its messages in WORKDIR/sim.log, and waits until it is ready: it prints a
# ready line for each --link and each --tcp it serves, the link's last. If it ends
# first or is not ready within about 10 s, stops it, shows its messages and fails.
#   tqm_start_sim WORKDIR OPTION...
tqm_start_sim() {
    local workdir=$1 option wanted=0
    shift
    for option in "$@"; do
        case $option in --link | --tcp) wanted=$((wanted + 1)) ;; esac
    done
    # Without either it refuses to start, and says why.
    [ "$wanted" -gt 0 ] || wanted=1
    TQM_SIM_COM=""
    TQM_SIM_TCP=""
    "$TQM_SIM_PROGRAM" "$@" \
        >"$workdir/sim.out" 2>"$workdir/sim.log" &
    TQM_SIM_PID=$!
    tqm_wait_until _tqm_sim_ready_or_ended "$workdir/sim.out" "$wanted" || true
    if _tqm_sim_ready "$workdir/sim.out" "$wanted"; then
        TQM_SIM_COM=$(sed -n 's/^mapped //p' "$workdir/sim.out")
        TQM_SIM_TCP=$(sed -n 's/^ready tcp //p' "$workdir/sim.out")
        return 0
    fi
    if kill -0 "$TQM_SIM_PID" 2>/dev/null; then
        echo "The module simulator was not ready in time:" >&2
    else
        echo "The module simulator did not start:" >&2
    fi
    tqm_stop_sim
    cat "$workdir/sim.log" >&2
    return 1
}

# Whether the output file $1 holds $2 ready lines yet (it may not exist yet).
_tqm_sim_ready() {
    local count
    count=$(grep -sc '^ready ' "$1" || true)
    [ "${count:-0}" -ge "$2" ]
}

_tqm_sim_ready_or_ended() {
    _tqm_sim_ready "$@" || ! kill -0 "$TQM_SIM_PID" 2>/dev/null
}

# Ends the simulator tqm_start_sim started, if it runs; it removes its link and
# port-map entry as it goes.
tqm_stop_sim() {
    [ -z "$TQM_SIM_PID" ] || tqm_stop_processes "$TQM_SIM_PID"
    TQM_SIM_PID=""
}
