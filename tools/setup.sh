#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# then configures and builds the kit into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++ make pkgconf libgtest-dev libgmock-dev zlib1g-dev libssl-dev openssl libzip-dev python3 faketime tmux vttest vim inetutils-telnetd openbsd-inetd multimail zip unzip python3-aiosmtpd dovecot-pop3d dovecot-submissiond suck slirp iproute2 man-db)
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

# INN 2: the tests and the demonstration run innd of their own
# (tools/private_inn.py); the package's own server is not wanted. While the
# package installs, a policy-rc.d (one of this script's own, when the
# machine has none) keeps the package from starting it. The package's
# configuration reads /etc/news/inn.conf, which on a host whose name has no
# domain fails without a domain line: only when configuring fails is one
# written there.
if ! dpkg-query -W -f='${Status}' inn2 2>/dev/null | grep -q "install ok installed"; then
  echo "Installing: inn2"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  POLICY=/usr/sbin/policy-rc.d
  if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\n# written by the kit'"'"'s tools/setup.sh while inn2 installs\nexit 101\n' |
      $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    trap '$SUDO rm -f "$POLICY"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends inn2 >/dev/null 2>&1 || true
  if ! DEBIAN_FRONTEND=noninteractive $SUDO dpkg --configure -a >/dev/null 2>&1; then
    if ! grep -q '^domain:[[:space:]]*[^[:space:]]' /etc/news/inn.conf; then
      echo "inn2 does not configure without a domain: writing domain: example.org into /etc/news/inn.conf"
      $SUDO sed -i 's/^#*domain:.*/domain: example.org/' /etc/news/inn.conf
    fi
    DEBIAN_FRONTEND=noninteractive $SUDO dpkg --configure -a >/dev/null
  fi
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
