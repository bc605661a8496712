#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" fuzz
for target in "$root"/build/fuzz/fuzz/fuzz_*; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  name=${name#fuzz_}
  corpus=$(mktemp -d)
  seeds="$root/fuzz/corpus/$name"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" $([[ -d $seeds ]] && echo "$seeds") 2>&1 | tail -n 3
  rm -rf "$corpus"
done
