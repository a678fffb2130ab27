#!/usr/bin/env bash
# Installs the Debian packages the project needs (when missing), then configures and builds into build/.
# Sourced by match.sh and test.sh; BUILD_DIR and CMAKE_ARGS may be set by the caller.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(cmake g++ make pkg-config libsdl2-dev libx11-dev libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev clang-format xvfb xdotool x11-utils imagemagick python3
          libsdl2-ttf-dev fonts-dejavu-core)

source "$ROOT/scripts/install-packages.sh"
InstallMissing "${PACKAGES[@]}"

cmake -S "$ROOT" -B "$BUILD_DIR" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
