#!/usr/bin/env bash
# Starts parvel-peer, asks it to stop with the given signal, and checks that it
# stopped cleanly rather than as a crash.
#   stop-test.sh PEER_BINARY SIGNAL
set -euo pipefail
peer=$1
signal=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

"$peer" >"$work/out" &
pid=$!
for _ in $(seq 100); do
  [[ -s "$work/out" ]] && break
  sleep 0.1
done
log=$(head -n 1 "$work/out")
if [[ -z "$log" ]]; then
  kill -KILL "$pid"
  echo "no log path printed" >&2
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
grep -q ": parvel-peer started with [0-9]* I/O threads$" "$log" || { echo "no start line" >&2; exit 1; }
grep -q ": parvel-peer stopped$" "$log" || { echo "no stop line" >&2; exit 1; }
if [[ -s "$work/parvel/crashes.log" ]]; then
  echo "a crash was reported:" >&2
  cat "$work/parvel/crashes.log" >&2
  exit 1
fi
echo "parvel-peer stopped cleanly on SIG$signal"
