#!/usr/bin/env bash
# Sets everything up, builds, and runs the parvel application (arguments go to it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec "$root/bin/parvel" "$@"
