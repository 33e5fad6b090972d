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

for tool in qemu-system-x86_64 socat cpio dpkg-deb apt-get; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/packages.txt lists the package that has it)"
done

# ---- the guest's packages, cached
cd "$WORK/debs"
if ! ls linux-image-[0-9]*.deb >/dev/null 2>&1 || ! ls busybox-static_*.deb >/dev/null 2>&1; then
  kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
  KERNEL_PKG=$(kernel_package)
  if [ -z "$KERNEL_PKG" ]; then
    # No package lists yet (a machine that never ran apt-get update).
    timeout 120 apt-get update >"$WORK/download.log" 2>&1 || true
    KERNEL_PKG=$(kernel_package)
  fi
  [ -n "$KERNEL_PKG" ] || fail "apt-cache does not know linux-image-amd64: run apt-get update (is Debian's mirror reachable?)"
  say "fetching $KERNEL_PKG and busybox-static with apt-get download"
  timeout 120 apt-get download "$KERNEL_PKG" busybox-static >>"$WORK/download.log" 2>&1 ||
    fail "apt-get download failed (no network or mirror?); see $WORK/download.log"
fi
KERNEL_DEB=$(ls linux-image-[0-9]*.deb | head -n 1)
BUSYBOX_DEB=$(ls busybox-static_*.deb | head -n 1)
if [ ! -d "$WORK/kernel" ] || [ "$WORK/kernel/.from" -ot "$KERNEL_DEB" ]; then
  rm -rf "$WORK/kernel" && mkdir -p "$WORK/kernel"
  dpkg-deb -x "$KERNEL_DEB" "$WORK/kernel" && touch "$WORK/kernel/.from"
fi
if [ ! -d "$WORK/busybox" ]; then
  mkdir -p "$WORK/busybox" && dpkg-deb -x "$BUSYBOX_DEB" "$WORK/busybox"
fi
VMLINUZ=$(ls "$WORK"/kernel/boot/vmlinuz-* | head -n 1)
MODDIR=$(ls -d "$WORK"/kernel/lib/modules/* | head -n 1)

# ---- the initramfs: busybox, the modules in load order, an init
INITRD="$WORK/initrd.cpio.gz"
ROOT="$WORK/initramfs"
if [ ! -s "$INITRD" ] || [ "$HERE/run_vm_test.sh" -nt "$INITRD" ]; then
  rm -rf "$ROOT" && mkdir -p "$ROOT"/{bin,dev,proc,sys,host,tmp,modules}
  cp "$WORK/busybox/bin/busybox" "$ROOT/bin/busybox"
  : >"$ROOT/modules.order"
  for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache 9pnet \
           9pnet_virtio 9p scsi_common scsi_mod crct10dif_common crct10dif_generic crc-t10dif crc64 crc64-rocksoft \
           crc64_rocksoft_generic t10-pi sd_mod sg usb-common usbcore xhci-hcd xhci-pci usb-storage; do
    file=$(find "$MODDIR/kernel" \( -name "$m.ko" -o -name "$m.ko.xz" -o -name "${m//-/_}.ko" -o -name "${m//_/-}.ko" \) | head -n 1)
    # Built into the kernel, or missing: the guest's check tells which.
    [ -n "$file" ] || continue
    case "$file" in
      *.xz) xz -dc "$file" >"$ROOT/modules/$m.ko" ;;
      *) cp "$file" "$ROOT/modules/$m.ko" ;;
    esac
    echo "$m.ko" >>"$ROOT/modules.order"
  done
  cat >"$ROOT/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 1 > /proc/sys/kernel/printk
for m in $(cat /modules.order); do insmod /modules/$m 2>/dev/null || echo "KIVO-GUEST insmod $m failed"; done
if mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host; then
  echo "KIVO-GUEST ready"
  sh "/host$KIVO_CHECK" "/host$KIVO_SG" "/host$KIVO_USB" "$KIVO_SERIAL"
else
  echo "KIVO-GUEST the host's root did not mount"
fi
echo "KIVO-GUEST halt"
poweroff -f
INIT
  chmod +x "$ROOT/init"
  (cd "$ROOT" && find . | cpio -o -H newc --quiet | gzip -1) >"$INITRD.new"
  mv "$INITRD.new" "$INITRD"
fi

# ---- the players and their usbredir faces
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

SERIAL=KTVM0000000042
"$EMU" create "$RUN/player" --capacity 64M --serial "$SERIAL" >/dev/null
"$EMU" create "$RUN/recovery" --state recovery >/dev/null
timeout $((BUDGET + 20)) "$EMU" serve "$RUN/player" --usb "$RUN/player.sock" >"$RUN/emu-player.log" 2>&1 &
PIDS+=($!)
timeout $((BUDGET + 20)) "$EMU" serve "$RUN/recovery" --usb "$RUN/recovery.sock" >"$RUN/emu-recovery.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
  [ -S "$RUN/player.sock" ] && [ -S "$RUN/recovery.sock" ] && break
  sleep 0.1
done
[ -S "$RUN/player.sock" ] && [ -S "$RUN/recovery.sock" ] || fail "kivo-emu serve did not open its sockets"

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

# One command to the monitor; its answer (without the line editor's echo)
# goes to monitor.log, and an error in it fails the run.
monitor() {
  echo "(monitor) $*" >>"$RUN/monitor.log"
  local answer
  answer=$(printf '%s\n' "$*" | timeout 10 socat - "UNIX-CONNECT:$RUN/monitor.sock" 2>&1) ||
    fail "the qemu monitor did not answer: $*"
  answer=$(printf '%s\n' "$answer" | tr -d '\r' | grep -av $'\x1b' | grep -av '^QEMU .* monitor' || true)
  [ -n "$answer" ] && printf '%s\n' "$answer" >>"$RUN/monitor.log"
  if printf '%s' "$answer" | grep -ci "error" >/dev/null; then fail "the qemu monitor refused: $*: $answer"; fi
}

# Waits until the console shows a line, for at most SECONDS.
await() {  # SECONDS TEXT
  local n=$(($1 * 10))
  while [ $n -gt 0 ]; do
    grep -q "$2" "$RUN/console.log" && return 0
    kill -0 "$QEMU" 2>/dev/null || fail "qemu ended before the guest printed '$2'"
    [ $SECONDS -lt $BUDGET ] || fail "the run took more than $BUDGET s (waiting for '$2')"
    sleep 0.1
    n=$((n - 1))
  done
  fail "the guest did not print '$2' within $1 s"
}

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
for name in $EXPECTED; do
  grep -q "KIVO-CHECK $name PASS" "$RUN/console.log" || fail "the guest's check $name did not pass"
done
grep -q "KIVO-CHECK .* FAIL" "$RUN/console.log" && fail "a guest check failed"
grep -q "KIVO-GUEST insmod" "$RUN/console.log" && fail "a kernel module did not load"
dd if="$RUN/player/data.img" bs=512 skip=100 count=1 2>/dev/null | cmp -s - <(printf 'KIVO-VM-SECTOR-%0497d' 0) ||
  fail "the sector the guest wrote is not in the player's data.img"
"$EMU" show "$RUN/recovery" | grep -c "^mode *mass-storage" >/dev/null ||
  fail "the player that took the boot image is not in mass-storage mode"
say "all $(echo $EXPECTED | wc -w) guest checks passed, the written sector is in data.img, and the boot image started"
