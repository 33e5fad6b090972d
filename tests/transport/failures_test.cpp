#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/st_error.h"
#include "platform/device.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "protocol/drive_commands.h"
#include "protocol/media_commands.h"
#include "protocol/scsi_commands.h"
#include "support/descriptor_sense_player.h"
#include "support/recording_progress.h"
#include "support/world.h"
#include "transport/st_scsi_nt.h"

namespace {

// Each test begins with the player found and the volume open, so faults armed in the test body
// cannot disturb the search.
class OpenTransport : public ::testing::Test {
 protected:
  // Arm({}) ends all faults, which the tests use to show that the transport works again.
  void Arm(const emu::Faults& faults) { world.emulated->SetFaults(faults); }
  void SetUp() override {
    ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
    ASSERT_EQ(transport.Open(), ST_OK);
  }
  World world;
  CStScsi_Nt transport{&world.updater};
};

// A device that answers with fewer bytes than the buffer holds: what it sent
// is taken, and the rest of the caller's buffer comes back cleared, never
// with what the buffer or the request held before.
// So does an answer that lands in place, in an array with room for the
// request around it (SendCommand's).
TEST_F(OpenTransport, AShortAnswerLeavesTheRestOfTheBufferCleared) {
  CStByteArray block(6);
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 255, 0};
  block.WriteBytes(inquiry, 6, 0);
  for (const CStByteArray::Room room : {CStByteArray::Room{0, 0}, transport.DataInRoom()}) {
    CStByteArray answer(255, "CStByteArray", CStByteArray::kUncleared, room);
    std::memset(answer.Data(), 0xAA, 255);
    ASSERT_EQ(transport.ExecuteCdb(block, 6, false, answer), ST_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.Data()) + 36, 8), "KVCHIP01") << room.before;
    for (std::uint32_t i = 96; i < 255; ++i) ASSERT_EQ(answer.Data()[i], 0) << "byte " << i << " " << room.before;
  }
}

// A read whose record is built around the caller's array brings the same
// bytes as one whose record is an allocation of its own; a write's data
// reaches the player either way.
TEST_F(OpenTransport, AnAnswerInPlaceIsTheAnswerACopyBrings) {
  CStGetLogicalTable table(10);
  ASSERT_EQ(transport.SendCommand(table), ST_OK);
  LogicalDriveTable drives{};
  table.GetTable(drives);
  ASSERT_GT(drives.count, 1);
  const std::uint8_t drive = drives.entries[1].driveNumber;
  CStWriteLogicalDriveSector write(drive, 2048, 0, 32);
  ASSERT_EQ(write.GetStatus(), ST_OK);
  CStByteArray pattern(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) pattern.SetAt(i, static_cast<std::uint8_t>(i * 7 + i / 251));
  ASSERT_EQ(write.SetData(pattern), ST_OK);
  ASSERT_EQ(transport.SendCommand(write), ST_OK);

  CStReadLogicalDriveSector inPlace(drive, 2048, 0, 32);
  ASSERT_EQ(transport.SendCommand(inPlace), ST_OK);
  ASSERT_NE(inPlace.GetResponse(), nullptr);
  EXPECT_TRUE(inPlace.GetResponse()->Equals(pattern));

  CStReadLogicalDriveSector apart(drive, 2048, 0, 32);
  ASSERT_EQ(apart.BuildCdb(), ST_OK);
  CStByteArray answer(65536, "CStByteArray", CStByteArray::kUncleared);
  ASSERT_EQ(transport.ExecuteCdb(*apart.GetBlock(), apart.GetBlockLength(), false, answer), ST_OK);
  EXPECT_TRUE(answer.Equals(pattern));
}

TEST_F(OpenTransport, DeviceErrorsBecomeTheirTextsOrTheSenseDump) {
  struct Case {
    std::uint16_t code;
    bool qualifier7;
    StStatus status;
    std::wstring text;
  };
  // A code is the pair of sense bytes 12 and 13: 0x0211 shows up in the dump as 0x2, 0x11. A code
  // with a message of its own gives that text; any other gives text 621 and the 18 sense bytes in
  // hex without leading zeros. With vendorQualifier7 the low byte becomes 7, so 0x0900 is dumped
  // as 0x9, 0x7.
  const Case cases[] = {
      {0x0516, false, ST_ERR_SCSI_COMMAND, L"[text 319]"},
      {0x0000, false, ST_ERR_SCSI_COMMAND, L"[text 318]"},
      {0x010F, false, ST_ERR_SCSI_COMMAND, L"[text 237]"},
      {0x0211, false, ST_ERR_SCSI_COMMAND,
       L"[text 621]\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0x2, 0x11, 0x0, 0x0, 0x0, 0x0"},
      // Qualifier 7 makes the code 0x0507, which has a message of its own.
      {0x0500, true, ST_ERR_VENDOR_SENSE, L"[text 303]"},
      {0x0900, true, ST_ERR_VENDOR_SENSE,
       L"[text 621]\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0x9, 0x7, 0x0, 0x0, 0x0, 0x0"},
  };
  for (const Case& c : cases) {
    emu::Faults faults;
    faults.failCommand = 0x30;
    faults.failCode = c.code;
    faults.vendorQualifier7 = c.qualifier7;
    Arm(faults);
    CStGetChipMajorRevId command;
    EXPECT_EQ(transport.SendCommand(command), c.status) << std::hex << c.code;
    // The error object says ST_ERR_SCSI_COMMAND even where SendCommand returned
    // ST_ERR_VENDOR_SENSE, so the two must not be expected to agree.
    EXPECT_EQ(world.updater.GetErrorObject()->GetStatus(), ST_ERR_SCSI_COMMAND);
    EXPECT_EQ(world.updater.GetErrorObject()->GetText(), ExpandTexts(world.resource, c.text)) << std::hex << c.code;
    // Qualifier 7 also stays as the transport's own status, while a plain refusal leaves that at
    // ST_OK.
    EXPECT_EQ(transport.GetStatus(), c.qualifier7 ? ST_ERR_VENDOR_SENSE : ST_OK);
    ASSERT_NE(transport.GetSenseData(), nullptr);
    EXPECT_EQ(transport.GetSenseData()->GetCount(), 18u);
  }
}

// A player whose disk reports its sense in descriptor format (as disks on
// Linux may) is read as one that reports it in fixed format: its vendor
// sense is a refusal, its device errors have their texts, and its refusal
// of SYNCHRONIZE CACHE as an illegal request is no failure.
TEST(DescriptorSense, ThePassThroughReadsItAsItReadsFixedSense) {
  World world({}, true, L'E', false);
  const auto disk = DescriptorSensePlayer::Plug(world.machine, world.emulated, L'E');
  CStScsi_Nt transport{&world.updater};
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  ASSERT_EQ(transport.Open(), ST_OK);
  struct Case {
    std::uint16_t code;
    bool qualifier7;
    StStatus status;
    std::wstring text;
  };
  const Case cases[] = {
      {0x0500, true, ST_ERR_VENDOR_SENSE, L"[text 303]"},
      {0x0516, false, ST_ERR_SCSI_COMMAND, L"[text 319]"},
      {0x0211, false, ST_ERR_SCSI_COMMAND, L"[text 621]\n0x72, 0x9, 0x2, 0x11, 0x0, 0x0, 0x0, 0x0"},
  };
  for (const Case& c : cases) {
    emu::Faults faults;
    faults.failCommand = 0x30;
    faults.failCode = c.code;
    faults.vendorQualifier7 = c.qualifier7;
    world.emulated->SetFaults(faults);
    CStGetChipMajorRevId command;
    EXPECT_EQ(transport.SendCommand(command), c.status) << std::hex << c.code;
    EXPECT_EQ(transport.GetStatus(), c.qualifier7 ? ST_ERR_VENDOR_SENSE : ST_OK) << std::hex << c.code;
    EXPECT_EQ(world.updater.GetErrorObject()->GetText(), ExpandTexts(world.resource, c.text)) << std::hex << c.code;
    ASSERT_NE(transport.GetSenseData(), nullptr);
    std::uint8_t responseCode = 0;
    transport.GetSenseData()->ReadBytes(&responseCode, 1, 0);
    EXPECT_EQ(responseCode, 0x72);
  }
  emu::Faults refusing;
  refusing.refuseSynchronizeCache = true;
  world.emulated->SetFaults(refusing);
  EXPECT_EQ(transport.SynchronizeCache(), ST_OK);
  transport.Close();
  world.machine.RemoveDisk(disk);
}

TEST_F(OpenTransport, ACommandThatNeverCompletesTimesOutAndTheTransportRecovers) {
  emu::Faults faults;
  faults.hangCommand = 0x13;
  Arm(faults);
  const auto before = world.machine.Time().NowMs();
  CStReadLogicalDriveSector read(1, 2048, 0, 1);
  EXPECT_EQ(transport.SendCommand(read), ST_ERR_DEVICE_CONTROL);
  // The limit is the 120 seconds that the transport writes into each pass-through request,
  // measured on the machine's clock.
  EXPECT_GE(world.machine.Time().NowMs() - before, 120000u);
  EXPECT_EQ(world.updater.GetErrorObject()->GetSystemError(), plat::ERROR_SEM_TIMEOUT);
  Arm({});
  // Sent on the same open transport: a timeout needs no Close() and no new search.
  CStGetChipMajorRevId next;
  EXPECT_EQ(transport.SendCommand(next), ST_OK);
}

TEST_F(OpenTransport, AVanishedPlayerFailsClearly) {
  emu::Faults faults;
  // The search in SetUp has already sent commands, so the count is taken from now: the next
  // command still passes and the one after it meets the unplugged player.
  faults.vanishAtCommand = world.emulated->CommandCount() + 2;
  Arm(faults);
  CStGetChipMajorRevId first;
  EXPECT_EQ(transport.SendCommand(first), ST_OK);
  CStGetChipMajorRevId second;
  EXPECT_EQ(transport.SendCommand(second), ST_ERR_DEVICE_CONTROL);
  EXPECT_EQ(world.updater.GetErrorObject()->GetSystemError(), plat::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(world.plugged->Plugged());
  transport.Close();
  EXPECT_EQ(transport.FindPlayerDrive(), ST_ERR_DEVICE_NOT_FOUND);
}

// SYNCHRONIZE CACHE: a player that refuses it as an illegal request (it
// has no cache and does not know the command) is no failure, and the error
// record keeps what it held; a player that fails it otherwise, or is gone,
// fails it.
TEST_F(OpenTransport, ACacheThatCannotBeWrittenFailsButARefusalDoesNot) {
  EXPECT_EQ(transport.SynchronizeCache(), ST_OK);
  emu::Faults refusing;
  refusing.refuseSynchronizeCache = true;
  Arm(refusing);
  CStError* record = world.updater.GetErrorObject();
  CStGetChipMajorRevId earlier;
  ASSERT_EQ(transport.SendCommand(earlier), ST_OK);
  EXPECT_EQ(transport.SynchronizeCache(), ST_OK);
  EXPECT_EQ(record->GetStatus(), ST_OK);  // nothing recorded
  EXPECT_EQ(world.emulated->History().back(), (std::pair<std::uint8_t, std::uint8_t>{0x35, 0}));

  emu::Faults failing;
  failing.failCommand = 0x35;
  Arm(failing);
  EXPECT_EQ(transport.SynchronizeCache(), ST_ERR_SCSI_COMMAND);
  EXPECT_EQ(record->GetStatus(), ST_ERR_SCSI_COMMAND);

  emu::Faults vanishing;
  vanishing.vanishAtCommand = world.emulated->CommandCount() + 1;
  Arm(vanishing);
  EXPECT_NE(transport.SynchronizeCache(), ST_OK);
  EXPECT_EQ(record->GetSystemError(), plat::ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(OpenTransport, ABusyVolumeFailsAfterTenAttempts) {
  emu::Faults faults;
  faults.volumeBusy = true;
  Arm(faults);
  const auto before = world.machine.Time().NowMs();
  EXPECT_EQ(transport.LockVolume(0), ST_ERR_VOLUME_LOCK);
  EXPECT_EQ(world.machine.Time().NowMs() - before, 1000u);  // 10 attempts, 100 ms after each
  // The record says why, in the machine's words when there are no texts.
  EXPECT_EQ(world.updater.GetErrorObject()->GetStatus(), ST_ERR_VOLUME_LOCK);
  EXPECT_NE(world.updater.GetErrorObject()->GetText().find(L"in use by the system or by another program"),
            std::wstring::npos);
  EXPECT_EQ(transport.DismountVolume(), ST_ERR_VOLUME_DISMOUNT);
  EXPECT_EQ(transport.UnlockVolume(0), ST_ERR_VOLUME_UNLOCK);  // nothing was locked
  Arm({});
  EXPECT_EQ(transport.LockVolume(0), ST_OK);
  EXPECT_EQ(transport.UnlockVolume(0), ST_OK);
}

TEST_F(OpenTransport, IdentityPagesAndPropertyList) {
  std::uint8_t identifier[12];
  ASSERT_TRUE(transport.ReadDeviceIdentifier(identifier, sizeof identifier));
  // The first eight bytes are those that the property list below spells as 00A1B2C3D4E5F607; a
  // ninth byte, 1, follows them.
  const std::uint8_t guid[9] = {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x01};
  EXPECT_EQ(std::memcmp(identifier, guid, 9), 0);
  EXPECT_EQ(identifier[9], 0);
  // Nine bytes are needed, so a buffer of eight is refused rather than filled in part.
  EXPECT_FALSE(transport.ReadDeviceIdentifier(identifier, 8));
  std::uint8_t serial[18];
  ASSERT_TRUE(transport.ReadSerialNumber(serial, 18));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 14), "KT0123456789AB");
  std::uint32_t a = 0, b = 0, oem = 0;
  ASSERT_TRUE(transport.ReadIdentityNumbers(&a, &b, &oem));
  EXPECT_EQ(a, 0x000102u);
  EXPECT_EQ(b, 0x000304u);
  EXPECT_EQ(oem, 0x2Au);
  // All three results are required; one null pointer makes the call fail.
  EXPECT_FALSE(transport.ReadIdentityNumbers(&a, nullptr, &oem));
  std::unique_ptr<std::uint8_t[]> plist;
  std::uint32_t length = 0;
  ASSERT_EQ(transport.ReadIdentityPlist(plist, length), ST_OK);
  ASSERT_TRUE(plist);
  // length counts the closing zero byte, so the text is one byte shorter.
  const std::string text(reinterpret_cast<char*>(plist.get()), length - 1);
  EXPECT_EQ(plist[length - 1], 0);
  EXPECT_NE(text.find("<key>UpdaterFamilyID</key><integer>129</integer>"), std::string::npos) << text;
  EXPECT_NE(text.find("<key>HexabusGUID</key><string>00A1B2C3D4E5F607</string>"), std::string::npos);
  EXPECT_GT(text.size(), 200u);  // spread over several pages
}

// The requests the transport hands the system, as Windows documents
// SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT at each pointer width
// (ntddscsi.h), with the request's own size, a reserved word, the sense and
// the data behind the buffered record. Written out here, not taken from the
// transport, so that a record of the wrong width is caught.
struct DocumentedRequest {
  std::uint16_t length;  // SCSI_PASS_THROUGH's size, its Length field
  std::uint32_t dataBufferAt, dataBufferWidth, senseInfoOffsetAt, cdbAt;
  std::uint32_t sizeAt, senseAt, dataAt, header;  // the buffered request behind the record
  std::uint32_t pageSenseAt, pageSize;            // the information-page request
};
constexpr DocumentedRequest kX86Request{44, 20, 4, 24, 28, 44, 52, 70, 71, 48, 80};
constexpr DocumentedRequest kX64Request{56, 24, 8, 32, 36, 56, 64, 82, 83, 56, 88};
constexpr DocumentedRequest kThisBuild = sizeof(void*) == 8 ? kX64Request : kX86Request;

std::uint64_t LeAt(const std::uint8_t* p, std::uint32_t width) {
  std::uint64_t v = 0;
  for (std::uint32_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// A device that answers like a hostile or broken driver would, to prove the
// transport stays inside its buffers.
class HostileDevice : public plat::Device {
 public:
  plat::DeviceResult ReadAt(plat::ULONGLONG, void*, plat::DWORD) override { return {plat::ERROR_READ_FAULT, 0}; }
  plat::DeviceResult WriteAt(plat::ULONGLONG, const void*, plat::DWORD) override { return {plat::ERROR_WRITE_FAULT, 0}; }
  plat::DeviceResult Control(plat::DWORD code, const void* in, plat::DWORD inSize, void* out,
                             plat::DWORD outSize) override {
    auto* reply = static_cast<std::uint8_t*>(out);
    if (code == plat::IOCTL_SCSI_PASS_THROUGH) {
      {
        std::lock_guard guard(mutex);
        records.emplace_back(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
      }
      if (mode == Mode::kSenseTooLong) {
        reply[2] = 2;
        reply[7] = 200;  // more sense than the 18-byte buffer holds
        std::memset(reply + kThisBuild.senseAt, 0x77, 18);
        reply[kThisBuild.senseAt + 2] = 9;
      } else if (mode == Mode::kTableLies) {
        // 2 + 11 × n bytes of room; the count claims 60000 entries.
        reply[kThisBuild.dataAt] = 0xEA;
        reply[kThisBuild.dataAt + 1] = 0x60;
      }
      return {plat::ERROR_SUCCESS, outSize};
    }
    if (code == plat::IOCTL_SCSI_PASS_THROUGH_DIRECT) {
      const auto* request = static_cast<const std::uint8_t*>(in);
      {
        std::lock_guard guard(mutex);
        pageRequests.emplace_back(request, request + inSize);
      }
      const std::uint64_t address = LeAt(request + kThisBuild.dataBufferAt, kThisBuild.dataBufferWidth);
      const auto size = static_cast<std::uint32_t>(LeAt(request + 12, 4));
      auto* buffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
      const std::uint8_t page = request[kThisBuild.cdbAt + 2];
      std::memset(buffer, 0xFF, size);  // every length byte says 255
      buffer[1] = page;
      if (page == 0xC0) {
        buffer[3] = 255;  // a page list longer than its page
        for (std::uint32_t i = 4; i < size; ++i) buffer[i] = 0xC1;
      }
      reply[2] = 0;
      return {plat::ERROR_SUCCESS, outSize};
    }
    return {plat::ERROR_INVALID_FUNCTION, 0};
  }
  enum class Mode { kNormal, kSenseTooLong, kTableLies } mode = Mode::kNormal;
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<std::vector<std::uint8_t>> pageRequests;
};

class HostileDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    world.machine.AttachDevice(L"\\\\.\\Q:", device);
    // Stands in for the search, which sets the letter otherwise; Open() then reaches the device
    // attached as Q:.
    transport.SetDriveLetterForTest(L'Q');
    ASSERT_EQ(transport.Open(), ST_OK);
  }
  World world{{}, true, L'E', false};
  std::shared_ptr<HostileDevice> device = std::make_shared<HostileDevice>();
  // Derives from the transport only to reach its drive letter; the behaviour under test is
  // unchanged.
  struct Transport : CStScsi_Nt {
    using CStScsi_Nt::CStScsi_Nt;
    void SetDriveLetterForTest(wchar_t letter) { driveLetter_ = letter; }
  } transport{&world.updater};
};

TEST_F(HostileDriver, SenseLongerThanItsBufferIsCut) {
  device->mode = HostileDevice::Mode::kSenseTooLong;
  CStGetChipMajorRevId command;
  EXPECT_EQ(transport.SendCommand(command), ST_ERR_SCSI_COMMAND);
  ASSERT_NE(transport.GetSenseData(), nullptr);
  // The device claimed 200 bytes of sense; only the 18 that fit the buffer are taken.
  EXPECT_EQ(transport.GetSenseData()->GetCount(), 18u);
}

TEST_F(HostileDriver, ATableAnnouncingMoreThanItCarriesFails) {
  device->mode = HostileDevice::Mode::kTableLies;
  // An answer for two entries has 2 + 11 × 2 = 24 bytes, so reading a third entry runs past its
  // end.
  CStGetLogicalTable small(2);
  EXPECT_EQ(transport.SendCommand(small), ST_ERR_FIELD_RANGE);  // the answer ends first
  CStGetLogicalTable full(10);
  EXPECT_EQ(transport.SendCommand(full), ST_ERR_INDEX_RANGE);  // the table is full first
}

TEST_F(HostileDriver, PagesWhoseLengthsRunPastTheirBuffersStayInside) {
  // Nine bytes are the least the call accepts, while the page claims 255.
  std::uint8_t identifier[9];
  EXPECT_TRUE(transport.ReadDeviceIdentifier(identifier, 9));
  std::unique_ptr<std::uint8_t[]> plist;
  std::uint32_t length = 0;
  EXPECT_EQ(transport.ReadIdentityPlist(plist, length), ST_OK);
  ASSERT_TRUE(plist);
  EXPECT_EQ(length, 255u * 255u + 1);  // 255 pages of 255 bytes each, and the zero byte
}

// The buffered request has the layout of this build's width: a 64-bit
// program's SCSI_PASS_THROUGH is 56 bytes long, its data offset 8 bytes wide,
// and the system refuses the 32-bit record's 44 bytes from it.
TEST_F(HostileDriver, ThePassThroughRecordIsLaidOutAsSpecified) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<CStDdiApi>()> make;
    std::uint32_t dataLength;
    std::uint8_t dataIn;
    std::uint8_t cdbLength;
  };
  const Case cases[] = {
      {"data in", [] { return std::make_unique<CStGetLogicalTable>(10); }, 112, 1, 16},
      {"data out", [] { return std::make_unique<CStWriteLogicalDriveSector>(1, 2048, 0, 2); }, 4096, 0, 16},
      {"no data", [] { return std::make_unique<CStChipReset>(); }, 0, 0, 16},
      {"inquiry", [] { return std::make_unique<CStScsiInquiry>(); }, 96, 1, 6},
  };
  const DocumentedRequest& d = kThisBuild;
  for (const Case& c : cases) {
    device->records.clear();
    auto command = c.make();
    transport.SendCommand(*command);
    ASSERT_EQ(device->records.size(), 1u) << c.what;
    const std::vector<std::uint8_t>& r = device->records[0];
    ASSERT_EQ(r.size(), d.header + c.dataLength) << c.what;
    EXPECT_EQ(LeAt(r.data(), 2), d.length) << c.what;
    EXPECT_EQ(r[6], c.cdbLength) << c.what;
    EXPECT_EQ(r[7], 18) << c.what;
    EXPECT_EQ(r[8], c.dataIn) << c.what;
    EXPECT_EQ(LeAt(r.data() + 12, 4), c.dataLength) << c.what;
    EXPECT_EQ(LeAt(r.data() + 16, 4), 120u) << c.what;
    EXPECT_EQ(LeAt(r.data() + d.dataBufferAt, d.dataBufferWidth), d.dataAt) << c.what;
    EXPECT_EQ(LeAt(r.data() + d.senseInfoOffsetAt, 4), d.senseAt) << c.what;
    EXPECT_EQ(LeAt(r.data() + d.sizeAt, 4), d.header + c.dataLength) << c.what;
    EXPECT_EQ(std::memcmp(r.data() + d.cdbAt, command->GetBlock()->Data(), c.cdbLength), 0) << c.what;
    if (c.dataIn == 0 && c.dataLength != 0) {
      EXPECT_EQ(std::memcmp(r.data() + d.dataAt, command->GetBlock()->Data() + c.cdbLength, c.dataLength), 0)
          << c.what;
    }
  }
}

// The information-page request is the direct record of this build's width,
// its data address as wide as a pointer, its sense room behind it.
TEST_F(HostileDriver, ThePageRequestIsTheDirectRecordOfThisWidth) {
  std::uint8_t serial[18];
  ASSERT_TRUE(transport.ReadSerialNumber(serial, sizeof serial));
  ASSERT_EQ(device->pageRequests.size(), 1u);
  const std::vector<std::uint8_t>& r = device->pageRequests[0];
  const DocumentedRequest& d = kThisBuild;
  ASSERT_EQ(r.size(), d.pageSize);
  EXPECT_EQ(LeAt(r.data(), 2), d.length);
  EXPECT_EQ(r[4], 1);  // target id
  EXPECT_EQ(r[6], 6);
  EXPECT_EQ(r[7], 24);
  EXPECT_EQ(r[8], 1);
  EXPECT_EQ(LeAt(r.data() + 12, 4), 255u);
  EXPECT_EQ(LeAt(r.data() + 16, 4), 2u);
  EXPECT_NE(LeAt(r.data() + d.dataBufferAt, d.dataBufferWidth), 0u);
  EXPECT_EQ(LeAt(r.data() + d.senseInfoOffsetAt, 4), d.pageSenseAt);
  const std::uint8_t inquiry[6] = {0x12, 1, 0x80, 0, 255, 0};
  EXPECT_EQ(std::memcmp(r.data() + d.cdbAt, inquiry, 6), 0);
}

// A device that finishes a request only once the caller has pumped: the
// caller must keep the user interface alive while it waits.
class WaitsForPump : public plat::Device {
 public:
  plat::DeviceResult ReadAt(plat::ULONGLONG, void*, plat::DWORD) override { return {plat::ERROR_READ_FAULT, 0}; }
  plat::DeviceResult WriteAt(plat::ULONGLONG, const void*, plat::DWORD) override { return {plat::ERROR_WRITE_FAULT, 0}; }
  // Returns only after three pumps, so a caller that waited without pumping would never get its
  // answer and the test would hang rather than pass.
  plat::DeviceResult Control(plat::DWORD, const void*, plat::DWORD, void*, plat::DWORD outSize) override {
    while (pumps->load() < 3) plat::Sleep(1);
    return {plat::ERROR_SUCCESS, outSize};
  }
  // Must be set before the first request. The counter is atomic because the caller's thread raises
  // it while the worker reads it.
  std::atomic<int>* pumps = nullptr;
};

TEST(Pumping, TheCallerPumpsWhileTheWorkerRuns) {
  World world({}, true, L'E', false);
  RecordingProgress progress;
  // The transport reaches the progress object through the updater, so it has to be set there
  // before the command is sent.
  world.updater.SetProgress(&progress);
  auto device = std::make_shared<WaitsForPump>();
  device->pumps = &progress.pumps;
  world.machine.AttachDevice(L"\\\\.\\Q:", device);
  struct Transport : CStScsi_Nt {
    using CStScsi_Nt::CStScsi_Nt;
    void SetDriveLetterForTest(wchar_t letter) { driveLetter_ = letter; }
  } transport{&world.updater};
  transport.SetDriveLetterForTest(L'Q');
  CStChipReset reset;
  EXPECT_EQ(transport.SendCommand(reset), ST_OK);
  EXPECT_GE(progress.pumps.load(), 3);
}

}  // namespace
