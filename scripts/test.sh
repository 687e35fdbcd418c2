#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
# Usage: test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${1:-build}
shift || true
bash scripts/build.sh "$build_dir" "$@"
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
