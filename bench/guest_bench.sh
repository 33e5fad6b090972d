#!/bin/sh
# Runs inside the guest of vm_restore.sh (busybox sh): the restore's time on
# the kernel's USB and SCSI stack against dd's on the same device. One player
# restored (--player), then the three together (--all), then dd writing and
# reading back, with direct I/O, as many bytes as that one restore moved
# (its result event's "written" and "read"), on the player restored first.
# Prints "KIVO-BENCH NAME VALUE" lines and "KIVO-GUEST STEP" lines for the
# host; "KIVO-CHECK NAME FAIL" when a step did not do its job.
#   guest_bench.sh KIVO_RESTORE   (its path on the host)
# From the kernel's command line: KIVO_RUN, KIVO_S1 (the first player's serial),
# KIVO_PROFILE (strace: the one restore under strace -f; perf: under perf
# record; either writes to the host's share "out").
RESTORE="$1"
HERE=$(dirname "$0")
. "$HERE/../tests/vm/guest_lib.sh"

chroot_mounts
three() { [ "$(ls -d /sys/block/sd* 2>/dev/null | wc -l)" -ge 2 ] && usb_device_with 4b56 0102; }
since() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.2f", b - a }'; }
number() {  # LOG EVENT FIELD: a number field of the last such event
  grep "\"event\":\"$2\"" "$1" | tail -n 1 | sed -n "s/.*\"$3\":\([0-9]*\).*/\1/p"
}

wait_for 90 three
check players-appear $? "the three players"

# ---- what a run costs before any restore: the program's start and its look
# at the players
STARTED=$(uptime_s)
as_root timeout 300 "$RESTORE" --list </dev/null >/tmp/list.log 2>&1
check list-exit $? "kivo-restore --list"
echo "KIVO-BENCH list $(since "$STARTED")"

# ---- one player; each event stamped with the guest's uptime on arrival
# (KIVO-STEP lines: where the time goes)
P1=/dev/$(disk_of_serial "$KIVO_S1")
TRACED=""
if [ -n "$KIVO_PROFILE" ] && mkdir -p /host$SCRATCH/out && mount -t 9p -o trans=virtio,version=9p2000.L out /host$SCRATCH/out; then
  case "$KIVO_PROFILE" in
    strace) TRACED="strace -f -ttt -s 64 --seccomp-bpf -e trace=ioctl,write,clock_nanosleep,nanosleep,poll,ppoll,execve -o $SCRATCH/out/one.strace" ;;
    perf) TRACED="perf record -q -e cpu-clock -F 1000 -g -o $SCRATCH/out/one.perf" ;;
  esac
fi
STARTED=$(uptime_s)
{ as_root timeout 300 $TRACED "$RESTORE" --player "$P1" --yes --json </dev/null 2>&1; echo "exit $?" >/tmp/one.rc; } |
  while IFS= read -r line; do echo "$(uptime_s) $line"; done >/tmp/one.log
RC=$(cut -d' ' -f2 /tmp/one.rc)
ONE=$(since "$STARTED")
check one-exit "$RC" "kivo-restore --player $P1 exited $RC"
grep '"event":"\(message\|result\|firmware\|players\|error\|warning\)"' /tmp/one.log |
  awk -v s="$STARTED" '{ t = $1 - s; sub(/^[^ ]* /, ""); printf "KIVO-STEP %6.2f %s\n", t, $0 }' |
  sed 's/{"event":"message",\("kind":"[a-z]*",\)\("type":[0-9]*,\)*"text":/\1 /'
WRITTEN=$(number /tmp/one.log result written)
READ=$(number /tmp/one.log result read)
echo "KIVO-BENCH one $ONE"
echo "KIVO-BENCH written $WRITTEN"
echo "KIVO-BENCH read $READ"
echo "KIVO-GUEST replug-one"
host_says 60 replugged-one && wait_for 60 three
check replugged-one $? "the first player is back"

# ---- the three at once
STARTED=$(uptime_s)
as_root timeout 300 "$RESTORE" --all --yes --json </dev/null >/tmp/all.log 2>&1
RC=$?
ALL=$(since "$STARTED")
[ "$RC" = 0 ] || sed 's/^/KIVO-ALL /' /tmp/all.log
check all-exit "$RC" "kivo-restore --all exited $RC"
echo "KIVO-BENCH all $ALL"
echo "KIVO-GUEST replug-dd"
host_says 60 replugged-dd && wait_for 60 disk_of_serial "$KIVO_S1"
check replugged-dd $? "the first player is back for dd"

# ---- dd: the same bytes written and read back, direct I/O, in 64 KiB blocks
P1=/dev/$(disk_of_serial "$KIVO_S1")
BLOCK=65536
STARTED=$(uptime_s)
as_root dd if=/dev/zero of="$P1" bs=$BLOCK count=$(( (WRITTEN + BLOCK - 1) / BLOCK )) oflag=direct conv=fsync 2>/tmp/dd.log &&
  as_root dd if="$P1" of=/dev/null bs=$BLOCK count=$(( (READ + BLOCK - 1) / BLOCK )) iflag=direct 2>>/tmp/dd.log
RC=$?
DD=$(since "$STARTED")
sed 's/^/KIVO-RESTORE /' /tmp/dd.log
check dd-exit "$RC" "dd on $P1 exited $RC"
echo "KIVO-BENCH dd $DD"
echo "KIVO-GUEST done"
