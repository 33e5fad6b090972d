#!/usr/bin/env bash
# Builds the three Debian packages (debian/) with dpkg-buildpackage, for
# scripts/package and the package test (tests/install/package_test.sh).
#   scripts/lib/debs.sh SOURCE_DIR WORK_DIR
# dpkg-buildpackage writes its .deb, .buildinfo and .changes files to the
# folder above the source tree, and dh its state into debian/, so the build
# runs in a copy, WORK_DIR/src: the results land in WORK_DIR, and neither
# the clone nor its parent (which may not be writable) gets anything.
# dpkg 1.21 has --buildinfo-file and --changes-file, but dh_builddeb would
# still put the .debs above the tree. dh's build folder (obj-*) is kept
# between runs and the copy keeps the files' times, so a second build only
# compiles what changed; -nc skips the clean that would delete that folder.
# The build needs no network, builds no test and runs none (nocheck).
# Results: WORK_DIR/*.deb and the .changes that lists them, and the source
# package WORK_DIR/*.dsc.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR" >&2; exit 2; }
source_dir="$(cd "$1" && pwd)"
mkdir -p "$2"
work="$(cd "$2" && pwd)"
copy="$work/src"
case "$work/" in
  "$source_dir"/build/*) ;;
  "$source_dir"/*) echo "$0: WORK_DIR must be outside SOURCE_DIR or under its build/" >&2; exit 2 ;;
esac
for tool in dpkg-buildpackage dh; do
  command -v "$tool" >/dev/null ||
    { echo "$0: $tool not found: install dpkg-dev and debhelper (scripts/packages.txt)" >&2; exit 1; }
done

# CMake takes the flags dh hands it only when it first configures a build
# folder: a change of debian/rules (the hardening, the CMake options) or
# of dpkg's build flags starts a new one.
key="$( (sha256sum <"$source_dir/debian/rules"; dpkg-buildflags --export=sh) | sha256sum)"
if [ "$(cat "$work/build-folder.key" 2>/dev/null)" != "$key" ]; then
  rm -rf "$copy"
  echo "$key" >"$work/build-folder.key"
fi

# A fresh copy of the sources beside the kept build folder, so that a file
# deleted from the clone does not stay in the package.
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
rm -f "$work"/*.deb "$work"/*.ddeb "$work"/*.buildinfo "$work"/*.changes "$work"/*.dsc "$work"/*.tar.*
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # What git tracks and what it would add: no other build folder, no editor
  # files. A tracked file deleted in the work tree is skipped.
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do if [ -e "$source_dir/$f" ]; then printf '%s\0' "$f"; fi; done |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
else
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
fi

# The source package too (.dsc, .tar.xz), made before the build puts
# anything into the copy but its kept build folder: lintian reads
# debian/copyright and debian/control only in a source package.
(cd "$work" && dpkg-source --tar-ignore --tar-ignore='obj-*' -b src)

# No debug-symbol packages (.ddeb): the three packages are all a user
# installs. At most 4 jobs, as every build of this project.
jobs="${KIVO_JOBS:-4}"
(cd "$copy" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$jobs" \
  dpkg-buildpackage -us -uc -b -nc)
ls "$work"/*.deb
