#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|asan|tsan|fuzz] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true

args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$flavour" in
  release) ;;
  asan) args+=(-DPARVEL_SANITIZE=address) ;;
  tsan) args+=(-DPARVEL_SANITIZE=thread) ;;
  fuzz) args+=(-DPARVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "build: unknown flavour '$flavour'" >&2; exit 2 ;;
esac

build="$root/build/$flavour"
# The application bundle is generated from app/src; keep it current.
node "$root/app/bundle.js"
cmake -S "$root" -B "$build" "${args[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
