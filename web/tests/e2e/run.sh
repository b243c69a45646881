#!/bin/sh
# Builds the page with the test settings and runs the browser tests (all, or
# the files given).
set -e
cd "$(dirname "$0")/../.."
VITE_CONFIG_NATIVE_IGNORE_WARNING=true VELMORA_SETTINGS=tests/e2e/settings.json VELMORA_PAGE_OUT=build-e2e npx vite build --logLevel error >/dev/null
if [ "$#" -eq 0 ]; then set -- tests/e2e/*.e2e.mjs; fi
exec node --test --test-concurrency=1 --test-timeout=900000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=./tests/e2e/summary-reporter.mjs --test-reporter-destination=stdout "$@"
