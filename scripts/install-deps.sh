#!/usr/bin/env bash
# Installs every build and test dependency on a fresh Debian 12 machine, for the
# native (sanitizer) build and the 32-bit x86 product build. Does nothing when all
# packages are already present, so the build scripts can call it every time.
set -euo pipefail

native_packages=(
  build-essential cmake ninja-build ccache pkg-config g++-multilib gcc-multilib
  zip unzip binutils python3 openssl tmux qemu-user
  libcurl4-openssl-dev libicu-dev libjsoncpp-dev zlib1g-dev libpcre2-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  sg3-utils mtx mt-st tar coreutils
  qemu-system-x86 busybox-static cpio kmod
)
i386_packages=(
  libcurl4-openssl-dev:i386 libicu-dev:i386 libjsoncpp-dev:i386 zlib1g-dev:i386 libpcre2-dev:i386 libre2-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
)

# One query for all packages; those it does not list as installed are missing.
wanted=("${native_packages[@]}" "${i386_packages[@]}")
installed=$(dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' 2>/dev/null | grep ' install ok installed$' | cut -d' ' -f1 || true)
native_arch=$(dpkg --print-architecture)
missing=()
for p in "${wanted[@]}"; do
  case $p in *:*) full=$p ;; *) full=$p:$native_arch ;; esac
  grep -qxF -e "$full" -e "$p:all" <<< "$installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Kernels built without IA-32 emulation cannot start the 32-bit product build;
# there the user-mode emulator runs it, registered for i386 executables so that
# test programs can start each other as usual.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
echo 'int main(void) { return 0; }' > "$probe_dir/probe.c"
gcc -m32 "$probe_dir/probe.c" -o "$probe_dir/probe"
if ! "$probe_dir/probe" 2>/dev/null; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || "${sudo_cmd[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -e "$binfmt/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      | "${sudo_cmd[@]}" tee "$binfmt/register" > /dev/null
  fi
  "$probe_dir/probe"
fi

# The real-kernel test (tests/kernel) boots Debian's own kernel, unpacked into
# a cache folder from its package rather than installed.
"$(dirname "$0")/../tests/kernel/prepare_kernel.sh" > /dev/null
