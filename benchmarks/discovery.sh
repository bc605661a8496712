#!/usr/bin/env bash
# discovery.sh - how long many peers started together take until every one lists all the others.
#
# usage: sudo benchmarks/discovery.sh [N...]        e.g. sudo benchmarks/discovery.sh 30 60 100
#
# For each N: N network namespaces, each with one headless peer (tools/parvel-peer), all on one bridge (in a
# namespace of its own, so nothing touches the machine's own network). The peers are started one right after
# the other, with nothing given by hand: discovery alone (the start-up and periodic broadcasts, the candidate
# tests) has to bring them together. Printed per N: how long the starts took, and from the last start the time
# until half of the peers, then all of them, listed every other peer (or, at the bound, how many did and the
# fewest others any one listed). Figures, not pass/fail: the exit code only tells whether the run itself worked.
#
# Environment:
#   PARVEL_PEER=FILE        the peer program (default build/release/tools/parvel-peer/parvel-peer)
#   DISCOVERY_BOUND=S       the longest wait after the last start, in seconds (default 120)
#   DISCOVERY_PREFIX=P      the prefix of the namespaces (default pvd); they are removed when the run ends
set -u
set -o pipefail

PARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PARVEL_PEER=${PARVEL_PEER:-$PARVEL_ROOT/build/release/tools/parvel-peer/parvel-peer}
BOUND=${DISCOVERY_BOUND:-120}
PREFIX=${DISCOVERY_PREFIX:-pvd}

if [ "$(id -u)" -ne 0 ]; then
    echo "discovery.sh: needs root (network namespaces)" >&2
    exit 2
fi
if [ ! -x "$PARVEL_PEER" ]; then
    echo "discovery.sh: no peer program at '$PARVEL_PEER' (build it, or set PARVEL_PEER)" >&2
    exit 2
fi

WORK=$(mktemp -d)
PIDS=()
FDS=()
NAMESPACES=()

now_ms() { date +%s%3N; }
seconds() { awk -v ms="$1" 'BEGIN { printf "%5.1f", ms / 1000 }'; }

cleanup() {
    # End of input stops a peer; those still there after a bound are killed.
    for fd in "${FDS[@]:-}"; do
        [ -n "$fd" ] && exec {fd}>&- 2>/dev/null
    done
    FDS=()
    local deadline=$(($(now_ms) + 10000))
    for pid in "${PIDS[@]:-}"; do
        [ -z "$pid" ] && continue
        while kill -0 "$pid" 2>/dev/null && [ "$(now_ms)" -lt "$deadline" ]; do
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
    done
    PIDS=()
    # The peers' namespaces first: that removes their ports on the bridge.
    for ns in "${NAMESPACES[@]:-}"; do
        [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
    done
    NAMESPACES=()
}
trap 'cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

# N namespaces on one bridge, addresses 10.77.0.0/16.
make_network() {
    local count=$1 hub="$PREFIX-hub" i ns
    ip netns add "$hub" || return 1
    ip -n "$hub" link add br0 type bridge || return 1
    ip -n "$hub" link set br0 up
    for ((i = 0; i < count; ++i)); do
        ns="$PREFIX-$i"
        ip netns add "$ns" || return 1
        NAMESPACES=("$ns" "${NAMESPACES[@]}")
        ip link add "p$i" netns "$hub" type veth peer name eth0 netns "$ns" || return 1
        ip -n "$hub" link set "p$i" master br0
        ip -n "$hub" link set "p$i" up
        ip -n "$ns" addr add "10.77.$((i / 200)).$((i % 200 + 1))/16" broadcast + dev eth0
        ip -n "$ns" link set lo up
        ip -n "$ns" link set eth0 up
        ip -n "$ns" route add default dev eth0
    done
    NAMESPACES+=("$hub")
}

# The number of other peers that the peer of output file $1 has added.
listed() { grep -c '"event":"OnPeerAdd"' "$1" 2>/dev/null || true; }

run() {
    local count=$1 i ns out fifo fd
    FDS=()
    make_network "$count" || { echo "discovery.sh: cannot build the network for $count peers" >&2; return 1; }
    local first
    first=$(now_ms)
    for ((i = 0; i < count; ++i)); do
        ns="$PREFIX-$i"
        out="$WORK/peer-$count-$i.out"
        fifo="$WORK/peer-$count-$i.in"
        mkfifo "$fifo"
        ip netns exec "$ns" "$PARVEL_PEER" <"$fifo" >"$out" 2>/dev/null &
        PIDS+=($!)
        exec {fd}>"$fifo"
        FDS+=("$fd")
    done
    local last
    last=$(now_ms)

    local half="" all="" complete fewest n deadline=$((last + BOUND * 1000))
    while :; do
        complete=0
        fewest=$count
        for ((i = 0; i < count; ++i)); do
            n=$(listed "$WORK/peer-$count-$i.out")
            [ "$n" -ge $((count - 1)) ] && complete=$((complete + 1))
            [ "$n" -lt "$fewest" ] && fewest=$n
        done
        [ -z "$half" ] && [ "$complete" -ge $(((count + 1) / 2)) ] && half=$(($(now_ms) - last))
        if [ "$complete" -eq "$count" ]; then
            all=$(($(now_ms) - last))
            break
        fi
        [ "$(now_ms)" -ge "$deadline" ] && break
        sleep 0.25
    done

    local starts=$((last - first))
    if [ -n "$all" ]; then
        printf '%4d peers: started within %s s; from the last start half listed all others after %s s, all after %s s\n' \
            "$count" "$(seconds "$starts")" "$(seconds "${half:-0}")" "$(seconds "$all")"
    else
        printf '%4d peers: started within %s s; after %d s %d of %d listed all others (the fewest: %d of %d)\n' \
            "$count" "$(seconds "$starts")" "$BOUND" "$complete" "$count" "$fewest" $((count - 1))
    fi
    cleanup
}

counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(30 60 100)
echo "discovery.sh: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
for count in "${counts[@]}"; do
    if ! [[ "$count" =~ ^[0-9]+$ ]] || [ "$count" -lt 2 ] || [ "$count" -gt 250 ]; then
        echo "discovery.sh: '$count' is not a number of peers from 2 to 250" >&2
        exit 2
    fi
    run "$count" || exit 1
done
