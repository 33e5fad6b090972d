# What the virtual machine tests share, sourced by run_vm_test.sh and
# run_vm_restore.sh: the guest made from Debian's packages (fetched once with
# apt-get download into WORK/debs and unpacked there; nothing is installed),
# its initramfs, the processes started for it, the qemu monitor and the
# bounded waits on the guest's console.
#
# The caller sets WORK, RUN and BUDGET (seconds the whole run may take) and
# defines say and fail before sourcing this file; QEMU is the pid of the
# guest once it is started.

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  PIDS=()
}

vm_require_tools() {  # TOOL...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/packages.txt lists the package that has it)"
  done
}

# The kernel and busybox, fetched once and unpacked into WORK/kernel and
# WORK/busybox; sets VMLINUZ and MODDIR.
vm_guest_packages() {
  mkdir -p "$WORK/debs"
  (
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
  ) || exit 1
  local kernel_deb busybox_deb
  kernel_deb=$(ls "$WORK"/debs/linux-image-[0-9]*.deb | head -n 1)
  busybox_deb=$(ls "$WORK"/debs/busybox-static_*.deb | head -n 1)
  if [ ! -d "$WORK/kernel" ] || [ "$WORK/kernel/.from" -ot "$kernel_deb" ]; then
    rm -rf "$WORK/kernel" && mkdir -p "$WORK/kernel"
    dpkg-deb -x "$kernel_deb" "$WORK/kernel" && touch "$WORK/kernel/.from"
  fi
  if [ ! -d "$WORK/busybox" ]; then
    mkdir -p "$WORK/busybox" && dpkg-deb -x "$busybox_deb" "$WORK/busybox"
  fi
  VMLINUZ=$(ls "$WORK"/kernel/boot/vmlinuz-* | head -n 1)
  MODDIR=$(ls -d "$WORK"/kernel/lib/modules/* | head -n 1)
}

# Debian's udev (systemd-udevd, udevadm, the default rules) and the libraries
# it needs that a host may lack, fetched once and unpacked into WORK/udev for
# the guest to run in the host's root; nothing is installed on the host. Sets
# UDEV_ROOT.
VM_UDEV_PACKAGES="udev libsystemd-shared libudev1 libkmod2 libcap2 libacl1"
vm_udev_packages() {
  local package missing=""
  for package in $VM_UDEV_PACKAGES; do
    ls "$WORK/debs/${package}_"*.deb >/dev/null 2>&1 || missing="$missing $package"
  done
  if [ -n "$missing" ]; then
    say "fetching$missing with apt-get download"
    # shellcheck disable=SC2086
    (cd "$WORK/debs" && timeout 120 apt-get download $missing >>"$WORK/download.log" 2>&1) ||
      fail "apt-get download of$missing failed (no network or mirror?); see $WORK/download.log"
  fi
  UDEV_ROOT="$WORK/udev"
  local newest
  newest=$(ls -t "$WORK"/debs/*.deb | head -n 1)
  if [ ! -e "$UDEV_ROOT/.from" ] || [ "$UDEV_ROOT/.from" -ot "$newest" ]; then
    rm -rf "$UDEV_ROOT" && mkdir -p "$UDEV_ROOT"
    for package in $VM_UDEV_PACKAGES; do
      dpkg-deb -x "$(ls "$WORK/debs/${package}_"*.deb | head -n 1)" "$UDEV_ROOT"
    done
    touch "$UDEV_ROOT/.from"
  fi
  local libs="$UDEV_ROOT/usr/lib/x86_64-linux-gnu:$UDEV_ROOT/usr/lib/x86_64-linux-gnu/systemd:$UDEV_ROOT/lib/x86_64-linux-gnu"
  [ -x "$UDEV_ROOT/bin/udevadm" ] || fail "the udev package has no bin/udevadm"
  if LD_LIBRARY_PATH=$libs ldd "$UDEV_ROOT/bin/udevadm" | grep "not found" >&2; then
    fail "udevadm needs libraries that neither the host nor $VM_UDEV_PACKAGES have"
  fi
}

# The initramfs INITRD (built in the folder ROOT): busybox, the modules in
# load order (EXTRA_MODULES right after virtio's), and an init that mounts
# the host's root read-only on /host and runs CHECK_LINE there, a shell
# command line over the guest's kernel parameters (KIVO_CHECK and the rest).
# Made again when the calling script or this file is newer than it.
vm_initrd() {  # INITRD ROOT CALLER CHECK_LINE EXTRA_MODULES...
  local initrd=$1 root=$2 caller=$3 check=$4
  shift 4
  if [ -s "$initrd" ] && [ ! "$caller" -nt "$initrd" ] && [ ! "${BASH_SOURCE[0]}" -nt "$initrd" ]; then return 0; fi
  rm -rf "$root" && mkdir -p "$root"/{bin,dev,proc,sys,host,tmp,modules}
  cp "$WORK/busybox/bin/busybox" "$root/bin/busybox"
  : >"$root/modules.order"
  local m file
  for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci "$@" netfs fscache 9pnet \
           9pnet_virtio 9p scsi_common scsi_mod crct10dif_common crct10dif_generic crc-t10dif crc64 crc64-rocksoft \
           crc64_rocksoft_generic t10-pi sd_mod sg usb-common usbcore xhci-hcd xhci-pci usb-storage; do
    file=$(find "$MODDIR/kernel" \( -name "$m.ko" -o -name "$m.ko.xz" -o -name "${m//-/_}.ko" -o -name "${m//_/-}.ko" \) | head -n 1)
    # Built into the kernel, or missing: the guest's check tells which.
    [ -n "$file" ] || continue
    case "$file" in
      *.xz) xz -dc "$file" >"$root/modules/$m.ko" ;;
      *) cp "$file" "$root/modules/$m.ko" ;;
    esac
    echo "$m.ko" >>"$root/modules.order"
  done
  {
    cat <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 1 > /proc/sys/kernel/printk
for m in $(cat /modules.order); do insmod /modules/$m 2>/dev/null || echo "KIVO-GUEST insmod $m failed"; done
if mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host; then
  echo "KIVO-GUEST ready"
INIT
    printf '  %s\n' "$check"
    cat <<'INIT'
else
  echo "KIVO-GUEST the host's root did not mount"
fi
echo "KIVO-GUEST halt"
poweroff -f
INIT
  } >"$root/init"
  chmod +x "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd.new"
  mv "$initrd.new" "$initrd"
}

# Serves the emulated player kept in RUN/NAME on RUN/NAME.sock until the run
# ends.
vm_serve() {  # KIVO_EMU NAME
  timeout $((BUDGET + 20)) "$1" serve "$RUN/$2" --usb "$RUN/$2.sock" >"$RUN/emu-$2.log" 2>&1 &
  PIDS+=($!)
}

# Waits until every named socket of vm_serve is there.
vm_await_sockets() {  # NAME...
  local name ready
  for _ in $(seq 100); do
    ready=1
    for name in "$@"; do [ -S "$RUN/$name.sock" ] || ready=0; done
    [ $ready = 1 ] && return 0
    sleep 0.1
  done
  fail "kivo-emu serve did not open its sockets"
}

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

# Waits until the console shows a line, for at most SECONDS. A failed guest
# check ends the run at once: the steps after it would only wait out their
# bounds on a guest that went astray.
await() {  # SECONDS TEXT
  local n=$(($1 * 10)) failed
  while [ $n -gt 0 ]; do
    grep -q "$2" "$RUN/console.log" && return 0
    failed=$(grep -a -m 1 "KIVO-CHECK .* FAIL" "$RUN/console.log" | tr -d '\r') || true
    [ -z "$failed" ] || fail "a guest check failed: $failed"
    kill -0 "$QEMU" 2>/dev/null || fail "qemu ended before the guest printed '$2'"
    [ $SECONDS -lt $BUDGET ] || fail "the run took more than $BUDGET s (waiting for '$2')"
    sleep 0.1
    n=$((n - 1))
  done
  fail "the guest did not print '$2' within $1 s"
}

# The guest's verdict: every named check passed, none failed, every module
# loaded.
vm_expect_checks() {  # NAME...
  local name
  for name in "$@"; do
    grep -q "KIVO-CHECK $name PASS" "$RUN/console.log" || fail "the guest's check $name did not pass"
  done
  if grep -q "KIVO-CHECK .* FAIL" "$RUN/console.log"; then fail "a guest check failed"; fi
  if grep -q "KIVO-GUEST insmod" "$RUN/console.log"; then fail "a kernel module did not load"; fi
}

vm_player_sum() {  # DIR: the checksums of a player's files; its lock is whoever serves it, not the player
  (cd "$1" && for f in ./*; do [ "$f" = ./player.lock ] || sha256sum "$f"; done)
}

# Plugs the emulated player served on RUN/NAME.sock into the guest's xHCI
# bus at PORT, as device NAME. The chardev of a device just deleted is
# released only once the device has gone: its re-adding is tried again
# until then.
vm_plug() {  # NAME PORT
  local tries
  for tries in $(seq 50); do
    if printf 'chardev-add socket,id=%s,path=%s\n' "$1" "$RUN/$1.sock" |
        timeout 10 socat - "UNIX-CONNECT:$RUN/monitor.sock" 2>&1 | grep -ci "error" >/dev/null; then
      sleep 0.2
      continue
    fi
    echo "(monitor) chardev-add $1 (try $tries)" >>"$RUN/monitor.log"
    monitor "device_add usb-redir,chardev=$1,id=$1,bus=xhci.0,port=$2"
    return 0
  done
  fail "the chardev of $1 could not be added"
}

# Pulls the player NAME out of the guest's bus.
vm_unplug() { monitor "device_del $1"; }  # NAME

# A copy of a player's folder without its lock (held by whoever serves it),
# for the host's check while it is still served.
vm_player_copy() {  # DIR COPY
  rm -rf "$2" && mkdir -p "$2" &&
    (cd "$1" && for f in ./*; do [ "$f" = ./player.lock ] || cp --sparse=always "$f" "$2/"; done)
}
