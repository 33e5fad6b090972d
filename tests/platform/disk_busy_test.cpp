// Whether the player's disk is in use, from fixture texts and trees: the
// mount table (mountinfo) by device number, the disk's own mounts innermost
// first and other disks stacked inside them, the programs holding its nodes
// in a fake /proc, and the lock that refuses before anything is unmounted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/mount_table.h"
#include "platform/linux/node_holders.h"
#include "platform/linux/node_target.h"
#include "platform/linux/release_ways.h"
#include "platform/linux/sysfs_disks.h"

namespace {

using namespace plat;
using namespace plat::linux_devices;
namespace fs = std::filesystem;

// KIVO_SOURCE_DIR has to be defined by the build as a string. BusyWorld scans this tree for its
// disk, so the tests don't depend on what is plugged into the machine.
const fs::path kFixture = fs::path(KIVO_SOURCE_DIR) / "tests/platform/linux_sysfs";

// Keeps the order of the mounts, so a comparison with the result checks the order as well as the
// set of mount points.
std::vector<std::string> Points(const std::vector<MountEntry>& mounts) {
  std::vector<std::string> points;
  for (const MountEntry& m : mounts) points.push_back(m.point);
  return points;
}

// Seven lines go in and six entries come out: the malformed one is dropped without ending the
// parse. Index 4 is therefore the line with id 33, whose \040 is the octal escape that mountinfo
// uses for a space in a path.
TEST(MountTable, TheDisksMountsByDeviceNumberInnermostFirst) {
  // The player is 8:0 with 8:1 and 8:2; another stick is 8:16.
  const std::string table =
      "20 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "30 20 8:1 / /media/kivo rw shared:5 - vfat /dev/disk/by-label/KIVO rw\n"
      "31 30 8:2 / /media/kivo/inner rw - vfat /dev/sda2 rw\n"
      "32 20 8:1 /music /srv/music rw - vfat /dev/sda1 rw\n"
      "33 20 8:17 / /media/other\\040stick rw - vfat /dev/sda1 rw\n"  // named like the player, not it
      "bad line\n"
      "34 20 0:40 / /tmp rw - tmpfs tmpfs rw\n";
  std::istringstream in(table);
  const std::vector<MountEntry> parsed = ParseMountInfo(in);
  ASSERT_EQ(parsed.size(), 6u);
  EXPECT_EQ(parsed[4].point, "/media/other stick");
  EXPECT_EQ(parsed[1].source, "/dev/disk/by-label/KIVO");
  // The table lists /media/kivo, then the inner mount, then /srv/music. The expected order is
  // neither that nor its reverse, which would start with /srv/music, so the order has to come from
  // sorting.
  const DiskMounts mounts = MountsOfDevices(parsed, {"8:0", "8:1", "8:2"});
  // The inner one before the one it is stacked on; the bind mount of 8:1 too.
  EXPECT_EQ(Points(mounts.own), (std::vector<std::string>{"/media/kivo/inner", "/media/kivo", "/srv/music"}));
  EXPECT_TRUE(mounts.stacked.empty());
}

// Each table is matched against a player of 8:0 and 8:1. What decides is the parent id in the
// second column together with the device: the stick with parent 30 sits on the player's mount, the
// one with parent 20 sits beside it.
TEST(MountTable, AnotherDiskMountedInsideThePlayersVolumeIsStacked) {
  struct Case {
    const char* what;
    const char* table;
    std::vector<std::string> stacked;
  };
  // In the second case both mounts have the same path, so only the parent id tells which one lies
  // on top. In the third the tmpfs counts as stacked although it is no disk, and it comes before
  // the stick inside it: stacked mounts are listed outermost first, the reverse of the player's
  // own.
  const Case cases[] = {
      {"a stick on a folder of the player's volume",
       "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
       "30 20 8:1 / /media/kivo rw - vfat /dev/sda1 rw\n"
       "31 30 8:17 / /media/kivo/stick rw - vfat /dev/sdb1 rw\n",
       {"/media/kivo/stick"}},
      {"a stick mounted over the player's volume",
       "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
       "30 20 8:1 / /media/kivo rw - vfat /dev/sda1 rw\n"
       "31 30 8:17 / /media/kivo rw - vfat /dev/sdb1 rw\n",
       {"/media/kivo"}},
      {"deeper, under a tmpfs on the player's volume",
       "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
       "30 20 8:1 / /media/kivo rw - vfat /dev/sda1 rw\n"
       "31 30 0:50 / /media/kivo/t rw - tmpfs tmpfs rw\n"
       "32 31 8:17 / /media/kivo/t/s rw - vfat /dev/sdb1 rw\n",
       {"/media/kivo/t", "/media/kivo/t/s"}},
      {"beside it, with a name that begins alike",
       "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
       "30 20 8:1 / /media/kivo rw - vfat /dev/sda1 rw\n"
       "31 20 8:17 / /media/kivo2 rw - vfat /dev/sdb1 rw\n",
       {}},
      {"the player inside another disk's volume",
       "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
       "30 20 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
       "31 30 8:1 / /media/stick/kivo rw - vfat /dev/sda1 rw\n",
       {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.table);
    const DiskMounts mounts = MountsOfDevices(ParseMountInfo(in), {"8:0", "8:1"});
    EXPECT_EQ(Points(mounts.stacked), c.stacked) << c.what;
    // Without this check the two cases that expect nothing stacked would also pass if the table
    // had failed to parse or the player's mount had not been found.
    EXPECT_FALSE(mounts.own.empty()) << c.what;
  }
}

// A fake /proc: each process a folder with its name and its open files as
// links; one process's fd folder cannot be read.
class FakeProc {
 public:
  // Has to run inside a test body, because current_test_info() is null outside a running test. The
  // process id and the test name keep parallel runs apart, and remove_all clears what an earlier
  // run with the same id may have left.
  FakeProc() {
    root_ = fs::temp_directory_path() / ("kivo-proc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeProc() {
    std::error_code ec;
    // A test may have taken all rights from this folder, and remove_all could then not list it. It
    // would throw, which ends the program when it happens in a destructor. In tests without a
    // process 77 the call fails and ec swallows the error.
    fs::permissions(root_ / "77" / "fd", fs::perms::owner_all, ec);
    fs::remove_all(root_);
  }
  // The links are numbered from 0 like real descriptors. Their targets are only text and need not
  // exist, so "pipe:[1234]" works as well as a device path. A second call with files for the same
  // pid would throw, since link 0 is already there.
  void Process(int pid, const std::string& name, const std::vector<std::string>& files) {
    const fs::path p = root_ / std::to_string(pid);
    fs::create_directories(p / "fd");
    std::ofstream(p / "comm") << name << "\n";
    int n = 0;
    for (const std::string& f : files) fs::create_symlink(f, p / "fd" / std::to_string(n++));
  }
  std::string Root() const { return root_.string(); }
  fs::path Path() const { return root_; }

 private:
  fs::path root_;
};

TEST(NodeHolders, ProgramsHoldingThePlayersNodesAreNamed) {
  FakeProc proc;
  proc.Process(412, "sleep", {"/dev/null", "/dev/sda1"});
  proc.Process(97, "indexer", {"/home/user/music.db", "/dev/sda"});
  // "/dev/sdab1" begins with "/dev/sda" but is another disk's node, so a comparison by prefix
  // would wrongly report this process.
  proc.Process(500, "cat", {"/dev/sdab1", "/dev/sdb1", "pipe:[1234]"});  // other disks only
  proc.Process(600, "kivo-restore", {"/dev/sda"});                      // the program itself
  proc.Process(77, "secret", {"/dev/sda1"});
  fs::permissions(proc.Path() / "77" / "fd", fs::perms::none);  // another user's: skipped
  fs::create_directories(proc.Path() / "self");                 // not a process id
  std::ofstream(proc.Path() / "uptime") << "1 1\n";
  const std::set<std::string> nodes = {"/dev/sda", "/dev/sda1"};
  // The last argument is the pid to leave out, here 600, which holds /dev/sda and would otherwise
  // be listed.
  const std::vector<NodeHolder> holders = FindNodeHolders(proc.Root(), nodes, {"8:0", "8:1"}, 600);
  std::vector<std::string> named;
  for (const NodeHolder& h : holders) named.push_back(h.name + "=" + std::to_string(h.pid) + "@" + h.node);
  // The order is by pid as a number: 97 comes before 412, though it was created later and "412"
  // sorts first as text. That is also why 77 goes to the front when the test runs as root.
  std::vector<std::string> expected = {"indexer=97@/dev/sda", "sleep=412@/dev/sda1"};
  if (::geteuid() == 0) expected.insert(expected.begin(), "secret=77@/dev/sda1");  // root reads any folder
  EXPECT_EQ(named, expected);
  EXPECT_NE(HoldersText(holders).find("sleep (pid 412)"), std::string::npos) << HoldersText(holders);
  // A /proc that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(FindNodeHolders(proc.Root() + "/none", nodes, {}, 0).empty());
}

// The world of one chosen player disk (the fixture's sda, 8:0 and 8:1)
// with a mount table and a /proc of the test's making.
class BusyWorld {
 public:
  // The nodes are plain files, so they can be opened without rights to real devices. The folder
  // name is the same for every BusyWorld of one test, and the constructor empties it, so two of
  // them must not be alive at once; the tests below give each its own block.
  BusyWorld() : proc_() {
    root_ = fs::temp_directory_path() / ("kivo-busy-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    for (const char* node : {"sda", "sda1", "sg1"}) std::ofstream(root_ / "dev" / node) << std::string(4096, 'x');
  }
  ~BusyWorld() { fs::remove_all(root_); }
  // Replaces the whole table. The temporary stream closes at the end of the statement, so the text
  // is on disk before anything reads it.
  void Mounts(const std::string& table) { std::ofstream(root_ / "mountinfo") << table; }
  // Relies on the fixture's first scanned disk being sda. AllowMedia() is called directly because
  // the plain files behind the nodes cannot answer a player's probe.
  std::unique_ptr<NodeTarget> Target() {
    auto target = std::make_unique<NodeTarget>(ScanRemovableDisks(kFixture.string())[0], (root_ / "dev").string(),
                                               (root_ / "mountinfo").string(), nullptr);
    target->AllowMedia();
    return target;
  }
  std::string Node(const char* name) const { return (root_ / "dev" / name).string(); }
  FakeProc& Proc() { return proc_; }
  // Points the search for holders at the fake /proc, so programs running on the test machine
  // cannot change the result.
  ReleaseWays Ways() const {
    ReleaseWays ways;  // no umount2, no udisks2: nothing can be unmounted here
    ways.procRoot = proc_.Root();
    return ways;
  }

 private:
  fs::path root_;
  FakeProc proc_;
};

TEST(DiskBusy, TheLockRefusesABusyPlayerBeforeUnmountingAndSaysWhy) {
  const char* root = "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n";
  {
    SCOPED_TRACE("a stick inside the player's volume");
    BusyWorld world;
    world.Mounts(std::string(root) + "30 20 8:1 / /media/kivo rw - vfat /dev/sda1 rw\n" +
                 "31 30 8:17 / /media/kivo/stick rw - vfat /dev/sdb1 rw\n");
    const auto held = world.Target();
    NodeTarget& target = *held;
    // The stick is found through its parent id 30, the player's own mount, so the refusal below
    // has a path to name.
    EXPECT_EQ(target.StackedMounts(), std::vector<std::string>{"/media/kivo/stick"});
    ErrorDetail reason;
    const int owner = 0;
    EXPECT_FALSE(LockDisk(target, &owner, world.Ways(), &reason));
    EXPECT_EQ(reason.kind, ErrorDetail::kStackedMount);
    EXPECT_EQ(reason.argument, "/media/kivo/stick");
    EXPECT_NE(reason.text.find("/media/kivo/stick"), std::string::npos) << reason.text;
    // Unmounting is refused with the same busy code both through the release ways and by the
    // target itself, so going round LockDisk does not get past the stacked mount.
    EXPECT_EQ(UnmountOwnVolumes(target, world.Ways()), ERROR_BUSY);
    EXPECT_EQ(target.UnmountOwnPartitions(), ERROR_BUSY);  // nothing is even tried
  }
  {
    SCOPED_TRACE("a program holding the partition");
    BusyWorld world;
    world.Mounts(root);
    // The link must name the node inside this world's own dev folder, since that is the path the
    // target was built with; a plain "/dev/sda1" would be another file. Nothing of the player is
    // mounted here, which leaves the open node as the only cause for refusal.
    world.Proc().Process(412, "sleep", {world.Node("sda1")});
    const auto held = world.Target();
    NodeTarget& target = *held;
    ErrorDetail reason;
    const int owner = 0;
    EXPECT_FALSE(LockDisk(target, &owner, world.Ways(), &reason));
    EXPECT_EQ(reason.kind, ErrorDetail::kHeldOpen);
    EXPECT_EQ(reason.argument, "sleep (pid 412)");
    EXPECT_NE(reason.text.find("sleep (pid 412)"), std::string::npos) << reason.text;
  }
  {
    SCOPED_TRACE("idle and unmounted: locked, no reason");
    BusyWorld world;
    world.Mounts(root);
    world.Proc().Process(500, "cat", {"/dev/sdb1"});
    const auto held = world.Target();
    NodeTarget& target = *held;
    // Starts out filled to show that a successful lock resets the reason to kNone, so a caller may
    // reuse one ErrorDetail across attempts.
    ErrorDetail reason{ErrorDetail::kInUse, "stale", "stale"};
    const int owner = 0;
    EXPECT_TRUE(LockDisk(target, &owner, world.Ways(), &reason));
    EXPECT_EQ(reason.kind, ErrorDetail::kNone) << reason.text;
    // The address of owner identifies who holds the lock, so the release passes the same pointer
    // as LockDisk did.
    target.ReleaseExclusive(&owner);
  }
}

// Media commands open to a disk only once it answered a request of the
// player's own set as the player does; any other good answer does not
// choose it (a cheap stick takes unknown commands for good).
TEST(NodeTarget, OnlyAPlayersAnswerChoosesTheDisk) {
  struct Case {
    const char* what;
    std::uint8_t opcode;
    bool dataIn;
    std::uint32_t length;
    std::uint8_t status;
    std::uint32_t transferred;
    bool chosen;
  };
  // Status 0 alone is not enough. 0xC4 with status 0 and one byte transferred chooses the disk,
  // the same with no byte does not, and READ(10) fails although all its 512 bytes arrived, because
  // ordinary disks answer it too.
  const Case cases[] = {
      {"the probe answered with its byte", 0xC4, true, 1, 0, 1, true},
      {"the variant-16 probe answered", 0xC2, true, 1, 0, 1, true},
      {"the probe answered with nothing", 0xC4, true, 1, 0, 0, false},
      {"the probe refused", 0xC4, true, 1, 2, 0, false},
      {"a sending vendor command taken for good", 0xC5, false, 512, 0, 0, false},
      {"READ(10) answered", 0x28, true, 512, 0, 512, false},
      {"SYNCHRONIZE CACHE answered", 0x35, false, 0, 0, 0, false},
      {"INQUIRY answered", 0x12, true, 96, 0, 96, false},
  };
  for (const Case& c : cases) {
    // Only the opcode is set and the other 15 bytes are zero, so the rows differ in nothing else
    // of the command block. The command keeps pointers to both arrays, which must outlive the
    // call.
    std::uint8_t cdb[16] = {c.opcode};
    std::uint8_t data[512] = {};
    devices::ScsiCommand command;
    command.cdb = cdb;
    command.cdbLength = 16;
    command.dataIn = c.dataIn;
    command.data = data;
    // No row asks for more than 512 bytes, the size of data.
    command.dataLength = c.length;
    devices::ScsiOutcome outcome;
    outcome.status = c.status;
    outcome.transferred = c.transferred;
    EXPECT_EQ(NodeTarget::AnsweredAsPlayer(command, outcome), c.chosen) << c.what;
  }
  // A command without a command block must be turned down, not read through its unset pointer.
  devices::ScsiCommand none;
  EXPECT_FALSE(NodeTarget::AnsweredAsPlayer(none, devices::ScsiOutcome{}));
}

}  // namespace
