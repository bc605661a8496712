#!/usr/bin/env bash
# transfer.sh - parvel's transfer figures beside the link and the usual tools, in one run.
#
# usage: sudo benchmarks/transfer.sh [baseline options]      e.g. --profile lan | --profile wifi --reps 5
#
# Runs the netbench baseline (two network namespaces pa -> pb, a link profile, iperf3 and the tools a user
# would otherwise pick, medians over reps, sha256 of every received file) with one more row, "parvel": two
# headless peers (tools/parvel-peer), the sender in pa, the receiver in pb under /usr/bin/time -v, moving the
# same file disk to disk. Then, on the same link, the text round trip: SendText to OnSendText (the receiver's
# ACK) and to the DELIVERED status, median and p99 over a few thousand texts, against the ping -U round trip.
#
# The baseline is not part of this repository: it is called where it lies (NETBENCH, default
# /work/shared/netbench; see its README for the packages it needs). Without it nothing is measured.
#
# Environment:
#   NETBENCH=DIR            the netbench folder (baseline.sh, netns.sh)
#   PARVEL_PEER=FILE        the peer program (default build/release/tools/parvel-peer/parvel-peer)
#   PARVEL_TEXTS=N          texts for the round trip (default 3000; 0 skips it)
#   PARVEL_TEXT_GAP_MS=MS   pause between two texts (default 5), so that each is measured on its own
# Without --tools the rows are iperf3,nc,http,rsync,parvel. Figures, not pass/fail: the exit code only
# tells whether the run itself worked.
set -u
set -o pipefail

PARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NETBENCH=${NETBENCH:-/work/shared/netbench}
PARVEL_PEER=${PARVEL_PEER:-$PARVEL_ROOT/build/release/tools/parvel-peer/parvel-peer}
PARVEL_TEXTS=${PARVEL_TEXTS:-3000}
PARVEL_TEXT_GAP_MS=${PARVEL_TEXT_GAP_MS:-5}

if [ ! -f "$NETBENCH/baseline.sh" ] || [ ! -f "$NETBENCH/netns.sh" ]; then
    echo "transfer.sh: the netbench baseline is not at '$NETBENCH' (set NETBENCH=DIR to its folder);" \
        "nothing was measured" >&2
    exit 2
fi
if [ ! -x "$PARVEL_PEER" ]; then
    echo "transfer.sh: no peer program at '$PARVEL_PEER': build it (scripts/build.sh release) or set PARVEL_PEER" >&2
    exit 2
fi
command -v jq >/dev/null 2>&1 || { echo "transfer.sh: needs jq (apt-get install jq)" >&2; exit 2; }

# ---------------------------------------------------------------- driving a peer
# A peer reads commands from a fifo held open here and writes its lines to a file, which the helpers below
# search; every wait is bounded.
PV_DIR=""
declare -A PV_FD PV_PID

pv_start() {   # name ns [prefix command...]: start a peer, wait for its Ready line
    local name=$1 ns=$2 fd
    shift 2
    [ -n "$PV_DIR" ] || { PV_DIR="$RUN_DIR/parvel"; mkdir -p "$PV_DIR"; }
    rm -f "$PV_DIR/$name.in" "$PV_DIR/$name.out"
    mkfifo "$PV_DIR/$name.in"
    : >"$PV_DIR/$name.out"
    ip netns exec "$ns" timeout -k 5 "$PV_TIMEOUT" "$@" "$PARVEL_PEER" \
        <"$PV_DIR/$name.in" >"$PV_DIR/$name.out" 2>"$PV_DIR/$name.err" &
    PV_PID[$name]=$!
    track "${PV_PID[$name]}"
    exec {fd}<>"$PV_DIR/$name.in"
    PV_FD[$name]=$fd
    pv_wait "$name" 'select(.event == "Ready")' 20 >/dev/null
}

pv_send() {    # name json
    printf '%s\n' "$2" >&"${PV_FD[$1]}"
}

pv_wait() {    # name jq-filter seconds: print the first matching line, or fail at the bound
    local name=$1 filter=$2 end line
    end=$(awk -v n="$(now_s)" -v s="$3" 'BEGIN{printf "%.3f", n + s}')
    while :; do
        line=$(jq -c "$filter" "$PV_DIR/$name.out" 2>/dev/null | head -n 1)
        [ -n "$line" ] && { printf '%s\n' "$line"; return 0; }
        kill -0 "${PV_PID[$name]}" 2>/dev/null || { echo "parvel: peer $name ended" >&2; return 1; }
        awk -v n="$(now_s)" -v e="$end" 'BEGIN{exit !(n > e)}' && { echo "parvel: $name: no '$filter'" >&2; return 1; }
        sleep 0.02
    done
}

pv_stop() {    # name: Stop, and wait (bounded by the peer's timeout) for it to end
    local name=$1
    [ -n "${PV_FD[$name]:-}" ] || return 0
    pv_send "$name" '{"command":"Stop"}'
    wait_child "${PV_PID[$name]}"
    local rc=$? fd=${PV_FD[$name]}
    exec {fd}>&-
    unset "PV_FD[$name]"
    return $rc
}

pv_know() {    # name ip: the peer has ip in its table
    local name=$1 ip=$2
    pv_wait "$name" "select(.event == \"OnPeerAdd\" and .peer.mIp == \"$ip\")" 3 >/dev/null 2>&1 && return 0
    # The start-up broadcast lost the race with the other engine's start (its "Ping?" leaves before its TCP
    # server listens, and a heard address is tested only once): introduce the peer directly; the test that
    # comes with it brings the peer's own description.
    pv_send "$name" "{\"command\":\"RefreshPeerStatus\",\"peer\":{\"mIp\":\"$ip\",\"mName\":\"\",\"mOnline\":true,\"mOs\":\"UNKNOWN\"}}"
    pv_wait "$name" "select(.event == \"OnPeerUpdate\" and .peer.mIp == \"$ip\" and .peer.mOs != \"UNKNOWN\")" 10 >/dev/null
}

pv_meet() {    # a ip_a b ip_b: each has the other in its table
    pv_know "$1" "$4" && pv_know "$3" "$2"
}

# ---------------------------------------------------------------- the parvel row
declare -A TOOL_DESC
TOOL_DESC[parvel]="parvel: headless peers, announce in pa, request from pb, chunks acknowledged one by one, disk to disk"
PV_INFO=""

tool_parvel_check() { [ -x "$PARVEL_PEER" ] || { echo "no $PARVEL_PEER"; return 1; }; }

tool_parvel_prepare() {
    PV_TIMEOUT=$XFER_T
    pv_start send "$NS_A" || return 1
    pv_start recv "$NS_B" "$TIME_V" -v -o "$RSS_FILE" || return 1
    pv_meet send "$IP_A" recv "$IP_B" || return 1
    pv_send send "{\"command\":\"SendFileInfo\",\"ip\":\"$IP_B\",\"path\":\"$SRC\"}"
    PV_INFO=$(pv_wait recv 'select(.event == "OnReceiveFileInfo") | .fileInfo' 10) || return 1
}

tool_parvel_transfer() {
    local requested done
    pv_send recv "{\"id\":\"request\",\"command\":\"SendFileRequest\",\"ip\":\"$IP_A\",\"receiverPath\":\"$DST\",\"fileInfo\":$PV_INFO}"
    requested=$(pv_wait recv 'select(.id == "request" and .ok) | .at' 10) || return 1
    done=$(pv_wait recv 'select(.event == "OnReceiveProgressFile" and .progress.mPercentage == 100) | .at' "$XFER_T") ||
        { pv_stop recv; pv_stop send; return 1; }
    # The peers' own clock, from the request to the last byte written: start-up and stop are not counted.
    REP_MBS=$(awk -v s="$SIZE" -v a="$requested" -v b="$done" 'BEGIN{ printf "%.3f", s / (b - a) }')
    REP_NOTE="chunks $(jq -c 'select(.event == "OnReceiveProgressFile")' "$PV_DIR/recv.out" | wc -l)"
    pv_stop recv || return 1
    pv_stop send || return 1
}

tool_parvel_teardown() {
    [ -n "${PV_FD[recv]:-}" ] && pv_stop recv
    [ -n "${PV_FD[send]:-}" ] && pv_stop send
    return 0
}

# ---------------------------------------------------------------- the baseline with the row
tools_given=0
for argument in "$@"; do [ "$argument" = "--tools" ] && tools_given=1; done
[ "$tools_given" = 1 ] || set -- "$@" --tools iperf3,nc,http,rsync,parvel

# Sourced, so that the row above is one of its rows and the namespaces stay up for the texts below; its exit
# trap removes them and everything it started.
# shellcheck source=/dev/null
. "$NETBENCH/baseline.sh" "$@"

# ---------------------------------------------------------------- ratios
median_of() { stats3 ${R_MBS[$1]:-} | awk '{print $1}'; }
echo ""
echo "== parvel against the others in this run"
pv_med=$(median_of parvel 2>/dev/null || echo -)
best_tool="" best=0
for t in "${ROW_ORDER[@]}"; do
    case $t in parvel | iperf3 | localcat) continue ;; esac
    m=$(median_of "$t")
    [ "$m" = "-" ] && continue
    awk -v a="$m" -v b="$best" 'BEGIN{exit !(a > b)}' && { best=$m; best_tool=$t; }
done
if [ "$pv_med" != "-" ] && [ -n "$pv_med" ]; then
    [ -n "$IPERF_MBS" ] && echo "parvel / iperf3:           $(awk -v a="$pv_med" -v b="$IPERF_MBS" 'BEGIN{printf "%.2f (%.1f / %.1f MB/s)", a / b, a, b}')"
    [ -n "$best_tool" ] && echo "parvel / fastest other:    $(awk -v a="$pv_med" -v b="$best" 'BEGIN{printf "%.2f", a / b}') ($best_tool, $(awk -v b="$best" 'BEGIN{printf "%.1f", b}') MB/s)"
    echo "receiving peer's peak RSS: $(stats3 ${R_RSS[parvel]:-} | awk '{print $3}') MiB (max over the reps)"
else
    echo "parvel: no rep passed"
fi

# ---------------------------------------------------------------- text round trip
[ "$PARVEL_TEXTS" -gt 0 ] 2>/dev/null || exit 0
echo ""
echo "== text round trip, $PARVEL_TEXTS texts pa -> pb, one every $PARVEL_TEXT_GAP_MS ms, profile $PROFILE"
PV_TIMEOUT=$(( PARVEL_TEXTS * (PARVEL_TEXT_GAP_MS + 20) / 1000 + 120 ))
pv_start ta "$NS_A" && pv_start tb "$NS_B" && pv_meet ta "$IP_A" tb "$IP_B" || { echo "texts: the peers did not start"; exit 1; }
gap=$(awk -v g="$PARVEL_TEXT_GAP_MS" 'BEGIN{printf "%.3f", g / 1000}')
for i in $(seq "$PARVEL_TEXTS"); do
    pv_send ta "{\"id\":$i,\"command\":\"SendText\",\"ip\":\"$IP_B\",\"text\":\"text number $i\"}"
    sleep "$gap"
done
pv_wait ta "select(.event == \"OnChangeMessageStatus\" and .status.mType == \"DELIVERED\")" 5 >/dev/null
# Every DELIVERED in, or the bound.
end=$(( $(date +%s) + 30 ))
while [ "$(grep -c '"mType":"DELIVERED"' "$PV_DIR/ta.out")" -lt "$PARVEL_TEXTS" ] && [ "$(date +%s)" -lt "$end" ]; do
    sleep 0.2
done
pv_stop tb; pv_stop ta
# Times in ms from the SendText command's own stamp (just before the engine call) to each event's stamp.
jq -s -r '
    def pct(p): sort | if length == 0 then "-" else .[((length - 1) * p | floor)] / 1000 end;
    (map(select(.command == "SendText" and .ok) | {key: .result.mGuid, value: .at}) | from_entries) as $sent
    | [.[] | select(.event == "OnSendText" and ($sent[.text.mGuid] != null)) | .at - $sent[.text.mGuid]] as $acked
    | [.[] | select(.event == "OnChangeMessageStatus" and .status.mType == "DELIVERED" and ($sent[.status.mGuid] != null))
           | .at - $sent[.status.mGuid]] as $delivered
    | "sent \($sent | length), acknowledged \($acked | length), delivered \($delivered | length)",
      "SendText -> OnSendText: median \($acked | pct(0.5)) ms, p99 \($acked | pct(0.99)) ms",
      "SendText -> DELIVERED:  median \($delivered | pct(0.5)) ms, p99 \($delivered | pct(0.99)) ms",
      "PV_ACK_MEDIAN=\($acked | pct(0.5)) PV_DELIVERED_MEDIAN=\($delivered | pct(0.5))"
' "$PV_DIR/ta.out" | tee "$PV_DIR/texts.txt" | grep -v '^PV_'
eval "$(grep '^PV_' "$PV_DIR/texts.txt")"
# The link's own round trip, as an application sees it.
rtt=$(ip netns exec "$NS_A" ping -U -n -q -c 200 -i 0.005 "$IP_B" 2>/dev/null | awk -F'[/ ]' '/^rtt/ {print $8}')
if [ -n "$rtt" ]; then
    echo "ping -U round trip: avg $rtt ms; text acknowledged = $(awk -v a="$PV_ACK_MEDIAN" -v r="$rtt" 'BEGIN{printf "%.1f", a / r}') round trips," \
        "delivered = $(awk -v a="$PV_DELIVERED_MEDIAN" -v r="$rtt" 'BEGIN{printf "%.1f", a / r}') round trips (medians)"
fi
