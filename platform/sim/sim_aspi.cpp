/*
 * Serves ASPI calls by turning each execution request into a SCSI command for the disk on the
 * addressed adapter. The two library entry points look up the current machine's ASPI layer at
 * every call and forward to it. Send logs and checks a request, then completes it in place or
 * hands it to a worker thread; both ways end in Complete, which stores the result in the caller's
 * block and signals the event. One mutex guards the log, the fault settings and the running count,
 * and is released before a target executes. The caller's block and buffers must outlive the
 * request.
 */
#include "platform/sim/sim_aspi.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/handle.h"
#include "platform/machine.h"
#include "platform/sim/simulated_machine.h"
#include "platform/sync.h"

namespace plat::sim {

namespace {

// The adapter gives up on a request the device never answers.
constexpr DWORD kAdapterTimeoutMs = 120 * 1000;

// Null when the current machine is not a simulated one; the entry points turn that into a failure
// answer.
SimAspi* CurrentAspi() {
  auto* machine = dynamic_cast<SimulatedMachine*>(&CurrentMachine());
  return machine ? &machine->Aspi() : nullptr;
}

DWORD EntrySupportInfo() {
  SimAspi* aspi = CurrentAspi();
  return aspi ? aspi->SupportInfo() : 0;  // status 0: the layer is not there
}

DWORD EntrySendCommand(void* srb) {
  SimAspi* aspi = CurrentAspi();
  return aspi ? aspi->Send(srb) : SS_INVALID_SRB;
}

class AspiModule : public Library {
 public:
  // A hidden entry looks like a missing export. Hiding affects later lookups only: a pointer
  // already handed out keeps working.
  FARPROC Entry(std::string_view name) override {
    SimAspi* aspi = CurrentAspi();
    const std::string key(name);
    if (aspi == nullptr || aspi->EntryHidden(key)) return nullptr;
    if (key == kAspiSupportEntry) return reinterpret_cast<FARPROC>(&EntrySupportInfo);
    if (key == kAspiCommandEntry) return reinterpret_cast<FARPROC>(&EntrySendCommand);
    return nullptr;
  }
};

}  // namespace

// What a worker needs to finish a request. The shared pointer keeps the disk object alive until
// then; the request block stays the caller's.
struct SimAspi::Execution {
  SimAspi* aspi;
  SRB_ExecSCSICmd* srb;
  std::shared_ptr<devices::Disk> disk;
};

std::shared_ptr<Library> SimAspi::MakeLibrary() { return std::make_shared<AspiModule>(); }

// The adapter number is a position in the list of present disks, so it is looked up afresh for
// each request. The count is filled in even when the number is out of range: with two disks,
// adapter 2 gives null and count 2.
std::shared_ptr<devices::Disk> SimAspi::Adapter(BYTE adapter, int* count) {
  const std::vector<devices::DiskSet::PresentDisk> present = disks_.PresentDisks();
  if (count) *count = static_cast<int>(present.size());
  if (adapter >= present.size()) return nullptr;
  return present[adapter].disk;
}

// A number set by a test wins. Otherwise only fixed disks advance the counter: fixed, removable,
// fixed gives 0x80, 0, 0x81. A fixed disk that is not in the present list gets 0.
BYTE SimAspi::BiosUnit(const devices::Disk& disk) {
  {
    std::lock_guard guard(mutex_);
    auto it = biosUnits_.find(disk.Identity().serial);
    if (it != biosUnits_.end()) return it->second;
  }
  if (disk.Identity().removable) return 0;
  BYTE unit = 0x80;
  for (const auto& slot : disks_.PresentDisks()) {
    if (slot.disk.get() == &disk) return unit;
    if (!slot.disk->Identity().removable) ++unit;
  }
  return 0;
}

void SimAspi::SetBiosUnit(const std::string& serial, BYTE unit) {
  std::lock_guard guard(mutex_);
  biosUnits_[serial] = unit;
}

DWORD SimAspi::SupportInfo() {
  {
    std::lock_guard guard(mutex_);
    if (supportAnswer_) return *supportAnswer_;
  }
  // The count takes the low byte and the status the next one, hence the cap at 255. Three disks
  // give 0x0103.
  int count = 0;
  Adapter(0, &count);
  return (DWORD{SS_COMP} << 8) | static_cast<DWORD>(std::min(count, 255));
}

DWORD SimAspi::Send(void* srb) {
  if (srb == nullptr) return SS_INVALID_SRB;
  // Every request block starts with the command byte and the status byte, so even an unknown
  // command can be answered without knowing its layout.
  auto* header = static_cast<BYTE*>(srb);
  const BYTE command = header[0];
  int count = 0;
  if (command == SC_HA_INQUIRY) {
    auto* inquiry = static_cast<SRB_HAInquiry*>(srb);
    Adapter(0, &count);
    // Adapter 0 is answered even with no disk present, so a caller can learn that the count is 0.
    if (inquiry->SRB_HaId >= count && !(count == 0 && inquiry->SRB_HaId == 0)) {
      inquiry->SRB_Status = SS_INVALID_HA;
      return SS_INVALID_HA;
    }
    inquiry->HA_Count = static_cast<BYTE>(std::min(count, 255));
    inquiry->HA_SCSI_ID = 7;
    // These are fixed-width fields, padded with blanks and not NUL-terminated; both texts are
    // exactly 14 characters.
    std::memset(inquiry->HA_ManagerId, ' ', sizeof inquiry->HA_ManagerId);
    std::memcpy(inquiry->HA_ManagerId, "ASPI for WIN32", 14);
    std::memset(inquiry->HA_Identifier, ' ', sizeof inquiry->HA_Identifier);
    std::memcpy(inquiry->HA_Identifier, "Simulated host", 14);
    inquiry->SRB_Status = SS_COMP;
    return SS_COMP;
  }
  if (command == SC_GET_DISK_INFO) {
    auto* info = static_cast<SRB_GetDiskInfo*>(srb);
    const std::shared_ptr<devices::Disk> disk = Adapter(info->SRB_HaId, &count);
    if (disk == nullptr) {
      info->SRB_Status = SS_INVALID_HA;
      return SS_INVALID_HA;
    }
    if (info->SRB_Target != 0 || info->SRB_Lun != 0) {
      info->SRB_Status = SS_NO_DEVICE;
      return SS_NO_DEVICE;
    }
    const BYTE unit = BiosUnit(*disk);
    info->SRB_DriveFlags = unit != 0 ? 0x01 : 0x00;  // reached through INT 13h
    info->SRB_Int13HDriveInfo = unit;
    const DISK_GEOMETRY geometry = disk->Geometry();
    info->SRB_Heads = static_cast<BYTE>(std::min<DWORD>(geometry.TracksPerCylinder, 255));
    info->SRB_Sectors = static_cast<BYTE>(std::min<DWORD>(geometry.SectorsPerTrack, 255));
    info->SRB_Status = SS_COMP;
    return SS_COMP;
  }
  if (command != SC_EXEC_SCSI_CMD) {
    header[1] = SS_INVALID_CMD;
    return SS_INVALID_CMD;
  }

  auto* exec = static_cast<SRB_ExecSCSICmd*>(srb);
  {
    // Logged before any check, so refused requests appear too. At most 16 command bytes are
    // copied, while the logged length keeps what the caller claimed.
    Request logged{exec->SRB_HaId, exec->SRB_Flags, exec->SRB_Target, exec->SRB_Lun, exec->SRB_SenseLen,
                   exec->SRB_CDBLen, exec->SRB_BufLen, exec->SRB_BufPointer != nullptr,
                   exec->SRB_PostProc != nullptr,
                   std::vector<BYTE>(exec->CDBByte, exec->CDBByte + std::min<BYTE>(exec->SRB_CDBLen, 16))};
    std::lock_guard guard(mutex_);
    requests_.push_back(std::move(logged));
    if (refuseWith_) {
      exec->SRB_Status = *refuseWith_;
      return *refuseWith_;
    }
  }
  std::shared_ptr<devices::Disk> disk = Adapter(exec->SRB_HaId, &count);
  const BYTE direction = exec->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  const bool notify = (exec->SRB_Flags & SRB_EVENT_NOTIFY) != 0;
  // Zero means accepted; the first failing check decides the status. A transfer with a length
  // needs both a buffer and one direction, while a request of length zero needs neither.
  BYTE refusal = 0;
  if (disk == nullptr) {
    refusal = SS_INVALID_HA;
  } else if (exec->SRB_Target != 0 || exec->SRB_Lun != 0) {
    refusal = SS_NO_DEVICE;
  } else if (exec->SRB_CDBLen == 0 || exec->SRB_CDBLen > 16 || direction == (SRB_DIR_IN | SRB_DIR_OUT) ||
             (exec->SRB_BufLen != 0 && (exec->SRB_BufPointer == nullptr || direction == 0)) ||
             (notify && exec->SRB_PostProc == nullptr) || exec->SRB_SenseLen > SENSE_LEN + 2) {
    refusal = SS_INVALID_SRB;
  }
  if (refusal != 0) {
    exec->SRB_Status = refusal;
    return refusal;
  }
  // Must be set before the worker starts, or it could overwrite the final status of a request that
  // finished quickly.
  exec->SRB_Status = SS_PENDING;
  exec->SRB_HaStat = HASTAT_OK;
  exec->SRB_TargStat = 0;
  bool atOnce = false;
  {
    std::lock_guard guard(mutex_);
    atOnce = atOnce_;
    ++running_;
  }
  if (atOnce) {
    Execution execution{this, exec, std::move(disk)};
    Complete(execution);
    return exec->SRB_Status;
  }
  // A started thread owns the execution and frees it in WINAPI_Run; if no thread starts, it is
  // freed here and the running count is taken back.
  auto* execution = new (std::nothrow) Execution{this, exec, std::move(disk)};
  HANDLE worker = execution ? CreateThread(nullptr, 0, &SimAspi::WINAPI_Run, execution, 0, nullptr) : nullptr;
  if (worker == nullptr) {
    delete execution;
    std::lock_guard guard(mutex_);
    --running_;
    exec->SRB_Status = SS_ERR;
    return SS_ERR;
  }
  // Closing the handle does not stop the thread; nobody waits for it.
  CloseHandle(worker);
  return SS_PENDING;
}

DWORD SimAspi::WINAPI_Run(void* context) {
  std::unique_ptr<Execution> execution(static_cast<Execution*>(context));
  execution->aspi->Complete(*execution);
  return 0;
}

void SimAspi::Complete(Execution& execution) {
  SRB_ExecSCSICmd* exec = execution.srb;
  devices::Disk& disk = *execution.disk;
  const bool dataIn = (exec->SRB_Flags & SRB_DIR_IN) != 0;
  const DWORD length = exec->SRB_BufLen;
  // A data-in phase is gathered apart, cleared: only what the device
  // delivers reaches the caller's buffer.
  std::vector<BYTE> gathered(dataIn ? length : 0);
  devices::ScsiCommand command;
  command.cdb = exec->CDBByte;
  command.cdbLength = exec->SRB_CDBLen;
  command.dataIn = dataIn;
  command.data = dataIn ? gathered.data() : exec->SRB_BufPointer;
  command.dataLength = length;
  command.timeoutSeconds = kAdapterTimeoutMs / 1000;
  ++disk.Stats().passThroughs;
  devices::ScsiOutcome outcome;
  // Checked again because the disk may have been removed since Send looked it up.
  if (!disk.Present()) {
    outcome.transportError = ERROR_DEVICE_NOT_CONNECTED;
  } else {
    outcome = disk.Target().Execute(command);
  }
  BYTE status = SS_COMP;
  if (outcome.transportError != ERROR_SUCCESS) {
    exec->SRB_HaStat = HASTAT_SEL_TO;
    status = SS_ERR;
  } else if (outcome.neverCompletes) {
    // Holds the worker for the full 120 seconds; in complete-at-once mode it holds the caller
    // instead.
    Sleep(kAdapterTimeoutMs);
    exec->SRB_HaStat = HASTAT_TIMEOUT;
    status = SS_ABORTED;
  } else {
    exec->SRB_TargStat = outcome.status;
    if (outcome.status != devices::kScsiGood) {
      // Bounded by both sides: 18 sense bytes with room for 14 copy 14.
      const std::size_t senseBytes = std::min<std::size_t>(exec->SRB_SenseLen, outcome.sense.size());
      std::memcpy(exec->SenseArea, outcome.sense.data(), senseBytes);
      status = SS_ERR;
    } else if (dataIn && length != 0) {
      std::memcpy(exec->SRB_BufPointer, gathered.data(), std::min<std::size_t>(outcome.transferred, length));
    }
  }
  // Read before the final status is stored, because a caller polling the status may release the
  // block from then on. The running count also drops first, so such a caller no longer finds its
  // request counted.
  void* event = (exec->SRB_Flags & SRB_EVENT_NOTIFY) != 0 ? exec->SRB_PostProc : nullptr;
  {
    std::lock_guard guard(mutex_);
    --running_;
  }
  exec->SRB_Status = status;
  // The caller may release the block as soon as the event is signalled.
  if (event != nullptr) SetEvent(static_cast<HANDLE>(event));
}

std::vector<SimAspi::Request> SimAspi::Requests() {
  std::lock_guard guard(mutex_);
  return requests_;
}

void SimAspi::ClearRequests() {
  std::lock_guard guard(mutex_);
  requests_.clear();
}

void SimAspi::HideEntry(const std::string& name) {
  std::lock_guard guard(mutex_);
  hidden_.insert(name);
}

bool SimAspi::EntryHidden(const std::string& name) {
  std::lock_guard guard(mutex_);
  return hidden_.count(name) != 0;
}

// An empty value brings back the answer computed from the present disks.
void SimAspi::SetSupportAnswer(std::optional<DWORD> answer) {
  std::lock_guard guard(mutex_);
  supportAnswer_ = answer;
}

void SimAspi::SetCompleteAtOnce(bool atOnce) {
  std::lock_guard guard(mutex_);
  atOnce_ = atOnce;
}

void SimAspi::SetRefuseWith(std::optional<BYTE> status) {
  std::lock_guard guard(mutex_);
  refuseWith_ = status;
}

int SimAspi::RequestsRunning() const {
  std::lock_guard guard(mutex_);
  return running_;
}

}  // namespace plat::sim
