/*
 * Checks the byte layout of the storage control records against fixed numbers, then sends SCSI
 * pass-through requests through the Windows-style handle calls to a simulated disk. The fixture
 * installs a machine with a single disk, opens it by its physical drive name and shares the disk's
 * target, so a test can see both the answer and which commands arrived. Requests are built byte by
 * byte from the layout tables here rather than from the program's own structures, so an error in
 * those cannot hide itself. The answer comes back in the same bytes as the request. Records of the
 * other pointer width or with unusable buffers must fail before any command reaches the target.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/disk_set.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/sim/plain_disk.h"
#include "platform/storage.h"
#include "platform/storage_records.h"

namespace {

using namespace plat;

// SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT as Windows documents them
// (ntddscsi.h) for 32-bit (x86) and 64-bit (x64) programs: the same fields,
// but DataBufferOffset is a ULONG_PTR and DataBuffer a pointer, so from
// there on everything moves, and the record grows from 44 to 56 bytes.
struct Width {
  const char* name;
  std::uint16_t length;
  std::uint32_t dataBufferAt, dataBufferWidth, senseInfoOffsetAt, cdbAt;
};
// The fields shared by both widths end at 20, where the 4-byte data buffer field follows at once.
// The command block of 16 bytes runs from 28 to 44, which needs no padding.
constexpr Width kX86{"x86", 44, 20, 4, 24, 28};
// The 8-byte buffer field needs an offset divisible by 8, so it moves from 20 to 24. The command
// block then ends at 36 + 16 = 52, and padding to a multiple of 8 makes 56.
constexpr Width kX64{"x64", 56, 24, 8, 32, 36};
// Chosen by pointer size, so the same tests accept the native record and refuse the foreign one on
// 32-bit and 64-bit builds alike.
constexpr Width kThisBuild = sizeof(void*) == 8 ? kX64 : kX86;
constexpr Width kOtherWidth = sizeof(void*) == 8 ? kX86 : kX64;

TEST(StorageRecords, ThePassThroughLayoutsAreTheDocumentedOnes) {
  struct Row {
    // References to namespace constants, which outlive the temporary rows of the loop below.
    const Width& documented;
    const PassThroughLayout& ours;
  };
  for (const Row& row : {Row{kX86, kPassThroughLayout32}, Row{kX64, kPassThroughLayout64}}) {
    SCOPED_TRACE(row.documented.name);
    EXPECT_EQ(row.ours.length, row.documented.length);
    EXPECT_EQ(row.ours.dataBufferAt, row.documented.dataBufferAt);
    EXPECT_EQ(row.ours.dataBufferWidth, row.documented.dataBufferWidth);
    EXPECT_EQ(row.ours.senseInfoOffsetAt, row.documented.senseInfoOffsetAt);
    EXPECT_EQ(row.ours.cdbAt, row.documented.cdbAt);
    // The record ends with its command block, padded to the pointer's alignment.
    EXPECT_EQ((row.ours.cdbAt + 16 + row.ours.dataBufferWidth - 1) / row.ours.dataBufferWidth *
                  row.ours.dataBufferWidth,
              row.ours.length);
  }
  // Length, ScsiStatus, PathId, TargetId, Lun, CdbLength, SenseInfoLength,
  // DataIn, DataTransferLength and TimeOutValue lie alike at both widths.
  EXPECT_EQ(kPassThroughScsiStatusAt, 2u);
  EXPECT_EQ(kPassThroughCdbLengthAt, 6u);
  EXPECT_EQ(kPassThroughSenseInfoLengthAt, 7u);
  EXPECT_EQ(kPassThroughDataInAt, 8u);
  EXPECT_EQ(kPassThroughDataTransferLengthAt, 12u);
  EXPECT_EQ(kPassThroughTimeOutValueAt, 16u);
  // This build sends the records of its own width.
  EXPECT_EQ(kPassThroughLayout.length, kThisBuild.length);
  // Buffered and direct records have one length, since an offset of pointer width takes the same
  // room as a pointer.
  EXPECT_EQ(kScsiPassThroughLength, kThisBuild.length);
  EXPECT_EQ(kScsiPassThroughDirectLength, kThisBuild.length);
}

TEST(StorageRecords, TheOtherRecordsAreTheDocumentedOnes) {
  struct Row {
    const char* field;
    std::size_t ours, documented;
  };
  // Sizes include the padding at the end. PARTITION_INFORMATION has 28 bytes of fields, rounded up
  // to 32 by its 8-byte members; the layout header of 8 and four such entries make 136.
  // STORAGE_DEVICE_DESCRIPTOR ends with one byte at 36, rounded up to 40. Code that reads raw
  // bytes at these offsets breaks if a member changes its type or place.
  const Row rows[] = {
      {"DISK_GEOMETRY", sizeof(DISK_GEOMETRY), 24},
      {"DISK_GEOMETRY.MediaType", offsetof(DISK_GEOMETRY, MediaType), 8},
      {"DISK_GEOMETRY.TracksPerCylinder", offsetof(DISK_GEOMETRY, TracksPerCylinder), 12},
      {"DISK_GEOMETRY.SectorsPerTrack", offsetof(DISK_GEOMETRY, SectorsPerTrack), 16},
      {"DISK_GEOMETRY.BytesPerSector", offsetof(DISK_GEOMETRY, BytesPerSector), 20},
      {"PARTITION_INFORMATION", sizeof(PARTITION_INFORMATION), 32},
      {"PARTITION_INFORMATION.PartitionLength", offsetof(PARTITION_INFORMATION, PartitionLength), 8},
      {"PARTITION_INFORMATION.HiddenSectors", offsetof(PARTITION_INFORMATION, HiddenSectors), 16},
      {"PARTITION_INFORMATION.PartitionNumber", offsetof(PARTITION_INFORMATION, PartitionNumber), 20},
      {"PARTITION_INFORMATION.PartitionType", offsetof(PARTITION_INFORMATION, PartitionType), 24},
      {"PARTITION_INFORMATION.BootIndicator", offsetof(PARTITION_INFORMATION, BootIndicator), 25},
      {"PARTITION_INFORMATION.RecognizedPartition", offsetof(PARTITION_INFORMATION, RecognizedPartition), 26},
      {"PARTITION_INFORMATION.RewritePartition", offsetof(PARTITION_INFORMATION, RewritePartition), 27},
      {"DRIVE_LAYOUT_INFORMATION.Signature", offsetof(DRIVE_LAYOUT_INFORMATION, Signature), 4},
      {"DRIVE_LAYOUT_INFORMATION.PartitionEntry", offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry), 8},
      {"DriveLayoutSize(4)", DriveLayoutSize(4), 136},
      {"STORAGE_PROPERTY_QUERY.QueryType", offsetof(STORAGE_PROPERTY_QUERY, QueryType), 4},
      {"STORAGE_PROPERTY_QUERY.AdditionalParameters", offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters), 8},
      {"STORAGE_DEVICE_DESCRIPTOR", sizeof(STORAGE_DEVICE_DESCRIPTOR), 40},
      {"STORAGE_DEVICE_DESCRIPTOR.DeviceType", offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceType), 8},
      {"STORAGE_DEVICE_DESCRIPTOR.RemovableMedia", offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia), 10},
      {"STORAGE_DEVICE_DESCRIPTOR.VendorIdOffset", offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset), 12},
      {"STORAGE_DEVICE_DESCRIPTOR.ProductIdOffset", offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset), 16},
      {"STORAGE_DEVICE_DESCRIPTOR.ProductRevisionOffset",
       offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset), 20},
      {"STORAGE_DEVICE_DESCRIPTOR.SerialNumberOffset", offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset), 24},
      {"STORAGE_DEVICE_DESCRIPTOR.BusType", offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType), 28},
      {"STORAGE_DEVICE_DESCRIPTOR.RawPropertiesLength", offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength), 32},
      {"STORAGE_DEVICE_DESCRIPTOR.RawDeviceProperties", offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties), 36},
  };
  for (const Row& row : rows) EXPECT_EQ(row.ours, row.documented) << row.field;
}

// A machine whose one disk is a plain USB stick, reached through the handle
// layer as a program reaches it.
class PassThroughDecoding : public ::testing::Test {
 protected:
  class DisksOnly : public Machine {
   public:
    // Host services come from the real host machine; only the devices are replaced.
    HostServices& Host() override { return HostMachine::Instance(); }
    DeviceNamespace& Devices() override { return disks; }
    devices::DiskSet disks;
  };
  void SetUp() override {
    // The disk set and the fixture share the target, so what a request does to the disk can be
    // read from the fixture afterwards.
    machine.disks.AddDisk(std::make_shared<devices::Disk>(
                              devices::DiskIdentity{"Stickco", "Pocket 4G", "1.00", "SN01", true, "usbstor"}, target),
                          L'G');
    handle = CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and then there is no handle to
    // close.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  // A request laid out at the given width: the record, its sense room of 32
  // bytes and (buffered) its data room behind it; dataField is the data
  // buffer's offset or, direct, its address.
  static std::vector<BYTE> Request(const Width& w, const BYTE* cdb, BYTE cdbLength, BYTE dataIn,
                                   std::uint32_t transfer, std::uint64_t dataField) {
    // Room for the record, 32 bytes of sense and 64 of data: 152 bytes at the 64-bit width, 140 at
    // the 32-bit one. The zeros also fill the rest of a command shorter than 16 bytes.
    std::vector<BYTE> r(w.length + 32 + 64, 0);
    // The length field has two bytes, but both lengths fit the low one and the high one stays
    // zero.
    r[0] = static_cast<BYTE>(w.length);
    r[6] = cdbLength;
    r[7] = 32;
    r[8] = dataIn;
    // Written low byte first, whatever the byte order of the build: 36 becomes 24 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) r[12 + i] = static_cast<BYTE>(transfer >> (8 * i));
    r[16] = 10;
    // Fills exactly the width of the field. At 4 bytes the upper half of the value is dropped, so
    // a direct request needs an address that fits its width.
    for (std::uint32_t i = 0; i < w.dataBufferWidth; ++i)
      r[w.dataBufferAt + i] = static_cast<BYTE>(dataField >> (8 * i));
    // The sense room starts right behind the record, which is where the refused command below
    // looks for it.
    r[w.senseInfoOffsetAt] = static_cast<BYTE>(w.length);
    // The command block holds 16 bytes; a longer command would run over into what follows it.
    std::memcpy(r.data() + w.cdbAt, cdb, cdbLength);
    return r;
  }
  // DeviceIoControl's answer: ERROR_SUCCESS or the last error.
  DWORD Send(DWORD code, std::vector<BYTE>& r) {
    DWORD returned = 0;
    // Input and output are the same buffer, so the answer overwrites the request and callers look
    // for status, sense and data in r.
    const BOOL ok = DeviceIoControl(handle, code, r.data(), static_cast<DWORD>(r.size()), r.data(),
                                    static_cast<DWORD>(r.size()), &returned, nullptr);
    // Success means only that the request was carried out. Whether the disk accepted the command
    // stands in the status byte r[2].
    return ok ? ERROR_SUCCESS : GetLastError();
  }

  DisksOnly machine;
  // Declared after the machine it refers to, so it is destroyed first and never outlives it.
  ScopedMachine installed{machine};
  std::shared_ptr<sim::PlainDisk> target = std::make_shared<sim::PlainDisk>("Stickco", "Pocket 4G", 64ull << 20);
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// INQUIRY, asking for 36 bytes. In its answer the vendor stands at bytes 8 to 15 and the product
// at 16 to 31, both padded with blanks.
const BYTE kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

TEST_F(PassThroughDecoding, ABufferedRequestOfThisWidthIsAnswered) {
  // Data lies behind the record and its sense room: 56 + 32 = 88 on a 64-bit build, 76 on a 32-bit
  // one.
  const std::uint32_t dataAt = kThisBuild.length + 32;
  std::vector<BYTE> r = Request(kThisBuild, kInquiry, 6, SCSI_IOCTL_DATA_IN, 36, dataAt);
  ASSERT_EQ(Send(IOCTL_SCSI_PASS_THROUGH, r), ERROR_SUCCESS);
  EXPECT_EQ(r[2], 0);  // GOOD
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + dataAt + 8), 8), "Stickco ");
  EXPECT_EQ(r[12], 36);  // delivered
  // Exactly one command: neither opening the handle nor sending the request may add others.
  EXPECT_EQ(target->Opcodes(), std::vector<std::uint8_t>{0x12});
}

TEST_F(PassThroughDecoding, ADirectRequestOfThisWidthFillsItsBuffer) {
  // The filler differs from the expected text, so a match can only come from the transfer. The
  // vector has to live until Send returns, as the record holds nothing but its address.
  std::vector<BYTE> data(36, 0xAA);
  std::vector<BYTE> r = Request(kThisBuild, kInquiry, 6, SCSI_IOCTL_DATA_IN, 36,
                                reinterpret_cast<std::uintptr_t>(data.data()));
  ASSERT_EQ(Send(IOCTL_SCSI_PASS_THROUGH_DIRECT, r), ERROR_SUCCESS);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 16), 9), "Pocket 4G");
}

TEST_F(PassThroughDecoding, ARefusedCommandBringsItsSenseWhereTheRecordSays) {
  const BYTE vendor[16] = {0xC4, 9};
  std::vector<BYTE> r = Request(kThisBuild, vendor, 16, SCSI_IOCTL_DATA_IN, 8, kThisBuild.length + 32);
  // A command the disk refuses is still a call that succeeded; the refusal shows in the status and
  // the sense.
  ASSERT_EQ(Send(IOCTL_SCSI_PASS_THROUGH, r), ERROR_SUCCESS);
  EXPECT_EQ(r[2], 2);  // CHECK CONDITION
  ASSERT_GE(r[7], 14);
  // The mask removes the top bit, which is a flag of its own beside the response code.
  EXPECT_EQ(r[kThisBuild.length] & 0x7F, 0x70);       // fixed sense at the sense offset
  EXPECT_EQ(r[kThisBuild.length + 2] & 0x0F, 0x05);   // ILLEGAL REQUEST
}

// What the system refuses is refused before the disk sees anything.
TEST_F(PassThroughDecoding, MalformedRequestsReachNoDisk) {
  struct Case {
    const char* what;
    DWORD code;
    std::vector<BYTE> record;
  };
  // The offset of length + 90 still lies inside the buffer, 6 bytes before its end, but 36 bytes
  // from there do not fit. The wrapping offset is 16 below the top of its range: adding 36 gives
  // 20, which would pass a check made on the wrapped sum.
  std::vector<Case> cases = {
      {"a buffered record of the other width", IOCTL_SCSI_PASS_THROUGH,
       Request(kOtherWidth, kInquiry, 6, SCSI_IOCTL_DATA_IN, 36, kOtherWidth.length + 32)},
      {"a direct record of the other width", IOCTL_SCSI_PASS_THROUGH_DIRECT,
       Request(kOtherWidth, kInquiry, 6, SCSI_IOCTL_DATA_IN, 36, kOtherWidth.length + 32)},
      {"a data offset past the buffer", IOCTL_SCSI_PASS_THROUGH,
       Request(kThisBuild, kInquiry, 6, SCSI_IOCTL_DATA_IN, 36, kThisBuild.length + 90)},
      // An offset as wide as a pointer that a sum with the length would wrap.
      {"a data offset that wraps", IOCTL_SCSI_PASS_THROUGH,
       Request(kThisBuild, kInquiry, 6, SCSI_IOCTL_DATA_IN, 36,
               kThisBuild.dataBufferWidth == 8 ? ~std::uint64_t{0} - 15 : 0xFFFFFFF0u)},
      {"a direct record without a buffer", IOCTL_SCSI_PASS_THROUGH_DIRECT,
       Request(kThisBuild, kInquiry, 6, SCSI_IOCTL_DATA_IN, 36, 0)},
  };
  // Not const, because Send hands each record over as the output buffer too.
  for (Case& c : cases) {
    EXPECT_EQ(Send(c.code, c.record), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
  }
  // Checked once after all the cases, so a single command let through by any of them fails here.
  EXPECT_TRUE(target->Opcodes().empty());
}

}  // namespace
