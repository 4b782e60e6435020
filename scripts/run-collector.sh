#!/usr/bin/env bash
# Installs what is needed, builds the collector and runs it in the foreground.
# The program folder is build/bin (the executable's folder) unless KELDA_HOME
# names another one; the viewer definition file (System/Velmodef.ini) and the
# viewer's messages.def are put in place when missing. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target kelda
. scripts/install-data.sh
install_collector_data "${KELDA_HOME:-build/bin}"
install_viewer_data
exec build/bin/kelda doexe
