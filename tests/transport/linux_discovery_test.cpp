// Discovery over the Linux device set: sysfs from the fixture
// (tests/platform/linux_sysfs), and behind each disk's nodes a simulated
// disk that logs the command blocks it receives. A removable disk whose
// sysfs vendor and model are not the player's is sent nothing; the player is
// still found, and is asked the standard 36-byte INQUIRY before the longer one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "emulator/emulated_player.h"
#include "platform/linux/linux_devices.h"
#include "platform/linux/node_target.h"
#include "platform/linux/sysfs_disks.h"
#include "platform/machine.h"
#include "platform/sim/plain_disk.h"
#include "platform/sim/simulated_machine.h"
#include "support/temp_dir.h"
#include "transport/st_scsi_nt.h"
#include "updater/st_updater.h"

namespace {

namespace fs = std::filesystem;
using plat::linux_devices::LinuxDevices;
using plat::linux_devices::NodeTarget;
using plat::linux_devices::SysfsDisk;
using Block = std::vector<std::uint8_t>;

const fs::path kFixture = fs::path(KIVO_SOURCE_DIR) / "tests/platform/linux_sysfs";

// A disk's nodes with a simulated disk behind them: every command block it
// is sent is logged, then answered by the simulated disk.
class LoggingTarget : public NodeTarget {
 public:
  LoggingTarget(const SysfsDisk& disk, std::shared_ptr<plat::devices::ScsiTarget> inner)
      : NodeTarget(disk, "/nonexistent-dev", "/nonexistent-mounts", {}), inner_(std::move(inner)) {}

  plat::devices::ScsiOutcome Execute(const plat::devices::ScsiCommand& command) override {
    {
      std::lock_guard guard(mutex_);
      blocks_.emplace_back(command.cdb, command.cdb + command.cdbLength);
    }
    return inner_->Execute(command);
  }

  std::vector<Block> Blocks() {
    std::lock_guard guard(mutex_);
    return blocks_;
  }

 private:
  std::shared_ptr<plat::devices::ScsiTarget> inner_;
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

// The simulated machine's host services (its virtual clock) with the Linux
// device set over a private copy of the fixture.
class LinuxMachine : public plat::Machine {
 public:
  explicit LinuxMachine(const std::string& sys) : devices(sys, "/nonexistent-dev", "/nonexistent-mounts") {}
  plat::HostServices& Host() override { return simulated.Host(); }
  plat::DeviceNamespace& Devices() override { return devices; }

  plat::sim::SimulatedMachine simulated;
  LinuxDevices devices;
};

struct OtherDiskCase {
  const char* what;
  const char* vendor;  // as sysfs shows it, and as the simulated disk answers
  const char* model;
};

TEST(LinuxDiscovery, ADiskWhoseSysfsTextsAreNotThePlayersIsSentNothing) {
  const OtherDiskCase cases[] = {
      {"an ordinary stick", "SanDisk", "Cruzer Blade"},
      {"the player's product under another vendor", "Acme", "Kivo"},
      {"the player's vendor, another product", "Orvex", "Reader"},
      {"a product whose name begins like the player's", "Orvex", "Kivo tumbra"},
  };
  for (const OtherDiskCase& c : cases) {
    TempDir dir;
    const fs::path sys = dir.File("sys");
    fs::copy(kFixture, sys, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The case's disk is the fixture's sda, which every scan meets first
    // (PhysicalDrive0, and D: were it in the set); the player is its sdd.
    const fs::path other = fs::canonical(sys / "block/sda/device");
    std::ofstream(other / "vendor") << c.vendor << "\n";
    std::ofstream(other / "model") << c.model << "\n";
    const fs::path own = fs::canonical(sys / "block/sdd/device");
    std::ofstream(own / "vendor") << "Orvex   \n";
    std::ofstream(own / "model") << "Kivo            \n";

    std::string error;
    ASSERT_TRUE(emu::EmulatedPlayer::Create(dir.File("player"), {}, true, &error)) << error;
    std::shared_ptr<emu::EmulatedPlayer> player = emu::EmulatedPlayer::Open(dir.File("player"), &error);
    ASSERT_TRUE(player) << error;
    auto plain = std::make_shared<plat::sim::PlainDisk>(c.vendor, c.model, 1ull << 30);

    LinuxMachine machine(sys.string());
    std::vector<std::string> made;
    std::shared_ptr<LoggingTarget> playerTarget, otherTarget;
    machine.devices.SetTargetMaker([&](const SysfsDisk& disk, std::function<void()>) -> std::shared_ptr<NodeTarget> {
      made.push_back(disk.name);
      if (disk.name == "sdd") return playerTarget = std::make_shared<LoggingTarget>(disk, player);
      return otherTarget = std::make_shared<LoggingTarget>(disk, plain);
    });
    plat::ScopedMachine installed(machine);
    CStConfigInfo config;
    CStUpdater updater(&config);
    CStScsi_Nt transport(&updater);

    ASSERT_EQ(transport.FindPlayerDrive(), ST_OK) << c.what;
    EXPECT_EQ(transport.GetDriveLetter(), L'D') << c.what;  // the first letter: the other disk has none
    EXPECT_EQ(transport.GetUpdaterFamily(), 129) << c.what;
    EXPECT_EQ(transport.OpenPhysicalDrive(), ST_OK) << c.what;
    transport.Close();
    std::uint32_t count = 0;
    EXPECT_EQ(transport.CountPlayers(count), ST_OK) << c.what;
    EXPECT_EQ(count, 1u) << c.what;

    // The other disk was never made a target: nothing could reach it.
    EXPECT_TRUE(plain->Opcodes().empty()) << c.what;
    EXPECT_EQ(made, std::vector<std::string>{"sdd"}) << c.what;
    EXPECT_EQ(otherTarget, nullptr) << c.what;
    // The player: the standard 36 bytes first, then the longer form.
    ASSERT_TRUE(playerTarget) << c.what;
    const std::vector<Block> blocks = playerTarget->Blocks();
    ASSERT_GE(blocks.size(), 2u) << c.what;
    EXPECT_EQ(blocks[0], (Block{0x12, 0, 0, 0, 36, 0})) << c.what;
    EXPECT_EQ(blocks[1], (Block{0x12, 0, 0, 0, 96, 0})) << c.what;
  }
}

// The sysfs filter and the transports' recognition name the same player.
TEST(LinuxDiscovery, TheSysfsFilterNamesTheConfiguredPlayer) {
  std::string vendor = plat::linux_devices::kPlayerVendor, model = plat::linux_devices::kPlayerModel;
  vendor.resize(8, ' ');
  model.resize(16, ' ');
  EXPECT_EQ(vendor, CStConfigInfo::kInquiryVendor);
  EXPECT_EQ(model, CStConfigInfo::kInquiryProduct);
}

}  // namespace
