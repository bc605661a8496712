#!/usr/bin/env bash
# share.sh - a browser's download from `parvel share` beside nginx serving the same file, in one run.
#
# usage: sudo benchmarks/share.sh [baseline options]     e.g. --profile lan (1 GiB) | --profile wifi --reps 5
#
# Runs the netbench baseline (two network namespaces pa -> pb, a link profile, medians over reps, sha256 of
# every received file) with one more row, "share": `bin/parvel share FILE` in pa (plain HTTP, the link it
# prints), `curl -o file` of that link in pb, disk to disk, as the "http" row does with nginx (sendfile on).
# Then the ratio of the two medians. Figures, not pass/fail: the exit code only tells whether the run worked.
#
# The baseline is not part of this repository: it is called where it lies (NETBENCH, default ../shared/netbench
# beside the checkout; see its README for the packages it needs, nginx and curl among them).
# Environment: NETBENCH=DIR, PARVEL_ADDON=FILE (default build/release/parvel.node).
set -u
set -o pipefail

PARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NETBENCH=${NETBENCH:-$PARVEL_ROOT/../shared/netbench}
SHARE_ADDON=${PARVEL_ADDON:-$PARVEL_ROOT/build/release/parvel.node}

if [ ! -f "$NETBENCH/baseline.sh" ]; then
    echo "share.sh: the netbench baseline is not at '$NETBENCH' (set NETBENCH=DIR to its folder); nothing was measured" >&2
    exit 2
fi
command -v jq >/dev/null 2>&1 || { echo "share.sh: needs jq (apt-get install jq)" >&2; exit 2; }

declare -A TOOL_DESC
TOOL_DESC[share]="parvel share in pa (Node's http, streamed), 'curl -o file' of its link in pb, disk to disk"

tool_share_check() {
    [ -f "$SHARE_ADDON" ] || { echo "no addon at $SHARE_ADDON (scripts/build.sh release)"; return 1; }
    command -v curl >/dev/null 2>&1 || { echo "missing curl"; return 1; }
}
tool_share_setup() {
    local t i
    t=$(( $(deadline_left) + 120 ))
    ip netns exec pa timeout -k 5 "$t" env PARVEL_ADDON="$SHARE_ADDON" "$PARVEL_ROOT/bin/parvel" share "$SRC" --json \
        --minutes 1440 --data "$RUN_DIR/share-data" >"$LOG_DIR/share.out" 2>"$LOG_DIR/share.err" &
    SHARE_PID=$!; track "$SHARE_PID"
    SHARE_LINK=""
    for i in $(seq 100); do
        SHARE_LINK=$(head -n 1 "$LOG_DIR/share.out" 2>/dev/null | jq -r '.links[0] // empty' 2>/dev/null)
        [ -n "$SHARE_LINK" ] && return 0
        sleep 0.2
    done
    cat "$LOG_DIR/share.err" >&2
    return 1
}
tool_share_transfer() {
    fg_run ip netns exec pb timeout -k 5 "$XFER_T" $TIME_V -v -o "$RSS_FILE" \
        curl -sS --fail -o "$DST" "${SHARE_LINK}file/0" 2>"$LOG_DIR/share-curl.log"
}
tool_share_teardown() { kill_tree "$SHARE_PID"; }

if ! printf '%s\n' "$@" | grep -qx -- '--tools'; then
    set -- "$@" --tools iperf3,http,share
fi

# Sourced, so that the row above is one of its rows; its exit trap removes the namespaces and everything it started.
# shellcheck source=/dev/null
. "$NETBENCH/baseline.sh" "$@"

median_of() { stats3 ${R_MBS[$1]:-} | awk '{print $1}'; }
share_med=$(median_of share 2>/dev/null || echo -)
http_med=$(median_of http 2>/dev/null || echo -)
echo ""
if [ "$share_med" != "-" ] && [ "$http_med" != "-" ] && [ -n "$share_med" ] && [ -n "$http_med" ]; then
    echo "share / nginx: $(awk -v a="$share_med" -v b="$http_med" 'BEGIN{printf "%.2f (%.1f / %.1f MB/s)", a / b, a, b}')"
else
    echo "share / nginx: - (a row did not complete)"
fi
