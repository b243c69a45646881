#!/usr/bin/env bash
# Builds the page into web/build, which the native build carries inside the executable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/web"
npm run --silent build > /dev/null
test -f build/index.html
