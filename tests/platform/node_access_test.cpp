// The rights check of a machine without root: which nodes belong to a
// connected player (by the udev rule's test) and whether each may be opened,
// on the fixture sysfs tree (linux_sysfs/) with the access answers given by
// the test, so that nothing depends on who runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/node_access.h"

namespace {

using namespace plat::linux_devices;
namespace fs = std::filesystem;

const std::string kFixture = (fs::path(KIVO_SOURCE_DIR) / "tests/platform/linux_sysfs").string();

// The fixture holds the player sda (sg1, 4b56:0101, serial KV0001), a SanDisk
// stick sdd (sg3), a fixed disk and, in recovery mode, the USB device 1-4
// (bus 1, address 5).
TEST(NodeAccess, ChecksEveryNodeOfEveryPlayerAndNothingElse) {
  struct Case {
    const char* name;
    std::set<std::string> refused;  // the nodes access(2) would refuse
    bool everyNodeOpens;
  };
  const Case cases[] = {
      {"all open", {}, true},
      {"generic node refused", {"/dev/sg1"}, false},
      {"block node refused", {"/dev/sda"}, false},
      {"recovery device refused", {"/dev/bus/usb/001/005"}, false},
      // Another disk's nodes are no concern of the check: never even asked.
      {"the stick refused", {"/dev/sdd", "/dev/sg3", "/dev/sdb"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    const std::vector<PlayerNodes> players = ScanPlayerNodes(kFixture, "/dev", [&](const std::string& node) {
      asked.push_back(node);
      return c.refused.count(node) == 0;
    });
    ASSERT_EQ(players.size(), 2u) << c.name;
    EXPECT_FALSE(players[0].recovery);
    EXPECT_EQ(players[0].usbSerial, "KV0001");
    EXPECT_EQ(players[0].blockNode, "/dev/sda");
    EXPECT_EQ(players[0].genericNode, "/dev/sg1");
    EXPECT_TRUE(players[1].recovery);
    EXPECT_EQ(players[1].usbfsNode, "/dev/bus/usb/001/005");
    EXPECT_EQ(asked, (std::vector<std::string>{"/dev/sda", "/dev/sg1", "/dev/bus/usb/001/005"})) << c.name;
    std::set<std::string> refused;
    for (const PlayerNodes& p : players) refused.insert(p.refused.begin(), p.refused.end());
    std::set<std::string> expected;
    for (const std::string& node : c.refused)
      if (node.find("sdd") == std::string::npos && node.find("sg3") == std::string::npos &&
          node.find("sdb") == std::string::npos)
        expected.insert(node);
    EXPECT_EQ(refused, expected) << c.name;
    EXPECT_EQ(EveryPlayerNodeOpens(players), c.everyNodeOpens) << c.name;
  }
}

TEST(NodeAccess, NoPlayerConnectedPasses) {
  const fs::path empty = fs::temp_directory_path() / ("kivo-node-access-" + std::to_string(::getpid()));
  fs::create_directories(empty / "block");
  const std::vector<PlayerNodes> players =
      ScanPlayerNodes(empty.string(), "/dev", [](const std::string&) { return false; });
  EXPECT_TRUE(players.empty());
  EXPECT_TRUE(EveryPlayerNodeOpens(players));
  fs::remove_all(empty);
}

// A node refused while udev is still at work is looked at again until udev
// has been idle a while; without udev, or once it has settled, a refusal
// counts; and the wait is bounded when udev never settles.
TEST(NodeAccess, ARefusalCountsOnceUdevHasSettled) {
  struct Case {
    const char* name;
    bool udevRuns;
    int busyLooks;    // udev is busy for the first looks (-1: always)
    int refusedScans; // the first scans refuse a node (-1: every one)
    bool opens;
    int scans;        // how often the nodes were looked at
  };
  const Case cases[] = {
      {"opens at once", true, 0, 0, true, 1},
      {"no udev: refused at once", false, -1, -1, false, 1},
      {"granted while udev works", true, 3, 2, true, 3},
      {"granted just after udev settles", true, 2, 6, true, 7},
      {"settled and still refused", true, 2, -1, false, 13},
      {"udev never settles", true, -1, -1, false, 81},
  };
  for (const Case& c : cases) {
    int scans = 0, looks = 0, pauses = 0;
    const auto scan = [&] {
      PlayerNodes player;
      if (c.refusedScans < 0 || scans < c.refusedScans) player.refused.push_back("/dev/sg1");
      ++scans;
      return std::vector<PlayerNodes>{player};
    };
    UdevSettling udev;
    udev.runs = [&] { return c.udevRuns; };
    udev.busy = [&] { return c.busyLooks < 0 || looks++ < c.busyLooks; };
    udev.pause = [&] { ++pauses; };
    EXPECT_EQ(PlayerNodesOpenOnceSettled(scan, udev), c.opens) << c.name;
    EXPECT_EQ(scans, c.scans) << c.name;
    EXPECT_EQ(pauses, scans - 1) << c.name;
  }
}

// The udev rule's test: the player's USB ids, or its INQUIRY texts.
TEST(NodeAccess, APlayerDiskIsKnownAsTheUdevRuleKnowsIt) {
  struct Case {
    const char* usbVendor;
    const char* usbProduct;
    const char* vendor;
    const char* model;
    bool player;  // by the rule's USB ids
    bool names;   // its INQUIRY texts name the player
  };
  const Case cases[] = {
      {"4b56", "0101", "Generic", "Disk", true, false},     // the ids alone
      {"4b56", "0101", "Orvex", "Kivo", true, true},
      {"0781", "5567", "Orvex", "Kivo", false, true},  // the texts alone: a look-alike
      {"", "", "ORVEX", "kivo", false, true},          // compared without regard to case
      {"4b56", "0101", "Orvex", "Kivo tumbra", true, false},  // another product whose name begins alike
      {"0781", "5567", "Orvexia", "Kivo", false, false},
      {"0781", "5567", "SanDisk", "Kivo", false, false},    // a look-alike product, another vendor
      {"0781", "5567", "Orvex", "Reader", false, false},
      {"4b56", "0102", "Generic", "Disk", false, false},    // the recovery ids are no disk's
      {"", "", "", "", false, false},
  };
  for (const Case& c : cases) {
    SysfsDisk disk;
    disk.usbVendorId = c.usbVendor;
    disk.usbProductId = c.usbProduct;
    disk.vendor = c.vendor;
    disk.model = c.model;
    EXPECT_EQ(IsPlayerDisk(disk), c.player) << c.usbVendor << ":" << c.usbProduct << " " << c.vendor << " " << c.model;
    EXPECT_EQ(NamesPlayer(disk), c.names) << c.usbVendor << ":" << c.usbProduct << " " << c.vendor << " " << c.model;
  }
}

// A stick that copies the player's INQUIRY texts (the fixture's sdd, made
// "Orvex" "Kivo") is no player to the rights check: its nodes are never
// asked about, so a user without rights to it is not refused; it is listed
// as a look-alike with its nodes.
TEST(NodeAccess, ALookAlikeIsNeverAskedAbout) {
  const fs::path root = fs::temp_directory_path() / ("kivo-look-alike-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::copy(kFixture, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path scsi = fs::canonical(root / "block/sdd/device");
  std::ofstream(scsi / "vendor") << "Orvex   \n";
  std::ofstream(scsi / "model") << "Kivo            \n";
  std::vector<std::string> asked;
  const std::vector<PlayerNodes> players = ScanPlayerNodes(root.string(), "/dev", [&](const std::string& node) {
    asked.push_back(node);
    return node.find("sdd") == std::string::npos && node.find("sg3") == std::string::npos;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"/dev/sda", "/dev/sg1", "/dev/bus/usb/001/005"}));
  EXPECT_TRUE(EveryPlayerNodeOpens(players));
  const std::vector<PlayerNodes> lookAlikes = ScanLookAlikeNodes(root.string(), "/dev");
  ASSERT_EQ(lookAlikes.size(), 1u);
  EXPECT_EQ(lookAlikes[0].blockNode, "/dev/sdd");
  EXPECT_EQ(lookAlikes[0].genericNode, "/dev/sg3");
  fs::remove_all(root);
}

// access(2) itself: a node that is not there never opens; one without the
// rights does not either (root has every right, so that part needs a user).
TEST(NodeAccess, AccessIsAskedOfTheFileSystem) {
  const fs::path dir = fs::temp_directory_path() / ("kivo-node-rights-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string node = (dir / "sg1").string();
  std::ofstream(node) << "x";
  EXPECT_TRUE(MayOpenReadWrite(node));
  EXPECT_FALSE(MayOpenReadWrite((dir / "missing").string()));
  ::chmod(node.c_str(), 0400);
  if (::geteuid() != 0) {
    EXPECT_FALSE(MayOpenReadWrite(node));
  }
  fs::remove_all(dir);
}

}  // namespace
