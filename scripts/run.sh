#!/usr/bin/env bash
# Installs what is missing, builds the window's program alone (not the tests nor the
# benchmarks, which scripts/test.sh builds) and opens the Tresqual window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
TRESQUAL_BUILD_TARGET=tresqual bash scripts/build.sh build
exec ./build/app/tresqual
