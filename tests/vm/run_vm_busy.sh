#!/usr/bin/env bash
# kivo-restore on the guest's real USB and SCSI stack (the guest of
# run_vm_restore.sh) with a player that is busy or has company
# (guest_busy.sh): a FAT stick mounted over the player's mounted volume, a
# program holding the player's partition, a look-alike disk beside it (qemu's
# usb-bot with a scsi-hd that reports vendor "Orvex", product "Kivo"), and
# last a healthy player together with one in recovery mode. Passes when every
# guest check passed and, checked from the host, every disk is byte-identical
# after every refusal (the player's files, the stick, the look-alike, the
# virtio disk) and the look-alike is untouched by the player's restore.
#
#   run_vm_busy.sh KIVO_EMU KIVO_RESTORE WORK_DIR
#
# Every wait is bounded; every process started is stopped on exit; the
# guest's console and the emulator's output stay in WORK_DIR/busy-run.
set -euo pipefail

EMU=$(readlink -f "$1")
RESTORE=$(readlink -f "$2")
WORK=$3
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$WORK/debs"
WORK=$(readlink -f "$WORK")
RUN="$WORK/busy-run"
rm -rf "$RUN"
mkdir -p "$RUN"

BUDGET=280
say() { echo "vm-busy: $*"; }
fail() {
  echo "vm-busy: FAILED: $*" >&2
  for log in "$RUN/console.log" "$RUN/monitor.log" "$RUN/emu-player.log" "$RUN/emu-recovery.log"; do
    [ -s "$log" ] && { echo "---- $log (last lines)" >&2; tail -n 60 "$log" >&2; }
  done
  exit 1
}

source "$HERE/vm_lib.sh"
vm_require_tools qemu-system-x86_64 socat cpio dpkg-deb apt-get sha256sum ldd mkfs.fat sfdisk

vm_guest_packages
vm_udev_packages
INITRD="$WORK/busy-initrd.cpio.gz"
vm_initrd "$INITRD" "$WORK/busy-initramfs" "$HERE/run_vm_busy.sh" 'sh "/host$KIVO_CHECK" "$KIVO_RESTORE"' \
  virtio_blk fat vfat nls_cp437 nls_ascii nls_utf8 nls_iso8859-1

trap cleanup EXIT
trap 'exit 1' INT TERM

"$EMU" create "$RUN/player" --capacity 64M --serial KTVM0000000088 >/dev/null
# The player's data drive as a desktop finds it: one FAT partition, to be
# mounted in the guest.
echo 'start=2048, type=6' | sfdisk -q "$RUN/player/data.img"
DATA_BYTES=$(stat -c %s "$RUN/player/data.img")
mkfs.fat --offset=2048 -n KIVO "$RUN/player/data.img" $(((DATA_BYTES / 512 - 2048) / 2)) >/dev/null
"$EMU" create "$RUN/recovery" --state recovery >/dev/null
# The stick holds a FAT file system, to be mounted in the guest.
head -c $((8 * 1024 * 1024)) /dev/zero >"$RUN/stick.img"
mkfs.fat -n STICK "$RUN/stick.img" >/dev/null
head -c $((8 * 1024 * 1024)) /dev/urandom >"$RUN/look.img"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$RUN/virtio.img"
player_sum() { (cd "$RUN/player" && sha256sum ./*); }
disks_sum() { sha256sum <"$RUN/stick.img"; sha256sum <"$RUN/look.img"; sha256sum <"$RUN/virtio.img"; }
PLAYER_SUM=$(player_sum)
DISKS_SUM=$(disks_sum)
vm_serve "$EMU" player
vm_serve "$EMU" recovery
vm_await_sockets player recovery

: >"$RUN/console.log"
timeout $((BUDGET + 10)) qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nodefaults -display none -no-reboot \
  -serial "file:$RUN/console.log" -monitor "unix:$RUN/monitor.sock,server=on,wait=off" \
  -kernel "$VMLINUZ" -initrd "$INITRD" -nic none \
  -append "console=ttyS0 panic=-1 KIVO_CHECK=$HERE/guest_busy.sh KIVO_RESTORE=$RESTORE KIVO_RUN=$RUN KIVO_UDEV=$UDEV_ROOT" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on" \
  -drive "if=virtio,format=raw,file=$RUN/virtio.img" \
  -device qemu-xhci,id=xhci,p2=8,p3=8 \
  -drive "if=none,id=stick,format=raw,file=$RUN/stick.img" \
  -device usb-storage,bus=xhci.0,port=1,drive=stick,removable=on \
  -drive "if=none,id=look,format=raw,file=$RUN/look.img" \
  -device usb-bot,id=bot,bus=xhci.0,port=2 \
  -device scsi-hd,bus=bot.0,scsi-id=0,lun=0,drive=look,vendor=Orvex,product=Kivo,removable=on >"$RUN/qemu.log" 2>&1 &
QEMU=$!
PIDS+=($QEMU)

unchanged() {  # WHAT FLAG: every disk and the player's files as before, then tell the guest
  [ "$(player_sum)" = "$PLAYER_SUM" ] || fail "the player's files changed: $1"
  [ "$(disks_sum)" = "$DISKS_SUM" ] || fail "another disk changed: $1"
  touch "$RUN/$2"
}

say "booting the guest (TCG)"
await 90 "KIVO-GUEST ready"
await 60 "KIVO-GUEST plug-player"
monitor "chardev-add socket,id=player,path=$RUN/player.sock"
monitor "device_add usb-redir,chardev=player,id=player,bus=xhci.0,port=3"
await 150 "KIVO-GUEST check-unchanged-1"
unchanged "after the refusal with a disk mounted inside the player" unchanged-1
await 150 "KIVO-GUEST check-unchanged-2"
unchanged "after the refusal with the partition held" unchanged-2
await 200 "KIVO-GUEST check-look-alike"
[ "$(disks_sum)" = "$DISKS_SUM" ] || fail "the look-alike or another disk changed when the player was restored"
touch "$RUN/look-alike-checked"
await 60 "KIVO-GUEST plug-both"
# The player again (its chardev is released once the device has gone), and
# the recovery player; the healthy player's files as they are now.
monitor "device_del player"
PLAYER_SUM=$(player_sum)
added=0
for tries in $(seq 50); do
  if printf 'chardev-add socket,id=player,path=%s\n' "$RUN/player.sock" |
      timeout 10 socat - "UNIX-CONNECT:$RUN/monitor.sock" 2>&1 | grep -ci "error" >/dev/null; then
    sleep 0.2
    continue
  fi
  added=1
  break
done
[ $added = 1 ] || fail "the player's chardev could not be added again"
monitor "device_add usb-redir,chardev=player,id=player,bus=xhci.0,port=3"
monitor "chardev-add socket,id=recovery,path=$RUN/recovery.sock"
monitor "device_add usb-redir,chardev=recovery,id=recovery,bus=xhci.0,port=4"
await 150 "KIVO-GUEST check-consent"
[ "$(player_sum)" = "$PLAYER_SUM" ] || fail "the healthy player's files changed although two players were connected"
[ "$(disks_sum)" = "$DISKS_SUM" ] || fail "another disk changed with two players connected"
touch "$RUN/consent-checked"
await 60 "KIVO-GUEST done"
for _ in $(seq 200); do kill -0 "$QEMU" 2>/dev/null || break; sleep 0.1; done
cleanup

grep "KIVO-CHECK\|KIVO-GUEST\|KIVO-RESTORE" "$RUN/console.log" | tr -d '\r'
vm_expect_checks chroot-mounts disks-appear player-appears udevd-started stacked-mounted stacked-refused \
  stacked-says-why stacked-both-mounted stacked-unmounted stacked-host-checked held-refused held-names-holder \
  held-host-checked look-alike-listed restore-beside-look-alike player-removed look-alike-host-checked both-appear \
  consent-no-terminal consent-names-each consent-yes consent-host-checked
say "refusals wrote nothing; the look-alike was left alone; two players were not restored without a choice"
