#!/usr/bin/env bash
# Boots a small guest from Debian's own kernel in qemu (software emulation,
# no network), with the host's root shared read-only over 9p, puts the
# emulated player on the guest's xHCI bus through usb-redir, and passes only
# when every check the guest ran (guest_check.sh) passed and the sector the
# guest wrote is in the player's data drive image.
#
#   run_vm_test.sh KIVO_EMU SG_TOOL USB_TOOL WORK_DIR
#
# Debian's packages (the kernel image, busybox-static) are fetched once with
# apt-get download into WORK_DIR/debs and unpacked there; nothing is
# installed. Every wait is bounded; every process started is stopped on exit.
# The guest's console, the monitor's answers and the emulators' output stay
# in WORK_DIR for a failure.
set -euo pipefail

EMU=$(readlink -f "$1")
SG_TOOL=$(readlink -f "$2")
USB_TOOL=$(readlink -f "$3")
WORK=$4
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$WORK/debs"
WORK=$(readlink -f "$WORK")
RUN="$WORK/run"
rm -rf "$RUN"
mkdir -p "$RUN"

# The whole run ends within this many seconds, and every process it starts
# is bounded by it too (so none outlives a killed run for long).
BUDGET=240
say() { echo "vm: $*"; }
fail() {
  echo "vm: FAILED: $*" >&2
  for log in "$RUN/console.log" "$RUN/monitor.log" "$RUN/emu-player.log" "$RUN/emu-recovery.log"; do
    [ -s "$log" ] && { echo "---- $log (last lines)" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

source "$HERE/vm_lib.sh"
vm_require_tools qemu-system-x86_64 socat cpio dpkg-deb apt-get

# ---- the guest's packages, cached, and its initramfs
vm_guest_packages
INITRD="$WORK/initrd.cpio.gz"
vm_initrd "$INITRD" "$WORK/initramfs" "$HERE/run_vm_test.sh" \
  'sh "/host$KIVO_CHECK" "/host$KIVO_SG" "/host$KIVO_USB" "$KIVO_SERIAL"'

# ---- the players and their usbredir faces
trap cleanup EXIT
trap 'exit 1' INT TERM

SERIAL=KTVM0000000042
"$EMU" create "$RUN/player" --capacity 64M --serial "$SERIAL" >/dev/null
"$EMU" create "$RUN/recovery" --state recovery >/dev/null
vm_serve "$EMU" player
vm_serve "$EMU" recovery
vm_await_sockets player recovery

# ---- the guest
: >"$RUN/console.log"
timeout $((BUDGET + 10)) qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nodefaults -display none -no-reboot \
  -serial "file:$RUN/console.log" -monitor "unix:$RUN/monitor.sock,server=on,wait=off" \
  -kernel "$VMLINUZ" -initrd "$INITRD" -nic none \
  -append "console=ttyS0 panic=-1 KIVO_CHECK=$HERE/guest_check.sh KIVO_SG=$SG_TOOL KIVO_USB=$USB_TOOL KIVO_SERIAL=$SERIAL" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on" \
  -device qemu-xhci,id=xhci >"$RUN/qemu.log" 2>&1 &
QEMU=$!
PIDS+=($QEMU)

say "booting the guest (TCG)"
await 90 "KIVO-GUEST ready"
await 30 "KIVO-GUEST plug-player"
monitor "chardev-add socket,id=player,path=$RUN/player.sock"
monitor "device_add usb-redir,chardev=player,id=player,bus=xhci.0"
await 150 "KIVO-GUEST unplug-player"
# Removing the device also releases its chardev.
monitor "device_del player"
await 40 "KIVO-GUEST plug-recovery"
monitor "chardev-add socket,id=recovery,path=$RUN/recovery.sock"
monitor "device_add usb-redir,chardev=recovery,id=recovery,bus=xhci.0"
await 60 "KIVO-GUEST done"
for _ in $(seq 200); do kill -0 "$QEMU" 2>/dev/null || break; sleep 0.1; done
cleanup

# ---- the verdict
grep "KIVO-CHECK\|KIVO-GUEST" "$RUN/console.log" | tr -d '\r'
EXPECTED="disk-appears removable inquiry-product usb-ids usb-serial sg-node vendor-chip-revision vendor-media-size
          sector-write sector-read-back sector-zero reset-disk-goes reset-disk-returns unplug recovery-ids recovery-no-disk
          recovery-download recovery-restarts-as-disk"
# shellcheck disable=SC2086
vm_expect_checks $EXPECTED
dd if="$RUN/player/data.img" bs=512 skip=100 count=1 2>/dev/null | cmp -s - <(printf 'KIVO-VM-SECTOR-%0497d' 0) ||
  fail "the sector the guest wrote is not in the player's data.img"
"$EMU" show "$RUN/recovery" | grep -c "^mode *mass-storage" >/dev/null ||
  fail "the player that took the boot image is not in mass-storage mode"
say "all $(echo $EXPECTED | wc -w) guest checks passed, the written sector is in data.img, and the boot image started"
