// One removable SCSI disk of the Linux machine as a SCSI target
// (devices/scsi_target.h). Every command block goes through SG_IO on its
// generic node, the media reads and writes too: READ(10) and WRITE(10) of at
// most 64 KiB, in whole blocks of the size READ CAPACITY(10) reports (a
// write that covers part of a block reads the block first), so a
// verification reads what the device sends, never the page cache. The
// whole-disk block node is opened only for the volume lock, an exclusive
// open that the kernel refuses while any partition of the disk is mounted or
// held exclusively, and to have the kernel read the partition table again.
//
// Only a disk whose sysfs vendor and model are the player's becomes a
// target (linux_devices.h): every other disk is sent nothing. Media commands
// go only to a target the program has chosen: one that answered a request of
// the player's own command set as the player does (good status, and data
// back). The transports send such a request only to a disk whose INQUIRY
// names the player, and a disk that merely copies the player's INQUIRY texts
// refuses it, or answers with nothing: it gets nothing but the identity
// queries (INQUIRY, TEST UNIT READY, REQUEST SENSE, READ CAPACITY, MODE
// SENSE) and that request on its generic node.
//
// Every request, the media reads and writes among them, is one call of the
// disk's Exchange (exchange.h): SG_IO, or a recording or replay of it.
//
// The disk's mounts are found in /proc/self/mountinfo by the kernel's device
// numbers of its nodes (mount_table.h), never by path.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/scsi_target.h"
#include "platform/linux/exchange.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/sysfs_disks.h"

namespace plat::linux_devices {

class NodeTarget : public devices::ScsiTarget {
 public:
  // devRoot: where the nodes are ("/dev"); mountsFile: the mount table
  // ("/proc/self/mountinfo"); chosen: called once when the disk first
  // answers a request of the player's command set; exchange: how requests
  // reach the disk (null: SG_IO on its generic node under devRoot).
  NodeTarget(SysfsDisk disk, std::string devRoot, std::string mountsFile, std::function<void()> chosen,
             std::shared_ptr<Exchange> exchange = nullptr);
  ~NodeTarget() override;

  devices::ScsiOutcome Execute(const devices::ScsiCommand& command) override;
  std::uint64_t MediaBytes() override;
  DWORD ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) override;
  DWORD WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) override;
  bool VetoesRemoval() override { return !MountedPartitions().empty(); }
  // Counted through this target (so a volume handle reads the partition
  // table again only when it may have changed): every write that covers
  // the first block, every pass-through command but the identity queries,
  // the reads and the cache flushes (a command of the player's own set may
  // erase or lay out its media, a pass-through write may reach any block),
  // and every unit attention. What other programs write to the disk while
  // this one holds it is not seen: the restore holds it exclusively.
  bool FirstSectorChanges(std::uint64_t* count) override;

  const SysfsDisk& Info() const { return disk_; }
  // The disk may be read and written through its block node.
  void AllowMedia() { mediaAllowed_ = true; }
  bool MediaAllowed() const { return mediaAllowed_; }

  // The volume lock: an exclusive open of the whole-disk node, held by one
  // owner until released. False while anything has the disk mounted or open
  // exclusively (or another owner holds it).
  bool ClaimExclusive(const void* owner);
  void ReleaseExclusive(const void* owner);
  // Unmounts the file systems of this disk, innermost first, and no other:
  // while another disk is mounted inside one of them nothing is unmounted
  // (ERROR_BUSY). ERROR_SUCCESS when none is mounted afterwards.
  DWORD UnmountOwnPartitions();
  // Asks the kernel to read the partition table again (BLKRRPART).
  DWORD RereadPartitions();
  // The mount points of this disk's own file systems, innermost first.
  std::vector<std::string> MountedPartitions() const;
  // This disk's own nodes that are mounted ("/dev/sda1"), each once,
  // innermost first.
  std::vector<std::string> MountedNodes() const;
  // The mount points of other devices mounted inside this disk's file
  // systems: while there is one, this disk's own are not unmounted.
  std::vector<std::string> StackedMounts() const;
  // The kernel's device numbers of the disk and its partitions ("8:16").
  std::set<std::string> DeviceNumbers() const;
  // The whole-disk node and the partitions' nodes ("/dev/sdb", "/dev/sdb1").
  std::set<std::string> BlockNodes() const;

  // True for the standard queries any disk is asked during a scan.
  static bool IsIdentityQuery(std::uint8_t opcode);
  // A request of the player's command set that brings data back (the
  // command-set probe, the chip revision, the drive table): 0xC2 and 0xC4.
  static bool IsPlayerQuery(std::uint8_t opcode);
  // The disk answered command as the player does: a request of its own set
  // that brings data back, completed with good status and data. Only such
  // an answer chooses a disk for media commands.
  static bool AnsweredAsPlayer(const devices::ScsiCommand& command, const devices::ScsiOutcome& outcome);
  // READ and WRITE of 10 and 16 bytes.
  static bool IsDataTransfer(std::uint8_t opcode);
  // SYNCHRONIZE CACHE of 10 and 16 bytes: the medium's size and contents
  // stay as they were.
  static bool IsCacheFlush(std::uint8_t opcode);

 private:
  std::string BlockNode() const { return devRoot_ + "/" + disk_.name; }
  devices::ScsiOutcome Send(const std::uint8_t* cdb, std::uint32_t cdbLength, bool dataIn, std::uint8_t* data,
                            std::uint32_t dataLength, std::uint32_t timeoutSeconds);
  DWORD Blocks(bool write, std::uint64_t lba, std::uint8_t* data, std::uint32_t count, std::uint32_t block);
  DWORD Transfer(std::uint64_t offset, void* data, std::uint32_t size, bool write);
  // This disk's mounts, and those of other devices stacked on them.
  DiskMounts Mounts() const;
  // The node of one of this disk's device numbers ("/dev/sda1"), else empty.
  std::string NodeOfNumber(const std::string& number) const;

  SysfsDisk disk_;
  std::string devRoot_;
  std::string mountsFile_;
  std::function<void()> chosen_;
  std::shared_ptr<Exchange> exchange_;
  std::atomic<bool> mediaAllowed_{false};
  std::mutex mutex_;
  std::mutex capacityMutex_;
  std::atomic<bool> capacityKnown_{false};
  std::atomic<std::uint64_t> firstSectorChanges_{0};
  std::uint64_t capacityBytes_ = 0;
  std::uint32_t blockBytes_ = 512;
  int exclusiveFd_ = -1;
  const void* exclusiveOwner_ = nullptr;
};

}  // namespace plat::linux_devices
