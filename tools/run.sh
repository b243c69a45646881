#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds Velmora and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
cmake --build build/app -j "$(nproc)"
if [ -x build/app/app/velmora ]; then
  exec build/app/app/velmora "$@"
fi
echo "Velmora's libraries are built in build/app; the application window is not part of this build yet."
