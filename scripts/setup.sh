#!/usr/bin/env bash
# Installs what parvel needs on a Debian machine (idempotent: quick when all is present).
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev pkg-config
  libasio-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 nlohmann-json3-dev tmux libxxhash-dev
  libssl-dev tcpdump iptables
  chromium
  libnotify-bin
  unzip
)
# Node.js may come from another source than Debian (whose npm then conflicts
# with it): only a machine without node, npm or the Node-API headers gets
# Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null || [[ ! -f /usr/include/node/node_api.h ]]; then
  packages+=(nodejs npm libnode-dev)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# node-addon-api for the Node addon, as the lockfile pins it.
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -f $root/node_modules/.package-lock.json || $root/package-lock.json -nt $root/node_modules/.package-lock.json ]]; then
  echo "setup: installing node_modules"
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi
