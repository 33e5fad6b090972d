#!/bin/sh
# Runs inside the guest (busybox sh): kivo-restore, without --emulate, meets
# a player that is busy or has company. A FAT stick mounted over the
# player's mounted volume, then a program holding the player's partition
# node: each restore is refused (exit 5) and nothing is written. Beside the
# player a look-alike disk (INQUIRY "Orvex" "Kivo", qemu's USB ids): --list
# calls it "not a player", and the plain user restores the player. Last a
# healthy player and one in recovery mode together: no restore without a
# choice (exit 3). Prints "KIVO-CHECK NAME PASS|FAIL detail" lines and
# "KIVO-GUEST STEP" lines for the host, which checks every disk's bytes.
#   guest_busy.sh KIVO_RESTORE   (its path on the host)
# From the kernel's command line: KIVO_RUN, KIVO_UDEV (as guest_restore.sh).
# The program carries test firmware only: its runs here have the test switch.
RESTORE="$1"
HERE=$(dirname "$0")
. "$HERE/guest_lib.sh"

chroot_mounts
# The program the plain user runs, from a folder it may read.
RESTORE=$(readable_copy /host "$RESTORE" "$SCRATCH/bin")
check readable-program $? "kivo-restore runs as $RESTORE"
USER_HOME="$SCRATCH/user"
mkdir -p "/host$USER_HOME/runtime" "/host$USER_HOME/state" "/host$USER_HOME/tmp" &&
  chown -R 1000:1000 "/host$USER_HOME" && chmod -R 0700 "/host$USER_HOME"
as_user() {
  chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME="$USER_HOME" TMPDIR="$USER_HOME/tmp" LC_ALL=C \
    KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1 XDG_RUNTIME_DIR="$USER_HOME/runtime" XDG_STATE_HOME="$USER_HOME/state" \
    KIVO_USER_REGISTRY="$USER_HOME/user.reg" KIVO_MACHINE_REGISTRY="$USER_HOME/machine.reg" \
    /usr/bin/setpriv --reuid=1000 --regid=1000 --groups=plugdev "$@"
}

# The disk whose USB device has these ids (the player: 4b56 0101).
disk_on_usb() {  # VENDOR PRODUCT [EXCEPT]: the first such disk, or with "not" the first disk naming the player without them
  for d in /sys/block/sd*; do
    [ -e "$d/device" ] || continue
    p=$(readlink -f "$d/device")
    while [ "$p" != / ] && [ ! -e "$p/idVendor" ]; do p=$(dirname "$p"); done
    [ -e "$p/idVendor" ] || continue
    if [ "$(cat "$p/idVendor"):$(cat "$p/idProduct")" = "$1:$2" ]; then basename "$d"; return 0; fi
  done
  return 1
}
look_alike() {  # a disk that names the player and is not on the player's USB ids
  for d in /sys/block/sd*; do
    case "$(cat "$d/device/vendor" 2>/dev/null)" in Orvex*) ;; *) continue ;; esac
    [ "$(basename "$d")" = "$(disk_on_usb 4b56 0101)" ] && continue
    basename "$d"; return 0
  done
  return 1
}
player() { disk_on_usb 4b56 0101; }
no_player() { ! player; }

wait_for 30 disk_with_vendor QEMU
STICK=$(disk_with_vendor QEMU)
wait_for 30 look_alike
LOOK=$(look_alike)
check disks-appear "$([ -n "$STICK" ] && [ -n "$LOOK" ]; echo $?)" "the stick is $STICK, the look-alike $LOOK"
echo "KIVO-GUEST plug-player"
wait_for 60 player
P=$(player)
check player-appears $? "the player is $P"

# Debian's udevd with the project's rule, as guest_restore.sh runs it.
in_udev() {
  chroot /host /usr/bin/env -i PATH=/usr/bin:/bin SYSTEMD_IGNORE_CHROOT=1 \
    LD_LIBRARY_PATH="$KIVO_UDEV/usr/lib/x86_64-linux-gnu:$KIVO_UDEV/usr/lib/x86_64-linux-gnu/systemd:$KIVO_UDEV/lib/x86_64-linux-gnu" \
    "$@"
}
mkdir -p /host/run/udev/rules.d &&
  cp "/host$KIVO_UDEV/lib/udev/rules.d/50-udev-default.rules" "/host$KIVO_UDEV/lib/udev/rules.d/60-persistent-storage.rules" \
     "$HERE/../../packaging/60-kivotumbra-reset.rules" /host/run/udev/rules.d/ &&
  ln -s "$KIVO_UDEV/bin/udevadm" "/host$SCRATCH/systemd-udevd" &&
  in_udev "$SCRATCH/systemd-udevd" --daemon >/tmp/udevd.log 2>&1 &&
  in_udev timeout 30 "$KIVO_UDEV/bin/udevadm" trigger --type=subsystems --action=add &&
  in_udev timeout 30 "$KIVO_UDEV/bin/udevadm" trigger --type=devices --action=add &&
  in_udev timeout 60 "$KIVO_UDEV/bin/udevadm" settle --timeout=50
check udevd-started $? "systemd-udevd runs with 60-kivotumbra-reset.rules"
settle() { in_udev timeout 60 "$KIVO_UDEV/bin/udevadm" settle --timeout=50; }

run_restore() {  # LOG WHO ARGS...: runs kivo-restore, prints its output, leaves its exit status in RC
  log=$1; who=$2; shift 2
  $who timeout 200 "$RESTORE" "$@" </dev/null >"$log" 2>&1
  RC=$?
  sed 's/^/KIVO-RESTORE /' "$log"
}

# ---- another disk mounted over the player's mounted volume (both read-only,
# so that mounting writes nothing): refused at the lock, both stay mounted
# Inside the host's root, where the program (chrooted there) sees the mounts.
MNT="$SCRATCH/kivo"
mkdir -p "/host$MNT"
mount -t vfat -o ro "/dev/${P}1" "/host$MNT" && mount -t vfat -o ro "/dev/$STICK" "/host$MNT"
check stacked-mounted $? "/dev/${P}1 and /dev/$STICK on $MNT"
run_restore /tmp/stacked.log as_user --yes
check stacked-refused "$([ "$RC" = 5 ]; echo $?)" "kivo-restore --yes exited $RC (5: refused, nothing written)"
grep -q "mounted inside the player's volume" /tmp/stacked.log
check stacked-says-why $? "the refusal names the mount inside the player's volume"
[ "$(grep -c " /host$MNT " /proc/mounts)" = 2 ]
check stacked-both-mounted $? "$(grep " /host$MNT " /proc/mounts | cut -d' ' -f1,2 | tr '\n' ';')"
umount "/host$MNT" && umount "/host$MNT"
check stacked-unmounted $? "the test took both off again"
echo "KIVO-GUEST check-unchanged-1"
host_says 60 unchanged-1
check stacked-host-checked $? "the host found every disk unchanged"

# ---- a program holding the player's partition open: refused, naming it
# (root runs the restore: a plain user cannot see into root's processes)
as_root sh -c "exec sleep 300 </dev/${P}1" &
HOLDER_JOB=$!
wait_for 10 pidof sleep
HOLDER=$(pidof sleep)
run_restore /tmp/held.log as_root --yes
check held-refused "$([ "$RC" = 5 ]; echo $?)" "kivo-restore --yes exited $RC (5: refused, nothing written)"
grep -q "sleep (pid $HOLDER)" /tmp/held.log
check held-names-holder $? "the refusal names sleep (pid $HOLDER)"
kill "$HOLDER"; wait "$HOLDER_JOB" 2>/dev/null
echo "KIVO-GUEST check-unchanged-2"
host_says 60 unchanged-2
check held-host-checked $? "the host found every disk unchanged"

# ---- the look-alike beside the player: not a player, and no refusal for
# rights to it; the plain user restores the player once the holder is gone
run_restore /tmp/list.log as_root --list
grep -q "not a player: .*/dev/$LOOK" /tmp/list.log && grep -q "players connected: 1" /tmp/list.log
check look-alike-listed $? "--list calls /dev/$LOOK not a player and counts one player"
run_restore /tmp/restore.log as_user --yes
check restore-beside-look-alike "$RC" "kivo-restore --yes as the plain user exited $RC"
wait_for 20 no_player
check player-removed $? "the restored player left the guest"
echo "KIVO-GUEST check-look-alike"
host_says 60 look-alike-checked
check look-alike-host-checked $? "the host found the look-alike and the stick unchanged"

# ---- a healthy player and one in recovery mode: no restore without a choice
echo "KIVO-GUEST plug-both"
wait_for 60 player && wait_for 60 usb_device_with 4b56 0102 && settle
check both-appear $? "the player $(player) and the recovery device"
run_restore /tmp/consent.log as_user
check consent-no-terminal "$([ "$RC" = 3 ]; echo $?)" "kivo-restore without a terminal or --yes exited $RC (3: several players)"
run_restore /tmp/consent-yes.log as_user --yes
check consent-yes "$([ "$RC" = 3 ]; echo $?)" "kivo-restore --yes with two players exited $RC (3: several players)"
sync
echo "KIVO-GUEST check-consent"
host_says 60 consent-checked
check consent-host-checked $? "the host found the healthy player unchanged"
# Each player named, so that the user knows which to disconnect (last: the
# steps before do not hang on it).
grep -q "KTVM0000000088" /tmp/consent.log && grep -q "recovery" /tmp/consent.log
check consent-names-each $? "the refusal names both players (serial number KTVM0000000088, the one in recovery mode)"
echo "KIVO-GUEST done"
