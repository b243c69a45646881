#!/usr/bin/env bash
# Installs the build below a scratch DESTDIR and checks that the installed copy
# stands on its own: the executable with the libraries it loads and the denoiser
# model beside it, the bin/ link to it, and a desktop entry that starts it.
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
# A sanitizer build has no web process extension.
[[ ! -f $build/app/web-process/velmora_web_process.so || -f $app/web-process/velmora_web_process.so ]] ||
  fail "no web process extension below the executable"
[[ -f $app/libonnxruntime.so.1 ]] || fail "no ONNX Runtime beside the executable"
[[ -s $app/assets/deepfilternet.onnx ]] || fail "no denoiser model in the resource folder beside the executable"
[[ $(readlink -f "$root/bin/velmora") == "$(readlink -f "$app/velmora")" ]] || fail "bin/velmora does not lead to the executable"

# Every library the executable needs resolves. ONNX Runtime is opened on first use,
# not at start, through the run path that leads beside the executable, not to the build.
libs=$(ldd "$app/velmora")
if grep -q 'not found' <<<"$libs"; then fail "unresolved libraries: $(grep 'not found' <<<"$libs")"; fi
if grep -q 'libonnxruntime' <<<"$libs"; then fail "ONNX Runtime is loaded at start: $libs"; fi
runpath=$(readelf -d "$app/velmora" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ ":$runpath:" == *':$ORIGIN:'* ]] || fail "run path '$runpath' does not lead beside the executable"
[[ $runpath != *"$build"* && $runpath != *.deps* ]] || fail "run path '$runpath' leads into the build"

desktop=$root/share/applications/velmora.desktop
[[ -f $desktop ]] || fail "no desktop entry"
exec_line=$(grep '^Exec=' "$desktop")
[[ $exec_line == "Exec=$prefix/lib/velmora/velmora %u" ]] || fail "desktop entry starts '$exec_line'"
grep -qx 'MimeType=x-scheme-handler/velmora;' "$desktop" || fail "desktop entry lacks the velmora:// handler"
[[ -f $root/share/icons/hicolor/128x128/apps/velmora.png ]] || fail "no icon"
echo "install layout: ok"
