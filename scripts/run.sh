#!/usr/bin/env bash
# Sets everything up, builds, and runs parvel.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/tools/parvel-peer/parvel-peer" "$@"
