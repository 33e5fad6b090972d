#include "platform/linux/node_target.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/last_error.h"
#include "platform/linux/sg_outcome.h"

namespace plat::linux_devices {

namespace {

constexpr std::size_t kAlignment = 4096;
constexpr std::uint32_t kDefaultTimeoutSeconds = 60;

DWORD OpenError(int e) {
  if (e == ENOENT || e == ENODEV || e == ENXIO) return ERROR_DEVICE_NOT_CONNECTED;
  return ErrorFromErrno(e);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Mount-table fields escape blanks and the like as octal (\040).
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

NodeTarget::NodeTarget(SysfsDisk disk, std::string devRoot, std::string mountsFile, std::function<void()> chosen)
    : disk_(std::move(disk)), devRoot_(std::move(devRoot)), mountsFile_(std::move(mountsFile)), chosen_(std::move(chosen)) {}

NodeTarget::~NodeTarget() {
  for (int fd : {sgFd_, blockFd_, exclusiveFd_}) {
    if (fd >= 0) ::close(fd);
  }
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

devices::ScsiOutcome NodeTarget::Execute(const devices::ScsiCommand& command) {
  devices::ScsiOutcome outcome;
  if (command.cdb == nullptr || command.cdbLength == 0 || command.cdbLength > 16) {
    outcome.transportError = ERROR_INVALID_PARAMETER;
    return outcome;
  }
  int fd = -1;
  {
    std::lock_guard guard(mutex_);
    if (sgFd_ < 0) {
      sgFd_ = ::open((devRoot_ + "/" + disk_.genericName).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (sgFd_ < 0) {
        outcome.transportError = OpenError(errno);
        return outcome;
      }
    }
    fd = sgFd_;
  }
  std::uint8_t cdb[16] = {};
  std::memcpy(cdb, command.cdb, command.cdbLength);
  std::vector<std::uint8_t> sense(64, 0);
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = static_cast<unsigned char>(command.cdbLength);
  io.cmdp = cdb;
  io.mx_sb_len = static_cast<unsigned char>(sense.size());
  io.sbp = sense.data();
  io.dxfer_len = command.dataLength;
  io.dxferp = command.dataLength != 0 ? command.data : nullptr;
  io.dxfer_direction = command.dataLength == 0 ? SG_DXFER_NONE : command.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  const std::uint32_t seconds = command.timeoutSeconds != 0 ? command.timeoutSeconds : kDefaultTimeoutSeconds;
  io.timeout = seconds > 4000000 ? 4000000000u : seconds * 1000u;
  SgResult result;
  if (::ioctl(fd, SG_IO, &io) != 0) {
    result.ioctlErrno = errno;
  } else {
    result.status = io.status;
    result.hostStatus = io.host_status;
    result.driverStatus = io.driver_status;
    result.residual = io.resid;
    result.senseWritten = io.sb_len_wr;
  }
  outcome = MapSgResult(result, command.dataIn, command.dataLength, sense);
  if (outcome.transportError == ERROR_SUCCESS && outcome.status == devices::kScsiGood &&
      !IsIdentityQuery(cdb[0]) && !mediaAllowed_.exchange(true) && chosen_)
    chosen_();
  return outcome;
}

DWORD NodeTarget::MediaFd(int* fd) {
  if (!mediaAllowed_) return ERROR_ACCESS_DENIED;  // never a disk the program did not choose
  std::lock_guard guard(mutex_);
  if (blockFd_ < 0) {
    blockFd_ = ::open(BlockNode().c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (blockFd_ < 0) return OpenError(errno);
  }
  *fd = blockFd_;
  return ERROR_SUCCESS;
}

DWORD NodeTarget::Transfer(std::uint64_t offset, void* data, std::uint32_t size, bool write) {
  if (size == 0) return ERROR_SUCCESS;
  int fd = -1;
  const DWORD opened = MediaFd(&fd);
  if (opened != ERROR_SUCCESS) return opened;
  // O_DIRECT moves whole logical blocks from aligned memory: widen the range
  // to block bounds and go through an aligned buffer.
  const std::uint64_t block = disk_.logicalBlockSize;
  const std::uint64_t first = offset / block * block;
  const std::uint64_t end = (offset + size + block - 1) / block * block;
  const std::size_t length = static_cast<std::size_t>(end - first);
  void* raw = nullptr;
  if (::posix_memalign(&raw, kAlignment, length) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::unique_ptr<void, FreeDeleter> buffer(raw);
  auto* bytes = static_cast<std::uint8_t*>(raw);
  auto move = [&](bool out) -> DWORD {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = out ? ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(first + done))
                            : ::pread(fd, bytes + done, length - done, static_cast<off_t>(first + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return OpenError(errno);
      if (n == 0) return ERROR_SECTOR_NOT_FOUND;
      done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
  };
  const bool partial = first != offset || end != offset + size;
  if (!write || partial) {
    const DWORD read = move(false);
    if (read != ERROR_SUCCESS) return read;
  }
  if (!write) {
    std::memcpy(data, bytes + (offset - first), size);
    return ERROR_SUCCESS;
  }
  std::memcpy(bytes + (offset - first), data, size);
  const DWORD written = move(true);
  if (written != ERROR_SUCCESS) return written;
  return ::fdatasync(fd) == 0 ? ERROR_SUCCESS : OpenError(errno);
}

DWORD NodeTarget::ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) {
  return Transfer(offset, data, size, false);
}

DWORD NodeTarget::WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) {
  return Transfer(offset, const_cast<void*>(data), size, true);
}

std::vector<std::string> NodeTarget::MountedPartitions() const {
  std::vector<std::string> points;
  std::ifstream in(mountsFile_);
  std::string line;
  const std::string whole = BlockNode();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, point;
    if (!(fields >> source >> point)) continue;
    source = Unescape(source);
    if (source.compare(0, whole.size(), whole) != 0) continue;
    // The disk itself or one of its partitions ("/dev/sda1"), not "/dev/sdab".
    const std::string rest = source.substr(whole.size());
    if (rest.find_first_not_of("0123456789") != std::string::npos) continue;
    points.push_back(Unescape(point));
  }
  return points;
}

bool NodeTarget::ClaimExclusive(const void* owner) {
  std::lock_guard guard(mutex_);
  if (exclusiveFd_ >= 0) return exclusiveOwner_ == owner;
  if (!MountedPartitions().empty()) return false;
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
  for (const std::string& point : MountedPartitions()) {
    if (::umount2(point.c_str(), 0) != 0) return errno == EBUSY ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
  }
  return MountedPartitions().empty() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD NodeTarget::RereadPartitions() {
  int fd = -1;
  const DWORD opened = MediaFd(&fd);
  if (opened != ERROR_SUCCESS) return opened;
  return ::ioctl(fd, BLKRRPART) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

}  // namespace plat::linux_devices
