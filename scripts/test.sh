#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
#   scripts/test.sh [release|asan|tsan]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$flavour"
cd "$root/build/$flavour"
ctest --output-on-failure -j "$(nproc)"
