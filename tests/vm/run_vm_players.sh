#!/usr/bin/env bash
# Three players on the guest's USB bus at once (the guest of run_vm_test.sh:
# Debian's kernel, busybox, the host's root shared read-only): two emulated
# players in mass-storage mode and one in recovery mode, each served by
# kivo-emu over usbredir on a port of its own, restored by kivo-restore
# without --emulate (guest_players.sh):
#   - --player names the second one: it is restored, and the other two stay
#     byte-identical (their files' sums, from the host);
#   - --all restores all three; each is then checked from the host: its
#     firmware drives hold their images, its data drive passes fsck.fat -n
#     and carries the label (CHECK_TOOL);
#   - --all again, with a new player in recovery mode: the first player is
#     pulled out (device_del) once its restore is halfway, as the run's JSON
#     progress shows; its summary names the device's error, the other two
#     are restored, and the run exits 1;
#   - --all --wait 60 --yes with the second player alone: the first, plugged
#     in once the run has started, joins it and is restored too.
# At the end every player is checked from the host once more.
#
#   run_vm_players.sh KIVO_EMU KIVO_RESTORE CHECK_TOOL FIRMWARE_DIR WORK_DIR
#
# Every wait is bounded; every process started is stopped on exit; the
# guest's console and the emulators' output stay in WORK_DIR/players-run.
set -euo pipefail

EMU=$(readlink -f "$1")
RESTORE=$(readlink -f "$2")
CHECK_TOOL=$(readlink -f "$3")
FIRMWARE=$(readlink -f "$4")
WORK=$5
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$WORK/debs"
WORK=$(readlink -f "$WORK")
RUN="$WORK/players-run"
rm -rf "$RUN"
mkdir -p "$RUN"

BUDGET=560
say() { echo "vm-players: $*"; }
fail() {
  echo "vm-players: FAILED: $*" >&2
  for log in "$RUN/console.log" "$RUN/monitor.log" "$RUN"/emu-*.log; do
    [ -s "$log" ] && { echo "---- $log (last lines)" >&2; tail -n 60 "$log" >&2; }
  done
  exit 1
}

source "$HERE/vm_lib.sh"
vm_require_tools qemu-system-x86_64 socat cpio dpkg-deb apt-get sha256sum

vm_guest_packages
INITRD="$WORK/players-initrd.cpio.gz"
vm_initrd "$INITRD" "$WORK/players-initramfs" "$HERE/run_vm_players.sh" 'sh "/host$KIVO_CHECK" "$KIVO_RESTORE"'

trap cleanup EXIT
trap 'exit 1' INT TERM

S1=KTVM0000000101
S2=KTVM0000000102
"$EMU" create "$RUN/p1" --capacity 64M --serial "$S1" >/dev/null
"$EMU" create "$RUN/p2" --capacity 64M --serial "$S2" >/dev/null
"$EMU" create "$RUN/rec" --state recovery >/dev/null
# The player in recovery mode of the pull: the first one is restored by then.
"$EMU" create "$RUN/rec2" --state recovery >/dev/null
for p in p1 p2 rec rec2; do vm_serve "$EMU" $p; done
vm_await_sockets p1 p2 rec rec2
sum() { vm_player_sum "$RUN/$1"; }
# The host's check of restored players: firmware drives, fsck.fat -n, label.
check_restored() {  # WHAT DIR...
  local what=$1 dirs
  shift
  dirs=$(IFS=:; echo "$*")
  mkdir -p "$RUN/scratch"
  KIVO_VM_PLAYER="$dirs" KIVO_VM_FIRMWARE="$FIRMWARE/129" KIVO_VM_SCRATCH="$RUN/scratch" "$CHECK_TOOL" \
    >"$RUN/check-$what.log" 2>&1 || { cat "$RUN/check-$what.log" >&2; fail "a player is not restored: $what"; }
}

: >"$RUN/console.log"
timeout $((BUDGET + 10)) qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nodefaults -display none -no-reboot \
  -serial "file:$RUN/console.log" -monitor "unix:$RUN/monitor.sock,server=on,wait=off" \
  -kernel "$VMLINUZ" -initrd "$INITRD" -nic none \
  -append "console=ttyS0 panic=-1 KIVO_CHECK=$HERE/guest_players.sh KIVO_RESTORE=$RESTORE KIVO_RUN=$RUN KIVO_S1=$S1 KIVO_S2=$S2" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on" \
  -device qemu-xhci,id=xhci,p2=8,p3=8 >"$RUN/qemu.log" 2>&1 &
QEMU=$!
PIDS+=($QEMU)

say "booting the guest (TCG)"
await 90 "KIVO-GUEST ready"
vm_plug p1 1
vm_plug p2 2
vm_plug rec 3
P1_SUM=$(sum p1)
REC_SUM=$(sum rec)

# --player: the two it does not name are byte-identical.
await 240 "KIVO-GUEST check-player"
[ "$(sum p1)" = "$P1_SUM" ] || fail "the first player's files changed although --player named the second"
[ "$(sum rec)" = "$REC_SUM" ] || fail "the recovery player's files changed although --player named the second"
vm_unplug p2
vm_plug p2 2
touch "$RUN/player-checked"

# --all: each restored, checked on a copy while it is still served.
await 300 "KIVO-GUEST check-all"
for p in p1 p2 rec; do vm_unplug $p; done
for p in p1 p2 rec; do vm_player_copy "$RUN/$p" "$RUN/after-all/$p" || fail "the copy of $p failed"; done
check_restored all "$RUN/after-all/p1" "$RUN/after-all/p2" "$RUN/after-all/rec"
say "--all: the three players hold the factory state"
vm_plug p1 1
vm_plug p2 2
vm_plug rec2 4
touch "$RUN/all-checked"

# The pull, once the first player's restore is halfway.
await 300 "KIVO-GUEST pull-p1"
vm_unplug p1
await 300 "KIVO-GUEST check-pull"
vm_unplug p2
vm_unplug rec2
vm_plug p2 2
touch "$RUN/pull-checked"

# --all --wait: the first player joins a run that has started.
await 200 "KIVO-GUEST plug-joiner"
vm_plug p1 1
await 300 "KIVO-GUEST done"
for _ in $(seq 200); do kill -0 "$QEMU" 2>/dev/null || break; sleep 0.1; done
cleanup

grep -a "KIVO-CHECK\|KIVO-GUEST\|KIVO-RESTORE\|KIVO-TIME" "$RUN/console.log" | tr -d '\r'
vm_expect_checks chroot-mounts players-appear list-three player-exit player-result player-removed player-others-stay \
  player-host-checked all-appear all-exit all-restored all-removed all-host-checked pull-appear pull-halfway pull-exit \
  pull-names-error pull-others-restored pull-removed pull-host-checked join-start-one join-first-started join-exit \
  join-restored join-announced join-removed
# The first and second players as the join left them, the second in
# recovery mode as the pull left it.
check_restored final "$RUN/p1" "$RUN/p2" "$RUN/rec2"
say "--player touched one player; --all restored three; a pull failed one alone; a player joined --all --wait"
