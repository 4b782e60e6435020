#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the system.
set -euo pipefail
packages=(build-essential cmake libgtest-dev libgmock-dev qt6-base-dev qt6-qpa-plugins
          qt6-translations-l10n  # Qt's own texts (message-box buttons, standard dialogs) in Japanese
          libsnmp-dev snmp snmpsim xvfb xauth fonts-ipafont-gothic python3 iproute2
          systemd clang libclang-rt-14-dev)  # systemd-analyze checks the service unit; clang and
                                              # its libFuzzer/sanitizer runtimes make the fuzz build
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
