#!/usr/bin/env bash
# Makes the two Debian packages of a built tree and checks them as Debian would: lintian on
# each, and the desktop entry and the AppStream metainfo as they are installed.
# Usage: check-packages.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
cmake --build "$build_dir" --parallel "$(nproc)" --target tresqual tresqual-relayd tresqual_compressed_docs
(cd "$build_dir" && cpack -G DEB >/dev/null)

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
for package in "$build_dir"/tresqual_*.deb "$build_dir"/tresqual-relayd_*.deb; do
    dpkg-deb -x "$package" "$staging"
done
desktop-file-validate "$staging/usr/share/applications/tresqual.desktop"
appstreamcli validate --no-net "$staging/usr/share/metainfo/com.kelvarin.Tresqual.metainfo.xml"
# The service's package must not pull in a GUI library.
if dpkg-deb -f "$build_dir"/tresqual-relayd_*.deb Depends | grep -Eq 'libqt6(gui|widgets)|libx11'; then
    echo "tresqual-relayd depends on a GUI library" >&2
    exit 1
fi
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error "$build_dir"/tresqual_*.deb "$build_dir"/tresqual-relayd_*.deb
