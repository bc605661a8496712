# shellcheck shell=bash
# namespaces.sh - sourced by the benchmarks that run many peers, each in a network namespace of its own, all
# on one bridge (in a namespace of its own too, so that nothing touches the machine's own network).
#
#   make_network COUNT     namespaces $PREFIX-0 ... $PREFIX-(COUNT-1), each with eth0 at 10.77.X.Y/16 on the
#                          bridge of $PREFIX-hub (the address of $PREFIX-I: network_address I)
#   cleanup                closes the descriptors in FDS (the peers' input: its end stops a peer), waits at
#                          most 10 s for the processes in PIDS, kills those left, removes NAMESPACES
#   cpu_ticks PID...       the processor time (user + system, in clock ticks) those processes used so far
#   now_ms                 the time in milliseconds
#
# The caller sets PREFIX and adds what it starts to PIDS and FDS.

PIDS=()
FDS=()
NAMESPACES=()

now_ms() { date +%s%3N; }

network_address() { echo "10.77.$(($1 / 200)).$(($1 % 200 + 1))"; }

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

# The processor time (user + system, in clock ticks) the processes $@ have used so far.
cpu_ticks() {
    local pid total=0 fields
    for pid in "$@"; do
        fields=$(cut -d')' -f2 "/proc/$pid/stat" 2>/dev/null) || continue
        # shellcheck disable=SC2086 # the fields, split
        set -- $fields
        total=$((total + ${12} + ${13}))
    done
    echo "$total"
}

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
        ip -n "$ns" addr add "$(network_address "$i")/16" broadcast + dev eth0
        ip -n "$ns" link set lo up
        ip -n "$ns" link set eth0 up
        ip -n "$ns" route add default dev eth0
    done
    NAMESPACES+=("$hub")
}
