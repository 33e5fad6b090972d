#!/usr/bin/env bash
# The restore's speed on the kernel's USB and SCSI stack, in one run of the
# guest of tests/vm/run_vm_players.sh (Debian's kernel under TCG, the host's
# root shared read-only, emulated players over usbredir): two players in
# mass-storage mode and one in recovery mode on the guest's xHCI bus
# (bench/guest_bench.sh). Measured in the guest: one player restored alone
# (--player), the three at once (--all), and dd writing and reading back the
# bytes of that one restore with direct I/O on the same device. Prints the
# figures and the two ratios:
#   all3/one          goal: at most 1.5
#   (one - 2 s)/dd    goal: at most 1.5
# Not a test: the figures depend on the machine; bench/README.md has ours.
#
#   bench/vm_restore.sh [BUILD_DIR]     (default: build)
#
# KIVO_BENCH_SMP: the guest's processors (default 4: with fewer, the three
# restores of --all and their players' re-enumeration share too few
# emulated processors; see bench/README.md).
# KIVO_BENCH_PROFILE=strace or perf: the one restore runs under strace -f
# (its commands, writes, sleeps and polls, stamped: one.strace) or under
# perf record (where its processor time goes: one.perf, for perf report on
# this machine, whose binaries the guest ran), in BUILD_DIR/vm/bench-run/out/.
# Its figures then do not count.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$(readlink -f "${1:-$HERE/../build}")
EMU="$BUILD/bin/kivo-emu"
RESTORE="$BUILD/bin/kivo-restore"
SMP=${KIVO_BENCH_SMP:-4}
WORK="$BUILD/vm"
mkdir -p "$WORK/debs"
RUN="$WORK/bench-run"
rm -rf "$RUN"
mkdir -p "$RUN/out"
BUDGET=600
PROFILE=${KIVO_BENCH_PROFILE:-}
say() { echo "vm-bench: $*"; }
fail() {
  echo "vm-bench: FAILED: $*" >&2
  for log in "$RUN/console.log" "$RUN/monitor.log"; do
    [ -s "$log" ] && { echo "---- $log (last lines)" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}
[ -x "$EMU" ] && [ -x "$RESTORE" ] || fail "build kivo-emu and kivo-restore into $BUILD first"

source "$HERE/../tests/vm/vm_lib.sh"
vm_require_tools qemu-system-x86_64 socat cpio dpkg-deb apt-get
vm_guest_packages
INITRD="$WORK/bench-initrd.cpio.gz"
vm_initrd "$INITRD" "$WORK/bench-initramfs" "$HERE/vm_restore.sh" 'sh "/host$KIVO_CHECK" "$KIVO_RESTORE"'

trap cleanup EXIT
trap 'exit 1' INT TERM
S1=KTVM0000000201
"$EMU" create "$RUN/p1" --capacity 64M --serial "$S1" >/dev/null
"$EMU" create "$RUN/p2" --capacity 64M --serial KTVM0000000202 >/dev/null
"$EMU" create "$RUN/rec" --state recovery >/dev/null
for p in p1 p2 rec; do vm_serve "$EMU" $p; done
vm_await_sockets p1 p2 rec

: >"$RUN/console.log"
timeout $((BUDGET + 10)) qemu-system-x86_64 -accel tcg -m 1024 -smp "$SMP" -nodefaults -display none -no-reboot \
  -serial "file:$RUN/console.log" -monitor "unix:$RUN/monitor.sock,server=on,wait=off" \
  -kernel "$VMLINUZ" -initrd "$INITRD" -nic none \
  -append "console=ttyS0 panic=-1 KIVO_CHECK=$HERE/guest_bench.sh KIVO_RESTORE=$RESTORE KIVO_RUN=$RUN KIVO_S1=$S1 KIVO_PROFILE=$PROFILE" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on" \
  -virtfs "local,path=$RUN/out,mount_tag=out,security_model=none" \
  -device qemu-xhci,id=xhci,p2=8,p3=8 >"$RUN/qemu.log" 2>&1 &
QEMU=$!
PIDS+=($QEMU)

say "booting the guest (TCG, -smp $SMP)"
await 120 "KIVO-GUEST ready"
vm_plug p1 1
vm_plug p2 2
vm_plug rec 3
await 300 "KIVO-GUEST replug-one"
vm_unplug p1
vm_plug p1 1
touch "$RUN/replugged-one"
await 400 "KIVO-GUEST replug-dd"
vm_unplug p1
vm_plug p1 1
touch "$RUN/replugged-dd"
await 300 "KIVO-GUEST done"
cleanup
vm_expect_checks chroot-mounts players-appear list-exit one-exit replugged-one all-exit replugged-dd dd-exit
# Where the one restore's time went: each of its messages, seconds from its start.
grep -a "^KIVO-STEP " "$RUN/console.log" | tr -d '\r' | sed 's/^KIVO-STEP //' >"$RUN/one-steps.txt"

figure() { grep -a "^KIVO-BENCH $1 " "$RUN/console.log" | tr -d '\r' | awk '{print $3}'; }
ONE=$(figure one)
ALL=$(figure all)
DD=$(figure dd)
WRITTEN=$(figure written)
READ=$(figure read)
echo "start and look (--list):   $(figure list) s"
echo "one player (--player):     $ONE s ($WRITTEN bytes written, $READ read back; its steps: $RUN/one-steps.txt)"
echo "three players (--all):     $ALL s"
echo "dd, direct I/O, same bytes: $DD s"
awk -v one="$ONE" -v all="$ALL" -v dd="$DD" 'BEGIN {
  printf "all3/one       = %.2f (goal <= 1.5)\n", all / one
  printf "(one - 2 s)/dd = %.2f (goal <= 1.5)\n", (one - 2) / dd
}'
