#!/usr/bin/env bash
# folders.sh - a folder of many files sent as one offer, beside the tools a person would use for a folder, in one
# run: `tar | nc` and `rsync` (its daemon) over the same link, each rep into a fresh folder.
#
# usage: sudo benchmarks/folders.sh [--case FILESxSIZE]... [--reps N] [--tools tarnc,rsync,parvel]
#        e.g. --case 10000x4K --case 1000x1M (the default) | --case 2000x4K --reps 1
#
# Two namespaces ($PREFIX-0 sends, $PREFIX-1 receives) on a bridge of their own, unshaped. The parvel row is what a
# person runs: `parvel receive --once` in the receiver's namespace and `parvel send FOLDER --to IP` in the sender's,
# each with an engine of its own (encrypting, as by default); it is timed, as the other rows are, from the sender's
# start to its end: its "end" line, which comes once every file arrived verified. (Not from its "offered" line: that
# line leaves the sender only when its application next turns to its output, which for a folder of thousands of
# files is somewhere in the middle of preparing the offer, and moves with every change to that work.) The other rows
# are timed from their start to the receiver's end. Every received tree is compared with the source (sha256 of every
# file, by relative path). Figures, not pass/fail: the exit code only tells whether the run itself worked.
#
# Environment:
#   FOLDERS_WORK=DIR     where the source folders and the received copies go (default a fresh folder under /var/tmp,
#                        a disk: tmpfs would flatter every row); removed at the end unless given
#   FOLDERS_PREFIX=P     the prefix of the namespaces (default pvf<pid>); they are removed when the run ends
#   FOLDERS_BOUND=S      the longest any one transfer may take (default 900)
#   FOLDERS_OLD_ROOT=D   another checkout of parvel, built (an earlier version, say): adds the row "old", its
#                        application and addon run the same way, for a ratio measured in the same run
set -u
set -o pipefail

PARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LAUNCHER=$PARVEL_ROOT/bin/parvel
ADDON=${PARVEL_ADDON:-$PARVEL_ROOT/build/release/parvel.node}
PREFIX=${FOLDERS_PREFIX:-pvf$$}
BOUND=${FOLDERS_BOUND:-900}
# shellcheck source=support/namespaces.sh
source "$PARVEL_ROOT/benchmarks/support/namespaces.sh"
# shellcheck source=support/sending.sh
source "$PARVEL_ROOT/benchmarks/support/sending.sh"

usage() { echo "usage: sudo benchmarks/folders.sh [--case FILESxSIZE]... [--reps N] [--tools tarnc,rsync,parvel]"; }

CASES=()
REPS=3
TOOLS=tarnc,rsync,parvel
while [ $# -gt 0 ]; do
    case "$1" in
        --case) CASES+=("${2:-}"); shift 2 || { usage >&2; exit 2; } ;;
        --reps) REPS=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        --tools) TOOLS=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[ ${#CASES[@]} -eq 0 ] && CASES=(10000x4K 1000x1M)
if [ -n "${FOLDERS_OLD_ROOT:-}" ]; then
    [ -f "$FOLDERS_OLD_ROOT/build/release/parvel.node" ] || { echo "folders.sh: no built checkout at '$FOLDERS_OLD_ROOT'" >&2; exit 2; }
    TOOLS="$TOOLS,old"
fi
[ "$(id -u)" -eq 0 ] || { echo "folders.sh: needs root (network namespaces)" >&2; exit 2; }
for tool in tar nc rsync jq perl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "folders.sh: needs $tool" >&2; exit 2; }
done
[ -f "$ADDON" ] || { echo "folders.sh: no addon at '$ADDON': build it (scripts/build.sh release)" >&2; exit 2; }

if [ -n "${FOLDERS_WORK:-}" ]; then
    WORK=$FOLDERS_WORK
    mkdir -p "$WORK"
    KEEP_WORK=1
else
    WORK=$(mktemp -d /var/tmp/parvel-folders.XXXXXX)
    KEEP_WORK=0
fi
finish() {
    cleanup
    [ "$KEEP_WORK" -eq 1 ] || rm -rf "$WORK"
}
trap finish EXIT
trap 'exit 130' INT TERM

make_network 2 || { echo "folders.sh: cannot build the network" >&2; exit 1; }
SENDER="$PREFIX-0"
RECEIVER="$PREFIX-1"
IP_A=$(network_address 0)
IP_B=$(network_address 1)

bytes_of() {
    numfmt --from=iec "$1"
}

# The folder of COUNT files of SIZE bytes each (random, so that nothing compresses), made once per case.
make_source() {
    local folder=$1 count=$2 size=$3 i
    [ -f "$folder/.complete" ] && return 0
    rm -rf "$folder"
    mkdir -p "$folder/tree"
    for ((i = 0; i < count; ++i)); do
        mkdir -p "$folder/tree/d$((i / 1000))"
        head -c "$size" /dev/urandom >"$folder/tree/d$((i / 1000))/f$i"
    done
    touch "$folder/.complete"
}

# sha256 of every file under a folder, by relative path: equal for equal trees.
tree_digest() {
    (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

in_sender() { ip netns exec "$SENDER" "$@"; }
in_receiver() { ip netns exec "$RECEIVER" "$@"; }

# Each row prints the seconds it took, or nothing when it failed; the received tree is left in $2.
row_tarnc() {
    local source=$1 into=$2 started receiver
    mkdir -p "$into"
    in_receiver timeout -k 5 "$BOUND" sh -c "nc -l -N 9700 | tar -x -C '$into'" &
    receiver=$!
    sleep 0.3
    started=$(now_ms)
    in_sender timeout -k 5 "$BOUND" sh -c "tar -c -C '$source' . | nc -N $IP_B 9700" || return 1
    wait "$receiver" || return 1
    echo "$(($(now_ms) - started))"
}

row_rsync() {
    local source=$1 into=$2 started config=$WORK/rsyncd.conf
    # No name lookups (the namespaces have no resolver: each would wait for its timeout); a session of its own, since
    # the daemon signals its whole process group as it stops.
    local pidfile=$WORK/rsyncd.pid
    printf 'use chroot = no\nreverse lookup = no\npid file = %s\n[tree]\npath = %s\nread only = yes\n' "$pidfile" "$source" >"$config"
    rm -f "$pidfile"
    in_sender setsid rsync --daemon --no-detach --address="$IP_A" --port=9701 --config="$config" &
    PIDS+=("$!")
    sleep 0.5
    started=$(now_ms)
    in_receiver timeout -k 5 "$BOUND" rsync -a --whole-file "rsync://$IP_A:9701/tree/" "$into/"
    local copied=$? took=$(($(now_ms) - started))
    # The daemon is a child of `ip netns exec`: its own pid is in its file.
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    wait "$!" 2>/dev/null
    [ "$copied" -eq 0 ] && echo "$took"
}

row_parvel() {
    local source=$1 into=$2 launcher=${3:-$LAUNCHER} addon=${4:-$ADDON} data=$WORK/data receiver log=$WORK/parvel-send.log
    mkdir -p "$into"
    in_receiver env PARVEL_ADDON="$addon" timeout -k 5 "$BOUND" "$launcher" receive --once --to "$into" \
        --data "$data/b" --name receiver --wait 30 --json >"$WORK/parvel-receive.log" 2>&1 &
    receiver=$!
    sleep 1
    local started
    started=$(now_ms)
    in_sender env PARVEL_ADDON="$addon" timeout -k 5 "$BOUND" "$launcher" send "$source" --to "$IP_B" \
        --data "$data/a" --name sender --wait 30 --json 2>&1 | stamp_lines >"$log"
    local sent=$?
    wait "$receiver" || return 1
    [ "$sent" -eq 0 ] || return 1
    local took
    took=$(since_to_end_ms "$log" "$started") || return 1
    # The receiver keeps the folder's own name: the tree is one level down.
    mv "$into/tree" "$into.moved" && rm -rf "$into" && mv "$into.moved" "$into"
    echo "$took"
}

row_old() {
    row_parvel "$1" "$2" "$FOLDERS_OLD_ROOT/bin/parvel" "$FOLDERS_OLD_ROOT/build/release/parvel.node"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

echo "folders.sh: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start; files on $(df -T "$WORK" | awk 'NR == 2 { print $2 }');" \
    "$REPS reps per row; rows: $TOOLS"
for spec in "${CASES[@]}"; do
    count=${spec%%x*}
    size=$(bytes_of "${spec#*x}") || { echo "folders.sh: bad case '$spec'" >&2; exit 2; }
    source=$WORK/source-$spec
    make_source "$source" "$count" "$size"
    expected=$(tree_digest "$source/tree")
    total=$((count * size))
    printf '\n%s: %d files of %d bytes (%d MiB)\n' "$spec" "$count" "$size" $((total / 1048576))
    printf '  %-8s %10s %12s %10s %10s  %s\n' row "median s" "files/s" "MB/s" "vs tar|nc" "runs (ms)"
    baseline=""
    declare -A medians=()
    for tool in ${TOOLS//,/ }; do
        runs=()
        for ((rep = 0; rep < REPS; ++rep)); do
            into=$WORK/received-$tool-$rep
            rm -rf "$into" "$WORK/data"
            sync
            took=$("row_$tool" "$source/tree" "$into") || took=""
            if [ -n "$took" ] && [ "$(tree_digest "$into")" = "$expected" ]; then
                runs+=("$took")
            else
                runs+=("failed")
            fi
            rm -rf "$into"
        done
        good=$(printf '%s\n' "${runs[@]}" | grep -v failed | median)
        if [ -z "$good" ]; then
            printf '  %-8s %10s  %s\n' "$tool" "failed" "${runs[*]}"
            continue
        fi
        [ "$tool" = tarnc ] && baseline=$good
        medians[$tool]=$good
        ratio=$([ -n "$baseline" ] && awk -v b="$baseline" -v g="$good" 'BEGIN { printf "%.2f", b / g }' || echo "-")
        awk -v t="$tool" -v ms="$good" -v n="$count" -v bytes="$total" -v r="$ratio" -v runs="${runs[*]}" \
            'BEGIN { printf "  %-8s %10.2f %12.0f %10.1f %10s  %s\n", t, ms / 1000, n / (ms / 1000), bytes / 1e6 / (ms / 1000), r, runs }'
    done
    if [ -n "${medians[parvel]:-}" ] && [ -n "${medians[old]:-}" ]; then
        awk -v p="${medians[parvel]}" -v o="${medians[old]}" 'BEGIN { printf "  rate of parvel / rate of old: %.2f\n", o / p }'
    fi
    unset medians
done
