#!/usr/bin/env bash
# A restore on the kernel's real USB and SCSI stack: boots the guest of
# run_vm_test.sh (Debian's kernel, busybox, the host's root shared read-only),
# with a plain usb-storage stick and a virtio disk beside it, plugs the
# emulated player (factory state) into the guest's xHCI bus and runs the
# project's kivo-restore --yes there, without --emulate (guest_restore.sh);
# then plugs it again, pulls it out during a second restore, plugs it in
# once more and lets a third restore mend it; then restores a second player
# that is in recovery mode (the boot image through usbfs).
# Passes when every guest check passed and, checked from the host, every
# firmware drive holds its image, the data drive passes fsck.fat and has its
# label (CHECK_TOOL), and the stick and the virtio disk are byte-identical
# to what they were before.
#
#   run_vm_restore.sh KIVO_EMU KIVO_RESTORE CHECK_TOOL FIRMWARE_DIR WORK_DIR
#
# Every wait is bounded; every process started is stopped on exit; the
# guest's console and the emulator's output stay in WORK_DIR/restore-run.
set -euo pipefail

EMU=$(readlink -f "$1")
RESTORE=$(readlink -f "$2")
CHECK_TOOL=$(readlink -f "$3")
FIRMWARE=$(readlink -f "$4")
WORK=$5
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$WORK/debs"
WORK=$(readlink -f "$WORK")
RUN="$WORK/restore-run"
rm -rf "$RUN"
mkdir -p "$RUN"

BUDGET=400
say() { echo "vm-restore: $*"; }
fail() {
  echo "vm-restore: FAILED: $*" >&2
  for log in "$RUN/console.log" "$RUN/monitor.log" "$RUN/emu-player.log" "$RUN/emu-recovery.log"; do
    [ -s "$log" ] && { echo "---- $log (last lines)" >&2; tail -n 60 "$log" >&2; }
  done
  exit 1
}

for tool in qemu-system-x86_64 socat cpio dpkg-deb apt-get sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/packages.txt lists the package that has it)"
done

# ---- the guest's packages, cached (the same as run_vm_test.sh's)
cd "$WORK/debs"
if ! ls linux-image-[0-9]*.deb >/dev/null 2>&1 || ! ls busybox-static_*.deb >/dev/null 2>&1; then
  kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
  KERNEL_PKG=$(kernel_package)
  if [ -z "$KERNEL_PKG" ]; then
    timeout 120 apt-get update >"$WORK/download.log" 2>&1 || true
    KERNEL_PKG=$(kernel_package)
  fi
  [ -n "$KERNEL_PKG" ] || fail "apt-cache does not know linux-image-amd64: run apt-get update"
  say "fetching $KERNEL_PKG and busybox-static with apt-get download"
  timeout 120 apt-get download "$KERNEL_PKG" busybox-static >>"$WORK/download.log" 2>&1 ||
    fail "apt-get download failed (no network or mirror?); see $WORK/download.log"
fi
KERNEL_DEB=$(ls linux-image-[0-9]*.deb | head -n 1)
BUSYBOX_DEB=$(ls busybox-static_*.deb | head -n 1)
KDIR="$WORK/restore-kernel"
if [ ! -d "$KDIR" ] || [ "$KDIR/.from" -ot "$KERNEL_DEB" ]; then
  rm -rf "$KDIR" && mkdir -p "$KDIR"
  dpkg-deb -x "$KERNEL_DEB" "$KDIR" && touch "$KDIR/.from"
fi
BBDIR="$WORK/restore-busybox"
[ -d "$BBDIR" ] || { mkdir -p "$BBDIR" && dpkg-deb -x "$BUSYBOX_DEB" "$BBDIR"; }
VMLINUZ=$(ls "$KDIR"/boot/vmlinuz-* | head -n 1)
MODDIR=$(ls -d "$KDIR"/lib/modules/* | head -n 1)

# ---- the initramfs: busybox, the modules in load order (with virtio_blk), an init
INITRD="$WORK/restore-initrd.cpio.gz"
ROOT="$WORK/restore-initramfs"
if [ ! -s "$INITRD" ] || [ "$HERE/run_vm_restore.sh" -nt "$INITRD" ]; then
  rm -rf "$ROOT" && mkdir -p "$ROOT"/{bin,dev,proc,sys,host,tmp,modules}
  cp "$BBDIR/bin/busybox" "$ROOT/bin/busybox"
  : >"$ROOT/modules.order"
  for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk netfs fscache 9pnet \
           9pnet_virtio 9p scsi_common scsi_mod crct10dif_common crct10dif_generic crc-t10dif crc64 crc64-rocksoft \
           crc64_rocksoft_generic t10-pi sd_mod sg usb-common usbcore xhci-hcd xhci-pci usb-storage; do
    file=$(find "$MODDIR/kernel" \( -name "$m.ko" -o -name "$m.ko.xz" -o -name "${m//-/_}.ko" -o -name "${m//_/-}.ko" \) | head -n 1)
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
  sh "/host$KIVO_CHECK" "$KIVO_RESTORE"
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

# ---- the player, the other disks
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  PIDS=()
}
trap cleanup EXIT
trap 'exit 1' INT TERM

SERIAL=KTVM0000000077
"$EMU" create "$RUN/player" --capacity 64M --serial "$SERIAL" >/dev/null
"$EMU" create "$RUN/recovery" --state recovery >/dev/null
head -c $((8 * 1024 * 1024)) /dev/urandom >"$RUN/stick.img"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$RUN/virtio.img"
STICK_SUM=$(sha256sum <"$RUN/stick.img")
VIRTIO_SUM=$(sha256sum <"$RUN/virtio.img")
timeout $((BUDGET + 20)) "$EMU" serve "$RUN/player" --usb "$RUN/player.sock" >"$RUN/emu-player.log" 2>&1 &
PIDS+=($!)
timeout $((BUDGET + 20)) "$EMU" serve "$RUN/recovery" --usb "$RUN/recovery.sock" >"$RUN/emu-recovery.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -S "$RUN/player.sock" ] && [ -S "$RUN/recovery.sock" ] && break; sleep 0.1; done
[ -S "$RUN/player.sock" ] && [ -S "$RUN/recovery.sock" ] || fail "kivo-emu serve did not open its sockets"

# ---- the guest
: >"$RUN/console.log"
timeout $((BUDGET + 10)) qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nodefaults -display none -no-reboot \
  -serial "file:$RUN/console.log" -monitor "unix:$RUN/monitor.sock,server=on,wait=off" \
  -kernel "$VMLINUZ" -initrd "$INITRD" -nic none \
  -append "console=ttyS0 panic=-1 KIVO_CHECK=$HERE/guest_restore.sh KIVO_RESTORE=$RESTORE" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on" \
  -drive "if=virtio,format=raw,file=$RUN/virtio.img" \
  -device qemu-xhci,id=xhci \
  -drive "if=none,id=stick,format=raw,file=$RUN/stick.img" \
  -device usb-storage,bus=xhci.0,drive=stick,removable=on >"$RUN/qemu.log" 2>&1 &
QEMU=$!
PIDS+=($QEMU)

monitor() {
  echo "(monitor) $*" >>"$RUN/monitor.log"
  local answer
  answer=$(printf '%s\n' "$*" | timeout 10 socat - "UNIX-CONNECT:$RUN/monitor.sock" 2>&1) ||
    fail "the qemu monitor did not answer: $*"
  answer=$(printf '%s\n' "$answer" | tr -d '\r' | grep -av $'\x1b' | grep -av '^QEMU .* monitor' || true)
  [ -n "$answer" ] && printf '%s\n' "$answer" >>"$RUN/monitor.log"
  if printf '%s' "$answer" | grep -ci "error" >/dev/null; then fail "the qemu monitor refused: $*: $answer"; fi
}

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
await 60 "KIVO-GUEST plug-player"
monitor "chardev-add socket,id=player,path=$RUN/player.sock"
monitor "device_add usb-redir,chardev=player,id=player,bus=xhci.0"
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
grep "KIVO-CHECK\|KIVO-GUEST\|KIVO-RESTORE" "$RUN/console.log" | tr -d '\r'
EXPECTED="chroot-mounts stick-appears player-appears list-one-player restore-exit restore-result player-removed stick-stays
          replugged pulled-started pulled-run-fails replugged-again second-restore-exit second-player-removed
          recovery-appears recovery-download recovery-restore-exit recovery-player-removed"
for name in $EXPECTED; do
  grep -q "KIVO-CHECK $name PASS" "$RUN/console.log" || fail "the guest's check $name did not pass"
done
grep -q "KIVO-CHECK .* FAIL" "$RUN/console.log" && fail "a guest check failed"
grep -q "KIVO-GUEST insmod" "$RUN/console.log" && fail "a kernel module did not load"
[ "$(sha256sum <"$RUN/stick.img")" = "$STICK_SUM" ] || fail "the USB stick changed"
[ "$(sha256sum <"$RUN/virtio.img")" = "$VIRTIO_SUM" ] || fail "the virtio disk changed"
mkdir -p "$RUN/scratch"
KIVO_VM_PLAYER="$RUN/player:$RUN/recovery" KIVO_VM_FIRMWARE="$FIRMWARE/129" KIVO_VM_SCRATCH="$RUN/scratch" "$CHECK_TOOL" ||
  fail "the restored player does not hold the factory state"
say "restored in the guest; firmware drives, data drive (fsck.fat, label) checked; stick and virtio disk unchanged"
