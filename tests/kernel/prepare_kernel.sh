#!/usr/bin/env bash
# Puts Debian's own kernel and the modules the real-kernel test loads into a
# cache folder, without installing the kernel package: installing it would
# rebuild the host's initramfs, minutes spent on nothing the test needs.
# Prints the cache folder. Quick and quiet when the folder is already there.
# Runs that start at once fill it once: the first fills it, the others wait
# for it; a reader never sees it half filled.
#
# The folder holds vmlinuz, modules/NAME.ko and modules/order (the modules in
# the order they load, each after what it depends on).
set -euo pipefail

cache=${QUORVEX_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/quorvex-hcl/kernel}
if [ -e "$cache/ready" ]; then
  echo "$cache"
  exit 0
fi

# Filling takes a lock beside the cache and writes a folder beside it that is
# renamed into place at the end, so the cache appears whole or not at all.
parent=$(dirname "$cache")
mkdir -p "$parent"
exec 9> "$parent/.$(basename "$cache").lock"
flock 9
if [ -e "$cache/ready" ]; then
  echo "$cache"
  exit 0
fi

# The target (scsi_debug) and the three drivers under test, and what reaches
# the host's files: the PCI transport of virtio and the 9p file system on it.
modules=(scsi_debug sg st ch virtio_pci 9pnet_virtio 9p)

# The image package the meta-package points to, such as linux-image-6.1.0-58-amd64.
image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}
package=$(image_package)
if [ -z "$package" ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q > /dev/null
  package=$(image_package)
fi
[ -n "$package" ] || { echo "No kernel image package is known to apt" >&2; exit 1; }
version=${package#linux-image-}

stage=$cache.partial
work=$(mktemp -d)
trap 'rm -rf "$work" "$stage"' EXIT
# Run by root, apt downloads as its own user _apt, which must be able to write
# the folder; otherwise it downloads as root and warns so. Run by another user,
# it downloads as that user, who owns the folder.
if [ "$(id -u)" -eq 0 ] && id -u _apt > /dev/null 2>&1; then
  chown _apt "$work"
fi
(cd "$work" && apt-get download -q "$package" > /dev/null) || {
  echo "apt-get download $package failed" >&2
  exit 1
}
# Only the image and the module folders the modules below and what they
# depend on come from, which spares writing the whole package out; the package
# ships no modules.dep.
mkdir "$work/root"
dpkg-deb --fsys-tarfile "$work"/"$package"_*.deb | tar -x -C "$work/root" --wildcards \
  '*/boot/vmlinuz-*' "*/modules/$version/modules.*" '*/kernel/drivers/scsi/*' '*/kernel/drivers/virtio/*' \
  '*/kernel/net/9p/*' '*/kernel/fs/9p/*' '*/kernel/fs/netfs/*' '*/kernel/fs/fscache/*' '*/kernel/crypto/*' \
  '*/kernel/lib/*' '*/kernel/arch/x86/crypto/*'
depmod -b "$work/root" "$version"

# Left by a run that was stopped, or by an older form of this script.
rm -rf "$stage" "$cache"
mkdir -p "$stage/modules"
cp "$work/root/boot/vmlinuz-$version" "$stage/vmlinuz"
for module in "${modules[@]}"; do
  modprobe -d "$work/root" -S "$version" --show-depends "$module" | while read -r action path _; do
    [ "$action" = insmod ] || continue
    name=$(basename "$path" .ko)
    if [ ! -e "$stage/modules/$name.ko" ]; then
      cp "$path" "$stage/modules/$name.ko"
      echo "$name" >> "$stage/modules/order"
    fi
  done
done
echo "$version" > "$stage/ready"
mv -T "$stage" "$cache"
echo "$cache"
