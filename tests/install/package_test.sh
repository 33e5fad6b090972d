#!/usr/bin/env bash
# The Debian packages as a user gets them: built from debian/ with
# dpkg-buildpackage (scripts/lib/debs.sh, into BUILD_DIR/deb, whose build
# folder is kept, so that a second run only compiles what changed), checked
# with lintian when it is installed (no error, no warning), installed with
# dpkg into a temporary root: first the console alone, which must restore
# an emulated player in German and in Japanese from there, then the window
# and the emulator. Then all three are purged, and the root must be as it
# was but for dpkg's own database.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
work="$2/deb"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kivo-package-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
root="$tmp/root"
version="$(sed -n 's/^project(KivotumbraReset VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in $source_dir/CMakeLists.txt"

"$source_dir/scripts/lib/debs.sh" "$source_dir" "$work" >"$tmp/build.log" 2>&1 || {
  tail -n 40 "$tmp/build.log"; fail "dpkg-buildpackage could not build the packages (log above)"; }

# Each package: the files it must hold (beside its doc folder). The console
# holds the texts both programs read and the udev rule both need.
packages=(kivotumbra-reset kivotumbra-reset-gui kivotumbra-reset-emulator)
declare -A holds=(
  [kivotumbra-reset]="usr/bin/kivo-restore usr/share/man/man1/kivo-restore.1.gz
    usr/share/kivotumbra-reset/KivotumbraResetUtility.Resources/en.lproj/res.dll
    usr/share/kivotumbra-reset/KivotumbraResetUtility.Resources/de.lproj/res.dll
    usr/share/kivotumbra-reset/KivotumbraResetUtility.Resources/ja.lproj/res.dll
    usr/share/bash-completion/completions/kivo-restore usr/lib/udev/rules.d/60-kivotumbra-reset.rules"
  [kivotumbra-reset-gui]="usr/bin/StUpdaterApp usr/share/man/man1/StUpdaterApp.1.gz
    usr/share/bash-completion/completions/StUpdaterApp
    usr/share/applications/com.orvex.KivotumbraReset.desktop
    usr/share/metainfo/com.orvex.KivotumbraReset.metainfo.xml"
  [kivotumbra-reset-emulator]="usr/bin/kivo-emu usr/share/man/man1/kivo-emu.1.gz
    usr/share/bash-completion/completions/kivo-emu")
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]="$work/${p}_${version}_$(dpkg --print-architecture).deb"
  [ -f "${deb[$p]}" ] || fail "no ${deb[$p]##*/} (is debian/changelog at version $version?)"
  [ "$(dpkg-deb -f "${deb[$p]}" Maintainer)" = '"Orvex Computer, Inc." <support@orvex.example>' ] ||
    fail "$p: the Maintainer field is not the quoted company name and address"
  dpkg-deb -c "${deb[$p]}" | awk '{print substr($6, 3)}' | grep . >"$tmp/$p.files"
  # Only the places a package may use; nothing under /etc, /var, /home or /opt.
  grep -v -E '^usr/$|^usr/(bin|share)/|^usr/lib/(udev/(rules\.d/.*)?)?$' "$tmp/$p.files" | grep . &&
    fail "$p puts files outside usr/bin, usr/share and usr/lib/udev/rules.d"
  # grep -c, not -q: it reads all its input, so the writer never dies of
  # SIGPIPE, which pipefail would count as a failure.
  for f in ${holds[$p]} usr/share/doc/$p/copyright usr/share/doc/$p/changelog.gz; do
    grep -c -x -F "$f" "$tmp/$p.files" >/dev/null || fail "$p lacks $f"
  done
  grep -E '^usr/share/man/.*[^/]$' "$tmp/$p.files" | grep -v '\.gz$' && fail "$p has an uncompressed manual page"
done
dpkg-deb -f "${deb[kivotumbra-reset]}" Depends | grep -i -c -E 'wx|gtk|kivotumbra' >/dev/null &&
  fail "the console depends on the toolkit or another of our packages: $(dpkg-deb -f "${deb[kivotumbra-reset]}" Depends)"
dpkg-deb -f "${deb[kivotumbra-reset-gui]}" Depends | grep -c "kivotumbra-reset (= $version)" >/dev/null ||
  fail "the window does not depend on the console package that holds its texts"

# The build's flags: each C++ file gets dpkg-buildflags' hardening and
# -DNDEBUG of the tested build type, and every warning option (-W...,
# -Werror among them) that the normal build in BUILD_DIR gives it.
python3 - "$(ls "$work"/src/obj-*/compile_commands.json)" "$work/src" "$2/compile_commands.json" "$source_dir" <<'PY' ||
import json, os, shlex, sys
def flags(path, root):
    return {os.path.relpath(e["file"], root): shlex.split(e["command"]) for e in json.load(open(path))
            if e["file"].endswith(".cpp")}
package, normal = flags(sys.argv[1], sys.argv[2]), flags(sys.argv[3], sys.argv[4])
faults = []
for name, args in package.items():
    wanted = {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Werror=format-security", "-DNDEBUG"}
    wanted |= {a for a in normal.get(name, []) if a.startswith("-W")}
    faults += [f"{name}: no {flag}" for flag in sorted(wanted - set(args))]
print("\n".join(faults[:20]))
sys.exit(1 if faults or "app/console/kivo_restore.cpp" not in normal else 0)
PY
  fail "the package build lacks flags (above)"

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$work"/*.changes "$work"/*.dsc >"$tmp/lintian.log" 2>&1 || {
    cat "$tmp/lintian.log"; fail "lintian reports errors or warnings (above)"; }
  echo "lintian: no error and no warning"
else
  echo "lintian is not installed: the packages were not checked with it"
fi

# dpkg installs into a root of its own with an empty database; the programs'
# libraries are the machine's, hence --force-depends. Not as root, fakeroot
# stands in for it.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
(cd "$root" && find . | sort) >"$tmp/before"
dpkg=(dpkg --root="$root" --log=/dev/null --force-depends)
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null || fail "not root and no fakeroot: dpkg cannot install into $root"
  dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
fi
"${dpkg[@]}" -i "${deb[kivotumbra-reset]}" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i of the console failed"; }

# The console alone, away from the build tree: its own libraries carry no
# toolkit, and it finds its texts under share/ in each language.
bin="$root/usr/bin"
ldd "$bin/kivo-restore" | grep -i -c -E 'libwx|libgtk' >/dev/null && fail "the installed kivo-restore links the toolkit"
export XDG_RUNTIME_DIR="$tmp/run" XDG_STATE_HOME="$tmp/state"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
for lang in de ja; do
  # The language's own words for the restored player, from its PO file.
  restored="$(awk '/^msgid "The player has been restored"$/ {getline; sub(/^msgstr "/, ""); sub(/"$/, ""); print; exit}' \
    "$source_dir/resources/po/$lang.po")"
  [ -n "$restored" ] || fail "resources/po/$lang.po has no text for the restored player"
  out="$(LC_ALL=C.UTF-8 "$bin/kivo-restore" --lang "$lang" --emulate "$tmp/player-$lang" --yes 2>&1)" ||
    { echo "$out"; fail "the installed kivo-restore --lang $lang did not restore the emulated player"; }
  grep -c -F "$restored" <<<"$out" >/dev/null || { echo "$out"; fail "--lang $lang: no \"$restored\""; }
done
out="$("$bin/kivo-restore" --lang de --help 2>&1)" || fail "--lang de --help failed"
grep -c -- "-protokoll" <<<"$out" >/dev/null || { echo "$out"; fail "the German option words were not found"; }
"$bin/kivo-restore" --version | grep -c "^kivo-restore $version\$" >/dev/null ||
  fail "kivo-restore --version is not the package's $version"

"${dpkg[@]}" -i "${deb[kivotumbra-reset-gui]}" "${deb[kivotumbra-reset-emulator]}" >"$tmp/dpkg.log" 2>&1 ||
  { cat "$tmp/dpkg.log"; fail "dpkg -i of the window and the emulator failed"; }
"$bin/StUpdaterApp" --version | grep -c "$version" >/dev/null || fail "StUpdaterApp --version"
"$bin/kivo-emu" show "$tmp/player-de" | grep -c "mass-storage" >/dev/null || fail "kivo-emu show"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings="$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "$page: $warnings"
done

# Each program is linked as hardening=+all asks: position-independent,
# relocations read-only (RELRO) and all bound at start (BIND_NOW, which
# lintian only mentions).
for program in kivo-restore StUpdaterApp kivo-emu; do
  readelf -d "$bin/$program" | grep -c -E 'FLAGS_1.*NOW.*PIE' >/dev/null || fail "$program is not linked now-bound and PIE"
  readelf -lW "$bin/$program" | grep -c GNU_RELRO >/dev/null || fail "$program has no RELRO segment"
done

# Purged, every package leaves nothing: only dpkg's own files are new.
"${dpkg[@]}" -P "${packages[@]}" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -P failed"; }
left="$( (cd "$root" && find . | sort) | comm -13 "$tmp/before" - |
  grep -v -E '^\./var/lib/dpkg/(info/format|lock|lock-frontend|status-old|triggers|triggers/.*)$' || true)"
[ -z "$left" ] || fail "left behind after purging: $left"
grep -c kivotumbra "$root/var/lib/dpkg/status" >/dev/null && fail "dpkg still lists a package after purging"
echo "the packages build, install, run and purge cleanly"
