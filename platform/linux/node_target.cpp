/*
 * Carries out SCSI commands, byte-addressed media access, mount handling and the volume lock for
 * one disk. Execute and the media path both end in Send, which makes one Exchange call and maps
 * its result. ReadMedia and WriteMedia go through Transfer, which widens a byte range to whole
 * blocks, and Blocks, which builds each command; Transfer refuses them until Execute has seen a
 * player's answer or AllowMedia was called. A unit attention seen in Execute or Blocks drops the
 * cached capacity and raises the first-sector count.
 */
#include "platform/linux/node_target.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/devices/sense_data.h"
#include "platform/last_error.h"
#include "platform/linux/sg_outcome.h"

namespace plat::linux_devices {

namespace {

constexpr std::uint32_t kMaxTransfer = 64 * 1024;  // per command: what USB disks take
constexpr std::uint32_t kDefaultTimeoutSeconds = 60;

// A node that is gone and a node without a device behind it both count as an unplugged disk; other
// errors keep their general mapping.
DWORD OpenError(int e) {
  if (e == ENOENT || e == ENODEV || e == ENXIO) return ERROR_DEVICE_NOT_CONNECTED;
  return ErrorFromErrno(e);
}

}  // namespace

NodeTarget::NodeTarget(SysfsDisk disk, std::string devRoot, std::string mountsFile, std::function<void()> chosen,
                       std::shared_ptr<Exchange> exchange)
    : disk_(std::move(disk)), devRoot_(std::move(devRoot)), mountsFile_(std::move(mountsFile)),
      chosen_(std::move(chosen)), exchange_(std::move(exchange)) {
  if (!exchange_) exchange_ = std::make_shared<SgIoExchange>(devRoot_ + "/" + disk_.genericName);
}

NodeTarget::~NodeTarget() {
  // Closing the descriptor also ends the kernel's exclusive claim, so a lock that was never
  // released does not outlive the target.
  if (exclusiveFd_ >= 0) ::close(exclusiveFd_);
}

bool NodeTarget::IsPlayerQuery(std::uint8_t opcode) { return opcode == 0xC2 || opcode == 0xC4; }

bool NodeTarget::AnsweredAsPlayer(const devices::ScsiCommand& command, const devices::ScsiOutcome& outcome) {
  // A disk that takes any command for good, or answers with nothing, is
  // not the player.
  return command.cdb != nullptr && command.cdbLength != 0 && IsPlayerQuery(command.cdb[0]) && command.dataIn &&
         command.dataLength != 0 && outcome.transportError == ERROR_SUCCESS &&
         outcome.status == devices::kScsiGood && outcome.transferred != 0;
}

bool NodeTarget::IsIdentityQuery(std::uint8_t opcode) {
  switch (opcode) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x1A:  // MODE SENSE(6)
    case 0x25:  // READ CAPACITY(10)
    case 0x5A:  // MODE SENSE(10)
      return true;
    default: return false;
  }
}

devices::ScsiOutcome NodeTarget::Send(const std::uint8_t* cdbBytes, std::uint32_t cdbLength, bool dataIn,
                                      std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeoutSeconds) {
  devices::ScsiOutcome outcome;
  // The request is refused before it reaches the exchange; 16 bytes is the longest command block
  // taken here.
  if (cdbBytes == nullptr || cdbLength == 0 || cdbLength > 16) {
    outcome.transportError = ERROR_INVALID_PARAMETER;
    return outcome;
  }
  SgRequest request;
  request.cdb = cdbBytes;
  request.cdbLength = cdbLength;
  request.dataIn = dataIn;
  request.data = dataLength != 0 ? data : nullptr;
  request.dataLength = dataLength;
  const std::uint32_t seconds = timeoutSeconds != 0 ? timeoutSeconds : kDefaultTimeoutSeconds;
  // The limit keeps the product within 32 bits: 4,000,000 s gives 4,000,000,000 ms, just under the
  // maximum of 4,294,967,295, while 5,000,000 s would wrap around.
  request.timeoutMs = seconds > 4000000 ? 4000000000u : seconds * 1000u;
  std::vector<std::uint8_t> sense(64, 0);
  const SgResult result = exchange_->Run(request, sense.data(), sense.size());
  return MapSgResult(result, dataIn, dataLength, sense);
}

devices::ScsiOutcome NodeTarget::Execute(const devices::ScsiCommand& command) {
  const devices::ScsiOutcome outcome = Send(command.cdb, command.cdbLength, command.dataIn, command.data,
                                            command.dataLength, command.timeoutSeconds);
  // Send has already refused such a command; without this return the next line would read an
  // opcode that is not there.
  if (command.cdb == nullptr || command.cdbLength == 0) return outcome;
  const std::uint8_t opcode = command.cdb[0];
  // A command of the player's own set may lay its media out anew, and a
  // unit attention may announce a new capacity: ask the device again.
  const bool unitAttention = devices::ReadSense(outcome.sense).key == devices::sense_key::kUnitAttention;
  // Data transfers and cache flushes leave the size as it was, so the cached capacity survives
  // them; an opcode in none of the three groups drops it.
  if (unitAttention || !(IsIdentityQuery(opcode) || IsDataTransfer(opcode) || IsCacheFlush(opcode)))
    capacityKnown_ = false;
  const bool read = opcode == 0x28 || opcode == 0x88;
  // Pass-through writes count here whatever block they address, although they keep the capacity:
  // WRITE(10), 0x2A, raises the count and leaves capacityKnown_ alone. The outcome does not
  // matter, since a failed command may still have changed something.
  if (unitAttention || !(IsIdentityQuery(opcode) || read || IsCacheFlush(opcode))) ++firstSectorChanges_;
  // exchange(true) returns the old value, so of two threads that see a player's answer at once
  // only one runs the callback. After AllowMedia the flag is already set and the callback does not
  // run.
  if (AnsweredAsPlayer(command, outcome) && !mediaAllowed_.exchange(true) && chosen_) chosen_();
  return outcome;
}

bool NodeTarget::IsDataTransfer(std::uint8_t opcode) {
  return opcode == 0x28 || opcode == 0x2A || opcode == 0x88 || opcode == 0x8A;  // READ/WRITE(10), (16)
}

bool NodeTarget::IsCacheFlush(std::uint8_t opcode) { return opcode == 0x35 || opcode == 0x91; }

bool NodeTarget::FirstSectorChanges(std::uint64_t* count) {
  *count = firstSectorChanges_.load();
  return true;
}

std::uint64_t NodeTarget::MediaBytes() {
  if (!mediaAllowed_) return disk_.sizeBytes;  // what sysfs says: nothing is sent for it
  // The lock keeps the size and the block size a matching pair. It is not recursive, so Transfer
  // takes it only after this method has returned.
  std::lock_guard guard(capacityMutex_);
  if (capacityKnown_) return capacityBytes_;
  std::uint8_t cdb[10] = {0x25};
  std::uint8_t answer[8] = {};
  const devices::ScsiOutcome o = Send(cdb, sizeof cdb, true, answer, sizeof answer, 0);
  // A failed or short answer falls back to the sysfs size and is not cached, so the next call asks
  // the device again.
  if (o.transportError != ERROR_SUCCESS || o.status != devices::kScsiGood || o.transferred < 8) return disk_.sizeBytes;
  // Both numbers arrive with the high byte first, and the first is the last block's address, not a
  // count: 00 00 0F FF and 00 00 02 00 give block 4095 of 512 bytes, so (4095 + 1) * 512 =
  // 2,097,152 bytes.
  const std::uint64_t last = (std::uint64_t{answer[0]} << 24) | (answer[1] << 16) | (answer[2] << 8) | answer[3];
  const std::uint32_t block = (std::uint32_t{answer[4]} << 24) | (answer[5] << 16) | (answer[6] << 8) | answer[7];
  // Transfer divides by the block size, so zero and odd sizes must not get through. A last address
  // of 0xFFFFFFFF is how READ CAPACITY(10) says that the disk is too large for its 32-bit field.
  if (block < 512 || block > 65536 || (block & (block - 1)) != 0 || last == 0xFFFFFFFFull) return disk_.sizeBytes;
  blockBytes_ = block;
  capacityBytes_ = (last + 1) * block;
  capacityKnown_ = true;
  return capacityBytes_;
}

// Moves count whole blocks with one READ(10) or WRITE(10). The command has 32 bits for the address
// and 16 for the count, high byte first, so the caller must keep within both; Transfer checks the
// address range and cuts the count to 64 KiB.
DWORD NodeTarget::Blocks(bool write, std::uint64_t lba, std::uint8_t* data, std::uint32_t count, std::uint32_t block) {
  std::uint8_t cdb[10] = {static_cast<std::uint8_t>(write ? 0x2A : 0x28), 0,
                          static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
                          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0};
  const std::uint32_t bytes = count * block;
  // Counted before it is sent: a reader of the count never keeps what the
  // write may be changing.
  if (write && lba == 0) ++firstSectorChanges_;
  const devices::ScsiOutcome o = Send(cdb, sizeof cdb, !write, data, bytes, 0);
  if (devices::ReadSense(o.sense).key == devices::sense_key::kUnitAttention) {
    // The medium may have changed under this target: its size and its
    // partition table are read again.
    capacityKnown_ = false;
    ++firstSectorChanges_;
  }
  if (o.transportError != ERROR_SUCCESS) return o.transportError;
  if (o.status != devices::kScsiGood) return ERROR_CRC;  // a medium error or refusal: the bytes did not move
  // A short read is an error even with good status, or the rest of the buffer would pass for data
  // from the disk.
  if (!write && o.transferred != bytes) return ERROR_CRC;
  return ERROR_SUCCESS;
}

// With 512-byte blocks, offset 1000 and size 100 give first = 1 and end = 1611 / 512 = 3: blocks 1
// and 2 are moved, 1024 bytes, and the caller's bytes start at 1000 - 512 = 488 in the buffer.
DWORD NodeTarget::Transfer(std::uint64_t offset, void* data, std::uint32_t size, bool write) {
  if (size == 0) return ERROR_SUCCESS;
  if (!mediaAllowed_) return ERROR_ACCESS_DENIED;  // never a disk the program did not choose
  const std::uint64_t media = MediaBytes();
  std::uint32_t block = 512;
  {
    std::lock_guard guard(capacityMutex_);
    if (capacityKnown_) block = blockBytes_;
  }
  // The subtraction comes after the first test, so it cannot wrap, and offset + size is not formed
  // until the range is known to fit.
  if (offset > media || media - offset < size) return ERROR_SECTOR_NOT_FOUND;
  // Whole blocks only: widen the range to block bounds.
  const std::uint64_t first = offset / block;
  const std::uint64_t end = (offset + size + block - 1) / block;
  if (end > 0xFFFFFFFFull) return ERROR_SECTOR_NOT_FOUND;  // beyond what READ(10) addresses
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((end - first) * block));
  const bool partial = first * block != offset || end * block != offset + size;
  auto move = [&](bool out) -> DWORD {
    for (std::uint64_t lba = first; lba < end;) {
      // At most 128 blocks of 512 bytes or 16 of 4096 go in one command; the last one takes what
      // remains.
      const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - lba, kMaxTransfer / block));
      const DWORD e = Blocks(out, lba, bytes.data() + (lba - first) * block, count, block);
      if (e != ERROR_SUCCESS) return e;
      lba += count;
    }
    return ERROR_SUCCESS;
  };
  // A write that covers part of a block first reads the whole range, so the neighbouring bytes go
  // back unchanged. If that read fails, nothing is written.
  if (!write || partial) {
    const DWORD read = move(false);
    if (read != ERROR_SUCCESS) return read;
  }
  if (!write) {
    std::memcpy(data, bytes.data() + (offset - first * block), size);
    return ERROR_SUCCESS;
  }
  std::memcpy(bytes.data() + (offset - first * block), data, size);
  return move(true);
}

DWORD NodeTarget::ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) {
  return Transfer(offset, data, size, false);
}

// Casting const away is sound because Transfer only copies from data when it writes.
DWORD NodeTarget::WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) {
  return Transfer(offset, const_cast<void*>(data), size, true);
}

std::set<std::string> NodeTarget::DeviceNumbers() const {
  std::set<std::string> numbers;
  for (const auto& [node, number] : disk_.devNumbers) numbers.insert(number);
  // The numbers sysfs gave win; the nodes are examined only when there are none.
  if (!numbers.empty()) return numbers;
  // Without sysfs's answer: the nodes themselves, when they are block devices.
  std::vector<std::string> nodes = disk_.partitions;
  nodes.push_back(disk_.name);
  for (const std::string& node : nodes) {
    struct stat st {};
    if (::stat((devRoot_ + "/" + node).c_str(), &st) == 0 && S_ISBLK(st.st_mode))
      numbers.insert(std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
  }
  return numbers;
}

std::set<std::string> NodeTarget::BlockNodes() const {
  std::set<std::string> nodes = {BlockNode()};
  for (const std::string& part : disk_.partitions) nodes.insert(devRoot_ + "/" + part);
  return nodes;
}

std::string NodeTarget::NodeOfNumber(const std::string& number) const {
  for (const auto& [node, n] : disk_.devNumbers) {
    if (n == number) return devRoot_ + "/" + node;
  }
  std::vector<std::string> nodes = disk_.partitions;
  nodes.push_back(disk_.name);
  for (const std::string& node : nodes) {
    struct stat st {};
    if (::stat((devRoot_ + "/" + node).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) == number)
      return devRoot_ + "/" + node;
  }
  return {};
}

DiskMounts NodeTarget::Mounts() const {
  const std::set<std::string> numbers = DeviceNumbers();
  // Mounts are matched by device number, so without a number there is nothing to look up.
  if (numbers.empty()) return {};
  return MountsOfDevices(ReadMountInfo(mountsFile_), numbers);
}

std::vector<std::string> NodeTarget::MountedPartitions() const {
  std::vector<std::string> points;
  for (const MountEntry& m : Mounts().own) points.push_back(m.point);
  return points;
}

std::vector<std::string> NodeTarget::MountedNodes() const {
  std::vector<std::string> nodes;
  for (const MountEntry& m : Mounts().own) {
    std::string node = NodeOfNumber(m.device);
    // When no node has the number, the source named in the mount table stands in.
    if (node.empty()) node = m.source;
    // A partition mounted at two points yields one node, kept at its first place in the order.
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  }
  return nodes;
}

std::vector<std::string> NodeTarget::StackedMounts() const {
  std::vector<std::string> points;
  for (const MountEntry& m : Mounts().stacked) points.push_back(m.point);
  return points;
}

bool NodeTarget::ClaimExclusive(const void* owner) {
  std::lock_guard guard(mutex_);
  // A second claim by the same owner succeeds but is not counted: one release gives up the lock.
  if (exclusiveFd_ >= 0) return exclusiveOwner_ == owner;
  if (!MountedPartitions().empty()) return false;
  // O_EXCL makes the kernel refuse a disk that was mounted after the check above, so the check
  // alone does not carry the lock.
  const int fd = ::open(BlockNode().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd < 0) return false;
  exclusiveFd_ = fd;
  exclusiveOwner_ = owner;
  return true;
}

void NodeTarget::ReleaseExclusive(const void* owner) {
  std::lock_guard guard(mutex_);
  if (exclusiveFd_ < 0 || exclusiveOwner_ != owner) return;
  ::close(exclusiveFd_);
  exclusiveFd_ = -1;
  exclusiveOwner_ = nullptr;
}

DWORD NodeTarget::UnmountOwnPartitions() {
  // Another disk mounted inside this one's file system stays: nothing goes.
  const DiskMounts mounts = Mounts();
  if (!mounts.stacked.empty()) return ERROR_BUSY;
  for (const MountEntry& m : mounts.own) {
    const std::string& point = m.point;
    // Flags of 0 ask for a plain unmount, neither forced nor lazy. The first failure ends the
    // loop, and what was unmounted before it stays so. A file system in use gives
    // ERROR_ACCESS_DENIED, which callers can tell from the ERROR_BUSY of a stacked mount.
    if (::umount2(point.c_str(), 0) != 0) return errno == EBUSY ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
  }
  // The mount table is read afresh, so something mounted during the loop still makes this fail.
  return MountedPartitions().empty() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD NodeTarget::RereadPartitions() {
  if (!mediaAllowed_) return ERROR_ACCESS_DENIED;
  const int fd = ::open(BlockNode().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenError(errno);
  // The error is taken from errno before close(), which could overwrite it.
  const DWORD result = ::ioctl(fd, BLKRRPART) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
  ::close(fd);
  return result;
}

}  // namespace plat::linux_devices
