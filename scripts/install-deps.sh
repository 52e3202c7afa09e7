#!/usr/bin/env bash
# Installs every build and test dependency on a fresh Debian 12 machine, for the
# native (sanitizer) build and the 32-bit x86 product build. Does nothing when all
# packages are already present, so the build scripts can call it every time.
set -euo pipefail

native_packages=(
  build-essential cmake ninja-build pkg-config g++-multilib gcc-multilib
  zip unzip binutils python3 openssl tmux
  libcurl4-openssl-dev libicu-dev libjsoncpp-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
i386_packages=(
  libcurl4-openssl-dev:i386 libicu-dev:i386 libjsoncpp-dev:i386 zlib1g-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
)

missing=()
for p in "${native_packages[@]}" "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
