// The Linux device backend's mapping code, without a device: sysfs trees
// from a fixture folder (linux_sysfs/), SG_IO results, the mount table, and
// the device namespace over a copy of the fixture whose "/dev" holds plain
// files, which prove that nothing reaches a disk the program did not choose.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/device_change.h"
#include "platform/linux/linux_devices.h"
#include "platform/linux/node_target.h"
#include "platform/linux/recovery_device.h"
#include "platform/linux/sg_outcome.h"
#include "platform/linux/sysfs_disks.h"
#include "platform/linux/uevent.h"
#include "platform/storage.h"

namespace {

using namespace plat;
using namespace plat::linux_devices;
namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KIVO_SOURCE_DIR) / "tests/platform/linux_sysfs";

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A private copy of the fixture (so a test can plug and pull disks) with a
// "/dev" of plain files and a mount table.
class SysfsWorld {
 public:
  SysfsWorld() {
    // The process id and the test name give each test its own root, so tests running side by side
    // do not change each other's trees.
    root_ = fs::temp_directory_path() / ("kivo-sysfs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    // Links are copied as links. Without copy_symlinks the recursive copy would follow them and
    // lay down copies of their targets, and the tree would lose its shape.
    fs::copy(kFixture, root_ / "sys", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Each node holds 4096 identical bytes, so a stray write of other data shows up when the
    // contents are compared.
    for (const char* node : {"sda", "sdb", "sdd", "sg0", "sg1", "sg3"})
      std::ofstream(root_ / "dev" / node) << std::string(4096, 'x');
    // Only a partition of the fixed disk is mounted at first, so the removable disks start out
    // free. A test that needs another table overwrites this file.
    std::ofstream(root_ / "mounts") << "/dev/sdb1 / ext4 rw 0 0\n";
  }
  ~SysfsWorld() { fs::remove_all(root_); }
  std::string Sys() const { return (root_ / "sys").string(); }
  std::string Dev() const { return (root_ / "dev").string(); }
  std::string Mounts() const { return (root_ / "mounts").string(); }
  fs::path Root() const { return root_; }

 private:
  fs::path root_;
};

TEST(SysfsDisks, ListsOnlyRemovableScsiDisksWithAGenericNode) {
  const std::vector<SysfsDisk> disks = ScanRemovableDisks(kFixture.string());
  ASSERT_EQ(disks.size(), 2u);  // not the fixed sdb, not sdc without sg, not vda or loop0
  const SysfsDisk& player = disks[0];
  EXPECT_EQ(player.name, "sda");
  EXPECT_EQ(player.genericName, "sg1");
  EXPECT_EQ(player.vendor, "Orvex");
  EXPECT_EQ(player.model, "Kivo tumbra");
  EXPECT_EQ(player.revision, "1.00");
  // 131072 units of 512 bytes make 67108864 bytes, or 64 MiB.
  EXPECT_EQ(player.sizeBytes, 131072u * 512u);
  EXPECT_EQ(player.logicalBlockSize, 512u);
  EXPECT_EQ(player.partitions, std::vector<std::string>{"sda1"});
  EXPECT_EQ(player.usbVendorId, "4b56");
  EXPECT_EQ(player.usbProductId, "0101");
  EXPECT_EQ(player.usbSerial, "KV0001");
  EXPECT_EQ(fs::path(player.usbDevicePath).filename(), "1-1");

  const SysfsDisk& stick = disks[1];
  EXPECT_EQ(stick.name, "sdd");
  EXPECT_EQ(stick.genericName, "sg3");
  EXPECT_EQ(stick.logicalBlockSize, 4096u);
  // This gives 1 MiB. Multiplying by the logical block size of 4096 instead would report 8 MiB,
  // eight times too much.
  EXPECT_EQ(stick.sizeBytes, 2048u * 512u);  // sysfs counts 512-byte units
  // Partitions are ordered by number: plain text order would put sdd10 before sdd2.
  EXPECT_EQ(stick.partitions, (std::vector<std::string>{"sdd1", "sdd2", "sdd10"}));
  EXPECT_EQ(stick.usbSerial, "STICK 42");
}

TEST(SysfsDisks, AMachineWithoutSuchDisksListsNothing) {
  // A missing sysfs root gives an empty list and not an exception.
  EXPECT_TRUE(ScanRemovableDisks("/nonexistent-sysfs-root").empty());
  // A removable disk whose size cannot be read is left out, not guessed.
  SysfsWorld world;
  // Done in the private copy, because the fixture folder is shared by the tests.
  fs::remove(world.Root() / "sys/block/sda/size");
  const std::vector<SysfsDisk> disks = ScanRemovableDisks(world.Sys());
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "sdd");
}

TEST(SgOutcome, KernelResultsMapToThePassThroughRecord) {
  const std::vector<std::uint8_t> sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    SgResult result;
    bool dataIn;
    DWORD transportError;
    std::uint8_t status;
    std::size_t senseBytes;
    std::uint32_t transferred;
  };
  // Each SgResult lists, in order, the ioctl's errno, the SCSI status, the host status, the driver
  // status, the residual count and the sense length. For data-in the delivered count is 512 minus
  // the residual, held between 0 and 512: 200 gives 312, 9999 gives 0 and -5 gives 512. Status
  // 0x03 loses its lowest bit and becomes 2. Of the driver status only the low four bits count, so
  // 0x18 is treated like 0x08.
  const Case cases[] = {
      {"good data-in, all delivered", {0, 0, 0, 0, 0, 0}, true, ERROR_SUCCESS, 0, 0, 512},
      {"good data-in, short", {0, 0, 0, 0, 200, 0}, true, ERROR_SUCCESS, 0, 0, 312},
      {"residual larger than the phase", {0, 0, 0, 0, 9999, 0}, true, ERROR_SUCCESS, 0, 0, 0},
      {"negative residual", {0, 0, 0, 0, -5, 0}, true, ERROR_SUCCESS, 0, 0, 512},
      {"data-out counts nothing delivered", {0, 0, 0, 0, 0, 0}, false, ERROR_SUCCESS, 0, 0, 0},
      {"check condition with sense", {0, 0x02, 0, 0x08, 0, 18}, true, ERROR_SUCCESS, 2, 18, 512},
      {"sense length beyond the buffer", {0, 0x02, 0, 0x08, 0, 200}, true, ERROR_SUCCESS, 2, 18, 512},
      {"reserved status bit dropped", {0, 0x03, 0, 0, 0, 0}, true, ERROR_SUCCESS, 2, 0, 512},
      {"device gone (ENODEV)", {ENODEV, 0, 0, 0, 0, 0}, true, ERROR_DEVICE_NOT_CONNECTED, 0, 0, 0},
      {"device gone (ENXIO)", {ENXIO, 0, 0, 0, 0, 0}, true, ERROR_DEVICE_NOT_CONNECTED, 0, 0, 0},
      {"ioctl refused (EACCES)", {EACCES, 0, 0, 0, 0, 0}, true, ERROR_ACCESS_DENIED, 0, 0, 0},
      {"host: no connection", {0, 0, 0x01, 0, 0, 0}, true, ERROR_DEVICE_NOT_CONNECTED, 0, 0, 0},
      {"host: bad target", {0, 0, 0x04, 0, 0, 0}, true, ERROR_DEVICE_NOT_CONNECTED, 0, 0, 0},
      {"host: timeout", {0, 0, 0x03, 0, 0, 0}, true, ERROR_SEM_TIMEOUT, 0, 0, 0},
      {"host: reset", {0, 0, 0x08, 0, 0, 0}, true, ERROR_IO_DEVICE, 0, 0, 0},
      {"driver: timeout", {0, 0, 0, 0x06, 0, 0}, true, ERROR_SEM_TIMEOUT, 0, 0, 0},
      {"driver: error", {0, 0x02, 0, 0x04, 0, 18}, true, ERROR_IO_DEVICE, 0, 0, 0},
      {"driver: sense with a suggestion", {0, 0x02, 0, 0x18, 0, 18}, true, ERROR_SUCCESS, 2, 18, 512},
  };
  for (const Case& c : cases) {
    // 512 is the length of the data phase that the residual is taken from; the sense buffer holds
    // 18 bytes, which caps a reported length of 200.
    const devices::ScsiOutcome o = MapSgResult(c.result, c.dataIn, 512, sense);
    EXPECT_EQ(o.transportError, c.transportError) << c.what;
    // After a transport error the other fields are not compared, so the zeros in those rows say
    // nothing about what the mapping returns. The "driver: error" row carries status 2 as well,
    // and there the transport error wins.
    if (c.transportError != ERROR_SUCCESS) continue;
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_EQ(o.sense.size(), c.senseBytes) << c.what;
    EXPECT_EQ(o.transferred, c.transferred) << c.what;
    EXPECT_FALSE(o.neverCompletes) << c.what;
  }
  // The table compares only the length of the sense data; this checks that the bytes arrive
  // unchanged.
  EXPECT_EQ(MapSgResult({0, 2, 0, 8, 0, 18}, true, 512, sense).sense, sense);
}

TEST(NodeTarget, FindsOnlyItsOwnMountedPartitions) {
  SysfsWorld world;
  // Opening the stream truncates the table made by SysfsWorld. The row for sdab1 starts with the
  // same letters as sda but belongs to another disk, so matching by bare prefix would claim it
  // wrongly. The mount table writes a space as octal \040, which must be decoded to give the real
  // folder name.
  std::ofstream(world.Mounts()) << "/dev/sdb1 / ext4 rw 0 0\n"
                                   "/dev/sdab1 /media/other vfat rw 0 0\n"
                                   "/dev/sda1 /media/user/KIVO\\040TUMBRA vfat rw 0 0\n"
                                   "tmpfs /tmp tmpfs rw 0 0\n";
  SysfsDisk disk = ScanRemovableDisks(world.Sys())[0];
  // The device folder is "/dev" and not the world's own, because partitions are matched against
  // the full names in the table.
  NodeTarget mounted(disk, "/dev", world.Mounts(), nullptr);
  EXPECT_EQ(mounted.MountedPartitions(), std::vector<std::string>{"/media/user/KIVO TUMBRA"});
  EXPECT_TRUE(mounted.VetoesRemoval());
  EXPECT_FALSE(mounted.ClaimExclusive(&disk));  // no lock while mounted

  // Under the name sdd and with the world's own device folder, no row of the table matches, so the
  // same mount table now counts as idle.
  disk.name = "sdd";
  NodeTarget idle(disk, world.Dev(), world.Mounts(), nullptr);
  EXPECT_TRUE(idle.MountedPartitions().empty());
  EXPECT_FALSE(idle.VetoesRemoval());
  EXPECT_EQ(idle.UnmountOwnPartitions(), ERROR_SUCCESS);  // nothing mounted: nothing to do
  // One owner at a time holds the lock.
  int first = 0, second = 0;
  // Owners are told apart by address alone; the values of the two integers play no part.
  EXPECT_TRUE(idle.ClaimExclusive(&first));
  EXPECT_FALSE(idle.ClaimExclusive(&second));
  // Releasing with the wrong owner must leave the lock in place, or one user of the target could
  // free it under another. The claim on the next line would then succeed.
  idle.ReleaseExclusive(&second);  // not the holder: no effect
  EXPECT_FALSE(idle.ClaimExclusive(&second));
  idle.ReleaseExclusive(&first);
  EXPECT_TRUE(idle.ClaimExclusive(&second));
  idle.ReleaseExclusive(&second);
}

TEST(NodeTarget, IdentityQueriesAreTheScanCommandsOnly) {
  // A value accepted here counts as an identity query, so widening the set in NodeTarget means
  // moving it between these two lists. int(op) makes a failure print a number and not a character.
  for (std::uint8_t op : {0x00, 0x03, 0x12, 0x1A, 0x25, 0x5A}) EXPECT_TRUE(NodeTarget::IsIdentityQuery(op)) << int(op);
  for (std::uint8_t op : {0x28, 0x2A, 0x35, 0x04, 0xC2, 0xC3, 0xC4, 0xC5}) EXPECT_FALSE(NodeTarget::IsIdentityQuery(op)) << int(op);
}

class CollectingSink : public DeviceChangeSink {
 public:
  // Keeps the events in the order they arrive, so tests can compare the whole sequence as well as
  // the latest one.
  void OnDeviceChange(UINT event) override { events.push_back(event); }
  std::vector<UINT> events;
};

// Kernel events as the netlink socket delivers them (recorded in the guest).
TEST(Uevent, RecordedKernelMessagesSayWhetherDisksChanged) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // The fields are separated by NUL bytes, so this has to be a std::string built from s
    // literals, which keep their full length. A plain character pointer would end at the first
    // NUL.
    std::string message;
    bool parsed;
    bool concernsDisks;
    const char* action;
    const char* devName;
  };
  // A message needs a subsystem to count as parsed, and udev's own messages are turned down even
  // though they contain similar fields. A USB device concerns disks but its interface does not, so
  // one plug event is not counted again for each interface. The "no end byte" row ends without a
  // NUL, so the last field must be bounded by the message length.
  const Case cases[] = {
      {"a disk appears",
       "add@/devices/pci0000:00/0000:00:04.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0/block/sdb\0ACTION=add\0"
       "DEVPATH=/devices/pci0000:00/0000:00:04.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0/block/sdb\0"
       "SUBSYSTEM=block\0MAJOR=8\0MINOR=16\0DEVNAME=sdb\0DEVTYPE=disk\0DISKSEQ=3\0SEQNUM=1290\0"s,
       true, true, "add", "sdb"},
      {"a partition goes",
       "remove@/devices/x/block/sdb/sdb1\0ACTION=remove\0DEVPATH=/devices/x/block/sdb/sdb1\0SUBSYSTEM=block\0"
       "DEVNAME=sdb1\0DEVTYPE=partition\0SEQNUM=1301\0"s,
       true, true, "remove", "sdb1"},
      {"a generic node", "add@/devices/x/scsi_generic/sg1\0ACTION=add\0SUBSYSTEM=scsi_generic\0DEVNAME=sg1\0"s,
       true, true, "add", "sg1"},
      {"the USB device", "unbind@/devices/x/usb1/1-1\0ACTION=unbind\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, true,
       true, "unbind", ""},
      {"a USB interface", "bind@/devices/x/usb1/1-1/1-1:1.0\0ACTION=bind\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s,
       true, false, "bind", ""},
      {"a loop device's change", "change@/devices/virtual/block/loop0\0ACTION=change\0SUBSYSTEM=block\0"s, true,
       false, "change", ""},
      {"a network device", "add@/devices/virtual/net/veth0\0ACTION=add\0SUBSYSTEM=net\0"s, true, false, "add", ""},
      {"udev's own message", "libudev\0\xfe\xed\xca\xfe(binary)ACTION=add\0SUBSYSTEM=block\0DEVTYPE=disk\0"s, false,
       false, "", ""},
      {"no subsystem", "add@/devices/x\0ACTION=add\0"s, false, false, "add", ""},
      {"no end byte", "add@/devices/x\0ACTION=add\0SUBSYSTEM=scsi_generic"s, true, true, "add", ""},
      {"empty", ""s, false, false, "", ""},
  };
  for (const Case& c : cases) {
    Uevent event;
    // The fields are compared even when parsing fails: the row without a subsystem returns false
    // yet has already stored "add" as its action.
    EXPECT_EQ(ParseUevent(c.message.data(), c.message.size(), &event), c.parsed) << c.what;
    EXPECT_EQ(event.action, c.action) << c.what;
    EXPECT_EQ(event.devName, c.devName) << c.what;
    // Whether an event concerns disks is asked only of parsed messages, so the false in the
    // unparsed rows is not tested.
    if (c.parsed) {
      EXPECT_EQ(UeventConcernsDisks(event), c.concernsDisks) << c.what;
    }
  }
}

// Asks for the widest access the tests need, so a refused transfer cannot be put down to a handle
// opened without the right.
DeviceOpenRequest ReadWrite() {
  DeviceOpenRequest request;
  request.access = GENERIC_READ | GENERIC_WRITE;
  return request;
}

// Keeps the order of the nodes, so the comparison also fixes the order in which devices are
// listed.
std::vector<std::string> Ids(const std::vector<DeviceNode>& nodes) {
  std::vector<std::string> ids;
  for (const DeviceNode& n : nodes) ids.push_back(n.instanceId);
  return ids;
}

TEST(LinuxDevices, RemovableDisksGetLettersAndTheirRealUsbDevices) {
  SysfsWorld world;
  CollectingSink sink;
  // Registered before LinuxDevices is built, so that the announcements of its first scan are
  // caught too.
  SetDeviceChangeSink(&sink);
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  // Bit 0 is A:, so D: is 1 << 3 = 8 and E: is 1 << 4 = 16, giving 24 together.
  EXPECT_EQ(devices.LogicalDrives(), (1u << 3) | (1u << 4));  // D: and E:, nothing for the fixed disk
  EXPECT_EQ(devices.DriveType(L'D'), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(devices.DriveType(L'C'), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(devices.DeviceInterfaces(GUID_DEVINTERFACE_DISK).size(), 2u);
  // The instance id joins the upper-cased USB ids and the serial number: 4b56 becomes VID_4B56,
  // and the space in "STICK 42" becomes an underscore.
  EXPECT_EQ(Ids(devices.DevicesOfClass(GUID_DEVCLASS_USB)),
            (std::vector<std::string>{"USB\\VID_4B56&PID_0101\\KV0001", "USB\\VID_0781&PID_5567\\STICK_42"}));
  // The recovery-mode device, then the two disks.
  EXPECT_EQ(sink.events, (std::vector<UINT>{DBT_DEVNODES_CHANGED, DBT_DEVICEARRIVAL, DBT_DEVICEARRIVAL}));
  devices.LogicalDrives();  // nothing changed: nothing announced
  EXPECT_EQ(sink.events.size(), 3u);
  std::shared_ptr<Device> fixed;
  // A drive number beyond the two listed disks finds nothing, although the fixed sdb is present in
  // the tree and has a node.
  EXPECT_EQ(devices.OpenDevice(L"\\\\.\\PhysicalDrive2", ReadWrite(), &fixed), ERROR_FILE_NOT_FOUND);
  // The sink lives on this function's stack, so it must be unregistered before the function
  // returns.
  SetDeviceChangeSink(nullptr);
}

TEST(LinuxDevices, NothingReachesADiskTheProgramDidNotChoose) {
  SysfsWorld world;
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  const std::string before = Contents(world.Root() / "dev/sda");
  std::uint8_t sector[512] = {};
  // The same disk is reached by its number and by its letter, so neither name may offer a way
  // round the refusal.
  for (const wchar_t* name : {L"\\\\.\\PhysicalDrive0", L"\\\\.\\D:"}) {
    std::shared_ptr<Device> handle;
    // Opening succeeds for a disk that was not chosen; the refusal comes with the transfer, so
    // callers must check each read and write and not just the open.
    ASSERT_EQ(devices.OpenDevice(name, ReadWrite(), &handle), ERROR_SUCCESS);
    EXPECT_EQ(handle->ReadAt(0, sector, sizeof sector).error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(handle->WriteAt(0, sector, sizeof sector).error, ERROR_ACCESS_DENIED);
  }
  std::string label;
  // Volume labels are read and written through the disk as well, so they are refused too. Only
  // failure is required here, not a particular code.
  EXPECT_NE(devices.ReadVolumeLabel(L'D', &label), ERROR_SUCCESS);
  EXPECT_NE(devices.WriteVolumeLabel(L'D', "KIVO"), ERROR_SUCCESS);
  EXPECT_EQ(Contents(world.Root() / "dev/sda"), before);
  // No removal of a device the program never chose, nor of a whole bus.
  std::wstring veto;
  // An id that is known but may not be removed is vetoed, while an unknown one further down gives
  // CR_NO_SUCH_DEVNODE, so the caller can tell a refusal from a wrong id.
  EXPECT_EQ(devices.RemoveDeviceSubtree("USB\\VID_4B56&PID_0101\\KV0001", &veto), CR_REMOVE_VETOED);
  EXPECT_EQ(devices.RemoveDeviceSubtree(LinuxDevices::kRootHubId, &veto), CR_REMOVE_VETOED);
  EXPECT_EQ(devices.RemoveDeviceSubtree(LinuxDevices::kHostControllerId, &veto), CR_REMOVE_VETOED);
  EXPECT_EQ(devices.RemoveDeviceSubtree("USB\\VID_0000&PID_0000\\NONE", &veto), CR_NO_SUCH_DEVNODE);
  // Writing to a USB device's remove file is how Linux is told to drop it. The untouched newline
  // shows that the vetoed request never got that far.
  EXPECT_EQ(Contents(world.Root() / "sys/devices/pci0/usb1/1-1/remove"), "\n");
  EXPECT_EQ(devices.LogicalDrives(), (1u << 3) | (1u << 4));
}

TEST(LinuxDevices, TheRecoveryModeDeviceIsFoundByItsUsbIds) {
  // The ids are given as the lower-case hexadecimal text that sysfs holds, unlike the upper-case
  // form in instance ids.
  const std::vector<SysfsUsbDevice> found = ScanUsbDevices(kFixture.string(), "4b56", "0102");
  ASSERT_EQ(found.size(), 1u);  // not the player in mass-storage mode (0101), not an interface
  EXPECT_EQ(found[0].name, "1-4");
  EXPECT_EQ(found[0].bus, 1);
  EXPECT_EQ(found[0].address, 5);
  EXPECT_EQ(found[0].outEndpoint, 1);  // the bulk OUT endpoint, not 0x81 or the control endpoint
  EXPECT_TRUE(ScanUsbDevices(kFixture.string(), "4b56", "0103").empty());

  SysfsWorld world;
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  std::shared_ptr<Device> device;
  // Its usbfs node is not in this "/dev": the open says so.
  EXPECT_EQ(devices.OpenDevice(L"\\\\.\\StMp3RecDevice0", ReadWrite(), &device), ERROR_FILE_NOT_FOUND);
  // Presence is judged by the sysfs tree and not by the node, so the device exists here even
  // though opening it has just failed.
  EXPECT_TRUE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));
  EXPECT_FALSE(devices.HasDevice(L"\\\\.\\StMp3RecDevice1"));
  // Gone from the bus: gone by name.
  fs::remove(world.Root() / "sys/bus/usb/devices/1-4");
  EXPECT_EQ(devices.OpenDevice(L"\\\\.\\StMp3RecDevice0", ReadWrite(), &device), ERROR_FILE_NOT_FOUND);
  // The open returns the same error before and after the removal, so HasDevice is what shows that
  // the device has left.
  EXPECT_FALSE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));
}

TEST(LinuxDevices, AnUnpluggedDiskLeavesAndGetsItsLetterBack) {
  SysfsWorld world;
  CollectingSink sink;
  SetDeviceChangeSink(&sink);
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  ASSERT_EQ(devices.LogicalDrives(), (1u << 3) | (1u << 4));
  std::shared_ptr<Device> handle;
  // The handle is opened while the disk is present and kept across the removal, to see what an old
  // handle reports afterwards.
  ASSERT_EQ(devices.OpenDevice(L"\\\\.\\D:", ReadWrite(), &handle), ERROR_SUCCESS);
  const fs::path sda = world.Root() / "sys/block/sda";
  fs::remove_all(sda);
  // Only bit 4 is left, which is 16: the other disk keeps E: and does not move up into the free
  // letter. Asking for the drives is also what notices the change and announces the removal.
  EXPECT_EQ(devices.LogicalDrives(), 1u << 4);
  EXPECT_EQ(sink.events.back(), static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
  std::uint8_t sector[512];
  // This disk was never chosen either, yet the answer is not ERROR_ACCESS_DENIED: for a disk that
  // has gone, the missing connection is reported first.
  EXPECT_EQ(handle->ReadAt(0, sector, sizeof sector).error, ERROR_DEVICE_NOT_CONNECTED);
  // Back under another node name: the same USB device, the same letter.
  fs::copy(kFixture / "block/sda", world.Root() / "sys/block/sdf",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The letter follows the USB device and not the node name, so sda coming back as sdf is D: again
  // and the mask returns to 24.
  EXPECT_EQ(devices.LogicalDrives(), (1u << 3) | (1u << 4));
  EXPECT_EQ(sink.events.back(), static_cast<UINT>(DBT_DEVICEARRIVAL));
  SetDeviceChangeSink(nullptr);
}

}  // namespace
