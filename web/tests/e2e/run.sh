#!/bin/sh
# Builds the page with the test settings and runs the browser tests (all, or
# the files given). The sign-in stand-in listens on a fixed port that the page
# build carries, so runs on one machine take turns through a lock.
set -e
cd "$(dirname "$0")/../.."
exec 9>/tmp/velmora-page-e2e.lock
flock 9
VITE_CONFIG_NATIVE_IGNORE_WARNING=true VELMORA_SETTINGS=tests/e2e/settings.json VELMORA_PAGE_OUT=build-e2e npx vite build --logLevel error >/dev/null
if [ "$#" -eq 0 ]; then set -- tests/e2e/*.e2e.mjs; fi
exec node --test --test-concurrency=1 --test-timeout=900000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=./tests/e2e/summary-reporter.mjs --test-reporter-destination=stdout "$@"
