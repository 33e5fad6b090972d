// What one SG_IO request returned, turned into the outcome a disk's
// pass-through reports (devices/scsi_target.h). Pure, so that every
// combination of the kernel's status fields can be tested without a device.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/scsi_target.h"

namespace plat::linux_devices {

// The fields of the kernel's sg_io_hdr that carry the result.
struct SgResult {
  int ioctlErrno = 0;             // errno of a failed ioctl, 0 when it returned 0
  std::uint8_t status = 0;        // the SCSI status byte
  std::uint16_t hostStatus = 0;   // DID_…
  std::uint16_t driverStatus = 0; // DRIVER_… (low nibble) with suggestions (high nibble)
  std::int32_t residual = 0;      // data bytes not transferred
  std::uint8_t senseWritten = 0;  // sense bytes the kernel wrote
  int openErrno = 0;              // errno of an open of the node that failed (nothing was sent)
};

// dataLength: the data phase asked for; sense: the sense buffer handed to
// the kernel (only its first senseWritten bytes are taken).
//
// - a node that could not be opened: one that is not there (ENOENT, ENODEV,
//   ENXIO) is ERROR_DEVICE_NOT_CONNECTED, others their system error;
// - a failed ioctl: ENODEV/ENXIO (the device has gone) is
//   ERROR_DEVICE_NOT_CONNECTED, ETIMEDOUT ERROR_SEM_TIMEOUT, others their
//   system error;
// - host status: no connection or a bad target is ERROR_DEVICE_NOT_CONNECTED,
//   a timeout ERROR_SEM_TIMEOUT, any other failure ERROR_IO_DEVICE;
// - driver status: a timeout is ERROR_SEM_TIMEOUT, an error other than "sense
//   is valid" ERROR_IO_DEVICE;
// - otherwise the SCSI status, its sense, and for data-in the bytes
//   delivered (the phase less the residual, never below 0 or above it).
devices::ScsiOutcome MapSgResult(const SgResult& result, bool dataIn, std::uint32_t dataLength,
                                 const std::vector<std::uint8_t>& sense);

}  // namespace plat::linux_devices
