#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: quiet and quick when everything is present.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libboost-log-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev
  libboost-date-time-dev
  libsdbus-c++-dev libsdbus-c++-bin libsystemd-dev nlohmann-json3-dev libsodium-dev
  libgpiod-dev libsnmp-dev snmp snmptrapd snmpd dbus
  libgtest-dev libgmock-dev libbenchmark-dev
  faketime python3-numpy python3-scipy
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Debian's snmpd is only the peer that the agent's figures are compared with
# (the measuring scripts start their own on a high port): its package must
# not start the system's daemon on port 161, so no service is started while
# installing.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
status=0
$SUDO apt-get update -qq && \
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
[ -z "$own_policy" ] || $SUDO rm -f "$policy"
exit $status
