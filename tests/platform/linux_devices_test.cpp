// The Linux device backend's mapping code, without a device: sysfs trees
// from a fixture folder (linux_sysfs/), SG_IO results, the mount table, and
// the device namespace over a copy of the fixture whose "/dev" holds plain
// files, which prove that nothing reaches a disk the program did not choose.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/device_change.h"
#include "platform/linux/linux_devices.h"
#include "platform/linux/node_target.h"
#include "platform/linux/recovery_device.h"
#include "platform/linux/sg_outcome.h"
#include "platform/linux/sysfs_disks.h"
#include "platform/linux/recovery_ids.h"
#include "platform/linux/uevent.h"
#include "platform/linux/usb_eject.h"
#include "platform/linux/usb_node.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/sim/simulated_machine.h"
#include "platform/storage.h"
#include "support/temp_dir.h"

namespace {

using namespace plat;
using namespace plat::linux_devices;
namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KIVO_SOURCE_DIR) / "tests/platform/linux_sysfs";

// A private copy of the fixture (so a test can plug and pull disks) with a
// "/dev" of plain files and a mount table.
class SysfsWorld {
 public:
  SysfsWorld() {
    root_ = fs::temp_directory_path() / ("kivo-sysfs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    fs::copy(kFixture, root_ / "sys", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const char* node : {"sda", "sdb", "sdd", "sg0", "sg1", "sg3"})
      std::ofstream(root_ / "dev" / node) << std::string(4096, 'x');
    std::ofstream(root_ / "mounts") << "20 1 8:17 / / rw - ext4 /dev/sdb1 rw\n";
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
  EXPECT_EQ(player.model, "Kivo");
  EXPECT_EQ(player.revision, "1.00");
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
  EXPECT_EQ(stick.sizeBytes, 2048u * 512u);  // sysfs counts 512-byte units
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
  // By device number: sda1 is 8:1 in the fixture, whatever the source says.
  std::ofstream(world.Mounts()) << "20 1 8:17 / / rw - ext4 /dev/sdb1 rw\n"
                                   "30 20 65:177 / /media/other rw - vfat /dev/sdab1 rw\n"
                                   "31 20 8:1 / /media/user/KIVO\\040TUMBRA rw - vfat /dev/disk/by-label/KIVO rw\n"
                                   "32 20 8:2 / /media/user/not-ours rw - vfat /dev/sda1 rw\n"
                                   "40 20 0:30 / /tmp rw - tmpfs tmpfs rw\n";
  SysfsDisk disk = ScanRemovableDisks(world.Sys())[0];
  NodeTarget mounted(disk, "/dev", world.Mounts(), nullptr);
  EXPECT_EQ(mounted.MountedPartitions(), std::vector<std::string>{"/media/user/KIVO TUMBRA"});
  EXPECT_TRUE(mounted.VetoesRemoval());
  EXPECT_FALSE(mounted.ClaimExclusive(&disk));  // no lock while mounted

  disk = ScanRemovableDisks(world.Sys())[1];  // the stick sdd
  NodeTarget idle(disk, world.Dev(), world.Mounts(), nullptr);
  EXPECT_TRUE(idle.MountedPartitions().empty());
  EXPECT_FALSE(idle.VetoesRemoval());
  EXPECT_EQ(idle.UnmountOwnPartitions(), ERROR_SUCCESS);  // nothing mounted: nothing to do
  // One owner at a time holds the lock.
  int first = 0, second = 0;
  EXPECT_TRUE(idle.ClaimExclusive(&first));
  EXPECT_FALSE(idle.ClaimExclusive(&second));
  idle.ReleaseExclusive(&second);  // not the holder: no effect
  EXPECT_FALSE(idle.ClaimExclusive(&second));
  idle.ReleaseExclusive(&first);
  EXPECT_TRUE(idle.ClaimExclusive(&second));
  idle.ReleaseExclusive(&second);
}

// A disk of 1 MiB in memory behind SG_IO: READ CAPACITY, READ(10) and
// WRITE(10) of 512-byte blocks, good status for anything else; it counts
// each opcode it was sent, and READs of block 0 apart.
class MemoryDiskExchange : public Exchange {
 public:
  MemoryDiskExchange() : bytes(1u << 20) {
    // A partition table: one FAT32 partition from block 64 to the end.
    bytes[446 + 4] = 0x0C;
    bytes[446 + 8] = 64;
    const std::uint32_t count = 2048 - 64;
    std::memcpy(&bytes[446 + 12], &count, 4);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
  }
  SgResult Run(const SgRequest& request, std::uint8_t*, std::size_t) override {
    const std::uint8_t opcode = request.cdb[0];
    ++sent[opcode];
    const std::uint32_t lba = (std::uint32_t{request.cdb[2]} << 24) | (request.cdb[3] << 16) | (request.cdb[4] << 8) |
                              request.cdb[5];
    const std::size_t at = std::size_t{lba} * 512;
    if (opcode == 0x25) {
      const std::uint8_t answer[8] = {0, 0, 0x07, 0xFF, 0, 0, 0x02, 0};  // last block 2047, 512 bytes each
      std::memcpy(request.data, answer, 8);
    } else if (opcode == 0x28 && at + request.dataLength <= bytes.size()) {
      if (lba == 0) ++firstBlockReads;
      std::memcpy(request.data, &bytes[at], request.dataLength);
    } else if (opcode == 0x2A && at + request.dataLength <= bytes.size()) {
      std::memcpy(&bytes[at], request.data, request.dataLength);
    }
    return {};
  }
  std::vector<std::uint8_t> bytes;
  std::map<std::uint8_t, int> sent;
  int firstBlockReads = 0;
};

// A volume handle on a disk of the Linux machine reads the partition table
// (and the capacity) once, not before every transfer, and again only after
// something may have changed it: a write of the first block, a command of
// the player's own set. A cache flush changes neither.
TEST(NodeTarget, AVolumeReadsThePartitionTableOnlyWhenItMayHaveChanged) {
  SysfsWorld world;
  const SysfsDisk disk = ScanRemovableDisks(world.Sys())[0];
  auto device = std::make_shared<MemoryDiskExchange>();
  auto target = std::make_shared<NodeTarget>(disk, world.Dev(), world.Mounts(), nullptr, device);
  target->AllowMedia();
  auto made = std::make_shared<devices::Disk>(devices::DiskIdentity{}, target);
  std::shared_ptr<Device> volume = made->OpenVolume({});
  std::shared_ptr<Device> whole = made->OpenDisk({});
  std::vector<std::uint8_t> block(4096, 0x5A), back(4096);
  auto flush = [&] {
    std::uint8_t cdb[10] = {0x35};
    devices::ScsiCommand command;
    command.cdb = cdb;
    command.cdbLength = sizeof cdb;
    return target->Execute(command).status;
  };
  // The format's pattern: write, flush, read back, many times over.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(volume->WriteAt(static_cast<ULONGLONG>(i) * 4096, block.data(), 4096).error, ERROR_SUCCESS);
    EXPECT_EQ(flush(), devices::kScsiGood);
    ASSERT_EQ(volume->ReadAt(static_cast<ULONGLONG>(i) * 4096, back.data(), 4096).error, ERROR_SUCCESS);
    EXPECT_EQ(back, block);
  }
  EXPECT_EQ(device->firstBlockReads, 1);
  EXPECT_EQ(device->sent[0x25], 1);
  // Into the partition, past its hidden track.
  EXPECT_EQ(device->bytes[64 * 512], 0x5A);
  EXPECT_EQ(device->bytes[63 * 512], 0);
  // A new partition table, written through the whole disk: the volume moves.
  std::vector<std::uint8_t> mbr(device->bytes.begin(), device->bytes.begin() + 512);
  const std::uint32_t moved[2] = {128, 2048 - 128};  // its first block and its length
  std::memcpy(&mbr[446 + 8], moved, sizeof moved);
  ASSERT_EQ(whole->WriteAt(0, mbr.data(), 512).error, ERROR_SUCCESS);
  ASSERT_EQ(volume->WriteAt(0, block.data(), 512).error, ERROR_SUCCESS);
  EXPECT_EQ(device->firstBlockReads, 2);
  EXPECT_EQ(device->bytes[128 * 512], 0x5A);
  // A command of the player's own set may have laid the media out anew.
  std::uint8_t vendor[16] = {0xC5, 0x2F};
  devices::ScsiCommand erase;
  erase.cdb = vendor;
  erase.cdbLength = sizeof vendor;
  target->Execute(erase);
  ASSERT_EQ(volume->ReadAt(0, back.data(), 512).error, ERROR_SUCCESS);
  EXPECT_EQ(device->firstBlockReads, 3);
  EXPECT_EQ(device->sent[0x25], 2);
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

// A recorded device event as its fields arrive ("ACTION@DEVPATH" from the
// kernel, then KEY=VALUE fields, each ended by a NUL byte), made into the
// record libudev's device gives: the five named fields and every property.
DeviceEvent RecordedEvent(const std::string& message) {
  DeviceEvent event;
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t end = message.find('\0', at);
    if (end == std::string::npos) end = message.size();
    const std::string field = message.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) continue;  // the kernel's "ACTION@DEVPATH" header
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    event.properties[key] = value;
    if (key == "ACTION") event.action = value;
    else if (key == "SUBSYSTEM") event.subsystem = value;
    else if (key == "DEVTYPE") event.devType = value;
    else if (key == "DEVNAME") event.devName = value;
    else if (key == "DEVPATH") event.devPath = value;
  }
  return event;
}

// Device events recorded in the guest (the kernel's, and udev's where udevd
// runs), and what the device set looks at again after each.
TEST(DeviceEvents, RecordedEventsSayWhatTheSetLooksAtAgain) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string message;
    EventReaction reaction;
  };
  const EventReaction none{}, disks{true, false}, recovery{false, true};
  const Case cases[] = {
      {"a disk appears",
       "add@/devices/pci0000:00/0000:00:04.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0/block/sdb\0ACTION=add\0"
       "DEVPATH=/devices/pci0000:00/0000:00:04.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0/block/sdb\0"
       "SUBSYSTEM=block\0MAJOR=8\0MINOR=16\0DEVNAME=sdb\0DEVTYPE=disk\0DISKSEQ=3\0SEQNUM=1290\0"s,
       disks},
      {"a partition goes",
       "remove@/devices/x/block/sdb/sdb1\0ACTION=remove\0DEVPATH=/devices/x/block/sdb/sdb1\0SUBSYSTEM=block\0"
       "DEVNAME=sdb1\0DEVTYPE=partition\0SEQNUM=1301\0"s,
       disks},
      {"a generic node", "add@/devices/x/scsi_generic/sg1\0ACTION=add\0SUBSYSTEM=scsi_generic\0DEVNAME=sg1\0"s,
       disks},
      {"the recovery device appears",
       "add@/devices/x/usb1/1-4\0ACTION=add\0DEVPATH=/devices/x/usb1/1-4\0SUBSYSTEM=usb\0DEVNAME=bus/usb/001/005\0"
       "DEVTYPE=usb_device\0PRODUCT=4b56/102/100\0TYPE=0/0/0\0BUSNUM=001\0DEVNUM=005\0SEQNUM=1410\0"s,
       recovery},
      {"the player in mass-storage mode leaves its driver",
       "unbind@/devices/x/usb1/1-1\0ACTION=unbind\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0PRODUCT=4b56/101/100\0"s, none},
      {"a USB interface", "bind@/devices/x/usb1/1-1/1-1:1.0\0ACTION=bind\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s,
       none},
      {"a loop device's change",
       "change@/devices/virtual/block/loop0\0ACTION=change\0SUBSYSTEM=block\0DEVNAME=loop0\0DEVTYPE=disk\0"s, none},
      {"a network device", "add@/devices/virtual/net/veth0\0ACTION=add\0SUBSYSTEM=net\0"s, none},
      {"udev's message of a disk",
       "ACTION=add\0DEVPATH=/devices/x/block/sdc\0SUBSYSTEM=block\0DEVNAME=/dev/sdc\0DEVTYPE=disk\0"
       "ID_VENDOR=Orvex\0ID_VENDOR_ID=4b56\0ID_MODEL_ID=0101\0ID_BUS=usb\0UDISKS_IGNORE=1\0"s,
       disks},
      {"no subsystem", "add@/devices/x\0ACTION=add\0"s, none},
      {"the recovery device goes, its ids in udev's words",
       "ACTION=remove\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0ID_VENDOR_ID=4B56\0ID_MODEL_ID=0102\0"s, recovery},
      {"another USB device", "ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0ID_VENDOR_ID=0781\0ID_MODEL_ID=5567\0"s,
       none},
      {"a USB device whose ids the event does not tell", "ACTION=remove\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s,
       recovery},
      {"a disk that is not SCSI", "ACTION=add\0SUBSYSTEM=block\0DEVNAME=/dev/vda\0DEVTYPE=disk\0"s, none},
      {"empty", ""s, none},
  };
  for (const Case& c : cases) {
    const EventReaction reaction = ReactionTo(RecordedEvent(c.message), kDefaultRecoveryIds);
    EXPECT_EQ(reaction.disks, c.reaction.disks) << c.what;
    EXPECT_EQ(reaction.recoveryDevices, c.reaction.recoveryDevices) << c.what;
  }
  // The recovery ids are the settings', not fixed.
  const DeviceEvent other = RecordedEvent("ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0PRODUCT=1234/abcd/1\0"s);
  EXPECT_FALSE(ReactionTo(other, kDefaultRecoveryIds).recoveryDevices);
  EXPECT_TRUE(ReactionTo(other, UsbIds{0x1234, 0xabcd}).recoveryDevices);
}

TEST(DeviceEvents, TheMonitorListensToUdevOnlyWhereUdevdRuns) {
  const fs::path run = fs::temp_directory_path() / ("kivo-run-" + std::to_string(::getpid()));
  fs::remove_all(run);
  fs::create_directories(run / "udev");
  EXPECT_STREQ(MonitorSource(run.string()), "kernel");  // a guest without udevd
  std::ofstream(run / "udev/control") << "";
  EXPECT_STREQ(MonitorSource(run.string()), "udev");
  fs::remove_all(run);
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
  SetDeviceChangeSink(&sink);
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  // D: for the player; nothing for the fixed disk, nor for the stick (sdd),
  // whose sysfs texts are not the player's.
  EXPECT_EQ(devices.LogicalDrives(), 1u << 3);
  EXPECT_EQ(devices.DriveType(L'D'), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(devices.DriveType(L'C'), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(devices.DriveType(L'E'), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(devices.DeviceInterfaces(GUID_DEVINTERFACE_DISK).size(), 1u);
  EXPECT_EQ(Ids(devices.DevicesOfClass(GUID_DEVCLASS_USB)), (std::vector<std::string>{"USB\\VID_4B56&PID_0101\\KV0001"}));
  // The recovery-mode device, then the player's disk.
  EXPECT_EQ(sink.events, (std::vector<UINT>{DBT_DEVNODES_CHANGED, DBT_DEVICEARRIVAL}));
  devices.LogicalDrives();  // nothing changed: nothing announced
  EXPECT_EQ(sink.events.size(), 2u);
  std::shared_ptr<Device> fixed;
  EXPECT_EQ(devices.OpenDevice(L"\\\\.\\PhysicalDrive2", ReadWrite(), &fixed), ERROR_FILE_NOT_FOUND);
  SetDeviceChangeSink(nullptr);
}

TEST(LinuxDevices, NothingReachesADiskTheProgramDidNotChoose) {
  SysfsWorld world;
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  const std::string before = ReadWholeFile(world.Root() / "dev/sda");
  std::uint8_t sector[512] = {};
  for (const wchar_t* name : {L"\\\\.\\PhysicalDrive0", L"\\\\.\\D:"}) {
    std::shared_ptr<Device> handle;
    ASSERT_EQ(devices.OpenDevice(name, ReadWrite(), &handle), ERROR_SUCCESS);
    EXPECT_EQ(handle->ReadAt(0, sector, sizeof sector).error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(handle->WriteAt(0, sector, sizeof sector).error, ERROR_ACCESS_DENIED);
  }
  std::string label;
  EXPECT_NE(devices.ReadVolumeLabel(L'D', &label), ERROR_SUCCESS);
  EXPECT_NE(devices.WriteVolumeLabel(L'D', "KIVO"), ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(world.Root() / "dev/sda"), before);
  // No removal of a device the program never chose, nor of a whole bus.
  std::wstring veto;
  EXPECT_EQ(devices.RemoveDeviceSubtree("USB\\VID_4B56&PID_0101\\KV0001", &veto), CR_REMOVE_VETOED);
  EXPECT_EQ(devices.RemoveDeviceSubtree(LinuxDevices::kRootHubId, &veto), CR_REMOVE_VETOED);
  EXPECT_EQ(devices.RemoveDeviceSubtree(LinuxDevices::kHostControllerId, &veto), CR_REMOVE_VETOED);
  EXPECT_EQ(devices.RemoveDeviceSubtree("USB\\VID_0000&PID_0000\\NONE", &veto), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(ReadWholeFile(world.Root() / "sys/devices/pci0/usb1/1-1/remove"), "\n");
  EXPECT_EQ(devices.LogicalDrives(), 1u << 3);
}

TEST(LinuxDevices, TheRecoveryModeDeviceIsFoundByItsUsbIds) {
  const std::vector<SysfsUsbDevice> found = ScanUsbDevices(kFixture.string(), kDefaultRecoveryIds);
  ASSERT_EQ(found.size(), 1u);  // not the player in mass-storage mode (0101), not an interface
  EXPECT_EQ(found[0].name, "1-4");
  EXPECT_EQ(found[0].bus, 1);
  EXPECT_EQ(found[0].address, 5);
  EXPECT_TRUE(ScanUsbDevices(kFixture.string(), UsbIds{0x4b56, 0x0103}).empty());

  SysfsWorld world;
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  std::shared_ptr<Device> device;
  // Its usbfs node is not in this "/dev": the open says so.
  EXPECT_EQ(devices.OpenDevice(L"\\\\.\\StMp3RecDevice0", ReadWrite(), &device), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));
  EXPECT_FALSE(devices.HasDevice(L"\\\\.\\StMp3RecDevice1"));
  // Gone from the bus: gone by name.
  fs::remove(world.Root() / "sys/bus/usb/devices/1-4");
  EXPECT_EQ(devices.OpenDevice(L"\\\\.\\StMp3RecDevice0", ReadWrite(), &device), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));
}

// The look for players joining kivo-restore --all --wait: the players on the
// ports left out (those the run restores already) leave the set, in either
// mode, and nothing reaches them; the others stay.
TEST(LinuxDevices, ThePlayersOnUsbPortsLeftOutLeaveTheSet) {
  struct Case {
    std::set<std::string> ports;
    DWORD drives;   // the disk on 1-1 is D:
    bool recovery;  // the recovery-mode device on 1-4
  };
  const Case cases[] = {{{"1-1"}, 0, true}, {{"1-4"}, 1u << 3, false}, {{"1-1", "1-4"}, 0, false},
                        {{"2-7"}, 1u << 3, true}, {{}, 1u << 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ports.size() == 0 ? std::string("none") : *c.ports.begin() + " and " + std::to_string(c.ports.size() - 1));
    SysfsWorld world;
    LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
    ASSERT_EQ(devices.LogicalDrives(), 1u << 3);
    devices.LeaveOutUsbPorts(c.ports);
    EXPECT_EQ(devices.LogicalDrives(), c.drives);
    EXPECT_EQ(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"), c.recovery);
    std::shared_ptr<Device> handle;
    EXPECT_EQ(devices.OpenDevice(L"\\\\.\\D:", ReadWrite(), &handle) == ERROR_SUCCESS, c.drives != 0);
    EXPECT_EQ(devices.LeftOut("1-1"), c.ports.count("1-1") != 0);
  }
}

// kivo-restore --player: the player on the port kept stays, in either mode;
// every other one leaves the set, so nothing more reaches it.
TEST(LinuxDevices, OnlyThePlayerOnTheKeptUsbPortStaysInSight) {
  struct Case {
    const char* port;
    DWORD drives;   // the disk on 1-1 is D:
    bool recovery;  // the recovery-mode device on 1-4
  };
  const Case cases[] = {{"1-1", 1u << 3, false}, {"1-4", 0, true}, {"2-7", 0, false}, {"", 1u << 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    SysfsWorld world;
    LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
    ASSERT_EQ(devices.LogicalDrives(), 1u << 3);  // both in sight first
    ASSERT_TRUE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));
    devices.KeepOnlyUsbPort(c.port);
    EXPECT_EQ(devices.LogicalDrives(), c.drives);
    EXPECT_EQ(devices.DeviceInterfaces(GUID_DEVINTERFACE_DISK).size(), c.drives != 0 ? 1u : 0u);
    EXPECT_EQ(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"), c.recovery);
    std::shared_ptr<Device> handle;
    EXPECT_EQ(devices.OpenDevice(L"\\\\.\\D:", ReadWrite(), &handle) == ERROR_SUCCESS, c.drives != 0);
    // The disk behind its letter, by which the console names its nodes.
    SysfsDisk disk;
    EXPECT_EQ(devices.DiskOfLetter(L'D', &disk), c.drives != 0);
    if (c.drives != 0) {
      EXPECT_EQ(disk.name, "sda");
    }
    EXPECT_FALSE(devices.DiskOfLetter(L'E', &disk));
  }
}

TEST(LinuxDevices, AnUnpluggedDiskLeavesAndGetsItsLetterBack) {
  SysfsWorld world;
  CollectingSink sink;
  SetDeviceChangeSink(&sink);
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  ASSERT_EQ(devices.LogicalDrives(), 1u << 3);
  std::shared_ptr<Device> handle;
  ASSERT_EQ(devices.OpenDevice(L"\\\\.\\D:", ReadWrite(), &handle), ERROR_SUCCESS);
  const fs::path sda = world.Root() / "sys/block/sda";
  fs::remove_all(sda);
  EXPECT_EQ(devices.LogicalDrives(), 0u);
  EXPECT_EQ(sink.events.back(), static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
  std::uint8_t sector[512];
  EXPECT_EQ(handle->ReadAt(0, sector, sizeof sector).error, ERROR_DEVICE_NOT_CONNECTED);
  // Back under another node name: the same USB device, the same letter.
  fs::copy(kFixture / "block/sda", world.Root() / "sys/block/sdf",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  EXPECT_EQ(devices.LogicalDrives(), 1u << 3);
  EXPECT_EQ(sink.events.back(), static_cast<UINT>(DBT_DEVICEARRIVAL));
  SetDeviceChangeSink(nullptr);
}

// The host machine's set walks sysfs only when sysfs's change token moved:
// the hundred opens of a count cost no walk, and every kind of change a
// walk would see (a disk gone, come back, replaced under its old name,
// resized, its generic node gone; the recovery-mode device gone) is seen at
// the next question, with its notification.
TEST(LinuxDevices, ASetThatLooksOnlyOnChangeStillSeesEveryChange) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& sys)> change;
    DWORD drives;
    bool recovery;
    std::vector<UINT> announced;
  };
  auto copyDisk = [](const fs::path& sys, const char* name) {
    fs::copy(kFixture / "block/sda", sys / "block" / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, 1u << 3, true, {}},
      {"the disk unplugged", [](const fs::path& sys) { fs::remove_all(sys / "block/sda"); }, 0, true,
       {DBT_DEVICEREMOVECOMPLETE}},
      {"the disk back under another name",
       [&](const fs::path& sys) {
         fs::remove_all(sys / "block/sda");
         copyDisk(sys, "sdf");
       },
       1u << 3, true, {DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL}},
      {"the disk resized", [](const fs::path& sys) { std::ofstream(sys / "block/sda/size") << "65536\n"; }, 1u << 3,
       true, {DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL}},
      {"its generic node gone",
       [](const fs::path& sys) { fs::remove_all(fs::canonical(sys / "block/sda/device") / "scsi_generic/sg1"); }, 0, true,
       {DBT_DEVICEREMOVECOMPLETE}},
      {"the recovery-mode device gone", [](const fs::path& sys) { fs::remove(sys / "bus/usb/devices/1-4"); }, 1u << 3,
       false, {DBT_DEVNODES_CHANGED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysfsWorld world;
    CollectingSink sink;
    SetDeviceChangeSink(&sink);
    LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts(), false, true);
    ASSERT_EQ(devices.LogicalDrives(), 1u << 3);
    const unsigned long long looks = devices.Looks();
    // A count's questions, sysfs unchanged: not one walk.
    for (int n = 0; n < 100; ++n) devices.HasDevice(L"\\\\.\\StMp3RecDevice" + std::to_wstring(n));
    std::shared_ptr<Device> handle;
    for (int n = 0; n < 100; ++n)
      devices.OpenDevice(L"\\\\.\\StMp3RecDevice" + std::to_wstring(n), ReadWrite(), &handle);
    EXPECT_EQ(devices.DriveType(L'D'), static_cast<UINT>(DRIVE_REMOVABLE));
    EXPECT_EQ(devices.Looks(), looks);
    sink.events.clear();
    c.change(world.Root() / "sys");
    EXPECT_EQ(devices.LogicalDrives(), c.drives);
    EXPECT_EQ(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"), c.recovery);
    EXPECT_EQ(sink.events, c.announced);
    // Looked once for the change, and not again while nothing moves.
    const unsigned long long after = devices.Looks();
    EXPECT_EQ(after, looks + (c.announced.empty() ? 0 : 1));
    devices.LogicalDrives();
    devices.DeviceInterfaces(GUID_DEVINTERFACE_DISK);
    EXPECT_EQ(devices.Looks(), after);
    SetDeviceChangeSink(nullptr);
  }
}

// The token itself: a disk replaced by another under its old name (new
// sysfs nodes) changes it, though every text the scan reads is the same.
TEST(SysfsDisks, TheChangeTokenMovesWhenADiskIsReplacedUnderItsName) {
  SysfsWorld world;
  const fs::path sys = world.Root() / "sys";
  const std::string before = SysfsChangeToken(sys.string());
  EXPECT_EQ(SysfsChangeToken(sys.string()), before);
  // Made while the old one is there, so that it cannot get the old one's inode.
  fs::copy(kFixture / "block/sda", sys / "block/sda.new", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(sys / "block/sda");
  fs::rename(sys / "block/sda.new", sys / "block/sda");
  EXPECT_NE(SysfsChangeToken(sys.string()), before);
  EXPECT_EQ(ScanRemovableDisks(sys.string()).size(), 2u);
}

// The device set's reaction to events: each event makes it look again at
// what it may have changed, and only that, with the notifications of a look.
TEST(LinuxDevices, DeviceEventsAnnounceArrivalsRemovalsAndNodeChanges) {
  using namespace std::string_literals;
  SysfsWorld world;
  CollectingSink sink;
  SetDeviceChangeSink(&sink);
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  ASSERT_EQ(devices.LogicalDrives(), 1u << 3);
  sink.events.clear();
  devices::DiskSet& set = devices;  // what the set holds, without a look at sysfs
  fs::remove_all(world.Root() / "sys/block/sda");
  // An event of another device: nothing looked at, nothing announced.
  const DeviceEvent unrelated = RecordedEvent("ACTION=remove\0SUBSYSTEM=block\0DEVNAME=/dev/vda\0DEVTYPE=disk\0"s);
  devices.OnDeviceEvent(&unrelated);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(set.DiskSet::LogicalDrives(), 1u << 3);
  const DeviceEvent removed = RecordedEvent("ACTION=remove\0SUBSYSTEM=block\0DEVNAME=sda\0DEVTYPE=disk\0"s);
  devices.OnDeviceEvent(&removed);
  EXPECT_EQ(sink.events, std::vector<UINT>{DBT_DEVICEREMOVECOMPLETE});
  EXPECT_EQ(set.DiskSet::LogicalDrives(), 0u);  // D: has gone with its disk
  // Back under another node name: the same letter.
  fs::copy(kFixture / "block/sda", world.Root() / "sys/block/sdf",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const DeviceEvent added = RecordedEvent("ACTION=add\0SUBSYSTEM=block\0DEVNAME=/dev/sdf\0DEVTYPE=disk\0"s);
  devices.OnDeviceEvent(&added);
  EXPECT_EQ(sink.events.back(), static_cast<UINT>(DBT_DEVICEARRIVAL));
  EXPECT_EQ(set.DiskSet::LogicalDrives(), 1u << 3);
  // The recovery device leaves: a node change, and its name goes.
  sink.events.clear();
  fs::remove(world.Root() / "sys/bus/usb/devices/1-4");
  const DeviceEvent gone =
      RecordedEvent("ACTION=remove\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0PRODUCT=4b56/102/100\0"s);
  devices.OnDeviceEvent(&gone);
  EXPECT_EQ(sink.events, std::vector<UINT>{DBT_DEVNODES_CHANGED});
  EXPECT_FALSE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));
  // Events lost: everything is looked at.
  fs::remove_all(world.Root() / "sys/block/sdf");
  sink.events.clear();
  devices.OnDeviceEvent(nullptr);
  EXPECT_EQ(sink.events, std::vector<UINT>{DBT_DEVICEREMOVECOMPLETE});
  EXPECT_EQ(set.DiskSet::LogicalDrives(), 0u);
  SetDeviceChangeSink(nullptr);
}

// The recovery device's ids from the machine-wide registry: a value that is
// not a usable id leaves its id at the default.
TEST(RecoveryIds, AreMachineSettingsWithTheEmulatedPlayersAsDefaults) {
  struct Value {
    DWORD type;
    std::vector<BYTE> data;
  };
  auto dword = [](DWORD v) {
    return Value{REG_DWORD, {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}};
  };
  struct Case {
    const char* what;
    std::vector<std::pair<const wchar_t*, Value>> values;
    UsbIds expected;
  };
  const Case cases[] = {
      {"nothing set", {}, kDefaultRecoveryIds},
      {"both set", {{L"RecoveryVendorId", dword(0x1234)}, {L"RecoveryProductId", dword(0xabcd)}}, {0x1234, 0xabcd}},
      {"only the product", {{L"RecoveryProductId", dword(0x0200)}}, {0x4b56, 0x0200}},
      {"zero", {{L"RecoveryVendorId", dword(0)}, {L"RecoveryProductId", dword(0x0001)}}, {0x4b56, 0x0001}},
      {"beyond 16 bits", {{L"RecoveryVendorId", dword(0x10000)}, {L"RecoveryProductId", dword(0xffffffff)}},
       kDefaultRecoveryIds},
      {"a text", {{L"RecoveryVendorId", Value{REG_SZ, {'1', 0, 0, 0, 0, 0, 0, 0}}}}, kDefaultRecoveryIds},
      {"two bytes", {{L"RecoveryVendorId", Value{REG_BINARY, {0x34, 0x12}}}}, kDefaultRecoveryIds},
      {"a DWORD of three bytes", {{L"RecoveryVendorId", Value{REG_DWORD, {0x34, 0x12, 0}}}}, kDefaultRecoveryIds},
  };
  for (const Case& c : cases) {
    sim::SimulatedMachine machine;
    ScopedMachine installed(machine);
    if (!c.values.empty()) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvex Computer, Inc.\\Kivo", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      for (const auto& [name, value] : c.values)
        ASSERT_EQ(RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS);
      RegCloseKey(key);
    }
    const UsbIds ids = RecoveryUsbIds();
    EXPECT_EQ(ids.vendor, c.expected.vendor) << c.what;
    EXPECT_EQ(ids.product, c.expected.product) << c.what;
  }
  EXPECT_EQ(UsbIdText(0x4b56), "4b56");
  EXPECT_EQ(UsbIdText(0x0102), "0102");
}

// The machine hive's file as the README says to write it, and the device set
// finding the recovery device by the ids set there.
class MachineHiveFile : public sim::SimulatedMachine {
 public:
  explicit MachineHiveFile(const std::string& path) : machine_(path) {}
  RegistryHive& MachineHive() override { return machine_; }

 private:
  FileHive machine_;
};

TEST(RecoveryIds, TheDeviceSetLooksForTheIdsOfTheMachinesFile) {
  SysfsWorld world;
  const std::string path = (world.Root() / "machine.reg").string();
  std::ofstream(path) << "[SOFTWARE\\Orvex Computer, Inc.\\Kivo]\n"
                         "\"RecoveryVendorId\"=dword:00001234\n"
                         "\"RecoveryProductId\"=dword:00005678\n";
  MachineHiveFile machine(path);
  ScopedMachine installed(machine);
  LinuxDevices devices(world.Sys(), world.Dev(), world.Mounts());
  EXPECT_FALSE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));  // 4b56:0102 is not looked for now
  // The player's mass-storage ids, set as the recovery ids: 1-1 is taken for it.
  std::ofstream(path) << "[SOFTWARE\\Orvex Computer, Inc.\\Kivo]\n"
                         "\"RecoveryVendorId\"=dword:00004b56\n"
                         "\"RecoveryProductId\"=dword:00000101\n";
  const UsbIds ids = RecoveryUsbIds();
  EXPECT_EQ(ids.product, 0x0101);
  const std::vector<SysfsUsbDevice> found = ScanUsbDevices(world.Sys(), ids);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "1-1");
  devices.Refresh();
  EXPECT_TRUE(devices.HasDevice(L"\\\\.\\StMp3RecDevice0"));
}

TEST(RecoveryDevice, WritesGoToTheFirstBulkOutEndpointOfInterfaceZero) {
  auto ep = [](std::uint8_t address, std::uint8_t type) {
    libusb_endpoint_descriptor e{};
    e.bEndpointAddress = address;
    e.bmAttributes = type;
    return e;
  };
  const std::uint8_t bulk = LIBUSB_TRANSFER_TYPE_BULK, interrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;
  struct Case {
    const char* what;
    std::vector<libusb_endpoint_descriptor> zero;   // endpoints of interface 0
    std::vector<libusb_endpoint_descriptor> other;  // of interface 1
    int expected;
  };
  const Case cases[] = {
      {"the recovery device", {ep(0x81, bulk), ep(0x01, bulk)}, {}, 0x01},
      {"the first of two, in the descriptor's order", {ep(0x03, bulk), ep(0x02, bulk)}, {}, 0x03},
      {"past an interrupt OUT and a bulk IN", {ep(0x02, interrupt), ep(0x82, bulk), ep(0x04, bulk)}, {}, 0x04},
      {"none on interface 0, one on interface 1", {ep(0x81, bulk)}, {ep(0x02, bulk)}, -1},
      {"no endpoints", {}, {}, -1},
  };
  for (const Case& c : cases) {
    libusb_interface_descriptor settings[2]{};
    settings[0].bInterfaceNumber = 1;  // listed first, but not interface 0
    settings[0].bNumEndpoints = static_cast<std::uint8_t>(c.other.size());
    settings[0].endpoint = c.other.data();
    settings[1].bInterfaceNumber = 0;
    settings[1].bNumEndpoints = static_cast<std::uint8_t>(c.zero.size());
    settings[1].endpoint = c.zero.data();
    libusb_interface interfaces[2]{};
    interfaces[0].altsetting = &settings[0];
    interfaces[0].num_altsetting = 1;
    interfaces[1].altsetting = &settings[1];
    interfaces[1].num_altsetting = 1;
    libusb_config_descriptor config{};
    config.bNumInterfaces = 2;
    config.interface = interfaces;
    EXPECT_EQ(RecoveryDevice::FirstBulkOutEndpoint(config), c.expected) << c.what;
  }
}

TEST(RecoveryDevice, LibusbResultsMapToTheErrorsTheTransportsExpect) {
  const std::pair<int, DWORD> cases[] = {
      {LIBUSB_SUCCESS, ERROR_SUCCESS},
      {LIBUSB_ERROR_NO_DEVICE, ERROR_DEVICE_NOT_CONNECTED},  // unplugged
      {LIBUSB_ERROR_IO, ERROR_DEVICE_NOT_CONNECTED},         // the link failed under the transfer
      {LIBUSB_ERROR_TIMEOUT, ERROR_SEM_TIMEOUT},
      {LIBUSB_ERROR_BUSY, ERROR_ACCESS_DENIED},  // another program has claimed it
      {LIBUSB_ERROR_ACCESS, ERROR_ACCESS_DENIED},
      {LIBUSB_ERROR_PIPE, ERROR_IO_DEVICE},
      {LIBUSB_ERROR_OTHER, ERROR_GEN_FAILURE},
      {-1000, ERROR_GEN_FAILURE},
  };
  for (const auto& [code, error] : cases) EXPECT_EQ(ErrorFromLibusb(code), error) << code;
}

TEST(RecoveryDevice, ANodeThatIsNotAUsbDeviceIsNotOpened) {
  SysfsWorld world;
  std::shared_ptr<Device> device;
  const SysfsUsbDevice usb{"1-4", 1, 5};
  EXPECT_EQ(RecoveryDevice::Open(world.Dev(), usb, &device), ERROR_FILE_NOT_FOUND);  // no node: gone
  fs::create_directories(world.Root() / "dev/bus/usb/001");
  std::ofstream(world.Root() / "dev/bus/usb/001/005") << std::string(64, '\x12');
  EXPECT_NE(RecoveryDevice::Open(world.Dev(), usb, &device), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(ReadWholeFile(world.Root() / "dev/bus/usb/001/005"), std::string(64, '\x12'));
}

TEST(UsbEject, OnlyTheStorageInterfacesOfTheActiveConfiguration) {
  const fs::path devices = kFixture / "devices/pci0/usb1";
  // Not the HID interface 1.1, not 2.0 of the other configuration.
  EXPECT_EQ(StorageInterfaces((devices / "1-1").string()), std::vector<int>{0});
  EXPECT_TRUE(StorageInterfaces((devices / "1-4").string()).empty());  // the recovery device: no driver
  EXPECT_TRUE(StorageInterfaces((devices / "none").string()).empty());
}

TEST(UsbEject, DetachingTheStorageDriverNeedsTheDevicesOwnNode) {
  SysfsWorld world;
  const fs::path usb = world.Root() / "sys/devices/pci0/usb1";
  // The storage driver is detached through the usbfs node; a node that is
  // not there or not a USB device's is a failure, never a removal.
  EXPECT_EQ(DetachStorageDriver((usb / "1-1").string(), world.Dev()).result, RemovalResult::kFailed);
  fs::create_directories(world.Root() / "dev/bus/usb/001");
  std::ofstream(world.Root() / "dev/bus/usb/001/002") << std::string(64, '\x12');
  EXPECT_EQ(DetachStorageDriver((usb / "1-1").string(), world.Dev()).result, RemovalResult::kFailed);
  EXPECT_EQ(ReadWholeFile(world.Root() / "dev/bus/usb/001/002"), std::string(64, '\x12'));
  // A device without a storage driver is never taken off this way.
  EXPECT_EQ(DetachStorageDriver((usb / "1-4").string(), world.Dev()).result, RemovalResult::kFailed);
  // "remove" was never written by this way.
  EXPECT_NE(ReadWholeFile(usb / "1-1/remove"), "1");
}

}  // namespace
