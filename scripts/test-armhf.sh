#!/usr/bin/env bash
# The board check: installs what a cross build for the board's architecture
# (armhf) needs, cross-builds every program, benchmark and test, and runs the
# whole test suite under qemu user emulation.
# Idempotent: the install steps are quiet and quick when everything is there.
#
#   ZR_ARMHF_PREFIX  side prefix of the armhf libraries that cannot be
#                    installed beside their amd64 twins (default /opt/zr20-armhf)
#   ZR_ARMHF_BUILD   build directory (default build/armhf)
#   ZR_JOBS          parallel build and test jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
TRIPLET=arm-linux-gnueabihf
PREFIX=${ZR_ARMHF_PREFIX:-/opt/zr20-armhf}
export ZR_ARMHF_PREFIX=$PREFIX
BUILD=${ZR_ARMHF_BUILD:-build/armhf}
jobs=${ZR_JOBS:-$(nproc)}

NATIVE_PACKAGES=(crossbuild-essential-armhf qemu-user-static)
ARMHF_PACKAGES=(
  libboost1.74-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev
  libboost-date-time-dev libboost-regex1.74-dev libboost-atomic1.74-dev libboost-chrono1.74-dev
  libsdbus-c++-dev libsystemd-dev libsodium-dev libgpiod-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsnmp40 libnetsnmptrapd40 libssl-dev
)
# Not co-installable with their amd64 twins: unpacked into $PREFIX. Their
# runtime libraries that are co-installable (libsnmp40) come from the list above.
SIDE_PACKAGES=(libboost-log1.74-dev libboost-log1.74.0 libsnmp-dev)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install_packages() {
  local missing=() p
  for p in "${NATIVE_PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done
  for p in "${ARMHF_PACKAGES[@]}"; do installed "$p:armhf" || missing+=("$p:armhf"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "test-armhf: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
  $SUDO apt-get update -qq
  # Upgrades shared native libraries (libc6, ...) to the armhf twins' version;
  # never lets apt remove anything for it.
  $SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}" >/dev/null
}

install_side_prefix() {
  local stamp="$PREFIX/.packages" want="" p version
  for p in "${SIDE_PACKAGES[@]}"; do
    version=$(apt-cache show --no-all-versions "$p:armhf" 2>/dev/null | sed -n 's/^Version: //p')
    [ -n "$version" ] || { echo "test-armhf: no armhf package $p" >&2; exit 1; }
    want+="$p=$version"$'\n'
  done
  [ -f "$stamp" ] && [ "$(cat "$stamp")" == "${want%$'\n'}" ] && return 0
  echo "test-armhf: unpacking ${SIDE_PACKAGES[*]} (armhf) into $PREFIX"
  local tmp
  tmp=$(mktemp -d)
  chmod 755 "$tmp"
  (cd "$tmp" && apt-get download -qq $(printf '%s:armhf ' "${SIDE_PACKAGES[@]}") 2>/dev/null)
  $SUDO rm -rf "$PREFIX"
  $SUDO mkdir -p "$PREFIX"
  for deb in "$tmp"/*.deb; do $SUDO dpkg-deb -x "$deb" "$PREFIX"; done
  rm -rf "$tmp"
  local lib="$PREFIX/usr/lib/$TRIPLET" link
  # Development links whose library was installed system-wide point there.
  for link in "$lib"/*.so; do
    [ -e "$link" ] || $SUDO ln -sfn "/usr/lib/$TRIPLET/$(readlink "$link")" "$link"
  done
  # Boost's headers are the same for every architecture; its CMake package
  # files for the side components include shared ones from beside them.
  $SUDO mkdir -p "$PREFIX/usr/include"
  $SUDO ln -sfn /usr/include/boost "$PREFIX/usr/include/boost"
  for link in /usr/lib/$TRIPLET/cmake/Boost*.cmake; do
    $SUDO ln -sfn "$link" "$lib/cmake/$(basename "$link")"
  done
  # pkg-config files name their own prefix.
  $SUDO sed -i "s|^prefix=/usr\$|prefix=$PREFIX/usr|" "$lib"/pkgconfig/*.pc
  printf '%s' "${want%$'\n'}" | $SUDO tee "$stamp" >/dev/null
}

install_packages
install_side_prefix

echo "== armhf cross build =="
start=$SECONDS
cmake -S . -B "$BUILD" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DZR_ARMHF_PREFIX="$PREFIX" >/dev/null
cmake --build "$BUILD" -j "$jobs"
echo "test-armhf: built in $((SECONDS - start)) s"
echo "== armhf tests under emulation =="
start=$SECONDS
(cd "$BUILD" && ctest --output-on-failure -j "$jobs" --timeout 600)
echo "test-armhf: tests ran in $((SECONDS - start)) s"
