#!/usr/bin/env bash
# Makes a folder of firmware packages as a user would give them (the
# layout of docs/FIRMWARE_PACKAGES.md), from the build's generated firmware
# but with a family-129 resource image of its own, so that a player restored
# with them is told apart from one restored with the carried test firmware:
#
#   make_packages.sh MAKE_ARCHIVE FIRMWARE_DIR DESCRIPTOR OUT
#
# OUT/packages: desc.plist, IDR_FIRMWARE-128.1.1.5.zip, IDR_FIRMWARE-129.1.1.5.zip;
# OUT/129: the family-129 files the packages hold, for the checks.
set -euo pipefail
ARCHIVE=$1 FIRMWARE=$2 DESCRIPTOR=$3 OUT=$4
rm -rf "$OUT/packages" "$OUT/129"
mkdir -p "$OUT/packages" "$OUT/129"
cp "$DESCRIPTOR" "$OUT/packages/desc.plist"
cp "$FIRMWARE/128.zip" "$OUT/packages/IDR_FIRMWARE-128.1.1.5.zip"
cp "$FIRMWARE"/129/* "$OUT/129/"
# The last 64 KiB of the resource image: bytes of this package's own (the
# header and the size stay).
size=$(stat -c %s "$OUT/129/resource.bin")
head -c 65536 /dev/zero | tr '\0' 'P' |
  dd of="$OUT/129/resource.bin" bs=65536 seek=$((size - 65536)) oflag=seek_bytes conv=notrunc status=none
cmp -s "$OUT/129/resource.bin" "$FIRMWARE/129/resource.bin" && { echo "make_packages: resource.bin unchanged" >&2; exit 1; }
"$ARCHIVE" "$OUT/packages/IDR_FIRMWARE-129.1.1.5.zip" "$OUT/129" \
  bootmanager.sb usbmsc.sb stmpsys.sb resource.bin extra.bin manifest.plist
