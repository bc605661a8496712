#!/usr/bin/env bash
# transfer.sh - parvel's transfer figures beside the link and the usual tools, in one run.
#
# usage: sudo benchmarks/transfer.sh [--concurrent N | --tls | --app] [baseline options]
#        e.g. --profile lan | --profile wifi --reps 5 | --profile lan --size 256M --concurrent 4
#
# Runs the netbench baseline (two network namespaces pa -> pb, a link profile, iperf3 and the tools a user
# would otherwise pick, medians over reps, sha256 of every received file) with one more row, "parvel": two
# headless peers (tools/parvel-peer), the sender in pa, the receiver in pb under /usr/bin/time -v, moving the
# same file disk to disk, timed by the peers' own clock from the request to the last byte written, with the
# CPU time each peer spent on it. With --concurrent N, one more row, "parvelN": N transfers of the file at once
# between the same two peers, with their combined rate against the single transfer's and how evenly they shared
# the link. Then, on the same link, the text round trip: SendText to OnSendText (the receiver's ACK) and to the
# DELIVERED status, median, p90 and p99 over a few thousand texts, against the ping -U round trip.
#
# Waiting for a peer's line blocks on its output file (tail -f, which the kernel wakes up) rather than polling,
# so that the harness takes no CPU from the transfer it measures.
#
# The baseline is not part of this repository: it is called where it lies (NETBENCH, default ../shared/netbench
# beside the checkout; see its README for the packages it needs). Without it nothing is measured.
#
# Environment:
#   NETBENCH=DIR            the netbench folder (baseline.sh, netns.sh)
#   PARVEL_PEER=FILE        the peer program (default build/release/tools/parvel-peer/parvel-peer)
#   PARVEL_OLD_PEER=FILE    another build of the peer program (an older one, say): one more row, "parvelold",
#                           measured as the "parvel" row is, in the same run (with --tls also "parveltlsold", as
#                           the "parveltls" row)
#   PARVEL_FIXED_CHUNK=B    one more row, "parvelfixed": the parvel row with every chunk B bytes (the peers'
#                           --chunk-size), against the adaptive chunk sizes of the parvel row in the same run
#   PARVEL_TEXT_PEER=FILE   the peer program for the text round trip (default PARVEL_PEER)
#   PARVEL_TEXTS=N          texts for the round trip (default 3000; 0 skips it)
#   PARVEL_TEXT_GAP_MS=MS   pause between two texts (default 5), so that each is measured on its own
# With --tls, one more row, "parveltls": the same transfer between peers that encrypt (each with an identity of
# its own, made for the run), with its rate against the plaintext row's; the text round trip is then measured
# between encrypting peers too, and the plaintext one against it. Beside the encrypting peers' CPU per GiB it
# prints the cipher's own cost, measured in the same run (openssl speed -evp on 16 KiB records, the size of a
# full TLS record; CPU time, one core), as CPU seconds per GiB: what each end pays at the least, encrypting or
# decrypting every byte once.
#   PARVEL_CIPHER=NAME      the cipher for that figure (default aes-128-gcm, the suite the peers prefer)
# With --app (which implies --tls), one more row, "app": the same file sent as a person sends it, between two
# applications (`parvel receive --once` in pb, `parvel send FILE --to IP` in pa, each with an engine and a data
# folder of its own, made for each rep; they encrypt, as by default), timed from the sender's line that the offer
# is out (the file hashed and announced) to its line that it ended (the receiver's verdict in), against the
# parveltls row of the same run. The application is the launcher bin/parvel with PARVEL_ADDON (default
# build/release/parvel.node).
# Without --tools the rows are iperf3,nc,http,rsync,parvel (iperf3,parvel,parvelN with --concurrent). Figures,
# not pass/fail: the exit code only tells whether the run itself worked.
set -u
set -o pipefail

PARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NETBENCH=${NETBENCH:-$PARVEL_ROOT/../shared/netbench}
PARVEL_PEER=${PARVEL_PEER:-$PARVEL_ROOT/build/release/tools/parvel-peer/parvel-peer}
PARVEL_OLD_PEER=${PARVEL_OLD_PEER:-}
PARVEL_TEXTS=${PARVEL_TEXTS:-3000}
PARVEL_TEXT_GAP_MS=${PARVEL_TEXT_GAP_MS:-5}
PARVEL_CIPHER=${PARVEL_CIPHER:-aes-128-gcm}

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

# Our own option, taken out before the baseline sees the rest.
PARVEL_CONCURRENT=0
PARVEL_TLS=0
PARVEL_APP=0
PV_TLS=0
PARVEL_FIXED_CHUNK=${PARVEL_FIXED_CHUNK:-}
PV_FIXED=0
baseline_args=()
while [ $# -gt 0 ]; do
    case $1 in
        --tls) PARVEL_TLS=1; shift ;;
        --app) PARVEL_TLS=1; PARVEL_APP=1; shift ;;
        --concurrent)
            [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "transfer.sh: --concurrent needs a count" >&2; exit 2; }
            PARVEL_CONCURRENT=$2; shift 2 ;;
        *) baseline_args+=("$1"); shift ;;
    esac
done
set -- "${baseline_args[@]}"
CLK_TCK=$(getconf CLK_TCK)

# ---------------------------------------------------------------- driving a peer
# A peer reads commands from a fifo held open here and writes its lines to a file. A wait follows that file
# with tail -f (woken by the kernel when the file grows, ended with the peer) and takes the first line that a
# regular expression matches; every wait is bounded.
PV_DIR=""
declare -A PV_FD PV_PID PV_PROGRAM

pv_start() {   # name ns [prefix command...]: start a peer, wait for its Ready line
    local name=$1 ns=$2 fd ready
    shift 2
    [ -n "$PV_DIR" ] || { PV_DIR="$RUN_DIR/parvel"; mkdir -p "$PV_DIR"; }
    rm -f "$PV_DIR/$name.in" "$PV_DIR/$name.out"
    mkfifo "$PV_DIR/$name.in"
    : >"$PV_DIR/$name.out"
    local encrypting=()
    [ "$PV_TLS" = 1 ] && encrypting=(--config "$PV_DIR/identity-$name")
    [ "$PV_FIXED" = 1 ] && encrypting+=(--chunk-size "$PARVEL_FIXED_CHUNK")
    ip netns exec "$ns" timeout -k 5 "$PV_TIMEOUT" "$@" "${PV_PROGRAM_FILE:-$PARVEL_PEER}" "${encrypting[@]}" \
        <"$PV_DIR/$name.in" >"$PV_DIR/$name.out" 2>"$PV_DIR/$name.err" &
    PV_PID[$name]=$!
    track "${PV_PID[$name]}"
    exec {fd}<>"$PV_DIR/$name.in"
    PV_FD[$name]=$fd
    ready=$(pv_wait "$name" '"event":"Ready"' 20) || return 1
    # The program itself (not the launchers in front of it), for its CPU time.
    PV_PROGRAM[$name]=$(jq -r '.pid' <<<"$ready")
}

pv_send() {    # name json
    printf '%s\n' "$2" >&"${PV_FD[$1]}"
}

pv_follow() {  # name seconds: the peer's lines, old and new, until the peer ends or the bound
    exec timeout "$2" tail -n +1 --pid="${PV_PID[$1]}" -f "$PV_DIR/$1.out"
}

pv_wait() {    # name regex seconds: print the first line that matches, or fail at the bound
    local name=$1 fd follower line
    exec {fd}< <(pv_follow "$name" "$3")
    follower=$!
    line=$(grep -m 1 -E -- "$2" <&"$fd")
    kill "$follower" 2>/dev/null
    exec {fd}<&-
    [ -n "$line" ] || { echo "parvel: $name: no line matching '$2'" >&2; return 1; }
    printf '%s\n' "$line"
}

pv_wait_count() {    # name regex count seconds: wait for count matching lines, or fail at the bound
    local name=$1 fd follower found
    exec {fd}< <(pv_follow "$name" "$4")
    follower=$!
    found=$(grep -m "$3" -c -E -- "$2" <&"$fd")
    kill "$follower" 2>/dev/null
    exec {fd}<&-
    [ "$found" -ge "$3" ] || { echo "parvel: $name: $found of $3 lines matching '$2'" >&2; return 1; }
}

pv_cpu() {     # name: clock ticks of CPU (user + system) the peer program has used so far
    awk '{print $14 + $15}' "/proc/${PV_PROGRAM[$1]}/stat" 2>/dev/null || echo 0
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
    pv_wait "$name" "\"event\":\"OnPeerAdd\".*\"mIp\":\"$ip\"" 3 >/dev/null 2>&1 && return 0
    # The start-up broadcast lost the race with the other engine's start (its "Ping?" leaves before its TCP
    # server listens, and a heard address is tested only once): introduce the peer directly; the test that
    # comes with it brings the peer's own description.
    pv_send "$name" "{\"command\":\"RefreshPeerStatus\",\"peer\":{\"mIp\":\"$ip\",\"mName\":\"\",\"mOnline\":true,\"mOs\":\"UNKNOWN\"}}"
    pv_wait "$name" "\"event\":\"OnPeerUpdate\".*\"mIp\":\"$ip\".*\"mOs\":\"(WINDOWS|ANDRO1D|I|MAC)\"" 10 >/dev/null
}

pv_meet() {    # a ip_a b ip_b: each has the other in its table
    pv_know "$1" "$4" && pv_know "$3" "$2"
}

COMPLETE='"event":"OnReceiveProgressFile".*"mPercentage":100(\.0+)?[,}]'

# ---------------------------------------------------------------- the parvel rows
declare -A TOOL_DESC
TOOL_DESC[parvel]="parvel: headless peers, announce in pa, request from pb, chunks pipelined, disk to disk"
TOOL_DESC[parvelN]="parvel: $PARVEL_CONCURRENT transfers of the file at once between the same two peers"
PV_INFOS=()
PV_TX_CPU=""
PV_RX_CPU=""
PV_SHARES=""
PV_TLS_TX_CPU=""
PV_TLS_RX_CPU=""
PV_OLD_TX_CPU=""
PV_OLD_RX_CPU=""
PV_TLSOLD_TX_CPU=""
PV_TLSOLD_RX_CPU=""
PV_AGGREGATE=""

TOOL_DESC[parvelold]="parvel: as the parvel row, with the peer program $PARVEL_OLD_PEER"

TOOL_DESC[parvelfixed]="parvel: as the parvel row, every chunk $PARVEL_FIXED_CHUNK bytes (no adaptive sizing)"

pv_cipher_cost() {   # CPU seconds per GiB of the cipher alone, on one core (openssl speed counts CPU time)
    openssl speed -evp "$PARVEL_CIPHER" -bytes 16384 -seconds 3 2>/dev/null |
        awk '$NF ~ /^[0-9.]+k$/ { rate = $NF + 0 } END { if (rate > 0) printf "%.2f", 1073741824 / (rate * 1000) }'
}

tool_parvel_check() { [ -x "$PARVEL_PEER" ] || { echo "no $PARVEL_PEER"; return 1; }; }
tool_parvelfixed_check() { [ -n "$PARVEL_FIXED_CHUNK" ] || { echo "no PARVEL_FIXED_CHUNK"; return 1; }; tool_parvel_check; }
tool_parvelN_check() { tool_parvel_check; }
tool_parvelold_check() { [ -x "$PARVEL_OLD_PEER" ] || { echo "no PARVEL_OLD_PEER program"; return 1; }; }

pv_prepare() {   # count: start both peers and announce the file count times
    local count=$1 i announced
    PV_TIMEOUT=$XFER_T
    pv_start send "$NS_A" || return 1
    pv_start recv "$NS_B" "$TIME_V" -v -o "$RSS_FILE" || return 1
    pv_meet send "$IP_A" recv "$IP_B" || return 1
    for i in $(seq "$count"); do
        pv_send send "{\"command\":\"SendFileInfo\",\"ip\":\"$IP_B\",\"path\":\"$SRC\"}"
    done
    pv_wait_count recv '"event":"OnReceiveFileInfo"' "$count" 10 || return 1
    mapfile -t PV_INFOS < <(jq -c 'select(.event == "OnReceiveFileInfo") | .fileInfo' "$PV_DIR/recv.out")
}

tool_parvel_prepare() { PV_TLS=0; PV_PROGRAM_FILE=$PARVEL_PEER; pv_prepare 1; }
tool_parvelold_prepare() { PV_TLS=0; PV_PROGRAM_FILE=$PARVEL_OLD_PEER; pv_prepare 1; }
tool_parvelfixed_prepare() { PV_TLS=0; PV_FIXED=1; PV_PROGRAM_FILE=$PARVEL_PEER; pv_prepare 1; }
tool_parvelN_prepare() { PV_PROGRAM_FILE=$PARVEL_PEER; pv_prepare "$PARVEL_CONCURRENT"; }

pv_destination() {   # index: where transfer index goes (the first one where the baseline checks it)
    [ "$1" = 0 ] && echo "$DST" || echo "$DST.$1"
}

pv_transfer() {   # count: request the announced file count times at once, time them by the peers' clocks
    local count=$1 i tx0 rx0 tx1 rx1 gib first last each
    tx0=$(pv_cpu send); rx0=$(pv_cpu recv)
    for i in $(seq 0 $((count - 1))); do
        rm -f "$(pv_destination "$i")"
        pv_send recv "{\"id\":\"request$i\",\"command\":\"SendFileRequest\",\"ip\":\"$IP_A\",\"receiverPath\":\"$(pv_destination "$i")\",\"fileInfo\":${PV_INFOS[$i]}}"
    done
    pv_wait_count recv "$COMPLETE" "$count" "$XFER_T" || { pv_stop recv; pv_stop send; return 1; }
    tx1=$(pv_cpu send); rx1=$(pv_cpu recv)
    # From the first request to each transfer's last byte written, by the peers' own clock (microseconds); the
    # requests leave together, so each transfer's time is its own.
    local times
    times=$(jq -s -r '
        (map(select(.id != null and (.id | tostring | startswith("request")) and .ok) | .at) | min) as $first
        | [.[] | select(.event == "OnReceiveProgressFile" and .progress.mPercentage == 100) | .at - $first] as $each
        | "\($first) \($first + ($each | max)) \($each | map(tostring) | join(","))"' "$PV_DIR/recv.out")
    read -r first last each <<<"$times"
    gib=$(awk -v s="$SIZE" -v n="$count" 'BEGIN{printf "%.6f", s * n / 1073741824}')
    REP_MBS=$(awk -v s="$SIZE" -v n="$count" -v a="$first" -v b="$last" 'BEGIN{ printf "%.3f", s * n / (b - a) }')
    PV_REP_TX=$(awk -v a="$tx0" -v b="$tx1" -v t="$CLK_TCK" -v g="$gib" 'BEGIN{printf "%.2f", (b - a) / t / g}')
    PV_REP_RX=$(awk -v a="$rx0" -v b="$rx1" -v t="$CLK_TCK" -v g="$gib" 'BEGIN{printf "%.2f", (b - a) / t / g}')
    REP_NOTE="cpu-s/GiB tx $PV_REP_TX rx $PV_REP_RX"
    PV_REP_SHARE=""
    if [ "$count" -gt 1 ]; then
        # Each transfer's own rate against their mean: how evenly they shared the link.
        PV_REP_SHARE=$(awk -v s="$SIZE" -v e="$each" 'BEGIN{
            n = split(e, t, ","); for (i = 1; i <= n; i++) { r[i] = s / t[i]; m += r[i] / n }
            lo = hi = r[1] / m
            for (i = 2; i <= n; i++) { if (r[i] / m < lo) lo = r[i] / m; if (r[i] / m > hi) hi = r[i] / m }
            printf "%.2f-%.2f", lo, hi }')
        REP_NOTE+=" share $PV_REP_SHARE"
        for i in $(seq 1 $((count - 1))); do
            [ "$(sha256sum <"$(pv_destination "$i")" | awk '{print $1}')" = "$SRC_SHA" ] ||
                { echo "parvel: transfer $i: sha256 mismatch" >&2; return 1; }
            rm -f "$(pv_destination "$i")"
        done
    fi
    pv_stop recv || return 1
    pv_stop send || return 1
    # Counted reps only (rep is the baseline's loop variable).
    if [ "${rep:-1}" -gt 0 ] && [ "${tool:-parvel}" = parvelold ]; then
        PV_OLD_TX_CPU+="$PV_REP_TX "; PV_OLD_RX_CPU+="$PV_REP_RX "
    elif [ "${rep:-1}" -gt 0 ] && [ "${tool:-parvel}" = parveltlsold ]; then
        PV_TLSOLD_TX_CPU+="$PV_REP_TX "; PV_TLSOLD_RX_CPU+="$PV_REP_RX "
    elif [ "${rep:-1}" -gt 0 ] && [ "${tool:-parvel}" != parvelfixed ]; then
        if [ "$count" = 1 ] && [ "$PV_TLS" = 1 ]; then
            PV_TLS_TX_CPU+="$PV_REP_TX "; PV_TLS_RX_CPU+="$PV_REP_RX "
        elif [ "$count" = 1 ]; then
            PV_TX_CPU+="$PV_REP_TX "; PV_RX_CPU+="$PV_REP_RX "
        else
            PV_SHARES+="$PV_REP_SHARE "
        fi
    fi
}

tool_parvel_transfer() { pv_transfer 1; }
tool_parvelold_transfer() { pv_transfer 1; }
tool_parvelfixed_transfer() { pv_transfer 1; }

TOOL_DESC[parveltls]="parvel over TLS: the parvel row between peers that encrypt (buffered, no sendfile)"
tool_parveltls_check() { tool_parvel_check; }
tool_parveltls_prepare() { PV_TLS=1; PV_PROGRAM_FILE=$PARVEL_PEER; pv_prepare 1; }
tool_parveltls_transfer() { pv_transfer 1; }
tool_parveltls_teardown() { pv_teardown; PV_TLS=0; }
TOOL_DESC[parveltlsold]="parvel over TLS: as the parveltls row, with the peer program $PARVEL_OLD_PEER"
tool_parveltlsold_check() { tool_parvelold_check; }
tool_parveltlsold_prepare() { PV_TLS=1; PV_PROGRAM_FILE=$PARVEL_OLD_PEER; pv_prepare 1; }
tool_parveltlsold_transfer() { pv_transfer 1; }
tool_parveltlsold_teardown() { pv_teardown; PV_TLS=0; }
tool_parvelN_transfer() { pv_transfer "$PARVEL_CONCURRENT"; }

# ---------------------------------------------------------------- the application row
TOOL_DESC[app]="parvel applications: parvel receive --once in pb, parvel send FILE in pa (encrypting, by default)"
# shellcheck source=support/sending.sh
source "$PARVEL_ROOT/benchmarks/support/sending.sh"
APP_LAUNCHER=$PARVEL_ROOT/bin/parvel
APP_ADDON=${PARVEL_ADDON:-$PARVEL_ROOT/build/release/parvel.node}
tool_app_check() {
    [ -f "$APP_ADDON" ] || { echo "no addon at $APP_ADDON"; return 1; }
    command -v node >/dev/null 2>&1 && command -v perl >/dev/null 2>&1 || { echo "needs node and perl"; return 1; }
}

tool_app_transfer() {
    local base=$RUN_DIR/app into=$RUN_DIR/app/in receiver sent took
    rm -rf "$base"
    mkdir -p "$into"
    ip netns exec "$NS_B" env PARVEL_ADDON="$APP_ADDON" timeout -k 5 "$XFER_T" $TIME_V -v -o "$RSS_FILE" \
        "$APP_LAUNCHER" receive --once --to "$into" --data "$base/b" --name receiver --wait 30 --json \
        >"$LOG_DIR/app-receive.log" 2>&1 &
    receiver=$!
    sleep 1
    ip netns exec "$NS_A" env PARVEL_ADDON="$APP_ADDON" timeout -k 5 "$XFER_T" "$APP_LAUNCHER" send "$SRC" \
        --to "$IP_B" --data "$base/a" --name sender --wait 30 --json 2>&1 | stamp_lines >"$LOG_DIR/app-send.log"
    sent=$?
    wait "$receiver" || { echo "app: the receiver failed (see $LOG_DIR/app-receive.log)" >&2; return 1; }
    [ "$sent" = 0 ] || { echo "app: the sender failed (see $LOG_DIR/app-send.log)" >&2; return 1; }
    took=$(offer_to_end_ms "$LOG_DIR/app-send.log" '{"event":"offered","offer"') ||
        { echo "app: no offered/end line" >&2; return 1; }
    mv "$into/$(basename "$SRC")" "$DST" || return 1
    REP_MBS=$(awk -v s="$SIZE" -v ms="$took" 'BEGIN{ printf "%.3f", s / (ms * 1000) }')
    REP_NOTE="offer to end $took ms"
}

pv_teardown() {
    [ -n "${PV_FD[recv]:-}" ] && pv_stop recv
    [ -n "${PV_FD[send]:-}" ] && pv_stop send
    return 0
}
tool_parvel_teardown() { pv_teardown; }
tool_parvelold_teardown() { pv_teardown; }
tool_parvelfixed_teardown() { pv_teardown; PV_FIXED=0; }
tool_parvelN_teardown() { pv_teardown; }

# ---------------------------------------------------------------- the baseline with the row
tools_given=0
for argument in "$@"; do [ "$argument" = "--tools" ] && tools_given=1; done
if [ "$tools_given" = 0 ]; then
    if [ "$PARVEL_APP" = 1 ]; then
        set -- "$@" --tools iperf3,parvel,parveltls,app
    elif [ "$PARVEL_TLS" = 1 ]; then
        set -- "$@" --tools iperf3,parvel,parveltls
    elif [ "$PARVEL_CONCURRENT" -gt 0 ]; then
        set -- "$@" --tools iperf3,parvel,parvelN
    else
        set -- "$@" --tools iperf3,nc,http,rsync,parvel
    fi
    [ -n "$PARVEL_OLD_PEER" ] && set -- "${@:1:$#-1}" "${!#},parvelold"
    [ -n "$PARVEL_OLD_PEER" ] && [ "$PARVEL_TLS" = 1 ] && set -- "${@:1:$#-1}" "${!#},parveltlsold"
    [ -n "$PARVEL_FIXED_CHUNK" ] && set -- "${@:1:$#-1}" "${!#},parvelfixed"
fi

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
    case $t in parvel | parvelN | parvelold | parvelfixed | parveltls | parveltlsold | app | iperf3 | localcat) continue ;; esac
    m=$(median_of "$t")
    [ "$m" = "-" ] && continue
    awk -v a="$m" -v b="$best" 'BEGIN{exit !(a > b)}' && { best=$m; best_tool=$t; }
done
if [ "$pv_med" != "-" ] && [ -n "$pv_med" ]; then
    [ -n "$IPERF_MBS" ] && echo "parvel / iperf3:           $(awk -v a="$pv_med" -v b="$IPERF_MBS" 'BEGIN{printf "%.2f (%.1f / %.1f MB/s)", a / b, a, b}')"
    [ -n "$best_tool" ] && echo "parvel / fastest other:    $(awk -v a="$pv_med" -v b="$best" 'BEGIN{printf "%.2f", a / b}') ($best_tool, $(awk -v b="$best" 'BEGIN{printf "%.1f", b}') MB/s)"
    lc_med=$(median_of localcat 2>/dev/null || echo -)
    [ -n "$lc_med" ] && [ "$lc_med" != "-" ] && echo "parvel / localcat:         $(awk -v a="$pv_med" -v b="$lc_med" 'BEGIN{printf "%.2f (%.1f / %.1f MB/s; localcat: the same file copied on this disk, no network)", a / b, a, b}')"
    pvo_med=$(median_of parvelold 2>/dev/null || echo -)
    [ -n "$pvo_med" ] && [ "$pvo_med" != "-" ] && echo "parvel / parvelold:        $(awk -v a="$pv_med" -v b="$pvo_med" 'BEGIN{printf "%.2f (%.1f / %.1f MB/s)", a / b, a, b}')"
    pvf_med=$(median_of parvelfixed 2>/dev/null || echo -)
    [ -n "$pvf_med" ] && [ "$pvf_med" != "-" ] && echo "parvel / parvelfixed:      $(awk -v a="$pv_med" -v b="$pvf_med" -v c="$PARVEL_FIXED_CHUNK" 'BEGIN{printf "%.2f (%.1f / %.1f MB/s; adaptive / every chunk %s bytes)", a / b, a, b, c}')"
    echo "receiving peer's peak RSS: $(stats3 ${R_RSS[parvel]:-} | awk '{print $3}') MiB (max over the reps)"
    echo "CPU seconds per GiB:       sender $(stats3 $PV_TX_CPU | awk '{print $1}'), receiver $(stats3 $PV_RX_CPU | awk '{print $1}') (medians)"
    [ -n "$PV_OLD_RX_CPU" ] && echo "CPU seconds per GiB (old):  sender $(stats3 $PV_OLD_TX_CPU | awk '{print $1}'), receiver $(stats3 $PV_OLD_RX_CPU | awk '{print $1}') (medians, parvelold)"
else
    echo "parvel: no rep passed"
fi
pvn_med=$(median_of parvelN 2>/dev/null || echo -)
if [ "$PARVEL_CONCURRENT" -gt 0 ] && [ "$pvn_med" != "-" ] && [ -n "$pvn_med" ]; then
    echo "$PARVEL_CONCURRENT at once, together:      $(awk -v a="$pvn_med" 'BEGIN{printf "%.1f", a}') MB/s" \
        "$( [ "$pv_med" != "-" ] && awk -v a="$pvn_med" -v b="$pv_med" 'BEGIN{printf "= %.2f of the single transfer", a / b}')"
    echo "each one's rate / their mean: $(printf '%s ' $PV_SHARES)(lowest-highest, per rep)"
fi

pvt_med=$(median_of parveltls 2>/dev/null || echo -)
if [ "$PARVEL_TLS" = 1 ] && [ "$pvt_med" != "-" ] && [ -n "$pvt_med" ]; then
    echo "over TLS:                  $(awk -v a="$pvt_med" 'BEGIN{printf "%.1f", a}') MB/s" \
        "$( [ "$pv_med" != "-" ] && awk -v a="$pvt_med" -v b="$pv_med" 'BEGIN{printf "= %.2f of plaintext", a / b}')"
    pvto_med=$(median_of parveltlsold 2>/dev/null || echo -)
    [ -n "$pvto_med" ] && [ "$pvto_med" != "-" ] && echo "parveltls / parveltlsold:  $(awk -v a="$pvt_med" -v b="$pvto_med" 'BEGIN{printf "%.2f (%.1f / %.1f MB/s)", a / b, a, b}')"
    tls_tx=$(stats3 $PV_TLS_TX_CPU | awk '{print $1}')
    tls_rx=$(stats3 $PV_TLS_RX_CPU | awk '{print $1}')
    echo "CPU seconds per GiB (TLS): sender $tls_tx, receiver $tls_rx (medians)"
    [ -n "$PV_TLSOLD_RX_CPU" ] && echo "CPU s/GiB (TLS, old):      sender $(stats3 $PV_TLSOLD_TX_CPU | awk '{print $1}'), receiver $(stats3 $PV_TLSOLD_RX_CPU | awk '{print $1}') (medians, parveltlsold)"
    cipher_cost=$(pv_cipher_cost)
    if [ -n "$cipher_cost" ]; then
        echo "the cipher's own cost:     $cipher_cost CPU s/GiB per end ($PARVEL_CIPHER, openssl speed -evp, 16 KiB records," \
            "$(awk -v c="$cipher_cost" 'BEGIN{printf "%.0f", 1073.741824 / c}') MB/s on one core)"
        echo "TLS above the cipher:      sender +$(awk -v a="$tls_tx" -v c="$cipher_cost" 'BEGIN{printf "%.2f", a - c}')," \
            "receiver +$(awk -v a="$tls_rx" -v c="$cipher_cost" 'BEGIN{printf "%.2f", a - c}') CPU s/GiB" \
            "(the plaintext peers': sender $(stats3 $PV_TX_CPU | awk '{print $1}'), receiver $(stats3 $PV_RX_CPU | awk '{print $1}'))"
    else
        echo "the cipher's own cost:     not measured (openssl speed -evp $PARVEL_CIPHER failed)"
    fi
fi
app_med=$(median_of app 2>/dev/null || echo -)
if [ "$PARVEL_APP" = 1 ] && [ "$app_med" != "-" ] && [ -n "$app_med" ]; then
    echo "applications:              $(awk -v a="$app_med" 'BEGIN{printf "%.1f", a}') MB/s" \
        "$( [ "$pvt_med" != "-" ] && [ -n "$pvt_med" ] && awk -v a="$app_med" -v b="$pvt_med" 'BEGIN{printf "= %.2f of two headless peers that encrypt", a / b}')"
fi

# ---------------------------------------------------------------- text round trip
[ "$PARVEL_TEXTS" -gt 0 ] 2>/dev/null || exit 0
echo ""
echo "== text round trip, $PARVEL_TEXTS texts pa -> pb, one every $PARVEL_TEXT_GAP_MS ms, profile $PROFILE"
PV_TIMEOUT=$(( PARVEL_TEXTS * (PARVEL_TEXT_GAP_MS + 20) / 1000 + 120 ))
PV_PROGRAM_FILE=${PARVEL_TEXT_PEER:-$PARVEL_PEER}
pv_texts() {   # the round trip between two fresh peers (encrypting when PV_TLS is 1)
    pv_start ta "$NS_A" && pv_start tb "$NS_B" && pv_meet ta "$IP_A" tb "$IP_B" || { echo "texts: the peers did not start"; return 1; }
    gap=$(awk -v g="$PARVEL_TEXT_GAP_MS" 'BEGIN{printf "%.3f", g / 1000}')
    for i in $(seq "$PARVEL_TEXTS"); do
        pv_send ta "{\"id\":$i,\"command\":\"SendText\",\"ip\":\"$IP_B\",\"text\":\"text number $i\"}"
        sleep "$gap"
    done
    # Every DELIVERED in, or the bound.
    pv_wait_count ta '"event":"OnChangeMessageStatus".*"mType":"DELIVERED"' "$PARVEL_TEXTS" 30
    pv_stop tb; pv_stop ta
    # Times in ms from the SendText command's own stamp (just before the engine call) to each event's stamp.
    jq -s -r '
        def pct(p): sort | if length == 0 then "-" else .[((length - 1) * p | floor)] / 1000 end;
        (map(select(.command == "SendText" and .ok) | {key: .result.mGuid, value: .at}) | from_entries) as $sent
        | [.[] | select(.event == "OnSendText" and ($sent[.text.mGuid] != null)) | .at - $sent[.text.mGuid]] as $acked
        | [.[] | select(.event == "OnChangeMessageStatus" and .status.mType == "DELIVERED" and ($sent[.status.mGuid] != null))
               | .at - $sent[.status.mGuid]] as $delivered
        | "sent \($sent | length), acknowledged \($acked | length), delivered \($delivered | length)",
          "SendText -> OnSendText: median \($acked | pct(0.5)) ms, p90 \($acked | pct(0.9)) ms, p99 \($acked | pct(0.99)) ms",
          "SendText -> DELIVERED:  median \($delivered | pct(0.5)) ms, p90 \($delivered | pct(0.9)) ms, p99 \($delivered | pct(0.99)) ms",
          "PV_ACK_MEDIAN=\($acked | pct(0.5)) PV_ACK_P90=\($acked | pct(0.9)) PV_DELIVERED_MEDIAN=\($delivered | pct(0.5))"
    ' "$PV_DIR/ta.out" | tee "$PV_DIR/texts.txt" | grep -v '^PV_'
    eval "$(grep '^PV_' "$PV_DIR/texts.txt")"
}
# With --tls the plaintext round trip first, then the encrypted one, in the same run.
if [ "$PARVEL_TLS" = 1 ]; then
    PV_TLS=0; echo "plaintext:"; pv_texts || exit 1
    PV_PLAIN_ACK=$PV_ACK_MEDIAN PV_PLAIN_P90=$PV_ACK_P90
    PV_TLS=1; echo "between peers that encrypt:"; pv_texts || exit 1
    echo "encrypted / plaintext (acknowledged, medians): $(awk -v a="$PV_ACK_MEDIAN" -v b="$PV_PLAIN_ACK" 'BEGIN{printf "%.2f", a / b}')"
    echo "plaintext / encrypted (acknowledged): median $(awk -v a="$PV_PLAIN_ACK" -v b="$PV_ACK_MEDIAN" 'BEGIN{printf "%.2f", a / b}')," \
        "p90 $(awk -v a="$PV_PLAIN_P90" -v b="$PV_ACK_P90" 'BEGIN{printf "%.2f", a / b}')"
else
    PV_TLS=0; pv_texts || exit 1
fi
# The link's own round trip, as an application sees it.
rtt=$(ip netns exec "$NS_A" ping -U -n -q -c 200 -i 0.005 "$IP_B" 2>/dev/null | awk -F'[/ ]' '/^rtt/ {print $8}')
if [ -n "$rtt" ]; then
    echo "ping -U round trip: avg $rtt ms; text acknowledged = $(awk -v a="$PV_ACK_MEDIAN" -v r="$rtt" 'BEGIN{printf "%.1f", a / r}') round trips," \
        "delivered = $(awk -v a="$PV_DELIVERED_MEDIAN" -v r="$rtt" 'BEGIN{printf "%.1f", a / r}') round trips (medians)"
fi
