#!/usr/bin/env bash
# service-idle.sh - what `parvel service` costs while nothing happens: its memory, processor time and network
# bytes over an idle period with many peers on the link, against the same with one peer, in one run.
#
# usage: sudo benchmarks/service-idle.sh [--duration SECONDS] [--peers N] [--baseline N] [--plain-peers]
#
# For each number of peers (the baseline's first, default 1, then --peers, default 20): namespaces on one bridge,
# the service in the first, one headless peer (tools/parvel-peer, encrypting with a folder of its own unless
# --plain-peers) in each of the others. Once the service lists every peer online and a settling time has passed,
# the idle period (--duration, default 600 s) is measured: the service's resident memory at its start, its end and
# its peak (sampled every 10 s), its processor time per minute, the bytes its link carried per minute (in and
# out) and per peer, and its open descriptors at the start and the end. Figures, not pass/fail: the exit code only
# tells whether the run itself worked.
#
# Environment:
#   PARVEL_PEER=FILE     the peer program (default build/release/tools/parvel-peer/parvel-peer)
#   IDLE_SETTLE=S        seconds between every peer being listed and the start of the measurement (default 15)
#   IDLE_BOUND=S         the longest wait for the service to list every peer (default 120)
#   IDLE_PREFIX=P        the prefix of the namespaces (default pvi<pid>); they are removed when the run ends
set -u
set -o pipefail

PARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PARVEL_PEER=${PARVEL_PEER:-$PARVEL_ROOT/build/release/tools/parvel-peer/parvel-peer}
LAUNCHER=$PARVEL_ROOT/bin/parvel
SETTLE=${IDLE_SETTLE:-15}
BOUND=${IDLE_BOUND:-120}
PREFIX=${IDLE_PREFIX:-pvi$$}
SAMPLE_S=10

usage() { echo "usage: sudo benchmarks/service-idle.sh [--duration SECONDS] [--peers N] [--baseline N] [--plain-peers]"; }

DURATION=600
PEERS=20
BASELINE=1
PLAIN_PEERS=0
while [ $# -gt 0 ]; do
    case "$1" in
        --duration) DURATION=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        --peers) PEERS=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        --baseline) BASELINE=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        --plain-peers) PLAIN_PEERS=1; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
for value in "$DURATION" "$PEERS" "$BASELINE"; do
    if ! [[ "$value" =~ ^[0-9]+$ ]] || [ "$value" -lt 1 ]; then
        echo "service-idle.sh: '$value' is not a positive whole number" >&2
        exit 2
    fi
done
if [ "$PEERS" -gt 200 ] || [ "$BASELINE" -gt 200 ]; then
    echo "service-idle.sh: at most 200 peers" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "service-idle.sh: needs root (network namespaces)" >&2
    exit 2
fi
if [ ! -x "$PARVEL_PEER" ]; then
    echo "service-idle.sh: no peer program at '$PARVEL_PEER' (build it, or set PARVEL_PEER)" >&2
    exit 2
fi

WORK=$(mktemp -d)
# shellcheck source-path=SCRIPTDIR source=support/namespaces.sh
. "$PARVEL_ROOT/benchmarks/support/namespaces.sh"
SERVICE=""
# The service stops on SIGTERM (its goodbyes said); the peers stop at the end of their input.
stop_all() {
    [ -n "$SERVICE" ] && kill -TERM "$SERVICE" 2>/dev/null
    SERVICE=""
    cleanup
}
trap 'stop_all; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

CLK_TCK=$(getconf CLK_TCK)
SERVICE_NS="$PREFIX-0"

# The service's environment: its own data, downloads and runtime folders, and no desktop to notify.
service_env() {
    local run=$1
    echo "HOME=$WORK/$run" "XDG_RUNTIME_DIR=$WORK/$run/runtime" "TMPDIR=$WORK/$run" \
        DISPLAY= WAYLAND_DISPLAY= DBUS_SESSION_BUS_ADDRESS=
}

# The number of peers the service of run $1 lists online ("" when it does not answer).
online_peers() {
    # shellcheck disable=SC2046
    env $(service_env "$1") timeout 20 ip netns exec "$SERVICE_NS" "$LAUNCHER" status --json --service \
        --data "$WORK/$1/data" 2>/dev/null | grep -o '"online_peers":[0-9]*' | cut -d: -f2
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
descriptors() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
link_bytes() { ip netns exec "$SERVICE_NS" cat "/sys/class/net/eth0/statistics/$1_bytes"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Measures one run with $1 peers; leaves its figures in RESULT_* for the comparison.
run() {
    local count=$1 run="run-$1" i ns fifo fd service
    mkdir -p "$WORK/$run/runtime" && chmod 700 "$WORK/$run/runtime"
    make_network $((count + 1)) || { echo "service-idle.sh: cannot build the network for $count peers" >&2; return 1; }
    # shellcheck disable=SC2046
    env $(service_env "$run") ip netns exec "$SERVICE_NS" "$LAUNCHER" service --data "$WORK/$run/data" \
        --downloads "$WORK/$run/downloads" --name idle-service >"$WORK/$run/service.out" 2>&1 &
    service=$!
    SERVICE=$service
    PIDS+=("$service")
    for ((i = 1; i <= count; ++i)); do
        ns="$PREFIX-$i"
        fifo="$WORK/$run/peer-$i.in"
        mkfifo "$fifo"
        local config=()
        [ "$PLAIN_PEERS" -eq 0 ] && config=(--config "$WORK/$run/peer-$i")
        TMPDIR="$WORK/$run" ip netns exec "$ns" "$PARVEL_PEER" "${config[@]}" <"$fifo" >"$WORK/$run/peer-$i.out" 2>/dev/null &
        PIDS+=($!)
        exec {fd}>"$fifo"
        FDS+=("$fd")
    done

    local deadline=$(($(now_ms) + BOUND * 1000)) online=""
    while :; do
        if ! kill -0 "$service" 2>/dev/null; then
            echo "service-idle.sh: the service ended:" >&2
            cat "$WORK/$run/service.out" >&2
            return 1
        fi
        online=$(online_peers "$run")
        [ "${online:-0}" -ge "$count" ] && break
        if [ "$(now_ms)" -ge "$deadline" ]; then
            echo "service-idle.sh: after $BOUND s the service listed ${online:-no} of $count peers online" >&2
            return 1
        fi
        sleep 1
    done
    sleep "$SETTLE"

    local started ticks rx tx rss_start rss_peak rss fds_start
    started=$(now_ms)
    ticks=$(cpu_ticks "$service")
    rx=$(link_bytes rx)
    tx=$(link_bytes tx)
    rss_start=$(rss_kib "$service")
    rss_peak=$rss_start
    fds_start=$(descriptors "$service")
    local end=$((started + DURATION * 1000)) left
    while left=$((end - $(now_ms))) && [ "$left" -gt 0 ]; do
        sleep "$(awk -v l="$left" -v s="$SAMPLE_S" 'BEGIN { printf "%.3f", (l < s * 1000 ? l / 1000 : s) }')"
        rss=$(rss_kib "$service")
        [ -n "$rss" ] && [ "$rss" -gt "$rss_peak" ] && rss_peak=$rss
    done
    local minutes cpu_s in_b out_b rss_end fds_end
    minutes=$(awk -v ms=$(($(now_ms) - started)) 'BEGIN { printf "%.4f", ms / 60000 }')
    cpu_s=$(awk -v t=$(($(cpu_ticks "$service") - ticks)) -v hz="$CLK_TCK" 'BEGIN { printf "%.3f", t / hz }')
    in_b=$(($(link_bytes rx) - rx))
    out_b=$(($(link_bytes tx) - tx))
    rss_end=$(rss_kib "$service")
    fds_end=$(descriptors "$service")
    if ! kill -0 "$service" 2>/dev/null; then
        echo "service-idle.sh: the service ended during the idle period" >&2
        return 1
    fi

    RESULT_CPU=$(awk -v c="$cpu_s" -v m="$minutes" 'BEGIN { printf "%.3f", c / m }')
    RESULT_RSS_END=$rss_end
    RESULT_RSS_GROWTH=$((rss_end - rss_start))
    RESULT_PEER_BYTES=$(awk -v b=$((in_b + out_b)) -v m="$minutes" -v n="$count" 'BEGIN { printf "%.0f", b / m / n }')
    printf '%4d peer(s), %s min idle: RSS %s MiB at the start, %s MiB at the end (peak %s MiB); CPU %s s per minute\n' \
        "$count" "$(awk -v m="$minutes" 'BEGIN { printf "%.1f", m }')" "$(mib "$rss_start")" "$(mib "$rss_end")" \
        "$(mib "$rss_peak")" "$RESULT_CPU"
    printf '            network %s bytes per minute per peer (in %s, out %s bytes per minute in all); descriptors %s -> %s\n' \
        "$RESULT_PEER_BYTES" "$(awk -v b="$in_b" -v m="$minutes" 'BEGIN { printf "%.0f", b / m }')" \
        "$(awk -v b="$out_b" -v m="$minutes" 'BEGIN { printf "%.0f", b / m }')" "$fds_start" "$fds_end"
    stop_all
}

echo "service-idle.sh: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start; $DURATION s idle per run" \
    "after $SETTLE s of settling; peers $([ "$PLAIN_PEERS" -eq 0 ] && echo encrypting || echo plaintext): $PARVEL_PEER"
run "$BASELINE" || exit 1
base_cpu=$RESULT_CPU
base_rss=$RESULT_RSS_END
base_growth=$RESULT_RSS_GROWTH
base_bytes=$RESULT_PEER_BYTES
run "$PEERS" || exit 1
printf '%4d peers against %d: CPU per minute x%s; RSS at the end %+.1f MiB (growth over the period %+.1f MiB, against %+.1f MiB);' \
    "$PEERS" "$BASELINE" "$(awk -v a="$RESULT_CPU" -v b="$base_cpu" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), (b > 0 ? a / b : 0) }')" \
    "$(awk -v a="$RESULT_RSS_END" -v b="$base_rss" 'BEGIN { print (a - b) / 1024 }')" \
    "$(awk -v a="$RESULT_RSS_GROWTH" 'BEGIN { print a / 1024 }')" "$(awk -v a="$base_growth" 'BEGIN { print a / 1024 }')"
printf ' bytes per peer per minute x%s\n' \
    "$(awk -v a="$RESULT_PEER_BYTES" -v b="$base_bytes" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), (b > 0 ? a / b : 0) }')"
