#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: ctest, then the JavaScript
# tests against the Node addon.
#   scripts/test.sh [release|asan|tsan]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
build="$root/build/$flavour"

"$root/scripts/setup.sh"
started=$SECONDS
"$root/scripts/build.sh" "$flavour"
echo "test: the $flavour flavour built in $((SECONDS - started)) s"
(cd "$build" && ctest --output-on-failure -j "$(nproc)")

# The addon runs inside an uninstrumented Node: under ASan the sanitizer
# runtime must be loaded first, so it is preloaded; ThreadSanitizer cannot be
# loaded that way at all, so the tsan flavour stops after ctest.
js_env=(PARVEL_ADDON="$build/parvel.node" PARVEL_TEST_ADDON="$build/parvel-test.node")
case "$flavour" in
  release) ;;
  # The preloaded runtime also reaches the programs the tests start (ip, tc, setpriv, unzip, bash, Chromium),
  # which are not built with it and whose own leaks would fail them; leaks are checked by the C++ tests above.
  asan) js_env+=(LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0") ;;
  *)
    echo "test: no JavaScript tests in the $flavour flavour"
    exit 0
    ;;
esac
cd "$root"
# Each test bounds its own waits; this bounds a test file whose process would not end after its tests did.
env "${js_env[@]}" timeout --kill-after=10 1800 node --test --test-concurrency="$(nproc)" tests/js/*.test.js
