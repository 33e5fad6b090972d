/*
 * Carries out DOS block-device requests against the machine's disks. Control unpacks the caller's
 * registers, Serve does the work, and the outcome goes back in the carry flag and AX. DiskOf looks
 * the drive up afresh for each request, so a change in the set of disks shows at once. One mutex
 * guards the request log, the lock depths and the fault settings; it is not recursive, so Control
 * lets go of it before calling Serve, which takes it too.
 */
#include "platform/sim/sim_vwin32.h"

#include <algorithm>
#include <cstring>

namespace plat::sim {

// Drives count from 1, so 3 gives L'C'; 0 and numbers above 26 yield null. firstByte is filled in
// when a disk with the letter is found, so callers test the result before using it.
std::shared_ptr<devices::Disk> SimVwin32::DiskOf(BYTE drive, wchar_t* letter, std::uint64_t* firstByte) {
  if (drive < 1 || drive > 26) return nullptr;
  *letter = static_cast<wchar_t>(L'A' + drive - 1);
  for (const auto& slot : disks_.PresentDisks()) {
    if (slot.letter == *letter) {
      std::uint64_t bytes = 0;
      slot.disk->VolumeExtent(firstByte, &bytes);
      return slot.disk;
    }
  }
  return nullptr;
}

DeviceResult SimVwin32::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
  // The errors returned up to the register copy mean that the call itself failed, and they leave
  // out untouched. A refused DOS request ends differently: the call succeeds and the registers
  // carry the error.
  if (code != VWIN32_DIOC_DOS_IOCTL) return {ERROR_INVALID_FUNCTION, 0};
  if (in == nullptr || out == nullptr || inSize < sizeof(DIOC_REGISTERS) || outSize < sizeof(DIOC_REGISTERS))
    return {ERROR_INVALID_PARAMETER, 0};
  {
    std::lock_guard guard(mutex_);
    if (failControls_) return {ERROR_GEN_FAILURE, 0};
  }
  DIOC_REGISTERS regs;
  std::memcpy(&regs, in, sizeof regs);
  const BYTE drive = static_cast<BYTE>(regs.reg_EBX & 0xFF);
  // CH is the category and CL the minor code: an ECX of 0x084A gives 0x08 and 0x4A.
  const BYTE category = static_cast<BYTE>((regs.reg_ECX >> 8) & 0xFF);
  const BYTE minor = static_cast<BYTE>(regs.reg_ECX & 0xFF);
  DWORD dosError = kDosErrorInvalidFunction;
  bool ok = false;
  // With another AX, or a nonzero BH, Serve is not called; the request is still logged and ends
  // with the preset invalid-function code.
  if ((regs.reg_EAX & 0xFFFF) == kDosGenericBlockIoctl && (regs.reg_EBX & 0xFF00) == 0)
    ok = Serve(drive, category, minor, regs.reg_EDX, &dosError);
  {
    std::lock_guard guard(mutex_);
    // Logged before the flags change below, because carryIn must show what the caller had set.
    calls_.push_back({drive, category, minor, regs.reg_EDX, (regs.reg_Flags & CARRY_FLAG) != 0, !ok});
  }
  if (ok) {
    regs.reg_Flags &= ~CARRY_FLAG;
  } else {
    regs.reg_Flags |= CARRY_FLAG;
    // The error replaces AX alone; the upper bits of the register keep the caller's value.
    regs.reg_EAX = (regs.reg_EAX & ~DWORD_PTR{0xFFFF}) | dosError;
  }
  std::memcpy(out, &regs, sizeof regs);
  return {ERROR_SUCCESS, sizeof regs};
}

bool SimVwin32::Serve(BYTE drive, BYTE category, BYTE minor, DWORD_PTR edx, DWORD* dosError) {
  {
    std::lock_guard guard(mutex_);
    if (refusedCategories_.count(category) || failingMinors_.count(minor)) return false;
  }
  if (category != kIoctlCategoryFat32 && category != kIoctlCategoryDisk) return false;
  wchar_t letter = 0;
  std::uint64_t firstByte = 0;
  const std::shared_ptr<devices::Disk> disk = DiskOf(drive, &letter, &firstByte);
  if (disk == nullptr) {
    *dosError = kDosErrorInvalidDrive;
    return false;
  }
  switch (minor) {
    case kIoctlLockLogical:
    case kIoctlLockPhysical: {
      std::lock_guard guard(mutex_);
      // Logical and physical locks share one count per letter. Two locks and two unlocks take it
      // through 0, 1, 2, 1, 0: the disk is locked at the first step and freed at the last. The
      // reference points into lockDepth_, so the mutex stays held until the count is updated.
      int& depth = DepthOf(letter, disk);
      if (depth == 0 && disk->Lock(this).error != ERROR_SUCCESS) {
        *dosError = kDosErrorAccessDenied;
        return false;
      }
      ++depth;
      return true;
    }
    case kIoctlUnlockLogical:
    case kIoctlUnlockPhysical: {
      std::lock_guard guard(mutex_);
      int& depth = DepthOf(letter, disk);
      if (depth == 0) {
        *dosError = kDosErrorLockViolation;
        return false;
      }
      if (--depth == 0) disk->Unlock(this);
      return true;
    }
    case kIoctlGetDriveMapInfo: {
      auto* map = reinterpret_cast<DRIVE_MAP_INFO*>(edx);
      // The caller must set dmiAllocationLength beforehand; a smaller structure is refused before
      // anything is written to it.
      if (map == nullptr || map->dmiAllocationLength < sizeof(DRIVE_MAP_INFO)) {
        *dosError = kDosErrorInvalidFunction;
        return false;
      }
      const BYTE unit = aspi_.BiosUnit(*disk);
      map->dmiInfoLength = sizeof(DRIVE_MAP_INFO);
      if (unit != 0) {
        map->dmiFlags = PROT_MODE_LOGICAL_DRIVE | PROT_MODE_PHYSICAL_DRIVE;
        map->dmiInt13Unit = unit;
      } else {
        // A drive only the protected-mode driver knows, with an ejectable medium.
        map->dmiFlags = PROT_MODE_LOGICAL_DRIVE | PROT_MODE_PHYSICAL_DRIVE | PROT_MODE_ONLY_DRIVE |
                        (disk->Identity().removable ? PROT_MODE_EJECT : 0);
        map->dmiInt13Unit = 0xFF;
      }
      // One bit per letter, A being bit 0: D gives 1 << 3, or 8.
      map->dmiAssociatedDriveMap = 1u << (letter - L'A');
      map->dmiPartitionStartRBA = firstByte / 512;
      return true;
    }
    case kIoctlGetDeviceParams: {
      auto* params = reinterpret_cast<DOS_DEVICE_PARAMS*>(edx);
      if (params == nullptr) {
        *dosError = kDosErrorInvalidFunction;
        return false;
      }
      const DISK_GEOMETRY g = disk->Geometry();
      // Widened to 64 bits before multiplying. The result is capped below for its 32-bit field, as
      // the cylinder count is for its 16-bit one, so large disks report the maximum instead of a
      // wrapped number.
      const std::uint64_t sectors =
          static_cast<std::uint64_t>(g.Cylinders.QuadPart) * g.TracksPerCylinder * g.SectorsPerTrack;
      std::memset(params, 0, sizeof *params);
      params->dpDevType = 5;  // fixed disk (removable media say so in the attributes)
      params->dpDevAttr = disk->Identity().removable ? 0 : 1;
      params->dpCylinders = static_cast<WORD>(std::min<LONGLONG>(g.Cylinders.QuadPart, 0xFFFF));
      params->dpMediaType = static_cast<BYTE>(g.MediaType);
      params->dpBytesPerSec = static_cast<WORD>(g.BytesPerSector);
      params->dpMedia = 0xF8;
      params->dpSecPerTrack = static_cast<WORD>(g.SectorsPerTrack);
      params->dpHeads = static_cast<WORD>(g.TracksPerCylinder);
      params->dpHiddenSecs = static_cast<DWORD>(firstByte / 512);
      params->dpHugeSectors = static_cast<DWORD>(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
      return true;
    }
    default:
      return false;
  }
}

std::vector<SimVwin32::Call> SimVwin32::Calls() {
  std::lock_guard guard(mutex_);
  return calls_;
}

void SimVwin32::ClearCalls() {
  std::lock_guard guard(mutex_);
  calls_.clear();
}

// The caller holds mutex_. A new entry has an empty weak pointer, which differs from any present
// disk, so a first use and a changed disk both start again at depth 0.
int& SimVwin32::DepthOf(wchar_t letter, const std::shared_ptr<devices::Disk>& disk) {
  Held& held = lockDepth_[letter];
  if (held.disk.lock() != disk) held = Held{disk, 0};
  return held.depth;
}

int SimVwin32::LockDepth(wchar_t letter) {
  wchar_t unused = 0;
  std::uint64_t firstByte = 0;
  const std::shared_ptr<devices::Disk> disk = DiskOf(static_cast<BYTE>(letter - L'A' + 1), &unused, &firstByte);
  std::lock_guard guard(mutex_);
  // Uses find, so that asking for a depth adds no entry.
  auto it = lockDepth_.find(letter);
  if (disk == nullptr || it == lockDepth_.end() || it->second.disk.lock() != disk) return 0;
  return it->second.depth;
}

void SimVwin32::RefuseCategory(BYTE category, bool refuse) {
  std::lock_guard guard(mutex_);
  if (refuse) refusedCategories_.insert(category);
  else refusedCategories_.erase(category);
}

void SimVwin32::FailMinor(BYTE minor, bool fail) {
  std::lock_guard guard(mutex_);
  if (fail) failingMinors_.insert(minor);
  else failingMinors_.erase(minor);
}

// Takes effect ahead of the log, so calls failed this way do not appear in Calls().
void SimVwin32::FailControls(bool fail) {
  std::lock_guard guard(mutex_);
  failControls_ = fail;
}

}  // namespace plat::sim
