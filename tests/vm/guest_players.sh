#!/bin/sh
# Runs inside the guest (busybox sh): three players on the guest's USB bus at
# once, two in mass-storage mode (serial numbers KIVO_S1, KIVO_S2) and one in
# recovery mode, restored by kivo-restore without --emulate (as root: the
# rights are the business of guest_restore.sh). --player restores the one it
# names; --all restores all three; a player pulled halfway through an --all
# run fails alone; and with --all --wait a player plugged in after the start
# joins the run. Prints "KIVO-CHECK NAME PASS|FAIL detail", "KIVO-RESTORE"
# and "KIVO-GUEST STEP" lines for run_vm_players.sh, which checks every
# player's bytes from the host. Every wait is bounded.
#   guest_players.sh KIVO_RESTORE   (its path on the host)
# From the kernel's command line: KIVO_RUN (the host's run folder, read
# through /host for the host's answers), KIVO_S1, KIVO_S2.
# The program carries test firmware only: its runs here have the test switch.
RESTORE="$1"
HERE=$(dirname "$0")
. "$HERE/guest_lib.sh"

chroot_mounts
run_restore() {  # LOG ARGS...: kivo-restore, its output printed, its exit status in RC
  log=$1; shift
  as_root timeout 240 "$RESTORE" "$@" </dev/null >"$log" 2>&1
  RC=$?
  sed 's/^/KIVO-RESTORE /' "$log"
}

no_disk_of_serial() { ! disk_of_serial "$1"; }
recovery_player() { usb_device_with 4b56 0102; }
no_recovery_player() { ! recovery_player; }
all_three() { disk_of_serial "$KIVO_S1" && disk_of_serial "$KIVO_S2" && recovery_player; }
# The summary of an --all --json run: how many of its players were restored,
# and the entry of the player on NODE.
restored_count() { grep '"event":"summary"' "$1" | grep -o '"restored":true' | wc -l; }
summary_entry() {  # LOG NODE
  grep '"event":"summary"' "$1" | awk '{ gsub(/\},\{/, "}\n{"); print }' | grep -F "\"node\":\"$2\""
}
# The player on NODE is halfway through its restore: a progress event of its
# with at least half of its bytes moved.
halfway() {  # LOG NODE
  grep -F "\"node\":\"$2\"" "$1" | grep '"event":"progress"' | sed -n 's/.*"percent":\([0-9]*\).*/\1/p' |
    awk '$1 >= 50 { found = 1 } END { exit !found }'
}

wait_for 60 all_three
check players-appear $? "$(disk_of_serial "$KIVO_S1"), $(disk_of_serial "$KIVO_S2") and $(recovery_player)"
run_restore /tmp/list.log --list
grep -q "players connected: 3" /tmp/list.log
check list-three $? "--list counts the three players"

# ---- --player: the one named is restored, the others are not touched
P2=/dev/$(disk_of_serial "$KIVO_S2")
run_restore /tmp/player.log --player "$P2" --yes
check player-exit "$RC" "kivo-restore --player $P2 --yes exited $RC"
grep -q "restored, verified and ejected" /tmp/player.log
check player-result $? "the program says $P2 was restored, verified and ejected"
wait_for 20 no_disk_of_serial "$KIVO_S2"
check player-removed $? "the restored player left the guest"
disk_of_serial "$KIVO_S1" >/dev/null && recovery_player >/dev/null
check player-others-stay $? "the other two are still there"
sync
echo "KIVO-GUEST check-player"
host_says 60 player-checked
check player-host-checked $? "the host found the other two byte-identical"

# ---- --all: the three at once
wait_for 60 all_three
check all-appear $? "the three players again"
STARTED=$(uptime_s)
run_restore /tmp/all.log --all --yes --json
took "$STARTED" all
check all-exit "$RC" "kivo-restore --all --yes --json exited $RC"
[ "$(restored_count /tmp/all.log)" = 3 ]
check all-restored $? "the summary counts $(restored_count /tmp/all.log) players restored (3)"
wait_for 30 no_player_disk && wait_for 30 no_recovery_player
check all-removed $? "every restored player left the guest"
sync
echo "KIVO-GUEST check-all"
host_says 120 all-checked
check all-host-checked $? "the host found each player restored"

# ---- a player pulled halfway through --all: its line names the device's
# error, the others are restored, the run exits 1
wait_for 60 all_three
check pull-appear $? "three players again (the one in recovery mode a new one)"
P1=/dev/$(disk_of_serial "$KIVO_S1")
P2=/dev/$(disk_of_serial "$KIVO_S2")
as_root timeout 240 "$RESTORE" --all --yes --json </dev/null >/tmp/pull.log 2>&1 &
PULLED=$!
wait_for 200 halfway /tmp/pull.log "$P1"
check pull-halfway $? "$P1 is halfway through its restore"
echo "KIVO-GUEST pull-p1"
wait $PULLED
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/pull.log
check pull-exit "$([ "$RC" = 1 ]; echo $?)" "kivo-restore --all exited $RC (1: a player was not restored)"
ENTRY=$(summary_entry /tmp/pull.log "$P1")
TEXT=$(echo "$ENTRY" | sed -n 's/.*"text":"\(.*\)"}.*/\1/p')
echo "$ENTRY" | grep -q '"restored":false' && [ -n "$TEXT" ] && ! echo "$TEXT" | grep -q "without a result"
check pull-names-error $? "the pulled player's line: $TEXT"
[ "$(restored_count /tmp/pull.log)" = 2 ] && summary_entry /tmp/pull.log "$P2" | grep -q '"restored":true'
check pull-others-restored $? "the summary counts $(restored_count /tmp/pull.log) players restored (2), $P2 among them"
wait_for 30 no_player_disk && wait_for 30 no_recovery_player
check pull-removed $? "every player left the guest"
sync
echo "KIVO-GUEST check-pull"
host_says 60 pull-checked
check pull-host-checked $? "the host took the players out"

# ---- --all --wait: a player plugged in after the start joins the run
wait_for 60 disk_of_serial "$KIVO_S2"
check join-start-one $? "the second player is back as $(disk_of_serial "$KIVO_S2")"
P2=/dev/$(disk_of_serial "$KIVO_S2")
as_root timeout 240 "$RESTORE" --all --wait 60 --yes --json </dev/null >/tmp/join.log 2>&1 &
JOINED=$!
wait_for 120 grep -qF "\"node\":\"$P2\"" /tmp/join.log
check join-first-started $? "the run restores $P2"
echo "KIVO-GUEST plug-joiner"
wait $JOINED
RC=$?
sed 's/^/KIVO-RESTORE /' /tmp/join.log
check join-exit "$RC" "kivo-restore --all --wait 60 --yes --json exited $RC"
[ "$(restored_count /tmp/join.log)" = 2 ] && grep '"event":"summary"' /tmp/join.log | grep -qF "\"serial\":\"$KIVO_S1\""
check join-restored $? "the summary counts $(restored_count /tmp/join.log) players restored (2), $KIVO_S1 that joined among them"
grep -q '"event":"joined"' /tmp/join.log
check join-announced $? "the run says that a player joined"
wait_for 30 no_player_disk
check join-removed $? "both players left the guest"
sync
echo "KIVO-GUEST done"
