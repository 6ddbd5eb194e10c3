#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# then configures and builds the kit into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++ make pkgconf libgtest-dev libgmock-dev zlib1g-dev libssl-dev libzip-dev python3 faketime tmux vttest vim inetutils-telnetd openbsd-inetd multimail zip unzip python3-aiosmtpd dovecot-pop3d suck slirp iproute2 man-db)
PACKAGES+=(${ZM_EXTRA_PACKAGES:-})

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# INN's package fails to configure on a host whose name has no domain; a
# domain line in inn.conf lets the configuration finish.
if ! dpkg-query -W -f='${Status}' inn2 2>/dev/null | grep -q "install ok installed"; then
  echo "Installing: inn2"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends inn2 >/dev/null 2>&1 || true
  if ! grep -q '^domain:[[:space:]]*[^[:space:]]' /etc/news/inn.conf; then
    $SUDO sed -i 's/^#*domain:.*/domain: example.org/' /etc/news/inn.conf
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO dpkg --configure -a >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
