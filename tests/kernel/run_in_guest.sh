#!/usr/bin/env bash
# Runs a 32-bit test program against the real Linux sg, st and ch drivers:
# boots Debian's own kernel (prepare_kernel.sh) under system emulation, with
# an initramfs of busybox, the drivers' modules and guest_init.sh, and the
# kernel's scsi_debug target behind the drivers. The guest reads the host's
# files read-only, so the program runs where it was built, with the host's
# libraries.
#
#   run_in_guest.sh PROGRAM RESULTS_FILE [ARGUMENT...]
#
# The program runs with --gtest_output=xml:RESULTS_FILE and the arguments;
# the guest's console is printed; the exit status is the program's. With
# QUORVEX_GUEST_KERNEL_LOG=1 the guest's kernel log follows the program's
# output: every command the target received is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
results=$(realpath -m "$2")
shift 2

kernel=$("$here/prepare_kernel.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

root=$work/root
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev"
cp /bin/busybox "$root/bin/busybox"
cp "$kernel"/modules/* "$root/modules/"
cp "$here/guest_init.sh" "$root/init"
mkdir -p "$(dirname "$results")"
rm -f "$results"
printf '%s\n' "$program" "--gtest_output=xml:/tmp/guest-results/$(basename "$results")" "$@" > "$root/test-command"
[ -z "${QUORVEX_GUEST_KERNEL_LOG:-}" ] || touch "$root/show-kernel-log"
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs"

# One processor: the emulation runs on one host core. Where the host offers
# KVM it is taken; otherwise the processor is emulated (TCG).
console=$work/console
status=0
timeout 600 qemu-system-x86_64 -nodefaults -display none -no-reboot -m 512 -smp 1 \
  -accel kvm -accel tcg -cpu max -serial "file:$console" \
  -kernel "$kernel/vmlinuz" -initrd "$work/initramfs" \
  -append "console=ttyS0 loglevel=4 panic=-1 scsi_mod.scan=sync" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$(dirname "$results"),mount_tag=results,security_model=none,multidevs=remap" \
  > "$work/qemu.log" 2>&1 || status=$?
tr -d '\r' < "$console"
if [ "$status" -ne 0 ]; then
  cat "$work/qemu.log"
  echo "The guest did not end by itself (status $status)."
  exit 1
fi
ended=$(tr -d '\r' < "$console" | sed -n 's/^guest: the test program ended with status \([0-9]*\)$/\1/p')
if [ -z "$ended" ]; then
  echo "The guest ended before the test program did."
  exit 1
fi
exit "$ended"
