#!/usr/bin/env bash
# Installs the build below a scratch DESTDIR and checks that the installed copy
# stands on its own: the executable with the libraries it loads beside it, the
# bin/ link to it, and a desktop entry that starts it.
# Usage: install_test.sh <build folder> <configured install prefix>
set -euo pipefail
build=$1
prefix=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" >/dev/null
root=$dest$prefix
app=$root/lib/velmora

[[ -x $app/velmora ]] || fail "no executable in $app"
[[ -f $app/libvelmora_privacy.so ]] || fail "no privacy framework beside the executable"
[[ -f $app/libonnxruntime.so.1 ]] || fail "no ONNX Runtime beside the executable"
[[ $(readlink -f "$root/bin/velmora") == "$(readlink -f "$app/velmora")" ]] || fail "bin/velmora does not lead to the executable"

# Every library the executable needs resolves, and ONNX Runtime from beside it, not the build.
libs=$(ldd "$app/velmora")
if grep -q 'not found' <<<"$libs"; then fail "unresolved libraries: $(grep 'not found' <<<"$libs")"; fi
grep -q "libonnxruntime.so.1 => $app/libonnxruntime.so.1" <<<"$libs" || fail "ONNX Runtime not taken from $app: $libs"

desktop=$root/share/applications/velmora.desktop
[[ -f $desktop ]] || fail "no desktop entry"
exec_line=$(grep '^Exec=' "$desktop")
[[ $exec_line == "Exec=$prefix/lib/velmora/velmora %u" ]] || fail "desktop entry starts '$exec_line'"
grep -qx 'MimeType=x-scheme-handler/velmora;' "$desktop" || fail "desktop entry lacks the velmora:// handler"
[[ -f $root/share/icons/hicolor/128x128/apps/velmora.png ]] || fail "no icon"
echo "install layout: ok"
