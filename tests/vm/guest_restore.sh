#!/bin/sh
# Runs inside the guest (busybox sh): the project's own kivo-restore, without
# --emulate, restores the players that the host plugs into the guest's USB
# bus, on the kernel's USB and SCSI stack, as a plain user whose rights come
# from the project's udev rule applied by Debian's udevd. Prints "KIVO-CHECK
# NAME PASS|FAIL detail" lines, "KIVO-RESTORE" lines with the program's
# output and "KIVO-GUEST STEP" lines for the host harness. Every wait is
# bounded.
#   guest_restore.sh KIVO_RESTORE   (its path on the host)
# The program carries test firmware only; the restores run with the test
# switch KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1 but those that show it refused
# (ALLOW_TEST=0), the one with --firmware KIVO_PACKAGES and the one by
# KIVO_REAL_RESTORE, a build that carries those packages.
# From the kernel's command line: KIVO_RUN (the host's run folder, read
# through /host for the host's answers), KIVO_UDEV (Debian's udev unpacked on
# the host) and KIVO_LEAVE_OUT (parts of the run left out, comma-separated:
# user-restore, rule-message, wait-for-player).
RESTORE="$1"
HERE=$(dirname "$0")
. "$HERE/guest_lib.sh"

left_out() { case ",$KIVO_LEAVE_OUT," in *",$1,"*) return 0 ;; esac; return 1; }

# The program runs in the host's root with the guest's devices and kernel
# views, and a tmpfs over the host's /run for udevd's state and the scratch
# folders (the host's /tmp may hold the build itself).
chroot_mounts
# The program the plain user runs, from a folder it may read.
RESTORE=$(readable_copy /host "$RESTORE" "$SCRATCH/bin")
check readable-program $? "kivo-restore runs as $RESTORE"
# The build that carries real packages, and the packages it is given, likewise.
if [ -n "${KIVO_REAL_RESTORE-}" ]; then
  KIVO_REAL_RESTORE=$(readable_copy /host "$KIVO_REAL_RESTORE" "$SCRATCH/real-bin")
  check readable-real-program $? "the build with real packages runs as $KIVO_REAL_RESTORE"
fi
if [ -n "${KIVO_PACKAGES-}" ]; then
  mkdir -p "/host$SCRATCH/given" && cp -R "/host$KIVO_PACKAGES" "/host$SCRATCH/given/" &&
    chmod -R a+rX "/host$SCRATCH/given" && KIVO_PACKAGES="$SCRATCH/given/$(basename "$KIVO_PACKAGES")"
  check readable-packages $? "the given packages are read from $KIVO_PACKAGES"
fi

# root: the harness's own steps. The plain user: uid 1000, no group but
# plugdev, its home, runtime and state folders its own on the tmpfs.
USER_HOME="$SCRATCH/user"
mkdir -p "/host$USER_HOME/runtime" "/host$USER_HOME/state" "/host$USER_HOME/tmp" &&
  chown -R 1000:1000 "/host$USER_HOME" && chmod -R 0700 "/host$USER_HOME"
ALLOW_TEST=1
in_host_as_root() {
  chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME="$SCRATCH/root" TMPDIR="$SCRATCH/root" LC_ALL=C \
    KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=$ALLOW_TEST \
    KIVO_USER_REGISTRY="$SCRATCH/root/user.reg" KIVO_MACHINE_REGISTRY="$SCRATCH/root/machine.reg" "$@"
}
in_host_as_user() {
  chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME="$USER_HOME" TMPDIR="$USER_HOME/tmp" LC_ALL=C \
    KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=$ALLOW_TEST \
    XDG_RUNTIME_DIR="$USER_HOME/runtime" XDG_STATE_HOME="$USER_HOME/state" \
    KIVO_USER_REGISTRY="$USER_HOME/user.reg" KIVO_MACHINE_REGISTRY="$USER_HOME/machine.reg" \
    /usr/bin/setpriv --reuid=1000 --regid=1000 --groups=plugdev "$@"
}
# Who runs the restores: the plain user, unless that part is left out.
if left_out user-restore; then
  RESTORER=in_host_as_root; RESTORER_HOME="$SCRATCH/root"
else
  RESTORER=in_host_as_user; RESTORER_HOME="$USER_HOME"
fi
echo "KIVO-GUEST restores run as $RESTORER"

IDS=$(in_host_as_user sh -c 'echo "$(id -u) $(id -G) $(awk "/^CapEff/ {print \$2}" /proc/self/status)"')
PLUGDEV=$(in_host_as_root getent group plugdev | cut -d: -f3)
[ "$IDS" = "1000 1000 $PLUGDEV 0000000000000000" ]
check plain-user $? "the user runs as: $IDS (plugdev is $PLUGDEV)"

# ---- the player, before any rule applies
wait_for 30 disk_with_vendor QEMU
check stick-appears $? "the USB stick is $(disk_with_vendor QEMU)"
echo "KIVO-GUEST plug-player"
wait_for 60 player_disk
check player-appears $? "the player is $(player_disk)"

# Without the rule (udevd has not run yet, the nodes are root's and group
# disk's) the plain user is refused at start-up, with the message that names
# the rule to install, before anything is written; the host compares the
# player's files with what they were before.
in_host_as_user timeout 60 "$RESTORE" --yes >/tmp/refused.log 2>&1
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/refused.log
check refusal-exit "$([ "$RC" != 0 ] && [ "$RC" != 124 ]; echo $?)" "kivo-restore --yes without the rule exited $RC"
if ! left_out rule-message; then
  grep -q "60-kivotumbra-reset.rules" /tmp/refused.log
  check refusal-names-rule $? "the refusal names 60-kivotumbra-reset.rules"
fi
echo "KIVO-GUEST refused"
wait_for 30 test -e "/host$KIVO_RUN/refusal-checked"
check refusal-host-checked $? "the host saw the player unchanged"

# ---- Debian's udevd with the project's rule, beside Debian's defaults
udev_rules() {
  mkdir -p /host/run/udev/rules.d &&
    cp "/host$KIVO_UDEV/lib/udev/rules.d/50-udev-default.rules" \
       "/host$KIVO_UDEV/lib/udev/rules.d/60-persistent-storage.rules" \
       "$HERE/../../packaging/60-kivotumbra-reset.rules" /host/run/udev/rules.d/
}
# udevadm ignores requests in a chroot unless told that this one is the system.
in_udev() {
  chroot /host /usr/bin/env -i PATH=/usr/bin:/bin SYSTEMD_IGNORE_CHROOT=1 \
    LD_LIBRARY_PATH="$KIVO_UDEV/usr/lib/x86_64-linux-gnu:$KIVO_UDEV/usr/lib/x86_64-linux-gnu/systemd:$KIVO_UDEV/lib/x86_64-linux-gnu" \
    "$@"
}
udev_rules && ln -s "$KIVO_UDEV/bin/udevadm" "/host$SCRATCH/systemd-udevd" &&
  in_udev "$SCRATCH/systemd-udevd" --daemon >/tmp/udevd.log 2>&1 &&
  in_udev timeout 30 "$KIVO_UDEV/bin/udevadm" trigger --type=subsystems --action=add &&
  in_udev timeout 30 "$KIVO_UDEV/bin/udevadm" trigger --type=devices --action=add &&
  in_udev timeout 60 "$KIVO_UDEV/bin/udevadm" settle --timeout=50
check udevd-started $? "systemd-udevd runs with 60-kivotumbra-reset.rules; events settled"
settle() { in_udev timeout 60 "$KIVO_UDEV/bin/udevadm" settle --timeout=50; }

node_rights() {  # NODE: "gid mode" of a device node
  stat -c '%g %a' "$1" 2>/dev/null
}
player_nodes_granted() {  # the player's disk, generic and USB nodes: group plugdev, 0660
  disk=$(player_disk) || return 1
  generic=$(ls "/sys/block/$disk/device/scsi_generic" 2>/dev/null) || return 1
  usb=$(usb_device_with 4b56 0101) || return 1
  usbnode=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$usb/busnum")" "$(cat "$usb/devnum")")
  for node in "/dev/$disk" "/dev/$generic" "$usbnode"; do
    [ "$(node_rights "$node")" = "$PLUGDEV 660" ] || return 1
  done
}
describe_player_nodes() {
  disk=$(player_disk); generic=$(ls "/sys/block/$disk/device/scsi_generic" 2>/dev/null)
  usb=$(usb_device_with 4b56 0101)
  usbnode=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$usb/busnum" 2>/dev/null)" "$(cat "$usb/devnum" 2>/dev/null)")
  for node in "/dev/$disk" "/dev/$generic" "$usbnode"; do printf '%s:%s ' "$node" "$(node_rights "$node" | tr ' ' /)"; done
}
player_nodes_granted
check player-nodes-granted $? "group plugdev ($PLUGDEV), mode 660: $(describe_player_nodes)"
# The same nodes carry the tag by which logind gives them to the user at the seat.
player_nodes_tagged() {
  for node in "/dev/$disk" "/dev/$generic" "$usbnode"; do
    in_udev "$KIVO_UDEV/bin/udevadm" info --query=property --name="$node" | grep -q '^TAGS=.*:uaccess:' || return 1
  done
}
player_nodes_tagged
check player-nodes-tagged $? "uaccess on /dev/$disk /dev/$generic $usbnode"
STICK=$(disk_with_vendor QEMU)
[ "$(node_rights "/dev/$STICK" | cut -d' ' -f1)" != "$PLUGDEV" ]
check stick-not-granted $? "the stick's /dev/$STICK: $(node_rights "/dev/$STICK")"

# ---- without the test switch the test firmware is refused, before anything
# is written; the host compares the player's files
ALLOW_TEST=0
$RESTORER timeout 60 "$RESTORE" --yes >/tmp/test-firmware.log 2>&1
RC=$?
ALLOW_TEST=1
sed 's/^/KIVO-RESTORE /' /tmp/test-firmware.log
grep -q "carries test firmware only" /tmp/test-firmware.log
NAMED=$?
check test-firmware-refused "$([ "$RC" = 5 ] && [ "$NAMED" = 0 ]; echo $?)" "kivo-restore --yes with test firmware exited $RC (5: refused)"
echo "KIVO-GUEST test-firmware-refused"
wait_for 30 test -e "/host$KIVO_RUN/test-firmware-checked"
check test-firmware-host-checked $? "the host saw the player unchanged"

# ---- a restore of the player in factory state
OUT=$($RESTORER timeout 60 "$RESTORE" --list 2>&1)
echo "$OUT" | sed 's/^/KIVO-RESTORE /'
echo "$OUT" | grep -q "players connected: 1"
check list-one-player $? "--list finds one player, not the stick"

STARTED=$(uptime_s)
$RESTORER timeout 220 "$RESTORE" --yes --record "$RESTORER_HOME/restore.trace" >/tmp/restore.log 2>&1
RC=$?
took "$STARTED" restore
sed 's/^/KIVO-RESTORE /' /tmp/restore.log
check restore-exit "$RC" "kivo-restore --yes exited $RC"
# The trace of what the player said, for the host to keep (run_vm_restore.sh).
sed 's/^/KIVO-TRACE /' "/host$RESTORER_HOME/restore.trace"
head -n 1 "/host$RESTORER_HOME/restore.trace" | grep -q '^kivo-device-trace 1$' &&
  grep -q '^x ' "/host$RESTORER_HOME/restore.trace"
check restore-traced $? "--record wrote the restore's exchanges"
grep -q "restored, verified and ejected" /tmp/restore.log
check restore-result $? "the program says the player was restored, verified and ejected"
wait_for 20 no_player_disk
check player-removed $? "the player's disk left the guest"
check stick-stays "$(disk_with_vendor QEMU >/dev/null; echo $?)" "the USB stick is still there"

# ---- plugged in again, and pulled out while its firmware is being written:
# the run ends with its code within the bound
echo "KIVO-GUEST replug-1"
wait_for 60 player_disk && settle
check replugged $? "the player is back as $(player_disk)"
$RESTORER timeout 120 "$RESTORE" --yes -log "$RESTORER_HOME/pulled.log" >/tmp/pulled.out 2>&1 &
PULLED=$!
wait_for 120 grep -q "Writing the Player drive" "/host$RESTORER_HOME/pulled.log"
check pulled-started $? "the restore is writing the firmware"
echo "KIVO-GUEST pull-player"
wait $PULLED
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/pulled.out
check pulled-run-fails "$([ "$RC" != 0 ] && [ "$RC" != 124 ]; echo $?)" "the run ended with $RC (124: the bound)"
wait_for 20 no_player_disk
check pulled-player-gone $? "the pulled player's disk left the guest"

# ---- plugged in again, a second restore mends it: a run started before the
# player is there waits for it (--wait); with that left out, the run starts
# once the player is back.
restore_plugged_after_start() {
  $RESTORER timeout 30 "$RESTORE" --wait 2 --yes >/tmp/nowait.log 2>&1
  RC=$?
  sed 's/^/KIVO-RESTORE /' /tmp/nowait.log
  check wait-times-out "$([ "$RC" = 3 ]; echo $?)" "kivo-restore --wait 2 --yes with no player exited $RC (3: none came)"
  # Line-buffered, so that its announcement is in the file while it waits.
  # The user's packages, without the test switch.
  ALLOW_TEST=0
  $RESTORER stdbuf -oL -eL timeout 150 "$RESTORE" --wait 60 --yes --firmware "$KIVO_PACKAGES" >/tmp/again.log 2>&1 &
  AGAIN=$!
  ALLOW_TEST=1
  wait_for 60 grep -q "waiting up to 60 s for a player to be connected" /tmp/again.log
  check wait-announced $? "the run without a player says it waits for one"
  echo "KIVO-GUEST replug-2"
  wait $AGAIN
  RC=$?
  sed 's/^/KIVO-RESTORE /' /tmp/again.log
  check wait-restore-exit "$RC" "kivo-restore --wait 60 --yes, the player plugged after its start, exited $RC"
  grep -q "restored, verified and ejected" /tmp/again.log
  check wait-restore-result $? "the player plugged after the start was found, restored, verified and ejected"
  grep -q "from $KIVO_PACKAGES" /tmp/again.log
  check given-packages-named $? "the run names the packages of --firmware"
}
restore_plugged_before_start() {
  echo "KIVO-GUEST replug-2"
  wait_for 60 player_disk && settle
  check replugged-again $? "the player is back as $(player_disk)"
  ALLOW_TEST=0
  $RESTORER timeout 220 "$RESTORE" --yes --firmware "$KIVO_PACKAGES" >/tmp/again.log 2>&1
  RC=$?
  ALLOW_TEST=1
  sed 's/^/KIVO-RESTORE /' /tmp/again.log
  check second-restore-exit "$RC" "the second kivo-restore --yes --firmware exited $RC"
  grep -q "from $KIVO_PACKAGES" /tmp/again.log
  check given-packages-named $? "the run names the packages of --firmware"
}
if left_out wait-for-player; then restore_plugged_before_start; else restore_plugged_after_start; fi
wait_for 20 no_player_disk
check second-player-removed $? "the player's disk left the guest again"

# ---- a player in recovery mode (a USB device without a driver): the program
# sends it the boot image, waits for it to come back as a disk and restores
# it, all in one run.
echo "KIVO-GUEST plug-recovery"
wait_for 60 usb_device_with 4b56 0102 && settle
check recovery-appears $? "4b56:0102 at $(usb_device_with 4b56 0102)"
RECOVERY_USB=$(usb_device_with 4b56 0102)
RECOVERY_NODE=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$RECOVERY_USB/busnum")" "$(cat "$RECOVERY_USB/devnum")")
[ "$(node_rights "$RECOVERY_NODE")" = "$PLUGDEV 660" ]
check recovery-node-granted $? "$RECOVERY_NODE: $(node_rights "$RECOVERY_NODE")"
# Test firmware: not even the boot image is sent; the player stays in
# recovery mode.
ALLOW_TEST=0
$RESTORER timeout 60 "$RESTORE" --yes >/tmp/recovery-test.log 2>&1
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/recovery-test.log
[ "$RC" = 5 ] && usb_device_with 4b56 0102 >/dev/null && ! player_disk >/dev/null
check recovery-test-firmware-refused $? "kivo-restore --yes with test firmware exited $RC; still in recovery mode"
# The build that carries the packages, without --firmware and without the switch.
OUT=$($RESTORER timeout 60 "$KIVO_REAL_RESTORE" --list 2>&1)
echo "$OUT" | sed 's/^/KIVO-RESTORE /'
echo "$OUT" | grep -q "carried by this utility" && ! echo "$OUT" | grep -qi "test firmware"
check real-build-no-marker $? "the build with real packages names them and no test firmware"
STARTED=$(uptime_s)
$RESTORER timeout 220 "$KIVO_REAL_RESTORE" --yes >/tmp/recovery.log 2>&1
RC=$?
took "$STARTED" recovery-restore
ALLOW_TEST=1
sed 's/^/KIVO-RESTORE /' /tmp/recovery.log
check recovery-restore-exit "$RC" "the boot image was sent and the player restored in one run: exited $RC"
wait_for 20 no_player_disk
check recovery-player-removed $? "the restored player's disk left the guest"
sync
echo "KIVO-GUEST done"
