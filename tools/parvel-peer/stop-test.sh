#!/usr/bin/env bash
# Starts parvel-peer, asks it to stop with the given signal, and checks that it
# stopped cleanly rather than as a crash. The peer runs in a network namespace
# of its own (loopback only), so its ports and broadcasts stay there; where
# namespaces cannot be made the test is skipped (exit 77).
#   stop-test.sh PEER_BINARY SIGNAL
set -euo pipefail
peer=$1
signal=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

# Standard input stays open (a fifo nobody writes to), so only the signal stops the peer.
mkfifo "$work/in"
exec 3<>"$work/in"
if ! unshare --net true 2>/dev/null; then
  echo "cannot create a network namespace (needs root): skipped"
  exit 77
fi
unshare --net "$peer" <"$work/in" >"$work/out" &
pid=$!
for _ in $(seq 100); do
  [[ -s "$work/out" ]] && break
  sleep 0.1
done
# The first line is the Ready event, which names the log file.
log=$(head -n 1 "$work/out" | sed -n 's/.*"event":"Ready".*"log":"\([^"]*\)".*/\1/p')
if [[ -z "$log" ]]; then
  kill -KILL "$pid"
  echo "no Ready line with the log path: $(head -n 1 "$work/out")" >&2
  exit 1
fi

kill "-$signal" "$pid"
status=0
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  echo "still running after SIG$signal" >&2
  exit 1
fi
wait "$pid" || status=$?
[[ $status -eq 0 ]] || { echo "exit status $status" >&2; exit 1; }
grep -q ": parvel-peer started$" "$log" || { echo "no start line" >&2; exit 1; }
grep -q ": parvel-peer stopped$" "$log" || { echo "no stop line" >&2; exit 1; }
tail -n 1 "$work/out" | grep -q '"event":"Stopped".*"reason":"signal ' || { echo "no Stopped line" >&2; exit 1; }
if [[ -s "$work/parvel/crashes.log" ]]; then
  echo "a crash was reported:" >&2
  cat "$work/parvel/crashes.log" >&2
  exit 1
fi
echo "parvel-peer stopped cleanly on SIG$signal"
