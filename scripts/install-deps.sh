#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Does nothing (and asks no package server) when they are all present.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-websockets-dev fonts-dejavu-core
    # The WebSocket door's tests: a client no one here wrote.
    python3-websockets
    libsystemd-dev libhiredis-dev redis-server redis-sentinel
    # TLS to Redis: the openssl command makes the tests' certificates (Qt's OpenSSL backend comes
    # with libqt6network6).
    openssl
    libgtest-dev libbenchmark-dev
    socat xvfb xauth
    ncat prometheus chromium
    appstream desktop-file-utils lintian dpkg-dev
    debhelper fakeroot systemd bash-completion
    # The fuzzers of .ci/run: clang, and its runtimes with libFuzzer and the sanitizers.
    clang libclang-rt-14-dev
    # The venue pair's namespace test (ip netns, veth, a bridge) and its peers; keepalived for
    # the script that moves the address with VRRP (tests/standby/venue_pair.py --keepalived).
    iproute2 python3 keepalived
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root (or with sudo) to install them." >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
