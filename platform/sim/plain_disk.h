// A plain SCSI disk of a test world (a fixed disk, a USB stick, a look-alike
// of the player): standard INQUIRY, READ CAPACITY, READ(10), WRITE(10) and
// TEST UNIT READY over a sparse medium; every other command, the player's
// vendor commands included, ends in ILLEGAL REQUEST. It keeps a log of what
// it received, so a test can prove that nothing was written or sent to it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/scsi_target.h"

namespace plat::sim {

class PlainDisk : public ScsiTarget {
 public:
  PlainDisk(std::string vendor, std::string product, std::uint64_t bytes);

  ScsiOutcome Execute(const ScsiCommand& command) override;
  std::uint64_t MediaBytes() override { return bytes_; }
  DWORD ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) override;
  DWORD WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) override;

  // Opcodes received, in order, and the bytes written by any path.
  std::vector<std::uint8_t> Opcodes();
  // The command blocks received, in order.
  std::vector<std::vector<std::uint8_t>> Blocks();
  std::uint64_t BytesWritten();
  bool ReceivedVendorCommand();
  // The sectors written so far, in order (every other sector reads as zeros).
  std::vector<std::uint64_t> WrittenSectors();

 private:
  std::mutex mutex_;
  std::string vendor_;   // 8 characters, blank-padded
  std::string product_;  // 16 characters, blank-padded
  std::uint64_t bytes_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> sectors_;
  std::vector<std::uint8_t> opcodes_;
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::uint64_t written_ = 0;
};

}  // namespace plat::sim
