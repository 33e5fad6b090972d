// The ASPI layer of the simulated Windows 9x machine ("WNASPI32.DLL"). Every
// disk of the machine sits on a host adapter of its own, in the order the
// disks were added, as target 0, LUN 0: the emulated player and the other
// SCSI and USB disks of the world alike. Execution requests complete in the
// background, on a thread of the platform, and signal their event; host
// adapter inquiries and disk information answer at once.
//
// Fixed disks carry BIOS drive numbers (0x80, 0x81, ... in disk order);
// removable disks carry none unless a test gives them one (SetBiosUnit).
//
// Faults for tests: a missing entry point, another support answer, execution
// requests answered at once or refused, a request log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/aspi.h"
#include "platform/devices/disk_set.h"
#include "platform/machine.h"

namespace plat::sim {

class SimAspi {
 public:
  explicit SimAspi(devices::DiskSet& disks) : disks_(disks) {}

  // The library handed to LoadLibraryA. Its entry points reach the ASPI
  // layer of the machine that is current when they are called.
  std::shared_ptr<Library> MakeLibrary();

  DWORD SupportInfo();
  DWORD Send(void* srb);

  // The BIOS drive number of a disk, or 0 for none.
  BYTE BiosUnit(const devices::Disk& disk);
  void SetBiosUnit(const std::string& serial, BYTE unit);

  // What an execution request looked like when it was sent.
  struct Request {
    BYTE adapter, flags, target, lun, senseLength, cdbLength;
    DWORD bufferLength;
    bool hasBuffer, hasEvent;
    std::vector<BYTE> cdb;
  };
  std::vector<Request> Requests();
  void ClearRequests();

  // Faults.
  void HideEntry(const std::string& name);
  void SetSupportAnswer(std::optional<DWORD> answer);
  // Execution requests complete before SendASPI32Command returns (it then
  // answers SS_COMP instead of SS_PENDING).
  void SetCompleteAtOnce(bool atOnce);
  // Execution requests are refused with this status (no device is reached).
  void SetRefuseWith(std::optional<BYTE> status);
  bool EntryHidden(const std::string& name);
  // Execution requests started and not yet completed.
  int RequestsRunning() const;

 private:
  struct Execution;
  static DWORD WINAPI_Run(void* context);
  void Complete(Execution& execution);
  std::shared_ptr<devices::Disk> Adapter(BYTE adapter, int* count);

  devices::DiskSet& disks_;
  mutable std::mutex mutex_;
  std::map<std::string, BYTE> biosUnits_;
  std::vector<Request> requests_;
  std::set<std::string> hidden_;
  std::optional<DWORD> supportAnswer_;
  std::optional<BYTE> refuseWith_;
  bool atOnce_ = false;
  int running_ = 0;
};

}  // namespace plat::sim
