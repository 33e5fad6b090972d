// The records the platform hands the system, proven against the system's
// own declarations at this build's width: each field where the SDK puts it,
// each record as long as the SDK's. A record laid out for another width (the
// buffered pass-through once kept the 32-bit layout in a 64-bit program)
// stops the build here instead of being refused by the driver at run time.
#include <windows.h>
// After <windows.h>, which they build on.
#include <ntddscsi.h>
#include <winioctl.h>

#include <cstddef>

// Types and records only: none of its names is one of the SDK's macros.
#include "platform/storage_records.h"

namespace {

template <class Ours, class Theirs>
constexpr bool SameSize() {
  return sizeof(Ours) == sizeof(Theirs);
}

}  // namespace

// The pass-through records, buffered and direct.
static_assert(sizeof(SCSI_PASS_THROUGH) == plat::kPassThroughLayout.length);
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == plat::kPassThroughScsiStatusAt);
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == plat::kPassThroughCdbLengthAt);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoLength) == plat::kPassThroughSenseInfoLengthAt);
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == plat::kPassThroughDataInAt);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == plat::kPassThroughDataTransferLengthAt);
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == plat::kPassThroughTimeOutValueAt);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == plat::kPassThroughLayout.dataBufferAt);
static_assert(sizeof(SCSI_PASS_THROUGH::DataBufferOffset) == plat::kPassThroughLayout.dataBufferWidth);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == plat::kPassThroughLayout.senseInfoOffsetAt);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == plat::kPassThroughLayout.cdbAt);
static_assert(sizeof(SCSI_PASS_THROUGH::Cdb) == plat::kPassThroughCdbSize);

static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == plat::kPassThroughLayout.length);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == plat::kPassThroughScsiStatusAt);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == plat::kPassThroughCdbLengthAt);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == plat::kPassThroughSenseInfoLengthAt);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == plat::kPassThroughDataInAt);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == plat::kPassThroughDataTransferLengthAt);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == plat::kPassThroughTimeOutValueAt);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == plat::kPassThroughLayout.dataBufferAt);
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT::DataBuffer) == plat::kPassThroughLayout.dataBufferWidth);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == plat::kPassThroughLayout.senseInfoOffsetAt);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == plat::kPassThroughLayout.cdbAt);

// The geometry.
static_assert(SameSize<plat::DISK_GEOMETRY, DISK_GEOMETRY>());
static_assert(offsetof(plat::DISK_GEOMETRY, Cylinders) == offsetof(DISK_GEOMETRY, Cylinders));
static_assert(offsetof(plat::DISK_GEOMETRY, MediaType) == offsetof(DISK_GEOMETRY, MediaType));
static_assert(offsetof(plat::DISK_GEOMETRY, TracksPerCylinder) == offsetof(DISK_GEOMETRY, TracksPerCylinder));
static_assert(offsetof(plat::DISK_GEOMETRY, SectorsPerTrack) == offsetof(DISK_GEOMETRY, SectorsPerTrack));
static_assert(offsetof(plat::DISK_GEOMETRY, BytesPerSector) == offsetof(DISK_GEOMETRY, BytesPerSector));
static_assert(plat::RemovableMedia == RemovableMedia && plat::FixedMedia == FixedMedia);

// The drive layout and its partitions.
static_assert(SameSize<plat::PARTITION_INFORMATION, PARTITION_INFORMATION>());
static_assert(offsetof(plat::PARTITION_INFORMATION, StartingOffset) == offsetof(PARTITION_INFORMATION, StartingOffset));
static_assert(offsetof(plat::PARTITION_INFORMATION, PartitionLength) ==
              offsetof(PARTITION_INFORMATION, PartitionLength));
static_assert(offsetof(plat::PARTITION_INFORMATION, HiddenSectors) == offsetof(PARTITION_INFORMATION, HiddenSectors));
static_assert(offsetof(plat::PARTITION_INFORMATION, PartitionNumber) ==
              offsetof(PARTITION_INFORMATION, PartitionNumber));
static_assert(offsetof(plat::PARTITION_INFORMATION, PartitionType) == offsetof(PARTITION_INFORMATION, PartitionType));
static_assert(offsetof(plat::PARTITION_INFORMATION, BootIndicator) == offsetof(PARTITION_INFORMATION, BootIndicator));
static_assert(offsetof(plat::PARTITION_INFORMATION, RecognizedPartition) ==
              offsetof(PARTITION_INFORMATION, RecognizedPartition));
static_assert(offsetof(plat::PARTITION_INFORMATION, RewritePartition) ==
              offsetof(PARTITION_INFORMATION, RewritePartition));
static_assert(SameSize<plat::DRIVE_LAYOUT_INFORMATION, DRIVE_LAYOUT_INFORMATION>());
static_assert(offsetof(plat::DRIVE_LAYOUT_INFORMATION, PartitionCount) ==
              offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount));
static_assert(offsetof(plat::DRIVE_LAYOUT_INFORMATION, Signature) == offsetof(DRIVE_LAYOUT_INFORMATION, Signature));
static_assert(offsetof(plat::DRIVE_LAYOUT_INFORMATION, PartitionEntry) ==
              offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry));
static_assert(plat::DriveLayoutSize(4) ==
              offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) + 4 * sizeof(PARTITION_INFORMATION));

// The storage property query and the descriptor it answers with.
static_assert(SameSize<plat::STORAGE_PROPERTY_QUERY, STORAGE_PROPERTY_QUERY>());
static_assert(offsetof(plat::STORAGE_PROPERTY_QUERY, PropertyId) == offsetof(STORAGE_PROPERTY_QUERY, PropertyId));
static_assert(offsetof(plat::STORAGE_PROPERTY_QUERY, QueryType) == offsetof(STORAGE_PROPERTY_QUERY, QueryType));
static_assert(offsetof(plat::STORAGE_PROPERTY_QUERY, AdditionalParameters) ==
              offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
static_assert(plat::StorageDeviceProperty == StorageDeviceProperty);
static_assert(plat::PropertyStandardQuery == PropertyStandardQuery);
static_assert(SameSize<plat::STORAGE_DEVICE_DESCRIPTOR, STORAGE_DEVICE_DESCRIPTOR>());
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, Version) == offsetof(STORAGE_DEVICE_DESCRIPTOR, Version));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, Size) == offsetof(STORAGE_DEVICE_DESCRIPTOR, Size));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, DeviceType) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceType));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, BusType) == offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength));
static_assert(offsetof(plat::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) ==
              offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
static_assert(plat::BusTypeUsb == BusTypeUsb && plat::BusTypeAta == BusTypeAta);
