#!/usr/bin/env bash
# A build with -DKIVO_FIRMWARE_PACKAGES: the packages of make_packages.sh
# (the generated firmware with a resource image of their own) are carried
# instead of the test firmware. Its kivo-restore carries no test marker
# (--json says "test":false, no text says test firmware), does not refuse
# the real machine, and restores an emulated player with those packages'
# images. The virtual machine's test then restores a real-kernel player
# with this kivo-restore, without --firmware.
#
#   real_packages_build.sh SOURCE_DIR MAKE_ARCHIVE FIRMWARE_DIR KIVO_EMU WORK_DIR
set -euo pipefail
SOURCE=$(readlink -f "$1") ARCHIVE=$(readlink -f "$2") FIRMWARE=$(readlink -f "$3") EMU=$(readlink -f "$4")
mkdir -p "$5"
WORK=$(readlink -f "$5")
fail() { echo "real-packages: FAILED: $*" >&2; exit 1; }

"$SOURCE/tests/vm/make_packages.sh" "$ARCHIVE" "$FIRMWARE" "$SOURCE/resources/descriptor/desc.plist" "$WORK"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$SOURCE" -B "$WORK/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_WERROR=ON \
  -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF -DKIVO_FIRMWARE_PACKAGES="$WORK/packages" >"$WORK/configure.log" 2>&1 ||
  { tail -n 30 "$WORK/configure.log" >&2; fail "the build could not be configured"; }
cmake --build "$WORK/build" --target kivo-restore --parallel "${KIVO_JOBS:-4}" >"$WORK/build.log" 2>&1 ||
  { tail -n 30 "$WORK/build.log" >&2; fail "kivo-restore could not be built"; }
RESTORE="$WORK/build/bin/kivo-restore"

run="$WORK/run"
rm -rf "$run"
mkdir -p -m 0700 "$run/runtime"
export XDG_RUNTIME_DIR="$run/runtime" LC_ALL=C
unset KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS
out=$("$RESTORE" --list --json) || fail "--list --json exited $?"
echo "$out"
grep -q '^{"event":"firmware","version":"1.1.5","families":\[128,129\],"test":false,"path":null,' <<<"$out" ||
  fail "the firmware event does not say real packages"
out=$("$RESTORE" --list)
grep -qi "test firmware" <<<"$out" && fail "the build says test firmware: $out"
grep -q "carried by this utility" <<<"$out" || fail "the firmware line does not say carried: $out"
# The real machine (no player here) is not refused: it finds no player.
status=0
"$RESTORE" --yes >"$run/real.log" 2>&1 || status=$?
[ "$status" = 3 ] || { cat "$run/real.log" >&2; fail "kivo-restore --yes on the real machine exited $status, not 3"; }
# An emulated player gets the carried packages' images.
"$EMU" create "$run/player" --capacity 16M >/dev/null
"$RESTORE" --emulate "$run/player" >"$run/emulated.log" 2>&1 || { cat "$run/emulated.log" >&2; fail "the emulated restore failed"; }
image=$(grep -abo $'\x1aSTMP' "$WORK/129/resource.bin" | head -n 1 | cut -d: -f1)
length=$(( $(stat -c %s "$WORK/129/resource.bin") - image - 5 ))
cmp -s -n "$length" -i "$((image + 5)):0" "$WORK/129/resource.bin" "$run/player/drive-06.bin" ||
  fail "the player's resource drive does not hold the carried package's image"
echo "the build with real packages carries no test marker and restores with them"
