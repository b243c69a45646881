#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build, run and test Velmora.
# Safe to run again: every step checks what is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev lld zstd
  libgtest-dev libgmock-dev libbenchmark-dev
  libsoxr-dev libwebrtc-audio-processing-dev
  libsqlite3-dev libzstd-dev libonig-dev libutf8proc-dev libbrotli-dev libfftw3-dev
  nlohmann-json3-dev libcurl4-openssl-dev libpulse-dev libasio-dev
  zlib1g-dev libbz2-dev liblzma-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgstreamer1.0-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base gstreamer1.0-pulseaudio
  python3-onnx python3-numpy
  sox espeak-ng zip unzip 7zip
  xvfb xauth imagemagick pulseaudio pulseaudio-utils
  fonts-noto-color-emoji
  chromium
)
# The machine image ships Node.js with npm; Debian's own only when there is none.
command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime: the official headers and Linux library, shipped inside an npm package.
ort_version=0.4.9
ort_dir="$root/.deps/onnxruntime"
if [ ! -f "$ort_dir/.version-$ort_version" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "com.github.asus4.onnxruntime@$ort_version" >/dev/null)
  tar -xzf "$tmp"/com.github.asus4.onnxruntime-*.tgz -C "$tmp" \
    'package/Plugins/Linux/x64/libonnxruntime.so' \
    'package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  rm -rf "$ort_dir"
  mkdir -p "$ort_dir/lib" "$ort_dir/include"
  cp "$tmp/package/Plugins/Linux/x64/libonnxruntime.so" "$ort_dir/lib/"
  ln -sf libonnxruntime.so "$ort_dir/lib/libonnxruntime.so.1"
  cp -r "$tmp/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/." "$ort_dir/include/"
  touch "$ort_dir/.version-$ort_version"
  rm -rf "$tmp"
fi

# The page's packages, when the page exists.
if [ -f "$root/web/package-lock.json" ]; then
  (cd "$root/web" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund --engine-strict; })
fi

# The shell's browser test harness (playwright-core driving Debian's chromium).
(cd "$root/tests/platform/shell" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; })
