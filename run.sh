#!/usr/bin/env bash
# Installs what is missing, builds Zuvo (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZUVO_BUILD_TESTS=OFF -DZUVO_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
exec ./build/bin/zuvo "$@"
