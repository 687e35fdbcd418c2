#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh [build-dir] [extra cmake arguments...]
# With TRESQUAL_BUILD_TARGET set, builds that target alone (and what it needs) instead of all.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$build_dir" --parallel "$(nproc)" ${TRESQUAL_BUILD_TARGET:+--target "$TRESQUAL_BUILD_TARGET"}
