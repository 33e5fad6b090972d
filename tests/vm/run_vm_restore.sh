#!/usr/bin/env bash
# A restore on the kernel's real USB and SCSI stack, without root: boots the
# guest of run_vm_test.sh (Debian's kernel, busybox, the host's root shared
# read-only), with a plain usb-storage stick and a virtio disk beside it,
# plugs the emulated player (factory state) into the guest's xHCI bus and
# runs the project's kivo-restore there, without --emulate, as a plain user
# (uid 1000, group plugdev; guest_restore.sh). First without the udev rule:
# the program refuses at start-up and the player's files stay as they were.
# Then Debian's systemd-udevd (fetched with apt-get download, not installed)
# applies packaging/60-kivotumbra-reset.rules, and kivo-restore --yes
# restores the player; the player is plugged in again, pulled out during a
# second restore, and a third run, started before it is plugged in once
# more (--wait), mends it; then a second player, in recovery mode, is
# restored (the boot image through usbfs).
# The first player keeps a volatile write cache, so the images are on its
# flash only if the program's cache flushes reached it through SG_IO.
# Passes when every guest check passed and, checked from the host, every
# firmware drive holds its image, the data drive passes fsck.fat and has its
# label (CHECK_TOOL), and the stick and the virtio disk are byte-identical
# to what they were before.
#
#   run_vm_restore.sh KIVO_EMU KIVO_RESTORE CHECK_TOOL FIRMWARE_DIR WORK_DIR MAKE_ARCHIVE REAL_RESTORE
#
# The program carries test firmware only: the guest shows it refused for the
# real player (exit 5, its files unchanged) and for the one in recovery mode
# (no boot image sent), and restores with the test switch; the last restore
# of the first player takes packages of make_packages.sh with --firmware,
# and the player in recovery mode is restored by REAL_RESTORE, a build that
# carries those packages (-DKIVO_FIRMWARE_PACKAGES): both players are then
# checked against those packages.
#
# KIVO_VM_LEAVE_OUT (blank-separated) leaves parts of the run out:
# "user-restore" (the restores run as root; the refusal still runs as the
# user), "rule-message" (the refusal's message is not read),
# "wait-for-player" (the third run starts once the player is back).
# Every wait is bounded; every process started is stopped on exit; the
# guest's console and the emulator's output stay in WORK_DIR/restore-run.
set -euo pipefail

EMU=$(readlink -f "$1")
RESTORE=$(readlink -f "$2")
CHECK_TOOL=$(readlink -f "$3")
FIRMWARE=$(readlink -f "$4")
WORK=$5
ARCHIVE=$(readlink -f "$6")
REAL_RESTORE=$(readlink -f "$7")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$WORK/debs"
WORK=$(readlink -f "$WORK")
RUN="$WORK/restore-run"
rm -rf "$RUN"
mkdir -p "$RUN"

BUDGET=400
# Left out by default, until kivo-restore has them: the start-up rights
# check by the player's nodes, its message naming the rule, and the removal
# through usbfs (user-restore, rule-message); the --wait option
# (wait-for-player).
LEAVE_OUT=${KIVO_VM_LEAVE_OUT-}
left_out() { case " $LEAVE_OUT " in *" $1 "*) return 0 ;; esac; return 1; }
say() { echo "vm-restore: $*"; }
fail() {
  echo "vm-restore: FAILED: $*" >&2
  for log in "$RUN/console.log" "$RUN/monitor.log" "$RUN/emu-player.log" "$RUN/emu-recovery.log"; do
    [ -s "$log" ] && { echo "---- $log (last lines)" >&2; tail -n 60 "$log" >&2; }
  done
  exit 1
}

source "$HERE/vm_lib.sh"
vm_require_tools qemu-system-x86_64 socat cpio dpkg-deb apt-get sha256sum ldd

# ---- the guest's packages (those of run_vm_test.sh, and udev), and its initramfs with virtio_blk
vm_guest_packages
vm_udev_packages
INITRD="$WORK/restore-initrd.cpio.gz"
vm_initrd "$INITRD" "$WORK/restore-initramfs" "$HERE/run_vm_restore.sh" 'sh "/host$KIVO_CHECK" "$KIVO_RESTORE"' \
  virtio_blk

# ---- the player, the other disks
trap cleanup EXIT
trap 'exit 1' INT TERM

SERIAL=KTVM0000000077
"$EMU" create "$RUN/player" --capacity 64M --serial "$SERIAL" >/dev/null
# Its writes wait in a volatile cache until SYNCHRONIZE CACHE reaches it
# through the kernel: a restore that did not flush before each read-back and
# before the eject would leave the firmware drives without their images.
"$EMU" fault "$RUN/player" --volatile-cache sound >/dev/null
"$EMU" create "$RUN/recovery" --state recovery >/dev/null
head -c $((8 * 1024 * 1024)) /dev/urandom >"$RUN/stick.img"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$RUN/virtio.img"
STICK_SUM=$(sha256sum <"$RUN/stick.img")
player_files_sum() { vm_player_sum "$RUN/player"; }
PLAYER_SUM=$(player_files_sum)
VIRTIO_SUM=$(sha256sum <"$RUN/virtio.img")
# The user's packages, their own resource image in family 129.
"$HERE/make_packages.sh" "$ARCHIVE" "$FIRMWARE" "$HERE/../../resources/descriptor/desc.plist" "$RUN/given" >/dev/null
vm_serve "$EMU" player
vm_serve "$EMU" recovery
vm_await_sockets player recovery

# ---- the guest
: >"$RUN/console.log"
timeout $((BUDGET + 10)) qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nodefaults -display none -no-reboot \
  -serial "file:$RUN/console.log" -monitor "unix:$RUN/monitor.sock,server=on,wait=off" \
  -kernel "$VMLINUZ" -initrd "$INITRD" -nic none \
  -append "console=ttyS0 panic=-1 KIVO_CHECK=$HERE/guest_restore.sh KIVO_RESTORE=$RESTORE KIVO_RUN=$RUN KIVO_UDEV=$UDEV_ROOT KIVO_LEAVE_OUT=${LEAVE_OUT// /,} KIVO_PACKAGES=$RUN/given/packages KIVO_REAL_RESTORE=$REAL_RESTORE" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on" \
  -drive "if=virtio,format=raw,file=$RUN/virtio.img" \
  -device qemu-xhci,id=xhci \
  -drive "if=none,id=stick,format=raw,file=$RUN/stick.img" \
  -device usb-storage,bus=xhci.0,drive=stick,removable=on >"$RUN/qemu.log" 2>&1 &
QEMU=$!
PIDS+=($QEMU)

say "booting the guest (TCG)"
await 90 "KIVO-GUEST ready"
await 60 "KIVO-GUEST plug-player"
monitor "chardev-add socket,id=player,path=$RUN/player.sock"
monitor "device_add usb-redir,chardev=player,id=player,bus=xhci.0"
# Refused without the rule: nothing of the player has changed. The guest
# goes on once it sees the answer.
await 120 "KIVO-GUEST refused"
[ "$(player_files_sum)" = "$PLAYER_SUM" ] || fail "the player's files changed although the program was refused"
touch "$RUN/refusal-checked"
# Test firmware for the real player: refused, nothing of it changed.
await 120 "KIVO-GUEST test-firmware-refused"
[ "$(player_files_sum)" = "$PLAYER_SUM" ] || fail "the player's files changed although test firmware was refused"
touch "$RUN/test-firmware-checked"
# The player again: its chardev is released once the device has gone.
plug_player() {
  local tries
  for tries in $(seq 50); do
    if printf 'chardev-add socket,id=player,path=%s\n' "$RUN/player.sock" |
        timeout 10 socat - "UNIX-CONNECT:$RUN/monitor.sock" 2>&1 | grep -ci "error" >/dev/null; then
      sleep 0.2
      continue
    fi
    echo "(monitor) chardev-add player (try $tries)" >>"$RUN/monitor.log"
    monitor "device_add usb-redir,chardev=player,id=player,bus=xhci.0"
    return 0
  done
  fail "the player's chardev could not be added again"
}
await 300 "KIVO-GUEST replug-1"
monitor "device_del player"
plug_player
await 200 "KIVO-GUEST pull-player"
monitor "device_del player"
await 150 "KIVO-GUEST replug-2"
plug_player
await 300 "KIVO-GUEST plug-recovery"
monitor "chardev-add socket,id=recovery,path=$RUN/recovery.sock"
monitor "device_add usb-redir,chardev=recovery,id=recovery,bus=xhci.0"
await 300 "KIVO-GUEST done"
for _ in $(seq 200); do kill -0 "$QEMU" 2>/dev/null || break; sleep 0.1; done
cleanup

# ---- the verdict
grep "KIVO-CHECK\|KIVO-GUEST\|KIVO-RESTORE\|KIVO-TIME" "$RUN/console.log" | tr -d '\r'
# The restore's device trace (--record), as the guest printed it.
grep '^KIVO-TRACE ' "$RUN/console.log" | tr -d '\r' | sed 's/^KIVO-TRACE //' >"$RUN/restore.trace"
EXPECTED="chroot-mounts readable-program plain-user stick-appears player-appears refusal-exit refusal-host-checked udevd-started
          player-nodes-granted player-nodes-tagged stick-not-granted list-one-player restore-exit restore-traced restore-result player-removed stick-stays
          replugged pulled-started pulled-run-fails pulled-player-gone second-player-removed
          recovery-appears recovery-node-granted recovery-restore-exit recovery-player-removed
          test-firmware-refused test-firmware-host-checked recovery-test-firmware-refused real-build-no-marker
          given-packages-named"
left_out rule-message || EXPECTED="$EXPECTED refusal-names-rule"
if left_out wait-for-player; then
  EXPECTED="$EXPECTED replugged-again second-restore-exit"
else
  EXPECTED="$EXPECTED wait-times-out wait-announced wait-restore-exit wait-restore-result"
fi
# shellcheck disable=SC2086
vm_expect_checks $EXPECTED
[ "$(sha256sum <"$RUN/stick.img")" = "$STICK_SUM" ] || fail "the USB stick changed"
[ "$(sha256sum <"$RUN/virtio.img")" = "$VIRTIO_SUM" ] || fail "the virtio disk changed"
mkdir -p "$RUN/scratch"
KIVO_VM_PLAYER="$RUN/player:$RUN/recovery" KIVO_VM_FIRMWARE="$RUN/given/129" KIVO_VM_SCRATCH="$RUN/scratch" "$CHECK_TOOL" ||
  fail "the restored player does not hold the factory state"
[ -z "$LEAVE_OUT" ] || say "left out of this run: $LEAVE_OUT"
say "restored in the guest; firmware drives, data drive (fsck.fat, label) checked; stick and virtio disk unchanged"
