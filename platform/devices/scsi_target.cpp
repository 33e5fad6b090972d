/*
 * Builds 18 bytes of sense data; byte 7 counts the bytes after it, 18 - 8 = 10.
 */
#include "platform/devices/scsi_target.h"

namespace plat::devices {

std::vector<std::uint8_t> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

}  // namespace plat::devices
