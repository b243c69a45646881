#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer, or of another
# folder of its own layer. The layers, lowest first; folders on one line are
# peers that do not include each other. A top-level folder that holds C or C++
# sources must be listed here.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

layers=(
  "common"
  "text archive commands"
  "platform"
  "speech"
  "llm capture"
  "src"
  "app"
  "tests"
  "bench fuzz"
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

failed=0
sources=$(git ls-files -- '*.c' '*.h' '*.cc' '*.cpp' '*.hpp' | grep -v -e '^web/' -e '/node_modules/' || true)
for folder in $(printf '%s\n' "$sources" | grep / | cut -d/ -f1 | sort -u); do
  if [ -z "${rank[$folder]+set}" ]; then
    echo "check-layers: the top-level folder $folder/ has no layer: add it to tools/check-layers.sh" >&2
    failed=1
  fi
done

# file:line:#include "folder/..." for every include that names a top-level folder.
while IFS=: read -r file line text; do
  from=${file%%/*}
  to=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
  [ "$from" = "$to" ] && continue
  [ -z "${rank[$to]+set}" ] && continue
  [ -z "${rank[$from]+set}" ] && continue
  if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
    echo "check-layers: $file:$line includes $to/ from $from/, which is not below it: ${text#"${text%%[![:space:]]*}"}" >&2
    failed=1
  fi
done < <(printf '%s\n' "$sources" | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' /dev/null || true)

if [ "$failed" -ne 0 ]; then
  echo "check-layers: failed; layers, lowest first: $(printf '[%s] ' "${layers[@]}")" >&2
  exit 1
fi
echo "check-layers: every include points down"
