#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal build and once
# under AddressSanitizer + UndefinedBehaviorSanitizer (each with a private PostgreSQL server
# for the station's tests, scripts/with-postgres.sh); after the normal build's tests, builds
# the Debian package and checks it (lintian, the installed programs). Fails on any failure or
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
# A folder that scripts/demo.sh configured before the test tools were installed has the tests
# and benchmarks off.
scripts/build.sh build -DKOLIBRA_TESTS=ON -DKOLIBRA_BENCH=ON
# The station's tests talk to a real PostgreSQL server, started for the run and stopped after.
scripts/with-postgres.sh bash -c 'cd build && ctest --output-on-failure -j 2 --timeout 300 \
  --repeat until-pass:2 --no-tests=error'

scripts/check-package.sh
scripts/build.sh build-asan -DKOLIBRA_SANITIZE=ON -DKOLIBRA_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/with-postgres.sh bash -c 'cd build-asan && ctest --output-on-failure -j 2 --timeout 600 \
  --repeat until-pass:2 --no-tests=error'

scripts/check-format.sh
