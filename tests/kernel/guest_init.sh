#!/bin/busybox sh
# The first process of the guest that run_in_guest.sh boots. Loads the SCSI
# drivers and their target, makes a tape device and a medium changer, mounts
# the host's files read-only (the test program and its libraries stay where
# they are) and the results folder writable, runs the test program in the
# host's tree, and powers the guest off with a line that tells how it ended.
# Its first line tells run_in_guest.sh that the kernel came up to user space.
echo "guest: started"
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

# scsi_debug: a tape device (peripheral type 1), each CDB it receives and each
# CHECK CONDITION it answers written to the kernel log, answers at once until
# a test asks it to hold them, and as little memory as it takes.
for module in $(cat /modules/order); do
  case $module in
    scsi_debug) parameters="ptype=1 opts=1 delay=0 dev_size_mb=1" ;;
    *) parameters= ;;
  esac
  # The fast CRC module needs an instruction the emulated processor may lack;
  # the generic one stands in for it.
  insmod "/modules/$module.ko" $parameters 2> /dev/null || echo "guest: module $module not loaded"
done
# A second host whose device is a medium changer, attached by the changer driver.
target=/sys/bus/pseudo/drivers/scsi_debug
echo 8 > $target/ptype
echo 1 > $target/add_host

host=/host
mkdir -p $host
mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=262144,cache=loose host $host
# The guest's /tmp is a writable tmpfs over the host's. A test program that was
# built below the host's /tmp (a checkout there) stays in view: the top folder
# of its path is the host's again, read-only.
mkdir -p /host-tmp
mount -o bind $host/tmp /host-tmp
mount -t tmpfs tmpfs $host/tmp
program=$(head -n 1 /test-command)
case $program in
  /tmp/*/*)
    top=${program#/tmp/}
    top=${top%%/*}
    mkdir -p "$host/tmp/$top"
    mount -o bind "/host-tmp/$top" "$host/tmp/$top"
    ;;
esac
mount -t devtmpfs devtmpfs $host/dev
mount -t proc proc $host/proc
mount -t sysfs sysfs $host/sys
mkdir -p $host/tmp/guest-results
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results $host/tmp/guest-results

# The program's path, then its arguments, one a line.
set --
while IFS= read -r line; do set -- "$@" "$line"; done < /test-command
env -i HOME=/tmp PATH=/usr/bin:/bin LANG=C.UTF-8 \
  chroot $host /bin/sh -c 'cd /tmp && exec "$@"' test "$@"
status=$?
[ ! -e /show-kernel-log ] || dmesg
sync
echo "guest: the test program ended with status $status"
poweroff -f
