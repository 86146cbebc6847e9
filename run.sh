#!/usr/bin/env bash
# Installs what is missing, builds Zuvo (Release), installs it into stage/ inside this checkout and
# starts the installed program. An installed Zuvo keeps its store (zuvo.db) and settings.ini in the
# per-user data folder (~/.zuvo on Linux), so deleting build/ or stage/ loses no dictated phrase.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZUVO_BUILD_TESTS=OFF -DZUVO_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
cmake --install build --prefix "$PWD/stage" >/dev/null
exec ./stage/bin/zuvo "$@"
