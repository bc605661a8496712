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
# fewest others any one listed), and the processor time the peers used meanwhile. Figures, not pass/fail: the exit
# code only tells whether the run itself worked.
#
# All namespaces share the kernel's one neighbour (ARP) table, whose default limit (gc_thresh3, 1024 entries) is
# far below what N peers that all talk to each other need (N * (N - 1): 3540 for 60), while a machine on a real
# network needs only N. Overflowing it fails sends with ENOBUFS and connects without an answer, which measures the
# kernel, not discovery: for the run the limits are raised to fit (never lowered) and put back at the end.
#
# Environment:
#   PARVEL_PEER=FILE        the peer program (default build/release/tools/parvel-peer/parvel-peer)
#   DISCOVERY_BASELINE=FILE another build of the peer program (an earlier one, say), run the same way just before
#                           PARVEL_PEER for each N; with DISCOVERY_IDLE the two figures at rest are printed as a ratio
#   DISCOVERY_BOUND=S       the longest wait after the last start, in seconds (default 120)
#   DISCOVERY_PREFIX=P      the prefix of the namespaces (default pvd); they are removed when the run ends
#   DISCOVERY_NEIGHBOURS=keep   leave the kernel's neighbour table limits as they are
#   DISCOVERY_LOGS=DIR      keep the peers' logs in DIR/parvel (by default they go with the run's other files)
#   DISCOVERY_IDLE=S        once all listed each other, keep the peers S seconds more and print the processor time
#                           they use meanwhile, and how many descriptions came again (what discovery and liveness
#                           cost when nothing changes; default 0)
#   DISCOVERY_SETTLE=S      with DISCOVERY_IDLE, wait S seconds more before that measure begins (the peers' first
#                           minute, while they broadcast at their start-up pace, left out; default 0)
set -u
set -o pipefail

PARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PARVEL_PEER=${PARVEL_PEER:-$PARVEL_ROOT/build/release/tools/parvel-peer/parvel-peer}
BOUND=${DISCOVERY_BOUND:-120}
IDLE=${DISCOVERY_IDLE:-0}
SETTLE=${DISCOVERY_SETTLE:-0}
PREFIX=${DISCOVERY_PREFIX:-pvd}

if [ "$(id -u)" -ne 0 ]; then
    echo "discovery.sh: needs root (network namespaces)" >&2
    exit 2
fi
BASELINE=${DISCOVERY_BASELINE:-}
for program in "$PARVEL_PEER" ${BASELINE:+"$BASELINE"}; do
    if [ ! -x "$program" ]; then
        echo "discovery.sh: no peer program at '$program' (build it, or set PARVEL_PEER or DISCOVERY_BASELINE)" >&2
        exit 2
    fi
done

NEIGHBOURS=${DISCOVERY_NEIGHBOURS:-raise}
GC=/proc/sys/net/ipv4/neigh/default
SAVED_GC=()

WORK=$(mktemp -d)
# The peers' logs (a folder parvel/ with one file each): kept only when asked for.
LOGS=${DISCOVERY_LOGS:-$WORK}
mkdir -p "$LOGS" || exit 2
# shellcheck source-path=SCRIPTDIR source=support/namespaces.sh
. "$PARVEL_ROOT/benchmarks/support/namespaces.sh"

seconds() { awk -v ms="$1" 'BEGIN { printf "%5.1f", ms / 1000 }'; }

# Room in the shared neighbour table for every peer to know every other (see above).
raise_neighbours() {
    local count=$1 need
    if [ "$NEIGHBOURS" = keep ]; then
        [ $((count * (count - 1))) -gt "$(cat $GC/gc_thresh3)" ] &&
            echo "discovery.sh: $count peers need more neighbour entries than gc_thresh3 allows: expect failed sends"
        return 0
    fi
    [ ${#SAVED_GC[@]} -eq 0 ] && SAVED_GC=("$(cat $GC/gc_thresh1)" "$(cat $GC/gc_thresh2)" "$(cat $GC/gc_thresh3)")
    # Twice what the peers need, for the entries of everything else on the machine and for the table's
    # collection, which starts at gc_thresh2.
    [ $((2 * count * (count - 1))) -le "$(cat $GC/gc_thresh3)" ] && return 0
    need=$((2 * count * count + 1024))
    if [ "$(cat $GC/gc_thresh3)" -lt "$need" ]; then
        echo "discovery.sh: the neighbour table's limit (gc_thresh3) raised from $(cat $GC/gc_thresh3) to $need for the run"
        echo "$need" >$GC/gc_thresh3
    fi
    [ "$(cat $GC/gc_thresh2)" -lt $((need / 2)) ] && echo $((need / 2)) >$GC/gc_thresh2
    return 0
}
restore_neighbours() {
    [ ${#SAVED_GC[@]} -eq 3 ] || return 0
    echo "${SAVED_GC[1]}" >$GC/gc_thresh2
    echo "${SAVED_GC[2]}" >$GC/gc_thresh3
}

trap 'cleanup; restore_neighbours; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

# The number of other peers that the peer of output file $1 has added.
listed() { grep -c '"event":"OnPeerAdd"' "$1" 2>/dev/null || true; }

# How often, all peers of the run of $1 together, a peer's description came again (a peer asked again, say).
updates() { cat "$WORK"/peer-"$1"-*.out 2>/dev/null | grep -c '"event":"OnPeerUpdate"' || true; }

# The processor time at rest of the last run, in cores (empty when not measured).
IDLE_CORES=""

run() {
    local count=$1 program=$2 i ns out fifo fd
    IDLE_CORES=""
    # A baseline's run of the same count went before: its files go.
    rm -f "$WORK"/peer-"$count"-*
    PEER_PIDS=()
    FDS=()
    raise_neighbours "$count"
    make_network "$count" || { echo "discovery.sh: cannot build the network for $count peers" >&2; return 1; }
    local first
    first=$(now_ms)
    for ((i = 0; i < count; ++i)); do
        ns="$PREFIX-$i"
        out="$WORK/peer-$count-$i.out"
        fifo="$WORK/peer-$count-$i.in"
        mkfifo "$fifo"
        TMPDIR="$LOGS" ip netns exec "$ns" "$program" <"$fifo" >"$out" 2>/dev/null &
        PIDS+=($!)
        PEER_PIDS+=($!)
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

    # From the first start: the peers' own start-up is part of the cost.
    local cpu_ms=$(($(cpu_ticks "${PEER_PIDS[@]}") * 1000 / $(getconf CLK_TCK)))
    local waited=$(($(now_ms) - first))
    local starts=$((last - first))
    if [ -n "$all" ]; then
        printf '%4d peers: started within %s s; from the last start half listed all others after %s s, all after %s s\n' \
            "$count" "$(seconds "$starts")" "$(seconds "${half:-0}")" "$(seconds "$all")"
    else
        printf '%4d peers: started within %s s; after %d s %d of %d listed all others (the fewest: %d of %d)\n' \
            "$count" "$(seconds "$starts")" "$BOUND" "$complete" "$count" "$fewest" $((count - 1))
    fi
    printf '            the peers used %s s of processor time in the %s s from the first start (%s cores busy on average); load now %s\n' \
        "$(seconds "$cpu_ms")" "$(seconds "$waited")" \
        "$(awk -v c="$cpu_ms" -v w="$waited" 'BEGIN { printf "%.2f", (w > 0 ? c / w : 0) }')" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
    if [ -n "$all" ] && [ "$IDLE" -gt 0 ]; then
        local before idle_start updates_before updates settled=""
        if [ "$SETTLE" -gt 0 ]; then
            sleep "$SETTLE"
            settled=" ${SETTLE} s later,"
        fi
        before=$(($(cpu_ticks "${PEER_PIDS[@]}") * 1000 / $(getconf CLK_TCK)))
        idle_start=$(now_ms)
        updates_before=$(updates "$count")
        sleep "$IDLE"
        cpu_ms=$(($(cpu_ticks "${PEER_PIDS[@]}") * 1000 / $(getconf CLK_TCK)))
        waited=$(($(now_ms) - idle_start))
        updates=$(($(updates "$count") - updates_before))
        IDLE_CORES=$(awk -v c=$((cpu_ms - before)) -v w="$waited" 'BEGIN { printf "%.3f", (w > 0 ? c / w : 0) }')
        printf '            then, all listed,%s %s s of processor time in %s s (%s cores busy on average); peers described again: %d\n' \
            "$settled" "$(seconds $((cpu_ms - before)))" "$(seconds "$waited")" \
            "$(awk -v c=$((cpu_ms - before)) -v w="$waited" 'BEGIN { printf "%.2f", (w > 0 ? c / w : 0) }')" "$updates"
    fi
    cleanup
}

counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(30 60 100)
echo "discovery.sh: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start; peer: $PARVEL_PEER${BASELINE:+; baseline: $BASELINE}"
for count in "${counts[@]}"; do
    if ! [[ "$count" =~ ^[0-9]+$ ]] || [ "$count" -lt 2 ] || [ "$count" -gt 250 ]; then
        echo "discovery.sh: '$count' is not a number of peers from 2 to 250" >&2
        exit 2
    fi
    if [ -n "$BASELINE" ]; then
        echo "baseline:"
        run "$count" "$BASELINE" || exit 1
        baseline_idle=$IDLE_CORES
        echo "peer:"
    fi
    run "$count" "$PARVEL_PEER" || exit 1
    if [ -n "$BASELINE" ] && [ -n "$baseline_idle" ] && [ -n "$IDLE_CORES" ]; then
        echo "$count peers at rest: $IDLE_CORES cores against the baseline's $baseline_idle ($(awk -v a="$IDLE_CORES" \
            -v b="$baseline_idle" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') of it)"
    fi
done
