# What the guest-side checks share (busybox sh, sourced by guest_check.sh,
# guest_restore.sh, guest_busy.sh, guest_players.sh and the benchmark's
# guest_bench.sh): the check lines the host harness reads, the disks and USB
# devices as sysfs shows them, bounded waits, the readable copy of what the
# plain user runs, and the host's root as the guest's programs run in it.

check() {  # NAME CONDITION-EXIT-STATUS DETAIL
  if [ "$2" = 0 ]; then echo "KIVO-CHECK $1 PASS $3"; else echo "KIVO-CHECK $1 FAIL $3"; fi
}

# How long a run took, for the log only (a slow emulated guest is no fault):
# the guest's uptime in hundredths of a second, and a KIVO-TIME line.
uptime_s() { cut -d' ' -f1 /proc/uptime; }
took() {  # STARTED-UPTIME WHAT
  echo "KIVO-TIME $2 $(awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.2f", b - a }') s"
}

disk_with_vendor() {  # VENDOR-PREFIX: the first SCSI disk whose INQUIRY vendor starts so
  for d in /sys/block/sd*; do
    [ -e "$d/device/vendor" ] || continue
    case "$(cat "$d/device/vendor")" in "$1"*) basename "$d"; return 0 ;; esac
  done
  return 1
}
player_disk() { disk_with_vendor Orvex; }
no_player_disk() { ! player_disk; }

usb_device_with() {  # VENDOR PRODUCT: the sysfs path of a USB device with these ids
  for u in /sys/bus/usb/devices/*; do
    [ -e "$u/idVendor" ] || continue
    if [ "$(cat "$u/idVendor")" = "$1" ] && [ "$(cat "$u/idProduct")" = "$2" ]; then echo "$u"; return 0; fi
  done
  return 1
}

wait_for() {  # SECONDS COMMAND...: until the command succeeds
  n=$(( $1 * 10 )); shift
  while [ $n -gt 0 ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
    n=$((n - 1))
  done
  return 1
}

# The checkout may lie in a folder only its owner may enter (a Debian home is
# 0700), which the guest's plain user cannot read through the host's root: a
# program it runs is copied, with the resource folders beside it
# (*.Resources), into a folder of the guest's scratch space that every user
# may read.
readable_copy() {  # ROOT PROGRAM FOLDER: copies ROOT/PROGRAM into ROOT/FOLDER; prints the copy's path below ROOT
  from=$(dirname "$2")
  mkdir -p "$1$3" && chmod 0755 "$1$3" && cp "$1$2" "$1$3/" || return 1
  for r in "$1$from"/*.Resources; do
    [ -d "$r" ] || continue
    cp -R "$r" "$1$3/" || return 1
  done
  chmod -R a+rX "$1$3" && echo "$3/$(basename "$2")"
}

# The host's root as the guest's programs run in it: /dev, /sys and /proc
# bound in, a tmpfs on /run holding SCRATCH (the guest's own files).
SCRATCH=/run/kivo-vm
chroot_mounts() {
  mount --bind /dev /host/dev && mount --bind /sys /host/sys && mount --bind /proc /host/proc &&
    mount -t tmpfs -o mode=0755 tmpfs /host/run && mkdir -p "/host$SCRATCH/root"
  check chroot-mounts $? "/dev /sys /proc, a tmpfs on /run inside the host's root"
}
as_root() {  # COMMAND...: in the host's root as root, with the test switch and registries of its own
  chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME="$SCRATCH/root" TMPDIR="$SCRATCH/root" LC_ALL=C \
    KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1 KIVO_USER_REGISTRY="$SCRATCH/root/user.reg" \
    KIVO_MACHINE_REGISTRY="$SCRATCH/root/machine.reg" "$@"
}
host_says() { wait_for "$1" test -e "/host$KIVO_RUN/$2"; }  # SECONDS FILE: the host's answer, a file in its run folder
disk_of_serial() {  # SERIAL: the disk whose USB device carries this serial number
  for d in /sys/block/sd*; do
    [ -e "$d/device" ] || continue
    p=$(readlink -f "$d/device")
    while [ "$p" != / ] && [ ! -e "$p/idVendor" ]; do p=$(dirname "$p"); done
    [ "$(cat "$p/serial" 2>/dev/null)" = "$1" ] && { basename "$d"; return 0; }
  done
  return 1
}
