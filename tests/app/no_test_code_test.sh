#!/bin/sh
# The shipped executable carries no test code: fails listing any symbol of the
# scripted engine, the loopback transport, the test page or audio fault injection.
#   no_test_code_test.sh <executable>
set -eu
symbols=$(nm -C "$1")
if printf '%s\n' "$symbols" | grep -E 'llm_engine::scripted|shell::[Ll]oopback|test_page_assets|set_fault_injection|FaultConfig|BufferFault'; then
  echo "test code linked into $1" >&2
  exit 1
fi
echo "no test code in $1"
