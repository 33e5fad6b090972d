// The recovery-mode channel against the emulated player in recovery mode:
// the chunking, the choice of device, the failing and hanging writes, and
// the player's restart as a disk once it holds a whole image.
#include "engine/st_recovery_dev.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/recording_progress.h"
#include "support/world.h"

namespace {

// Builds the state of a player waiting in recovery mode. An empty fault means none; otherwise the
// fault strikes at write number at, counted from 1.
emu::PlayerState InRecovery(const std::string& fault = "", std::uint32_t at = 1) {
  emu::PlayerState s;
  s.mode = "recovery";
  s.faults.recoveryFault = fault;
  s.faults.recoveryFaultAt = at;
  return s;
}

// A device that records what it is sent and accepts it.
class RecordingDevice : public plat::Device {
 public:
  plat::DeviceResult ReadAt(plat::ULONGLONG, void*, plat::DWORD) override { return {plat::ERROR_INVALID_FUNCTION, 0}; }
  plat::DeviceResult WriteAt(plat::ULONGLONG, const void*, plat::DWORD size) override {
    // The lock lets writes arrive from another thread. The tests read the list only after the
    // download has returned.
    std::lock_guard guard(mutex);
    writes.push_back(size);
    return {plat::ERROR_SUCCESS, size};
  }
  plat::DeviceResult Control(plat::DWORD, const void*, plat::DWORD, void*, plat::DWORD) override {
    return {plat::ERROR_INVALID_FUNCTION, 0};
  }
  std::mutex mutex;
  std::vector<std::uint32_t> writes;
};

class Recovery : public ::testing::Test {
 protected:
  // Both firmware folders are set, so a test can tell which of them the recovery device chooses.
  explicit Recovery(emu::PlayerState state = InRecovery()) : world(state, false) {
    world.config.SetFirmwareFolder128(std::string(KIVO_FIRMWARE_DIR) + "/128");
    world.config.SetFirmwareFolder129(std::string(KIVO_FIRMWARE_DIR) + "/129");
  }
  // A family-129 folder whose "usbmsc.sb" carries payloadSize bytes.
  void UseImageOf(std::size_t payloadSize) {
    // The header and marker are written as in a real image, so payloadSize is exactly what should
    // reach the player. The stream closes when the function returns, and the file is complete
    // before a download opens it.
    const std::string folder = world.dir.File("firmware");
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/usbmsc.sb", std::ios::binary);
    out << "Product Version: 000.000.019\r\nComponent Version: 115.003.000\r\n\x1ASTMP";
    out << std::string(payloadSize, '\x5A');
    world.config.SetFirmwareFolder129(folder);
  }
  StStatus OpenAndDownload(CStProgress* progress = nullptr) {
    // The device lives only for this call, so each attempt opens the channel anew. A failed Open
    // is returned without trying the download.
    CStRecoveryDev device(&world.updater);
    const StStatus s = device.Open();
    return s != ST_OK ? s : device.Download(progress);
  }
  World world;
};

}  // namespace

TEST_F(Recovery, TheFamily129ImageGoesInChunksAndThePlayerComesBackAsADisk) {
  // A player in recovery mode shows no disk, which gives the check for a disk at the end its
  // meaning.
  ASSERT_EQ(world.plugged->Disk(), nullptr);
  RecordingProgress progress;
  CStRecoveryDev device(&world.updater);
  ASSERT_EQ(device.Open(), ST_OK);
  EXPECT_EQ(device.GetDevicePath(), L"\\\\.\\StMp3RecDevice0");
  // Whatever the player, the image comes from the family-129 folder.
  EXPECT_EQ(world.config.GetComponentFolder(), world.config.GetFirmwareFolder129());
  ASSERT_EQ(device.Download(&progress), ST_OK);

  const std::vector<std::uint32_t> writes = world.plugged->RecoveryWrites();
  // 65 chunks of 4096 bytes make 266240, and the remaining 2617 bytes travel in the last write.
  ASSERT_EQ(writes.size(), 66u);  // 268924 - 62 - 5 = 268857 bytes
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], 4096u);
  EXPECT_EQ(writes.back(), 2617u);
  ASSERT_FALSE(progress.messages.empty());
  EXPECT_EQ(progress.messages.front(), std::make_pair(1, 66));
  // The progress object is pumped once for each chunk, which keeps a window responsive during the
  // transfer.
  EXPECT_EQ(progress.pumps, 66);

  EXPECT_EQ(world.emulated->RecoveryRejection(), "");
  EXPECT_EQ(world.plugged->Restarts(), 1);
  EXPECT_NE(world.plugged->Disk(), nullptr);
  EXPECT_EQ(world.emulated->State().mode, "mass-storage");
  EXPECT_TRUE(world.OthersUntouched());
}

TEST_F(Recovery, ChunkLengthsFollowTheImageSize) {
  const struct {
    std::size_t size;
    std::vector<std::uint32_t> writes;
  } cases[] = {
      {8192, {4096, 4096}},
      {4097, {4096, 1}},
      {4096, {4096}},
      {1, {1}},
  };
  // The player's list of writes grows over all cases, so each case looks only at the part added
  // since the one before.
  std::size_t before = 0;
  for (const auto& c : cases) {
    UseImageOf(c.size);
    // Success means that all bytes were delivered. Whether the player accepts the image is its own
    // decision and does not change the status.
    EXPECT_EQ(OpenAndDownload(), ST_OK) << c.size;
    const std::vector<std::uint32_t> all = world.plugged->RecoveryWrites();
    EXPECT_EQ(std::vector<std::uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.writes)
        << c.size;
    before = all.size();
    // Not a boot image: the player drops it and stays in recovery mode.
    EXPECT_NE(world.emulated->RecoveryRejection(), "");
    EXPECT_EQ(world.plugged->Restarts(), 0);
  }
}

TEST_F(Recovery, AnEmptyImageIsRefusedBeforeAnyWrite) {
  UseImageOf(0);
  EXPECT_EQ(OpenAndDownload(), ST_ERR_FILE_READ);
  EXPECT_TRUE(world.plugged->RecoveryWrites().empty());
}

TEST_F(Recovery, TheLowestNumberedDeviceIsUsedAndNoneIsAFailure) {
  // Attached as number 1 beside the player's own number 0, so both are present when the device is
  // chosen.
  auto one = std::make_shared<RecordingDevice>();
  world.machine.AttachDevice(L"\\\\.\\StMp3RecDevice1", one);
  ASSERT_EQ(OpenAndDownload(), ST_OK);
  EXPECT_TRUE(one->writes.empty());
  EXPECT_EQ(world.plugged->RecoveryWrites().size(), 66u);

  // The player has left recovery mode; device 1 alone remains.
  CStRecoveryDev second(&world.updater);
  // Number 0 is gone now, so the search has to go on past a gap instead of giving up at the first
  // number.
  ASSERT_EQ(second.Open(), ST_OK);
  EXPECT_EQ(second.GetDevicePath(), L"\\\\.\\StMp3RecDevice1");
  EXPECT_EQ(second.Download(nullptr), ST_OK);
  EXPECT_EQ(one->writes.size(), 66u);

  world.machine.DetachDevice(L"\\\\.\\StMp3RecDevice1");
  CStRecoveryDev none(&world.updater);
  EXPECT_EQ(none.Open(), ST_ERR_RECOVERY_NOT_FOUND);
  EXPECT_EQ(world.updater.GetErrorObject()->GetStatus(), ST_ERR_RECOVERY_NOT_FOUND);
}

// Does not use the fixture, because each fault needs a world that is built with it.
TEST(RecoveryFaults, FailingShortAndHangingWritesStopTheDownload) {
  const struct {
    const char* fault;
    std::uint32_t at;
    StStatus expected;
  } cases[] = {
      {"fail", 1, ST_ERR_RECOVERY_WRITE},
      {"fail", 30, ST_ERR_RECOVERY_WRITE},
      {"short", 66, ST_ERR_RECOVERY_WRITE},
      {"hang", 5, ST_ERR_RECOVERY_TIMEOUT},
      {"hang", 66, ST_ERR_RECOVERY_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " at " + std::to_string(c.at));
    World world(InRecovery(c.fault, c.at), false);
    world.config.SetFirmwareFolder129(std::string(KIVO_FIRMWARE_DIR) + "/129");
    {
      // The inner block ends this device's life before the second attempt opens the channel again.
      CStRecoveryDev device(&world.updater);
      ASSERT_EQ(device.Open(), ST_OK);
      EXPECT_EQ(device.Download(nullptr), c.expected);
    }
    // Nothing after the failing write.
    EXPECT_EQ(world.plugged->RecoveryWrites().size(), c.at);
    EXPECT_EQ(world.plugged->Restarts(), 0);
    EXPECT_EQ(world.emulated->State().mode, "recovery");

    // The fault struck once: a new attempt brings the player back.
    CStRecoveryDev again(&world.updater);
    ASSERT_EQ(again.Open(), ST_OK);
    EXPECT_EQ(again.Download(nullptr), ST_OK);
    EXPECT_EQ(world.plugged->Restarts(), 1);
    EXPECT_NE(world.plugged->Disk(), nullptr);
  }
}
