#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds Velmora, installs it
# below a prefix (VELMORA_PREFIX, default ~/.local) and starts it.
# Arguments are passed to the application (for example a velmora:// link).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=${VELMORA_PREFIX:-$HOME/.local}
bash tools/install-deps.sh
bash tools/build-page.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build/app -j "$(nproc)" --target velmora platform_privacy
cmake --install build/app

# Registers the installed executable as the handler of velmora:// links for this user.
applications="$prefix/share/applications"
if command -v xdg-mime >/dev/null; then
  xdg-mime default velmora.desktop x-scheme-handler/velmora || true
fi
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications" || true
fi

exec "$prefix/lib/velmora/velmora" "$@"
