/*
 * Checks the result from the outside in: the open, the ioctl, the host, the driver, and last the
 * SCSI status. The first layer that failed sets transportError and ends the mapping, so the
 * status, sense and byte count are filled in only when none of the layers before them reported a
 * failure.
 */
#include "platform/linux/sg_outcome.h"

#include <algorithm>
#include <cerrno>

#include "platform/last_error.h"

namespace plat::linux_devices {

namespace {

constexpr std::uint16_t kDidOk = 0x00;
constexpr std::uint16_t kDidNoConnect = 0x01;
constexpr std::uint16_t kDidTimeOut = 0x03;
constexpr std::uint16_t kDidBadTarget = 0x04;
constexpr std::uint16_t kDriverTimeout = 0x06;
constexpr std::uint16_t kDriverSense = 0x08;

}  // namespace

devices::ScsiOutcome MapSgResult(const SgResult& result, bool dataIn, std::uint32_t dataLength,
                                 const std::vector<std::uint8_t>& sense) {
  devices::ScsiOutcome outcome;
  if (result.openErrno != 0) {
    const int e = result.openErrno;
    outcome.transportError = e == ENOENT || e == ENODEV || e == ENXIO ? ERROR_DEVICE_NOT_CONNECTED : ErrorFromErrno(e);
    return outcome;
  }
  if (result.ioctlErrno != 0) {
    switch (result.ioctlErrno) {
      case ENODEV:
      case ENXIO: outcome.transportError = ERROR_DEVICE_NOT_CONNECTED; break;
      case ETIMEDOUT: outcome.transportError = ERROR_SEM_TIMEOUT; break;
      default: outcome.transportError = ErrorFromErrno(result.ioctlErrno); break;
    }
    return outcome;
  }
  switch (result.hostStatus) {
    case kDidOk: break;
    case kDidNoConnect:
    case kDidBadTarget: outcome.transportError = ERROR_DEVICE_NOT_CONNECTED; return outcome;
    case kDidTimeOut: outcome.transportError = ERROR_SEM_TIMEOUT; return outcome;
    default: outcome.transportError = ERROR_IO_DEVICE; return outcome;
  }
  // Drops the suggestion bits: 0x28 is read as 0x08, valid sense, which is no transport failure.
  const std::uint16_t driver = result.driverStatus & 0x0F;
  if (driver == kDriverTimeout) {
    outcome.transportError = ERROR_SEM_TIMEOUT;
    return outcome;
  }
  if (driver != 0 && driver != kDriverSense) {
    outcome.transportError = ERROR_IO_DEVICE;
    return outcome;
  }
  // Clears bit 0, so 0x03 is read as 0x02.
  outcome.status = static_cast<std::uint8_t>(result.status & 0xFE);
  // Keeps the copy within the buffer if the count is larger than it.
  const std::size_t senseBytes = std::min<std::size_t>(result.senseWritten, sense.size());
  outcome.sense.assign(sense.begin(), sense.begin() + static_cast<std::ptrdiff_t>(senseBytes));
  if (dataIn) {
    // 4096 bytes asked for with a residual of 512 give 3584. A residual out of range is clamped
    // first, so the subtraction cannot go below zero.
    const std::int64_t residual = std::clamp<std::int64_t>(result.residual, 0, dataLength);
    outcome.transferred = static_cast<std::uint32_t>(dataLength - residual);
  }
  return outcome;
}

}  // namespace plat::linux_devices
