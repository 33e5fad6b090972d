// What answers the SCSI requests of a disk: on the simulated machine the
// emulated player or a plain disk of a test world; on a real backend a
// device node (SG_IO). The disk (disk.h) decodes the host's pass-through
// records and hands the target only the command block and its data phase.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/sense_data.h"
#include "platform/win_types.h"

namespace plat::devices {

struct ScsiCommand {
  const std::uint8_t* cdb = nullptr;
  std::uint32_t cdbLength = 0;
  bool dataIn = false;             // the host receives data
  std::uint8_t* data = nullptr;    // data-out bytes, or room for data-in (zero-filled)
  std::uint32_t dataLength = 0;
  std::uint32_t timeoutSeconds = 0;
};

struct ScsiOutcome {
  std::uint8_t status = 0;             // 0 GOOD, 2 CHECK CONDITION
  std::vector<std::uint8_t> sense;     // sense data of a check condition (sense_data.h)
  std::uint32_t transferred = 0;       // data-in bytes delivered
  bool neverCompletes = false;         // the request hangs until the host's timeout
  DWORD transportError = ERROR_SUCCESS;  // the request did not reach a target (device gone)
};

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// Every call may block while the device works; none is called with a lock
// of the disk held, except VolumeBusy during a lock request.
class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;
  virtual ScsiOutcome Execute(const ScsiCommand& command) = 0;

  // The medium as a disk handle reads and writes it (byte offsets).
  virtual std::uint64_t MediaBytes() = 0;
  virtual DWORD ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) = 0;
  virtual DWORD WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) = 0;

  // A volume on this disk is held by another program (lock and dismount fail).
  virtual bool VolumeBusy() { return false; }
  // Another program refuses to let the device be removed.
  virtual bool VetoesRemoval() { return false; }
  // The file system on the medium cannot be read (its label queries fail).
  virtual bool FileSystemUnreadable() { return false; }
  // How often the medium's first sector (its partition table) may have
  // changed, in any way: a volume handle keeps the extent it read from it
  // while the count stands. False when the target cannot tell; the sector is
  // then read for every transfer.
  virtual bool FirstSectorChanges(std::uint64_t* count) {
    (void)count;
    return false;
  }
};

}  // namespace plat::devices
