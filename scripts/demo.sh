#!/usr/bin/env bash
# The main job: builds if needed and loads the shipped example image.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
build/bin/kolibra-cli load examples/blinky.hex
