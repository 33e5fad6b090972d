/*
 * Sends one SCSI command block at a time to a disk's generic node through the kernel's SG_IO
 * ioctl. The first Run that finds no descriptor opens the node; later calls share it until the
 * destructor closes it. A failed open and a failed ioctl come back in separate errno fields, apart
 * from the device's own status.
 */
#include "platform/linux/exchange.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat::linux_devices {

SgIoExchange::~SgIoExchange() {
  if (fd_ >= 0) ::close(fd_);
}

SgResult SgIoExchange::Run(const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom) {
  SgResult result;
  int fd = -1;
  {
    // Held for the open only, so two first calls cannot both open the node and a slow command does
    // not block another.
    std::lock_guard guard(mutex_);
    if (fd_ < 0) {
      fd_ = ::open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) {
        result.openErrno = errno;
        return result;
      }
    }
    fd = fd_;
  }
  std::uint8_t cdb[16] = {};
  std::memcpy(cdb, request.cdb, std::min<std::uint32_t>(request.cdbLength, sizeof cdb));
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = static_cast<unsigned char>(std::min<std::uint32_t>(request.cdbLength, sizeof cdb));
  io.cmdp = cdb;
  io.mx_sb_len = static_cast<unsigned char>(std::min<std::size_t>(senseRoom, 255));
  io.sbp = sense;
  io.dxfer_len = request.dataLength;
  io.dxferp = request.dataLength != 0 ? request.data : nullptr;
  io.dxfer_direction = request.dataLength == 0 ? SG_DXFER_NONE : request.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  io.timeout = request.timeoutMs;
  if (::ioctl(fd, SG_IO, &io) != 0) {
    result.ioctlErrno = errno;
  } else {
    result.status = io.status;
    result.hostStatus = io.host_status;
    result.driverStatus = io.driver_status;
    result.residual = io.resid;
    result.senseWritten = io.sb_len_wr;
  }
  return result;
}

}  // namespace plat::linux_devices
