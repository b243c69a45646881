#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz, only they and the libraries they use, then runs each for a while.
# A crash, a sanitizer finding, a leak or a hang of any target fails the run; its
# input is kept in build/fuzz/fuzz/crashes/<target>/ for reproducing:
#   build/fuzz/fuzz/fuzz_<target> <file>
#
# Usage: tools/fuzz.sh [target ...]   (default: every target)
# VELMORA_FUZZ_SECONDS sets the run time of each target (default 30).
# VELMORA_FUZZ_BUILD names a build folder already configured with -DVELMORA_FUZZ=ON
# to build them in instead (tools/test.sh passes its sanitizer build, which then
# compiles each library once for both); its crashes go to <folder>/fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${VELMORA_FUZZ_SECONDS:-30}
build=${VELMORA_FUZZ_BUILD:-build/fuzz}
targets=(wav_reader load_audio denoiser zip_reader unzip deflate64 ppmd tokenizer_decode bpe_encoder vocab
  speech_features command_args json_writer last_position_logits model_folder page_message microphone_append
  asset_path)
[ $# -gt 0 ] && targets=("$@")

if [ -n "${VELMORA_FUZZ_BUILD:-}" ]; then
  grep -q '^VELMORA_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null || {
    echo "fuzz: $build is not a build folder configured with -DVELMORA_FUZZ=ON" >&2
    exit 1
  }
else
  # -O1 and line tables only: fast enough to fuzz, cheap to compile; asserts stay on.
  # A unity build, as in tools/test.sh.
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DCMAKE_UNITY_BUILD=ON >/dev/null
fi
start=$(date +%s)
cmake --build "$build" --target velmora_fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "== fuzz targets built in $(($(date +%s) - start)) s"

# Options of single targets, each with its reason.
declare -A options=(
  # Paths below the scratch target folder stay short enough to be removed by name.
  [unzip]="-max_len=2048"
  # Room for a pattern of a few frames, which the target repeats.
  [denoiser]="-max_len=16385"
)

export UBSAN_OPTIONS=print_stacktrace=1
out="$build/fuzz"

# One target for its full time; its log goes to $out/<target>.log.
run_target() {
  local target=$1 corpus="$out/corpus/$1" crashes="$out/crashes/$1" seeds=()
  mkdir -p "$corpus" "$crashes"
  [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  # New inputs go to the first corpus folder (the build's), never to the source tree.
  # The log goes through a pipe: a target's file size limit (unzip's) would cut a
  # file short, and with it the crash report at its end.
  # shellcheck disable=SC2086
  "$out/fuzz_$target" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$crashes/" ${options[$target]:-} "$corpus" "${seeds[@]}" 2>&1 | cat >"$out/$target.log"
}

# Each target is one process on one core: as many run at once as there are cores
# (VELMORA_FUZZ_JOBS), each still for its full time.
parallel=${VELMORA_FUZZ_JOBS:-$(nproc)}
declare -A pid_of=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  echo "== fuzz_$target for ${seconds} s"
  run_target "$target" &
  pid_of[$target]=$!
done
failed=()
for target in "${targets[@]}"; do
  if ! wait "${pid_of[$target]}"; then
    echo "== fuzz_$target failed"
    tail -n 60 "$out/$target.log"
    failed+=("$target")
  else
    echo "== fuzz_$target: $(grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/$target.log" | tr '\n' ' ')"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $out/crashes/)" >&2
  exit 1
fi
