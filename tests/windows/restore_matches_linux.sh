#!/usr/bin/env bash
# restore_matches_linux.sh WINDOWS_BUILD LINUX_BIN: the Windows build's
# restore of an emulated player, run under wine64, leaves the player exactly
# as the Linux build's restore of an identical player does.
#
# Both players are made by their own build's kivo-emu with the same options
# (and must already be equal, byte for byte, before the restores), then
# restored: kivo-restore.exe --emulate DIR --yes under Wine, kivo-restore
# --emulate DIR --yes on Linux. Both must exit 0; afterwards every file of the
# two folders (player.txt, every firmware drive, data.img) is compared byte
# for byte, and each difference, and each file only one of them holds, fails
# the script by name. One file is left out: player.lock, which holds the id
# of the process that last claimed the player and so differs by its nature.
#
# The players' folders lie in a folder whose name holds a blank and letters
# outside ASCII, which both builds must take and name as they are.
#
# First the comparison is shown to see a difference: a Linux restore with
# -fat16 must be found to differ in data.img (and in nothing else), or no
# verdict of it could be trusted.
#
# WINDOWS_BUILD is build/windows (bin/*.exe, its Wine prefix wine-prefix/);
# LINUX_BIN the Linux build's bin folder. Work in a temporary folder, removed.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -ne 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
  echo "usage: restore_matches_linux.sh WINDOWS_BUILD LINUX_BIN   (build/windows, build/bin)" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
linux_bin="$(cd "$2" && pwd)"
prefix="$build/wine-prefix"
limit="${KIVO_WINE_TEST_LIMIT:-600}"
for program in "$build/bin/kivo-emu.exe" "$build/bin/kivo-restore.exe" "$linux_bin/kivo-emu" "$linux_bin/kivo-restore"; do
  if [ ! -f "$program" ]; then
    echo "restore_matches_linux: $program is not built" >&2
    exit 1
  fi
done

base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
work="$base/Spieler Größe ü"
mkdir "$work"
# The player's options: not all defaults, so that they are seen to reach both.
create_options=(--capacity 96M --serial KT5550001234 --family 128)

wine_run() {
  timeout --kill-after=10 "$limit" "$here/wine-run" "$prefix" "$@" </dev/null
}

# differences A B: prints one line per file that differs or that only one of
# the folders holds, player.lock left out.
differences() {
  local a="$1" b="$2" name
  while read -r name; do
    [ "$name" = player.lock ] && continue
    if [ ! -f "$a/$name" ]; then
      echo "$name: only in $b"
    elif [ ! -f "$b/$name" ]; then
      echo "$name: only in $a"
    elif ! cmp -s "$a/$name" "$b/$name"; then
      echo "$name: differs ($(cmp "$a/$name" "$b/$name" 2>&1 | sed 's/.*differ: //'))"
    fi
  done < <( (cd "$a" && ls -A; cd "$b" && ls -A) | sort -u)
}

fail() {
  echo "restore_matches_linux: $*" >&2
  exit 1
}

# Z: is the Linux root under Wine.
wine_run "$build/bin/kivo-emu.exe" create "Z:$work/windows" "${create_options[@]}" >"$work/windows-create.log" 2>&1 ||
  { cat "$work/windows-create.log" >&2; fail "kivo-emu.exe create failed under Wine"; }
for name in linux fat16; do
  "$linux_bin/kivo-emu" create "$work/$name" "${create_options[@]}" >"$work/$name-create.log" 2>&1 ||
    { cat "$work/$name-create.log" >&2; fail "kivo-emu create failed"; }
done
made="$(differences "$work/windows" "$work/linux")"
[ -z "$made" ] || fail "the players made by kivo-emu.exe and kivo-emu differ before any restore:
$made"

wine_run "$build/bin/kivo-restore.exe" --emulate "Z:$work/windows" --yes >"$work/windows.log" 2>&1
status=$?
[ "$status" -eq 0 ] || { cat "$work/windows.log" >&2; fail "kivo-restore.exe under Wine exited $status"; }
grep -qF "The player Z:$work/windows:" "$work/windows.log" ||
  { cat "$work/windows.log" >&2; fail "kivo-restore.exe did not name the player by its folder Z:$work/windows"; }
"$linux_bin/kivo-restore" --emulate "$work/linux" --yes >"$work/linux.log" 2>&1 ||
  { cat "$work/linux.log" >&2; fail "kivo-restore on Linux failed"; }
"$linux_bin/kivo-restore" --emulate "$work/fat16" --yes -fat16 >"$work/fat16.log" 2>&1 ||
  { cat "$work/fat16.log" >&2; fail "kivo-restore -fat16 on Linux failed"; }

# The comparison's own check: the FAT16 restore differs in its data drive only.
seen="$(differences "$work/linux" "$work/fat16" | sed 's/:.*//' | tr '\n' ' ')"
[ "$seen" = "data.img " ] ||
  fail "comparing a FAT32 restore with a FAT16 one found '${seen% }', not data.img alone: its verdicts cannot be trusted"

found="$(differences "$work/windows" "$work/linux")"
if [ -n "$found" ]; then
  echo "restore_matches_linux: the Windows restore left the player other than the Linux one:" >&2
  echo "$found" >&2
  exit 1
fi
echo "the Windows restore under Wine left the player as the Linux restore did: $(ls -A "$work/linux" | grep -vc '^player\.lock$') files equal"
