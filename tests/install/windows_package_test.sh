#!/usr/bin/env bash
# What a Windows user gets, tried under Wine: scripts/lib/windows_package.sh
# makes the zip and the installer from the Windows build; the zip holds the
# folder; the installer, run silently (/S) in a Wine prefix of its own
# inside the build, installs every file into Program Files, the Start-menu
# shortcut to StUpdaterApp.exe (which starts the window, when Xvfb is
# there to show it) and its uninstall entry; the uninstaller,
# run silently, removes them all, and the prefix is then as it was before.
#   windows_package_test.sh SOURCE_DIR WINDOWS_BUILD_DIR
# Exits 77 (skipped) when there is no Windows build with both programs, or
# no Wine or makensis (scripts/windows installs them).
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
build="$2"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
for program in kivo-restore StUpdaterApp; do
  [ -f "$build/bin/$program.exe" ] ||
    skip "no Windows build with $program.exe in $build (KIVO_JOBS=4 scripts/windows --window build)"
done
command -v makensis >/dev/null || skip "makensis is not installed (scripts/packages-windows.txt)"
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || skip "wine64 is not installed"
build="$(cd "$build" && pwd)"
work="$build/installer-test"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
wine_run="$source_dir/tests/windows/wine-run"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"

"$source_dir/scripts/lib/windows_package.sh" "$source_dir" "$build" "$work/out" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "the Windows packages could not be made (log above)"; }
version="$(sed -n 's/^project(KivotumbraReset VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
name="kivotumbra-reset-$version-win64"
zip="$work/out/$name.zip"
setup="$work/out/$name-setup.exe"
[ -f "$zip" ] && [ -f "$setup" ] || fail "no $zip or $setup"

# The files a user gets, relative to the folder of the programs.
expected="$work/expected.txt"
{
  echo kivo-restore.exe
  echo StUpdaterApp.exe
  echo README.txt
  (cd "$build/bin" && find KivotumbraResetUtility.Resources -name res.dll)
} | LC_ALL=C sort >"$expected"
[ "$(grep -c 'lproj/res.dll$' "$expected")" -eq 15 ] || fail "the build has not the 15 resource libraries"
unzip -Z1 "$zip" | sed "s|^$name/||" | LC_ALL=C sort >"$work/zip.txt"
diff -u "$expected" "$work/zip.txt" || fail "the zip does not hold exactly the programs, libraries and README"

# What Wine's prefix holds, but for Wine's own files and temporary folders.
snapshot() {
  (cd "$prefix/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | LC_ALL=C sort)
}
# The uninstall entry in the 64-bit view of the machine's registry.
uninstall_key='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\KivotumbraReset'
# A program of the prefix, and then every process it started (the
# uninstaller runs a copy of itself): the prefix's server ends with the last
# of them, and writes the registry out as it ends.
run() {
  local status=0
  "$wine_run" "$prefix" "$@" || status=$?
  WINEPREFIX="$prefix" "$wineserver" -w
  return "$status"
}

run cmd.exe /c exit 0 >/dev/null 2>&1 || true  # makes the prefix
WINEPREFIX="$prefix" "$wineserver" -w
snapshot >"$work/before.txt"

run "$setup" /S >"$work/install.log" 2>&1 || fail "the installer failed: $(cat "$work/install.log")"
installed="$prefix/drive_c/Program Files/Kivo tumbra Reset Utility"
[ -d "$installed" ] || fail "nothing was installed into $installed"
(cd "$installed" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed.txt"
{ cat "$expected"; echo uninstall.exe; } | LC_ALL=C sort | diff -u - "$work/installed.txt" ||
  fail "the installer did not install exactly the programs, libraries, README and uninstaller"
cmp "$installed/StUpdaterApp.exe" "$build/bin/StUpdaterApp.exe" || fail "StUpdaterApp.exe is not the build's"
cmp "$installed/KivotumbraResetUtility.Resources/ja.lproj/res.dll" \
  "$build/bin/KivotumbraResetUtility.Resources/ja.lproj/res.dll" || fail "the Japanese library is not the build's"
shortcut="$(find "$prefix/drive_c" -path '*Start Menu/Programs/Kivo tumbra Reset Utility.lnk' | head -1)"
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
# The shortcut names its target in UTF-16.
iconv -f UTF-16LE -t UTF-8 -c <"$shortcut" 2>/dev/null | grep -q 'Kivo tumbra Reset Utility\\StUpdaterApp.exe' ||
  strings -a "$shortcut" | grep -q 'StUpdaterApp.exe' || fail "the shortcut does not start StUpdaterApp.exe"
grep -q "^\[$uninstall_key\]" "$prefix/system.reg" || fail "no uninstall entry in the registry"
grep -A12 "^\[$uninstall_key\]" "$prefix/system.reg" | grep -q '"QuietUninstallString"=.*uninstall.exe' ||
  fail "the uninstall entry names no uninstaller"

# The window starts from the shortcut, on a virtual display of its own: it
# says so through its screenshot hook once its window shows (bounded wait),
# and is then ended with the prefix's server. The build carries test
# firmware, which the window refuses on the real machine with a box instead
# of its window unless allowed; Wine's machine has no player to send it to.
if command -v Xvfb >/dev/null; then
  events="$work/events"
  KIVO_SCREENSHOT_EVENTS="Z:${events//\//\\}" WINEPREFIX="$prefix" SHORTCUT="$shortcut" EVENTS="$events" \
    WINESERVER="$wineserver" "$source_dir/tests/window/with-xvfb" bash -c '
      wine=/usr/lib/wine/wine64
      [ -x "$wine" ] || wine="$(command -v wine64)"
      export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
      export KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1
      "$wine" start /unix "$SHORTCUT" >/dev/null 2>&1
      started=1
      for _ in $(seq 1 600); do
        if { tr -d "\r" <"$EVENTS"; } 2>/dev/null | grep -qx window; then started=0; break; fi
        sleep 0.1
      done
      "$WINESERVER" -k 2>/dev/null
      "$WINESERVER" -w
      exit "$started"' || fail "StUpdaterApp.exe did not show its window when started from the shortcut"
fi

run "$installed/uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed: $(cat "$work/uninstall.log")"
[ ! -e "$installed" ] || fail "the uninstaller left $(cd "$installed" && find . | tr '\n' ' ')"
! grep -q "^\[$uninstall_key\]" "$prefix/system.reg" || fail "the uninstall entry is still in the registry"
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the prefix is not as it was before the installation"
echo "the Windows packages install and uninstall cleanly under Wine"
