#!/bin/sh
# Runs inside the guest (busybox sh): the project's own kivo-restore, without
# --emulate, restores the player that the host plugs into the guest's USB
# bus, on the kernel's USB and SCSI stack. Prints "KIVO-CHECK NAME PASS|FAIL
# detail" lines, "KIVO-RESTORE" lines with the program's output and
# "KIVO-GUEST STEP" lines for the host harness. Every wait is bounded.
#   guest_restore.sh KIVO_RESTORE   (its path on the host)
RESTORE="$1"
. "$(dirname "$0")/guest_lib.sh"

# The program runs in the host's root with the guest's devices, kernel
# views and a scratch folder of its own: a tmpfs over the host's /tmp, or
# over /run when the build itself lies in the host's /tmp (a fresh clone
# there), which the tmpfs would hide.
case "$RESTORE" in
  /tmp/*) SCRATCH=/run ;;
  *) SCRATCH=/tmp ;;
esac
mount --bind /dev /host/dev && mount --bind /sys /host/sys && mount --bind /proc /host/proc &&
  mount -t tmpfs tmpfs "/host$SCRATCH"
check chroot-mounts $? "/dev /sys /proc $SCRATCH inside the host's root"
in_host() {
  chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME="$SCRATCH" TMPDIR="$SCRATCH" LC_ALL=C \
    KIVO_USER_REGISTRY="$SCRATCH/user.reg" KIVO_MACHINE_REGISTRY="$SCRATCH/machine.reg" "$@"
}

wait_for 30 disk_with_vendor QEMU
check stick-appears $? "the USB stick is $(disk_with_vendor QEMU)"

echo "KIVO-GUEST plug-player"
wait_for 60 player_disk
check player-appears $? "the player is $(player_disk)"

OUT=$(in_host timeout 60 "$RESTORE" --list 2>&1)
echo "$OUT" | sed 's/^/KIVO-RESTORE /'
echo "$OUT" | grep -q "players connected: 1"
check list-one-player $? "--list finds one player, not the stick"

in_host timeout 220 "$RESTORE" --yes >/tmp/restore.log 2>&1
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/restore.log
check restore-exit "$RC" "kivo-restore --yes exited $RC"
grep -q "restored, verified and ejected" /tmp/restore.log
check restore-result $? "the program says the player was restored, verified and ejected"
wait_for 20 no_player_disk
check player-removed $? "the player left the bus"
check stick-stays "$(disk_with_vendor QEMU >/dev/null; echo $?)" "the USB stick is still there"

# Plugged in again, and pulled out while its firmware is being written: the
# run ends with its code within the bound; after plugging it in again a
# second restore mends it.
echo "KIVO-GUEST replug-1"
wait_for 60 player_disk
check replugged $? "the player is back as $(player_disk)"
in_host timeout 120 "$RESTORE" --yes -log "$SCRATCH/pulled.log" >/tmp/pulled.out 2>&1 &
PULLED=$!
wait_for 120 grep -q "Writing the Player drive" "/host$SCRATCH/pulled.log"
check pulled-started $? "the restore is writing the firmware"
echo "KIVO-GUEST pull-player"
wait $PULLED
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/pulled.out
check pulled-run-fails "$([ "$RC" != 0 ] && [ "$RC" != 124 ]; echo $?)" "the run ended with $RC (124: the bound)"
echo "KIVO-GUEST replug-2"
wait_for 60 player_disk
check replugged-again $? "the player is back as $(player_disk)"
in_host timeout 220 "$RESTORE" --yes >/tmp/again.log 2>&1
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/again.log
check second-restore-exit "$RC" "the second kivo-restore --yes exited $RC"
wait_for 20 no_player_disk
check second-player-removed $? "the player left the bus again"

# A player in recovery mode (a USB device without a driver): the program
# sends it the boot image, waits for it to come back as a disk and restores
# it, all in one run.
echo "KIVO-GUEST plug-recovery"
wait_for 60 usb_device_with 4b56 0102
check recovery-appears $? "4b56:0102 at $(usb_device_with 4b56 0102)"
in_host timeout 220 "$RESTORE" --yes >/tmp/recovery.log 2>&1
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/recovery.log
# One run: the program waits for the player to come back as a disk.
check recovery-download "$RC" "the boot image was sent and the player restored in one run"
check recovery-restore-exit "$RC" "kivo-restore --yes on the player from recovery mode exited $RC"
wait_for 20 no_player_disk
check recovery-player-removed $? "the restored player left the bus"
sync
echo "KIVO-GUEST done"
