#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack from this build,
# unpacked into a temporary root, its kivo-restore run from there on an
# emulated player (it must find its texts under share/), its manual pages
# rendered, and every file it brought removed again, leaving nothing behind.
#   package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
root="$(mktemp -d "${TMPDIR:-/tmp}/kivo-package-XXXXXX")"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/KivoCPackConfig.cmake" -B "$root/out" >"$root/cpack.log" 2>&1 || {
  cat "$root/cpack.log"; fail "cpack could not build the package"; }
deb="$(ls "$root"/out/kivotumbra-reset_*.deb)"
# grep -c, not -q: it reads all its input, so the writer never dies of
# SIGPIPE, which pipefail would count as a failure.
dpkg-deb --info "$deb" | grep -c "Package: kivotumbra-reset" >/dev/null || fail "no package name in $deb"
dpkg-deb -x "$deb" "$root/tree"
dpkg-deb -c "$deb" | awk '{print $6}' >"$root/files"

# Only the places this package may use; nothing under /etc, /var, /home or /opt.
grep -v -E '^\./(usr/|usr/lib/|usr/lib/udev/)?$|^\./usr/(bin|share)/|^\./usr/lib/udev/rules\.d/' "$root/files" | grep . &&
  fail "the package puts files outside usr/bin, usr/share and usr/lib/udev/rules.d"
for f in usr/bin/kivo-restore usr/bin/StUpdaterApp usr/bin/kivo-emu \
         usr/share/kivotumbra-reset/KivotumbraResetUtility.Resources/en.lproj/res.dll \
         usr/share/kivotumbra-reset/KivotumbraResetUtility.Resources/de.lproj/res.dll \
         usr/share/man/man1/kivo-restore.1 usr/share/man/man1/StUpdaterApp.1 usr/share/man/man1/kivo-emu.1 \
         usr/share/bash-completion/completions/kivo-restore \
         usr/share/bash-completion/completions/StUpdaterApp \
         usr/share/applications/com.orvex.KivotumbraReset.desktop \
         usr/share/metainfo/com.orvex.KivotumbraReset.metainfo.xml \
         usr/lib/udev/rules.d/60-kivotumbra-reset.rules; do
  [ -f "$root/tree/$f" ] || fail "the package lacks $f"
done

# The installed program, away from the build tree, finds its texts.
export XDG_RUNTIME_DIR="$root/run" XDG_STATE_HOME="$root/state"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
out="$(LC_ALL=C "$root/tree/usr/bin/kivo-restore" --emulate "$root/player" --yes 2>&1)" ||
  { echo "$out"; fail "the installed kivo-restore did not restore the emulated player"; }
grep -q "The player has been restored" <<<"$out" || { echo "$out"; fail "no restored text"; }
out="$("$root/tree/usr/bin/kivo-restore" --lang de --help 2>&1)" || fail "--help failed"
grep -q -- "-protokoll" <<<"$out" || { echo "$out"; fail "the German texts were not found"; }
"$root/tree/usr/bin/kivo-restore" --version | grep -c "^kivo-restore [0-9]" >/dev/null || fail "--version"
"$root/tree/usr/bin/kivo-emu" show "$root/player" | grep -c "mass-storage" >/dev/null || fail "kivo-emu show"
for page in "$root"/tree/usr/share/man/man1/*.1; do
  warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || fail "$page: $warnings"
done

# Removal: every file the package listed goes, and nothing else was left.
rm -rf "$root/player" "$root/run" "$root/state"
while read -r f; do
  [ -f "$root/tree/$f" ] && rm "$root/tree/$f"
done <"$root/files"
left="$(find "$root/tree" -type f)"
[ -z "$left" ] || fail "left behind after removal: $left"
echo "the package installs, runs and removes cleanly"
