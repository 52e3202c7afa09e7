#!/usr/bin/env bash
# Puts Debian's own kernel and the modules the real-kernel test loads into a
# cache folder, without installing the kernel package: installing it would
# rebuild the host's initramfs, minutes spent on nothing the test needs.
# Prints the cache folder. Quick and quiet when the folder is already there.
#
# The folder holds vmlinuz, modules/NAME.ko and modules/order (the modules in
# the order they load, each after what it depends on).
set -euo pipefail

cache=${QUORVEX_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/quorvex-hcl/kernel}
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
  apt-get update -q > /dev/null
  package=$(image_package)
fi
[ -n "$package" ] || { echo "No kernel image package is known to apt" >&2; exit 1; }
version=${package#linux-image-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt's own download user must be able to write the folder.
chmod 755 "$work"
(cd "$work" && apt-get download -q "$package" > /dev/null 2>&1) || {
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

rm -rf "$cache"
mkdir -p "$cache/modules"
cp "$work/root/boot/vmlinuz-$version" "$cache/vmlinuz"
for module in "${modules[@]}"; do
  modprobe -d "$work/root" -S "$version" --show-depends "$module" | while read -r action path _; do
    [ "$action" = insmod ] || continue
    name=$(basename "$path" .ko)
    if [ ! -e "$cache/modules/$name.ko" ]; then
      cp "$path" "$cache/modules/$name.ko"
      echo "$name" >> "$cache/modules/order"
    fi
  done
done
echo "$version" > "$cache/ready"
echo "$cache"
