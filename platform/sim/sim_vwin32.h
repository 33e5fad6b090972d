// The VWIN32 device of the simulated Windows 9x machine ("\\.\VWIN32"): the
// generic block-device IOCTL on the drive letters of the machine's disks.
// Locks nest as on Windows 9x: the first lock of a letter locks its disk
// (refused while another program holds the volume), the last unlock frees it.
// Both categories (48h, the FAT32-aware form, and 08h) are served.
//
// Faults for tests: a category refused, a minor code that always fails, a
// device control that fails as a call; a log of every request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/device.h"
#include "platform/devices/disk_set.h"
#include "platform/sim/sim_aspi.h"
#include "platform/vwin32.h"

namespace plat::sim {

class SimVwin32 : public Device {
 public:
  SimVwin32(devices::DiskSet& disks, SimAspi& aspi) : disks_(disks), aspi_(aspi) {}

  DeviceResult ReadAt(ULONGLONG, void*, DWORD) override { return {ERROR_INVALID_FUNCTION, 0}; }
  DeviceResult WriteAt(ULONGLONG, const void*, DWORD) override { return {ERROR_INVALID_FUNCTION, 0}; }
  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override;

  // One generic block-device request as it arrived, and how it ended.
  struct Call {
    BYTE drive, category, minor;
    DWORD_PTR edx;
    bool carryIn;  // the caller preset the carry flag
    bool carry;    // failed
  };
  std::vector<Call> Calls();
  void ClearCalls();
  // Lock depth of a drive letter.
  int LockDepth(wchar_t letter);

  void RefuseCategory(BYTE category, bool refuse);
  void FailMinor(BYTE minor, bool fail);
  void FailControls(bool fail);

 private:
  // Carries out one request; false with a DOS error code on failure.
  bool Serve(BYTE drive, BYTE category, BYTE minor, DWORD_PTR edx, DWORD* dosError);
  std::shared_ptr<devices::Disk> DiskOf(BYTE drive, wchar_t* letter, std::uint64_t* firstByte);

  devices::DiskSet& disks_;
  SimAspi& aspi_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  struct Held {
    std::weak_ptr<devices::Disk> disk;  // a disk that left and came back starts unlocked
    int depth = 0;
  };
  int& DepthOf(wchar_t letter, const std::shared_ptr<devices::Disk>& disk);
  std::map<wchar_t, Held> lockDepth_;
  std::set<BYTE> refusedCategories_;
  std::set<BYTE> failingMinors_;
  bool failControls_ = false;
};

}  // namespace plat::sim
