#!/usr/bin/env bash
# tools/check-layers.sh on small trees: an include that points down passes;
# one that points up, one between two folders of one layer, and a source folder
# the layer list lacks each fail, naming the file.
#   check_layers_test.sh <source root>
set -euo pipefail
check="$1/tools/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tree <name> <file>=<include>...: a git tree of one-line sources.
tree() {
  local dir="$work/$1"; shift
  mkdir -p "$dir"
  for spec in "$@"; do
    mkdir -p "$dir/$(dirname "${spec%%=*}")"
    printf '#include "%s"\n' "${spec#*=}" > "$dir/${spec%%=*}"
  done
  git -C "$dir" init -q && git -C "$dir" add -A
  echo "$dir"
}

failed=0
expect() {  # expect <pass|fail> <case> <text the failure names> <tree>
  local want=$1 what=$2 names=$3 dir=$4 out status=0
  out=$(bash "$check" "$dir" 2>&1) || status=$?
  if [ "$want" = pass ] && [ "$status" -ne 0 ]; then
    echo "FAIL $what: $out"; failed=1
  elif [ "$want" = fail ] && { [ "$status" -eq 0 ] || ! grep -qF "$names" <<<"$out"; }; then
    echo "FAIL $what: expected a failure naming $names, got: $out"; failed=1
  else
    echo "ok $what"
  fi
}

expect pass "down" "" "$(tree down src/a.cpp=commands/command.hpp platform/shell/b.hpp=common/result.hpp)"
expect fail "up" "platform/plugins/host.hpp:1" "$(tree up platform/plugins/host.hpp=src/lib/command_table.hpp)"
expect fail "sideways" "capture/x.cpp:1" "$(tree sideways capture/x.cpp=llm/binding/llm.hpp)"
expect fail "unknown folder" "extras/" "$(tree unknown extras/t.cpp=common/result.hpp)"
expect pass "same folder and relative" "" "$(tree same llm/binding/a.cpp=llm/binding/b.hpp tests/x/y.cpp=local.hpp)"
exit "$failed"
