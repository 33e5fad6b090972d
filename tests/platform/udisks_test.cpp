// Unmount and power-off through udisks2, against a stand-in udisks2 on a
// private D-Bus daemon: what each answer means to the caller, that only the
// player's own partitions are asked to unmount, and what happens when there
// is no udisks2 at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/fake_udisks.h"
#include "platform/linux/linux_devices.h"
#include "platform/linux/node_target.h"
#include "platform/linux/release_ways.h"
#include "platform/linux/sysfs_disks.h"
#include "platform/linux/udisks.h"
#include "platform/private_bus.h"
#include "platform/storage.h"
#include "support/temp_dir.h"

namespace {

using namespace plat;
using namespace plat::linux_devices;
using kivo_test::FakeUdisks;
using kivo_test::PrivateBus;
namespace fs = std::filesystem;
using Answer = FakeUdisks::Answer;

// KIVO_SOURCE_DIR comes from the build. Tests that write or delete in this tree do so in the copy
// a MountedWorld makes, so the checked-in fixture stays as it is.
const fs::path kFixture = fs::path(KIVO_SOURCE_DIR) / "tests/platform/linux_sysfs";

// Gives each test a bus daemon of its own, so that no state of a fake service carries over.
// Without a dbus-daemon program the test is skipped; a daemon that fails to start is a fatal
// failure in SetUp, which keeps googletest from running the test body with an empty address. Fakes
// and clients are locals of the test body and are therefore gone before bus_ is.
class Udisks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PrivateBus::DaemonProgram().empty()) GTEST_SKIP() << "no dbus-daemon (Debian package dbus-daemon)";
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus_->Address().empty()) << bus_->Failure();
  }

  // Each device is given as its node, its object name and its drive, which may be empty. A failed
  // start is reported with EXPECT because googletest's ASSERT macros can only be used in functions
  // that return void; the fake is returned either way.
  std::unique_ptr<FakeUdisks> StartFake(std::vector<FakeUdisks::BlockDevice> devices) {
    auto fake = std::make_unique<FakeUdisks>(bus_->Address(), std::move(devices));
    EXPECT_EQ(fake->Failure(), "");
    return fake;
  }

  std::unique_ptr<PrivateBus> bus_;
};

// Turns each call into one string, such as "Unmount /dev/sda1 0", so that a single comparison
// covers method, target, option count and order, and a mismatch prints readably.
std::vector<std::string> Described(const std::vector<FakeUdisks::Call>& calls) {
  std::vector<std::string> out;
  for (const FakeUdisks::Call& c : calls) out.push_back(c.method + " " + c.target + " " + std::to_string(c.options));
  return out;
}

TEST_F(Udisks, EachAnswerMeansWhatTheCallerActsOn) {
  auto fake = StartFake({{"/dev/sda", "sda", "Kivo_tumbra_KV0001"}, {"/dev/sda1", "sda1", "Kivo_tumbra_KV0001"}});
  // The 300 ms bound is what ends the kSilent case. Unmount and PowerOff each run into it, so that
  // case takes about 0.6 seconds.
  const UdisksClient udisks(bus_->Address(), UdisksClient::kLookupTimeout, std::chrono::milliseconds(300));
  struct Case {
    const char* what;
    Answer answer;
    UdisksResult unmount;
    UdisksResult powerOff;
    const char* errorPart;  // in both errors; "" for none
  };
  const Case cases[] = {
      {"done", Answer::kOk, UdisksResult::kDone, UdisksResult::kDone, ""},
      {"another program holds it", Answer::kBusy, UdisksResult::kBusy, UdisksResult::kBusy, "target is busy"},
      {"polkit says no", Answer::kNotAuthorized, UdisksResult::kNotAuthorized, UdisksResult::kNotAuthorized,
       "Not authorized"},
      {"another failure", Answer::kFailed, UdisksResult::kFailed, UdisksResult::kFailed,
       "org.freedesktop.UDisks2.Error.Failed: Error on"},
      {"no answer within the bound", Answer::kSilent, UdisksResult::kFailed, UdisksResult::kFailed, "Timeout"},
  };
  for (const Case& c : cases) {
    // SetAnswers takes the answer to Unmount first and the one to PowerOff second. Both nodes are
    // set because the unmount goes to the partition sda1 and the power-off to the whole disk sda.
    fake->SetAnswers("/dev/sda1", c.answer, c.answer);
    fake->SetAnswers("/dev/sda", c.answer, c.answer);
    fake->ClearCalls();
    const UdisksOutcome unmounted = udisks.Unmount("/dev/sda1");
    const UdisksOutcome poweredOff = udisks.PowerOff("/dev/sda");
    EXPECT_EQ(unmounted.result, c.unmount) << c.what << ": " << unmounted.error;
    EXPECT_EQ(poweredOff.result, c.powerOff) << c.what << ": " << poweredOff.error;
    EXPECT_NE(unmounted.error.find(c.errorPart), std::string::npos) << c.what << ": " << unmounted.error;
    EXPECT_NE(poweredOff.error.find(c.errorPart), std::string::npos) << c.what << ": " << poweredOff.error;
    // Searching for an empty errorPart succeeds in whatever text there is, so the two checks above
    // prove nothing for the "done" case. That a success leaves no error text has to be checked
    // separately.
    if (c.answer == Answer::kOk) {
      EXPECT_EQ(unmounted.error + poweredOff.error, "") << c.what;
    }
    // The partition's own file system, and the drive of the whole disk, each
    // asked once, with empty options (udisks' defaults: the user may be asked).
    EXPECT_EQ(Described(fake->Calls()),
              (std::vector<std::string>{"Unmount /dev/sda1 0", "PowerOff Kivo_tumbra_KV0001 0"}))
        << c.what;
  }
  // Unmounted meanwhile by someone else: what was asked for holds.
  fake->SetAnswers("/dev/sda1", Answer::kNotMounted, Answer::kOk);
  EXPECT_EQ(udisks.Unmount("/dev/sda1").result, UdisksResult::kDone);
}

TEST_F(Udisks, DevicesUdisksDoesNotKnowAreNotGuessedAt) {
  // The fake knows sdc but gives it no drive, and does not know sdz1 at all. The two failures
  // below thus come from different lookups, the first naming the node and the second the absent
  // drive, and neither gets as far as a method call on the service.
  auto fake = StartFake({{"/dev/sdc", "sdc", ""}});
  const UdisksClient udisks(bus_->Address());
  const UdisksOutcome unknown = udisks.Unmount("/dev/sdz1");
  EXPECT_EQ(unknown.result, UdisksResult::kFailed);
  EXPECT_NE(unknown.error.find("/dev/sdz1"), std::string::npos) << unknown.error;
  const UdisksOutcome driveless = udisks.PowerOff("/dev/sdc");
  EXPECT_EQ(driveless.result, UdisksResult::kFailed);
  EXPECT_NE(driveless.error.find("no drive"), std::string::npos) << driveless.error;
  EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(Udisks, WithoutTheServiceOrTheBusTheCallerTriesTheNextWay) {
  // The bus is there, nobody owns the name, and nothing can be activated.
  const UdisksClient onTheBus(bus_->Address());
  // kNoService is kept apart from kFailed: it says that nobody was there to ask, so a caller may
  // go on to another way, whereas kFailed is the outcome of an attempt.
  EXPECT_EQ(onTheBus.Unmount("/dev/sda1").result, UdisksResult::kNoService);
  EXPECT_EQ(onTheBus.PowerOff("/dev/sda").result, UdisksResult::kNoService);
  // No bus at all.
  const UdisksClient nowhere(bus_->DeadAddress());
  const UdisksOutcome noBus = nowhere.Unmount("/dev/sda1");
  EXPECT_EQ(noBus.result, UdisksResult::kNoService);
  EXPECT_NE(noBus.error, "");
  EXPECT_EQ(nowhere.PowerOff("/dev/sda").result, UdisksResult::kNoService);

  // The system bus is where DBUS_SYSTEM_BUS_ADDRESS says.
  const UdisksClient systemBus;
  // systemBus was built before the variable is set, and the same object must then follow two
  // values of it, a dead address and a live one. The address therefore has to be looked up for
  // each call, and a failed connection must not be remembered.
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->DeadAddress().c_str(), 1), 0);
  EXPECT_EQ(systemBus.Unmount("/dev/sda1").result, UdisksResult::kNoService);
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1), 0);
  auto fake = StartFake({{"/dev/sda1", "sda1", "kivo"}});
  EXPECT_EQ(systemBus.Unmount("/dev/sda1").result, UdisksResult::kDone);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A copy of the sysfs fixture with a "/dev" of plain files and a mount table
// where the player's partition, another stick's and the system's root are
// mounted.
class MountedWorld {
 public:
  // The process id keeps test programs that run side by side apart, and remove_all clears what an
  // earlier run with the same id left behind. Two worlds in one process would share the directory,
  // so only one may exist at a time. Symbolic links are copied as links, since sysfs paths are
  // followed through them.
  MountedWorld() {
    root_ = fs::temp_directory_path() / ("kivo-udisks-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    fs::copy(kFixture, root_ / "sys", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const char* node : {"sda", "sda1", "sdd", "sdd1", "sg1", "sg3"})
      std::ofstream(root_ / "dev" / node) << std::string(4096, 'x');
    MountAll();
  }
  ~MountedWorld() { fs::remove_all(root_); }

  std::string Sys() const { return (root_ / "sys").string(); }
  std::string Dev() const { return (root_ / "dev").string(); }
  std::string Node(const char* name) const { return Dev() + "/" + name; }
  std::string Mounts() const { return (root_ / "mounts").string(); }
  fs::path Root() const { return root_; }

  // Rewrites the whole table, so it also puts back what an earlier case unmounted. In this format
  // a space inside a path is written as \040: the player's mount point is "/media/user/KIVO
  // TUMBRA". The stream is a temporary, closed at the end of the statement, so the next reader
  // finds the complete table.
  void MountAll() {
    // mountinfo: the device numbers are the fixture's (sdb1 8:17, sdd1 8:49, sda1 8:1).
    std::ofstream(Mounts()) << "20 1 8:17 / / rw - ext4 /dev/sdb1 rw\n"
                            << "30 20 8:49 / /media/user/STICK rw - vfat " << Node("sdd1") << " rw\n"
                            << "31 20 8:1 / /media/user/KIVO\\040TUMBRA rw - vfat " << Node("sda1") << " rw\n"
                            << "40 20 0:30 / /tmp rw - tmpfs tmpfs rw\n";
  }
  // What a file system driver does when it unmounts: its line leaves the table.
  void Unmounted(const std::string& node) {
    // The node is matched with a space on each side, so sda does not match the line of sda1. The
    // lines to keep are collected before the file is opened for writing, because opening it
    // truncates it.
    std::ifstream in(Mounts());
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (line.find(" " + node + " ") == std::string::npos) kept += line + "\n";
    }
    in.close();
    std::ofstream(Mounts()) << kept;
  }
  bool IsMounted(const std::string& node) const { return ReadWholeFile(Mounts()).find(node + " ") != std::string::npos; }

  // Scans the copied tree anew on each call and takes the first disk found. The tests depend on
  // that being sda, the disk whose partition the mount table shows as the player's. An empty scan
  // would make the index invalid.
  SysfsDisk Player() const { return ScanRemovableDisks(Sys())[0]; }

 private:
  fs::path root_;
};

// The fake also knows the other stick and the system's partition. A request for one of them would
// be answered and recorded like any other, so a wrong target shows up in the calls instead of
// failing as an unknown device.
std::vector<FakeUdisks::BlockDevice> WorldDevices(const MountedWorld& world) {
  return {{world.Node("sda"), "sda", "Kivo_tumbra_KV0001"},
          {world.Node("sda1"), "sda1", "Kivo_tumbra_KV0001"},
          {world.Node("sdd"), "sdd", "Stick_42"},
          {world.Node("sdd1"), "sdd1", "Stick_42"},
          {"/dev/sdb1", "sdb1", "System_disk"}};
}

TEST_F(Udisks, OnlyThePlayersOwnPartitionsAreAskedToUnmount) {
  MountedWorld world;
  auto fake = StartFake(WorldDevices(world));
  bool driverUnmounts = true;
  // The callback reads driverUnmounts when it runs, so each case can decide whether the mount
  // table really changes. It has to run for kNotMounted too: MountAll has just put the partition
  // back, and that case expects it to be gone afterwards.
  fake->OnUnmounted([&](const std::string& node) {
    if (driverUnmounts) world.Unmounted(node);
  });
  const auto onTheBus = std::make_shared<UdisksClient>(bus_->Address());
  const auto nowhere = std::make_shared<UdisksClient>(bus_->DeadAddress());
  enum class Ways { kFake, kNone, kNotRunning };
  struct Case {
    const char* what;
    Answer answer;
    bool chosen;
    bool unmountsForReal;
    Ways ways;
    DWORD expected;
    std::size_t asked;  // Unmount calls, each for the player's partition
  };
  // An answer of "done" is not enough for success: when the line is still in the mount table
  // afterwards, the result is ERROR_ACCESS_DENIED. That code also covers a busy volume, a refusal,
  // an unchosen disk and the lack of a service; only an outright failure of udisks gives
  // ERROR_GEN_FAILURE.
  const Case cases[] = {
      {"udisks unmounts it", Answer::kOk, true, true, Ways::kFake, ERROR_SUCCESS, 1},
      {"someone else unmounted it", Answer::kNotMounted, true, true, Ways::kFake, ERROR_SUCCESS, 1},
      {"another program holds it", Answer::kBusy, true, true, Ways::kFake, ERROR_ACCESS_DENIED, 1},
      {"polkit says no", Answer::kNotAuthorized, true, true, Ways::kFake, ERROR_ACCESS_DENIED, 1},
      {"udisks fails", Answer::kFailed, true, true, Ways::kFake, ERROR_GEN_FAILURE, 1},
      {"done, says udisks, but still mounted", Answer::kOk, true, false, Ways::kFake, ERROR_ACCESS_DENIED, 1},
      {"a disk the program has not chosen", Answer::kOk, false, true, Ways::kFake, ERROR_ACCESS_DENIED, 0},
      {"no udisks to ask", Answer::kOk, true, true, Ways::kNone, ERROR_ACCESS_DENIED, 0},
      {"udisks not running", Answer::kOk, true, true, Ways::kNotRunning, ERROR_ACCESS_DENIED, 0},
  };
  for (const Case& c : cases) {
    world.MountAll();
    fake->ClearCalls();
    fake->SetAnswers(world.Node("sda1"), c.answer, Answer::kOk);
    driverUnmounts = c.unmountsForReal;
    // A new target for each case, since AllowMedia marks the target as chosen and would otherwise
    // still hold in the case that expects an unchosen disk.
    NodeTarget player(world.Player(), world.Dev(), world.Mounts(), nullptr);
    if (c.chosen) player.AllowMedia();
    ReleaseWays ways;  // not root: umount2 is not tried
    // kNone leaves the pointer null, so there is no client at all; kNotRunning hands over a client
    // whose bus address is dead. Both must end the same way, with no call reaching the fake.
    ways.udisks = c.ways == Ways::kFake ? onTheBus : c.ways == Ways::kNotRunning ? nowhere : nullptr;

    EXPECT_EQ(UnmountOwnVolumes(player, ways), c.expected) << c.what;
    const std::vector<FakeUdisks::Call> calls = fake->Calls();
    EXPECT_EQ(calls.size(), c.asked) << c.what;
    for (const FakeUdisks::Call& call : calls) EXPECT_EQ(call.target, world.Node("sda1")) << c.what;
    EXPECT_EQ(world.IsMounted(world.Node("sda1")), c.expected != ERROR_SUCCESS) << c.what;
    // Nobody else's file system was touched.
    EXPECT_TRUE(world.IsMounted(world.Node("sdd1"))) << c.what;
    EXPECT_TRUE(world.IsMounted("/dev/sdb1")) << c.what;
  }

  // Nothing of the player's mounted: nothing to do, nobody asked.
  world.Unmounted(world.Node("sda1"));
  fake->ClearCalls();
  // AllowMedia is not called on this target, yet the result is success: with no volume mounted
  // there is nothing that would need the choice.
  NodeTarget player(world.Player(), world.Dev(), world.Mounts(), nullptr);
  ReleaseWays ways;
  ways.udisks = onTheBus;
  EXPECT_EQ(UnmountOwnVolumes(player, ways), ERROR_SUCCESS);
  EXPECT_TRUE(fake->Calls().empty());
}

// A desktop mounts the player as it is plugged in: the lock takes the
// player's own volume out of the way, unless a program has it busy.
TEST_F(Udisks, TheLockUnmountsTheChosenPlayersIdleVolume) {
  MountedWorld world;
  auto fake = StartFake(WorldDevices(world));
  fake->OnUnmounted([&](const std::string& node) { world.Unmounted(node); });
  ReleaseWays ways;
  ways.udisks = std::make_shared<UdisksClient>(bus_->Address());
  // The address of this variable names the holder of the lock, so LockDisk and ReleaseExclusive
  // must be given the same one.
  const int owner = 0;

  NodeTarget notChosen(world.Player(), world.Dev(), world.Mounts(), nullptr);
  EXPECT_FALSE(LockDisk(notChosen, &owner, ways));
  EXPECT_TRUE(fake->Calls().empty());

  NodeTarget player(world.Player(), world.Dev(), world.Mounts(), nullptr);
  player.AllowMedia();
  fake->SetAnswers(world.Node("sda1"), Answer::kBusy, Answer::kOk);
  EXPECT_FALSE(LockDisk(player, &owner, ways));
  EXPECT_TRUE(world.IsMounted(world.Node("sda1")));

  // The same target is tried again after the busy answer. The failed attempt must have left no
  // claim behind that would stop this one.
  fake->SetAnswers(world.Node("sda1"), Answer::kOk, Answer::kOk);
  EXPECT_TRUE(LockDisk(player, &owner, ways));
  EXPECT_FALSE(world.IsMounted(world.Node("sda1")));
  EXPECT_TRUE(world.IsMounted(world.Node("sdd1")));
  EXPECT_TRUE(world.IsMounted("/dev/sdb1"));
  player.ReleaseExclusive(&owner);
}

TEST_F(Udisks, PowerOffIsTheWayAfterSysfsAndBusyIsAVeto) {
  MountedWorld world;
  auto fake = StartFake(WorldDevices(world));
  const auto onTheBus = std::make_shared<UdisksClient>(bus_->Address());
  struct Case {
    const char* what;
    Answer answer;
    bool udisks;
    RemovalResult expected;
    const char* reasonPart;
  };
  // Each answer keeps a result of its own here, unlike when unmounting: busy is a veto, a polkit
  // refusal is a denial, and only having nobody to ask counts as unavailable. The reason must
  // carry the text of the service's error.
  const Case cases[] = {
      {"powered off", Answer::kOk, true, RemovalResult::kRemoved, ""},
      {"another program holds it", Answer::kBusy, true, RemovalResult::kVetoed, "target is busy"},
      {"polkit says no", Answer::kNotAuthorized, true, RemovalResult::kDenied, "Not authorized"},
      {"udisks fails", Answer::kFailed, true, RemovalResult::kFailed, "no luck"},
      {"no udisks", Answer::kOk, false, RemovalResult::kUnavailable, ""},
  };
  for (const Case& c : cases) {
    fake->ClearCalls();
    // Only the second answer, the one to PowerOff, varies; the calls compared below show that no
    // Unmount is sent along the way.
    fake->SetAnswers(world.Node("sda"), Answer::kOk, c.answer);
    ReleaseWays ways;
    if (c.udisks) ways.udisks = onTheBus;
    const RemovalStep step = PowerOffThroughUdisks(world.Node("sda"), ways);
    EXPECT_EQ(step.result, c.expected) << c.what;
    EXPECT_NE(step.reason.find(c.reasonPart), std::string::npos) << c.what << ": " << step.reason;
    // The player's drive and no other.
    EXPECT_EQ(Described(fake->Calls()),
              c.udisks ? std::vector<std::string>{"PowerOff Kivo_tumbra_KV0001 0"} : std::vector<std::string>{})
        << c.what;
  }
  ReleaseWays notRunning;
  notRunning.udisks = std::make_shared<UdisksClient>(bus_->DeadAddress());
  EXPECT_EQ(PowerOffThroughUdisks(world.Node("sda"), notRunning).result, RemovalResult::kUnavailable);

  // The USB device's own attribute, when it can be written, comes first.
  const SysfsDisk player = world.Player();
  // In the copied tree "remove" is a plain file, so the write succeeds and can be read back:
  // exactly "1", with no newline. No device reacts to it, which is why the test deletes the file
  // itself to play a device that has gone.
  EXPECT_EQ(RemoveThroughSysfs(player).result, RemovalResult::kRemoved);
  EXPECT_EQ(ReadWholeFile(player.usbDevicePath + "/remove"), "1");
  fs::remove(player.usbDevicePath + "/remove");
  const RemovalStep gone = RemoveThroughSysfs(player);
  EXPECT_EQ(gone.result, RemovalResult::kFailed);  // not "unavailable": the device itself is not there
  EXPECT_NE(gone.reason.find("remove"), std::string::npos) << gone.reason;
}

TEST_F(Udisks, TheDeviceNamespaceAsksNothingForADiskItDidNotChoose) {
  MountedWorld world;
  auto fake = StartFake(WorldDevices(world));
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  ReleaseWays ways;
  ways.udisks = std::make_shared<UdisksClient>(bus_->Address());
  devices.SetReleaseWays(ways);
  DeviceOpenRequest request;
  request.access = GENERIC_READ | GENERIC_WRITE;
  std::shared_ptr<Device> volume;
  // Opening the volume for reading and writing succeeds although the disk was never chosen. The
  // refusal comes only with the requests that would release it: the dismount gives
  // ERROR_ACCESS_DENIED and the removal CR_REMOVE_VETOED.
  ASSERT_EQ(devices.OpenDevice(L"\\\\.\\D:", request, &volume), ERROR_SUCCESS);
  EXPECT_EQ(volume->Control(FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0).error, ERROR_ACCESS_DENIED);
  std::wstring veto;
  EXPECT_EQ(devices.RemoveDeviceSubtree("USB\\VID_4B56&PID_0101\\KV0001", &veto), CR_REMOVE_VETOED);
  // A working udisks client was installed and the fake would have answered, so an empty list shows
  // that both requests were turned down before anything was sent.
  EXPECT_TRUE(fake->Calls().empty());
  EXPECT_TRUE(world.IsMounted(world.Node("sda1")));
}

}  // namespace
