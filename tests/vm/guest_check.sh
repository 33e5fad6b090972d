#!/bin/sh
# Runs inside the guest (busybox sh), from the host's root shared read-only
# at /host. Prints one "KIVO-CHECK NAME PASS|FAIL detail" line per check and
# "KIVO-GUEST STEP" lines that tell the host harness when to plug or unplug.
# Every wait is bounded.
#   guest_check.sh SG_TOOL USB_TOOL SERIAL
SG_TOOL="$1"
USB_TOOL="$2"
SERIAL="$3"
. "$(dirname "$0")/guest_lib.sh"

echo "KIVO-GUEST plug-player"
wait_for 40 player_disk
check disk-appears $? "a SCSI disk with the vendor Orvex"
DISK=$(player_disk)
if [ -z "$DISK" ]; then echo "KIVO-GUEST done"; exit 0; fi
S=/sys/block/$DISK
check removable "$([ "$(cat $S/removable)" = 1 ]; echo $?)" "removable=$(cat $S/removable)"
MODEL=$(cat $S/device/model)
check inquiry-product "$(case "$MODEL" in Kivo*) echo 0 ;; *) echo 1 ;; esac)" "model='$MODEL' vendor='$(cat $S/device/vendor)'"
USB=$(usb_device_with 4b56 0101)
check usb-ids $? "idVendor 4b56 idProduct 0101 at $USB"
check usb-serial "$([ "$(cat "$USB/serial" 2>/dev/null)" = "$SERIAL" ]; echo $?)" "serial='$(cat "$USB/serial" 2>/dev/null)'"

SG=$(ls $S/device/scsi_generic 2>/dev/null | head -n 1)
check sg-node "$([ -n "$SG" ] && [ -c /dev/$SG ]; echo $?)" "/dev/$SG"
OUT=$("$SG_TOOL" /dev/$SG chip-revision 2>&1)
check vendor-chip-revision "$([ "$OUT" = "chip-revision 3" ]; echo $?)" "$OUT"
OUT=$("$SG_TOOL" /dev/$SG media-size 2>&1)
check vendor-media-size "$([ "$OUT" = "media-size 67108864" ]; echo $?)" "$OUT"

# Sectors through the block device: a pattern written to sector 100 reads
# back (the host also finds it in the player's data drive image).
printf 'KIVO-VM-SECTOR-%0497d' 0 > /tmp/pattern
dd if=/tmp/pattern of=/dev/$DISK bs=512 seek=100 count=1 conv=fsync 2>/dev/null
check sector-write $? "512 bytes at sector 100"
echo 3 > /proc/sys/vm/drop_caches
dd if=/dev/$DISK of=/tmp/back bs=512 skip=100 count=1 2>/dev/null
cmp /tmp/pattern /tmp/back >/dev/null 2>&1
check sector-read-back $? "sector 100 reads back what was written"
dd if=/dev/$DISK of=/tmp/first bs=512 count=1 2>/dev/null
check sector-zero "$([ "$(wc -c < /tmp/first)" = 512 ]; echo $?)" "sector 0 reads"

# A chip reset: the disk leaves and comes back.
OUT=$("$SG_TOOL" /dev/$SG chip-reset 2>&1)
echo "KIVO-GUEST chip-reset: $OUT"
wait_for 20 no_player_disk
check reset-disk-goes $? "the disk left after the chip reset"
wait_for 40 player_disk
check reset-disk-returns $? "the disk came back as $(player_disk)"

echo "KIVO-GUEST unplug-player"
wait_for 30 no_player_disk
check unplug $? "the disk left when the device was removed"

echo "KIVO-GUEST plug-recovery"
wait_for 40 usb_device_with 4b56 0102
check recovery-ids $? "idVendor 4b56 idProduct 0102 at $(usb_device_with 4b56 0102)"
check recovery-no-disk "$(player_disk >/dev/null; [ $? != 0 ]; echo $?)" "no disk for the recovery device"

# A boot image sent through usbfs: the device restarts as the disk.
R=$(usb_device_with 4b56 0102)
NODE=$(printf '/dev/bus/usb/%03d/%03d' "$(cat $R/busnum)" "$(cat $R/devnum)")
OUT=$("$USB_TOOL" "$NODE" 9000 2>&1)
check recovery-download "$([ "$OUT" = "sent 9000 bytes in 3 writes" ]; echo $?)" "$NODE: $OUT"
wait_for 40 usb_device_with 4b56 0101
S1=$?
wait_for 20 player_disk
check recovery-restarts-as-disk "$([ $S1 = 0 ] && player_disk >/dev/null; echo $?)" "4b56:0101 with disk $(player_disk)"
echo "KIVO-GUEST done"
