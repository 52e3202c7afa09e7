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
#
# The processor is emulated (TCG) unless QUORVEX_GUEST_ACCEL=kvm asks for KVM.
# A /dev/kvm is no proof that KVM can run a guest: inside a virtual machine
# whose processor lacks vmx/svm the guest hangs early in its boot, so KVM is
# never taken on the device's presence alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
results=$(realpath -m "$2")
shift 2

case ${QUORVEX_GUEST_ACCEL:-tcg} in
  tcg | kvm) accel=${QUORVEX_GUEST_ACCEL:-tcg} ;;
  *) echo "QUORVEX_GUEST_ACCEL is tcg or kvm, not '$QUORVEX_GUEST_ACCEL'" >&2; exit 1 ;;
esac
kernel=$("$here/prepare_kernel.sh")
work=$(mktemp -d)
qemu=
# A QEMU left behind would hold a host core until its own end.
trap '[ -z "$qemu" ] || kill -TERM "$qemu" 2> /dev/null || true; rm -rf "$work"' EXIT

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

# A guest that hangs while booting is told apart from a slow test within a
# minute and a half instead of at the overall limit: under TCG on a busy host
# the guest's first line comes within some 10 s. Past either limit QEMU gets
# ten seconds to end before it is killed.
start_limit=90
end_limit=600

# One processor: the emulation runs on one host core. "max" is every feature
# the chosen accelerator offers, so the same arguments serve TCG and KVM.
console=$work/console
: > "$console"
timeout -k 10 "$end_limit" qemu-system-x86_64 -nodefaults -display none -no-reboot -m 512 -smp 1 \
  -accel "$accel" -cpu max -serial "file:$console" \
  -kernel "$kernel/vmlinuz" -initrd "$work/initramfs" \
  -append "console=ttyS0 loglevel=4 panic=-1 scsi_mod.scan=sync" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$(dirname "$results"),mount_tag=results,security_model=none,multidevs=remap" \
  > "$work/qemu.log" 2>&1 &
qemu=$!

started=
stopped=
SECONDS=0
while kill -0 "$qemu" 2> /dev/null; do
  if grep -qa 'guest: started' "$console"; then
    started=yes
    break
  fi
  if [ "$SECONDS" -ge "$start_limit" ]; then
    stopped="The guest did not start within $start_limit s (no \"guest: started\" on its console)."
    kill -TERM "$qemu" 2> /dev/null || true
    break
  fi
  sleep 0.5
done
status=0
wait "$qemu" || status=$?
qemu=
# The line may have come just before QEMU ended.
[ -n "$started" ] || ! grep -qa 'guest: started' "$console" || started=yes
[ -n "$stopped" ] || [ "$status" -ne 124 ] || stopped="The guest did not end within $end_limit s."
tr -d '\r' < "$console"
if [ -n "$stopped" ]; then
  cat "$work/qemu.log"
  echo "$stopped"
  [ "$accel" != kvm ] || echo "KVM was asked for (QUORVEX_GUEST_ACCEL=kvm); without it the processor is emulated."
  exit 1
fi
if [ -z "$started" ]; then
  cat "$work/qemu.log"
  echo "QEMU ended (status $status) before the guest started."
  exit 1
fi
if [ "$status" -ne 0 ]; then
  cat "$work/qemu.log"
  echo "QEMU ended with status $status."
  exit 1
fi
ended=$(tr -d '\r' < "$console" | sed -n 's/^guest: the test program ended with status \([0-9]*\)$/\1/p')
if [ -z "$ended" ]; then
  echo "The guest ended before the test program did."
  exit 1
fi
exit "$ended"
