#!/usr/bin/env bash
# What a Windows user gets, from the Windows build (scripts/windows --window
# build), for scripts/package and the installer's test
# (tests/install/windows_package_test.sh):
#   scripts/lib/windows_package.sh SOURCE_DIR WINDOWS_BUILD_DIR OUT_DIR
# puts together OUT_DIR/win64/kivotumbra-reset-<version>-win64/ (the two
# programs, their resource libraries, the README) and makes of it
# OUT_DIR/kivotumbra-reset-<version>-win64.zip and the NSIS installer
# OUT_DIR/kivotumbra-reset-<version>-win64-setup.exe
# (packaging/windows/installer.nsi). The programs carry their C and C++
# runtimes (the build links them -static): one that would need MinGW's
# runtime DLLs is refused, since a Windows machine has none of them.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR WINDOWS_BUILD_DIR OUT_DIR" >&2; exit 2; }
source_dir="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
mkdir -p "$3"
out="$(cd "$3" && pwd)"
die() { echo "windows_package: $*" >&2; exit 1; }

version="$(sed -n 's/^project(KivotumbraReset VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
[ -n "$version" ] || die "no project version in $source_dir/CMakeLists.txt"
name="kivotumbra-reset-$version-win64"
bin="$build/bin"
resources="KivotumbraResetUtility.Resources"
for tool in makensis zip x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || die "$tool not found: scripts/windows installs it (scripts/packages-windows.txt)"
done
for program in kivo-restore StUpdaterApp; do
  [ -f "$bin/$program.exe" ] ||
    die "$bin/$program.exe is not built: build it with KIVO_JOBS=4 scripts/windows --window build"
  # The DLLs it imports must all be the system's own.
  while read -r dll; do
    case "${dll,,}" in
      libstdc++*|libgcc*|libwinpthread*|*mingw*)
        die "$program.exe needs $dll, which a Windows machine does not have: link it -static" ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$bin/$program.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
[ -f "$bin/$resources/en.lproj/res.dll" ] || die "$bin/$resources holds no resource libraries"
icon="$build/resources/pictures/icon-135.ico"
[ -f "$icon" ] || die "$icon is missing: the Windows build draws it"

# The folder as the user gets it.
stage_root="$out/win64"
stage="$stage_root/$name"
rm -rf "$stage_root"
mkdir -p "$stage"
cp "$bin/kivo-restore.exe" "$bin/StUpdaterApp.exe" "$stage/"
(cd "$bin" && find "$resources" -name res.dll -print0 | sort -z |
  while IFS= read -r -d '' library; do
    mkdir -p "$stage/$(dirname "$library")"
    cp "$library" "$stage/$library"
  done)
# Notepad wants its line ends.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$source_dir/packaging/windows/README.txt" >"$stage/README.txt"

# The zip: one folder, the same bytes from the same files.
rm -f "$out/$name.zip"
find "$stage" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-0}" {} +
(cd "$stage_root" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -X -q -D "$out/$name.zip" -@)

# The installer: its file list from the folder, so that the uninstaller
# deletes exactly the files installed, then each folder, deepest first,
# when it is empty.
list="$stage.files.nsh"
{
  echo "; The files of $name, written by scripts/lib/windows_package.sh."
  echo "!macro FILES_INSTALL"
  (cd "$stage" && find . -type d | LC_ALL=C sort) | while read -r dir; do
    rel="${dir#.}"
    rel="${rel#/}"
    files="$(cd "$stage/$dir" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)"
    [ -n "$files" ] || continue
    echo "  SetOutPath \"\$INSTDIR${rel:+\\${rel//\//\\}}\""
    while read -r file; do
      echo "  File \"$stage${rel:+/$rel}/$file\""
    done <<<"$files"
  done
  echo "  SetOutPath \"\$INSTDIR\""
  echo "!macroend"
  echo "!macro FILES_DELETE"
  (cd "$stage" && find . -type f | LC_ALL=C sort) | while read -r file; do
    rel="${file#./}"
    echo "  Delete \"\$INSTDIR\\${rel//\//\\}\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | while read -r dir; do
    rel="${dir#./}"
    echo "  RMDir \"\$INSTDIR\\${rel//\//\\}\""
  done
  echo "!macroend"
} >"$list"
cp "$icon" "$stage.icon.ico"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
  "$source_dir/packaging/windows/installer.nsi" >"$stage_root/makensis.log" 2>&1 ||
  { cat "$stage_root/makensis.log" >&2; die "makensis could not make the installer"; }
echo "$out/$name.zip"
echo "$out/$name-setup.exe"
