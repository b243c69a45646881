#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds Velmora and starts it.
# Arguments are passed to the application (for example a velmora:// link).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
bash tools/build-page.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
cmake --build build/app -j "$(nproc)" --target velmora

# Registers the executable as the handler of velmora:// links for this user.
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
install -m 0644 build/app/app/velmora.desktop "$applications/velmora.desktop"
if command -v xdg-mime >/dev/null; then
  xdg-mime default velmora.desktop x-scheme-handler/velmora || true
fi
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications" || true
fi

exec build/app/app/velmora "$@"
