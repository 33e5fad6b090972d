#include "transport/st_scsi_9x.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/st_device_owner.h"
#include "core/st_error.h"
#include "core/st_progress.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/library.h"
#include "platform/sync.h"
#include "transport/scsi_answer.h"
#include "transport/st_scsi_player.h"

using namespace plat;

namespace {

// Between two polls of the request's event the caller blocks at most this
// long (it wakes at once when the event is signalled).
constexpr DWORD kPollPauseMs = 10;

// Capitals only, which is how discovery stores the letter; the initial 0 of driveLetter_ fails
// here too.
bool IsDriveLetter(wchar_t letter) { return letter >= L'A' && letter <= L'Z'; }

// What the layer's answer to a request that did not complete says of the
// way to the device, in the system's terms: nothing when the request
// reached the device and the device ended it (its status and sense then
// tell why); the device gone when there is no device (any longer) behind
// the adapter; a request the layer could not take; else a failure on the way.
DWORD AspiTransportError(const SRB_ExecSCSICmd& srb) {
  if (srb.SRB_Status == SS_NO_DEVICE || srb.SRB_Status == SS_INVALID_HA || srb.SRB_HaStat == HASTAT_SEL_TO)
    return ERROR_DEVICE_NOT_CONNECTED;
  if (srb.SRB_Status == SS_ABORTED || srb.SRB_HaStat == HASTAT_TIMEOUT) return ERROR_SEM_TIMEOUT;
  if (srb.SRB_Status == SS_INVALID_SRB || srb.SRB_Status == SS_INVALID_CMD) return ERROR_INVALID_PARAMETER;
  if (srb.SRB_Status == SS_ERR && srb.SRB_HaStat == HASTAT_OK) return ERROR_SUCCESS;
  return ERROR_IO_DEVICE;
}

// The execution block and its data buffer, in one allocation that outlives
// the request when the request cannot be waited for (see ExecuteCdb).
struct AspiRequest {
  SRB_ExecSCSICmd srb;
  std::unique_ptr<std::uint8_t[]> data;
};

}  // namespace

CStScsi_9x::CStScsi_9x(CStDeviceOwner* owner, std::string name) : CStScsi(owner, std::move(name)) {
  // A constructor cannot return a status, so a failed load leaves the object alive with null entry
  // points, which the request methods test.
  library_ = plat::LoadLibraryA(kAspiLibraryName);
  if (library_ == nullptr) {
    SetSystemError(GetLastError());
    SetStatus(ST_ERR_ASPI_LOAD);
    return;
  }
  supportEntry_ = reinterpret_cast<GetASPI32SupportInfoProc>(plat::GetProcAddress(library_, kAspiSupportEntry));
  commandEntry_ = reinterpret_cast<SendASPI32CommandProc>(plat::GetProcAddress(library_, kAspiCommandEntry));
  if (supportEntry_ == nullptr || commandEntry_ == nullptr) {
    // A half-present layer is not used at all.
    supportEntry_ = nullptr;
    // With both pointers cleared together, a test of commandEntry_ alone is enough later on.
    commandEntry_ = nullptr;
    SetStatus(ST_ERR_ASPI_ENTRY);
    return;
  }
  // The low word holds the layer's status in its high byte and the number of adapters in its low
  // byte: 0x0102 is ready with two adapters and passes, while 0x0002 does not.
  const DWORD support = supportEntry_() & 0xFFFF;
  if (support < 0x100 || support > 0x1FF) SetStatus(ST_ERR_ASPI_STATUS);  // status byte 1: ready
}

CStScsi_9x::~CStScsi_9x() {
  supportEntry_ = nullptr;
  commandEntry_ = nullptr;
  if (library_ != nullptr) plat::FreeLibrary(library_);
  library_ = nullptr;
}

CStError* CStScsi_9x::ErrorRecord() const { return owner_ ? owner_->GetErrorObject() : nullptr; }

// Each call gives a new handle that the caller must close; discovery uses one of its own, apart
// from handle_.
HANDLE CStScsi_9x::OpenVwin32() {
  return plat::CreateFileW(kVwin32DeviceName, 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Resetting the handle lets Open work again and keeps the base destructor from closing it a second
// time.
void CStScsi_9x::CloseHandleIfOpen() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) plat::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

// Repeated calls keep the open handle, so locks, unlocks and geometry can each call this without
// knowing whether a handle exists.
StStatus CStScsi_9x::Open() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) return ST_OK;
  handle_ = OpenVwin32();
  if (handle_ == INVALID_HANDLE_VALUE) {
    SetSystemError(GetLastError());
    return ST_ERR_DEVICE_OPEN;
  }
  return ST_OK;
}

StStatus CStScsi_9x::Close() {
  CloseHandleIfOpen();
  return ST_OK;
}

StStatus CStScsi_9x::DismountVolume() { return ST_OK; }

// The same register block goes in and comes back. For drive E: EBX is 69 - 64 = 5, and category
// 48h puts 0x4800 into ECX, with the minor code in the low byte.
bool CStScsi_9x::DosIoctl(HANDLE vwin32, wchar_t letter, std::uint8_t category, std::uint8_t minor,
                          DWORD_PTR edx, bool carryPreset, DWORD* error) {
  DIOC_REGISTERS regs{};
  regs.reg_EAX = kDosGenericBlockIoctl;
  regs.reg_EBX = static_cast<DWORD_PTR>(letter - 64);  // A: = 1; the high byte 0
  regs.reg_ECX = (static_cast<DWORD_PTR>(category) << 8) | minor;
  regs.reg_EDX = edx;
  // With the carry flag set beforehand, a call that comes back with the flags untouched counts as
  // failed.
  regs.reg_Flags = carryPreset ? CARRY_FLAG : 0;
  DWORD returned = 0;
  if (!plat::DeviceIoControl(vwin32, VWIN32_DIOC_DOS_IOCTL, &regs, sizeof regs, &regs, sizeof regs, &returned,
                             nullptr)) {
    if (error) *error = GetLastError();
    return false;
  }
  // DeviceIoControl can succeed although DOS refused the function; only the returned carry flag
  // tells, and the reason is then in AX rather than in GetLastError.
  if ((regs.reg_Flags & CARRY_FLAG) != 0) {
    if (error) *error = static_cast<DWORD>(regs.reg_EAX & 0xFFFF);  // the DOS error code
    return false;
  }
  return true;
}

bool CStScsi_9x::DosIoctlEitherCategory(HANDLE vwin32, wchar_t letter, std::uint8_t minor, DWORD_PTR edx,
                                        DWORD* error) {
  // When both categories fail, error holds the code of the second attempt. After a success it may
  // still hold the first one's, so it means something only when the answer is false.
  return DosIoctl(vwin32, letter, kIoctlCategoryFat32, minor, edx, false, error) ||
         DosIoctl(vwin32, letter, kIoctlCategoryDisk, minor, edx, false, error);
}

StStatus CStScsi_9x::Lock(int flag, DWORD permissions) {
  // Drive number 0 would name DOS's current drive: without the player's
  // letter nothing is locked.
  if (!IsDriveLetter(driveLetter_)) return ST_ERR_VOLUME_LOCK;
  const StStatus s = Open();
  if (s != ST_OK) return s;
  DWORD error = 0;
  if (!DosIoctlEitherCategory(handle_, driveLetter_, flag ? kIoctlLockPhysical : kIoctlLockLogical, permissions,
                              &error)) {
    SetSystemError(error);
    return ST_ERR_VOLUME_LOCK;
  }
  return ST_OK;
}

StStatus CStScsi_9x::LockVolume(int flag) { return Lock(flag, 0); }

StStatus CStScsi_9x::LockForFormat(int flag) { return Lock(flag, kFormatPermissions); }

StStatus CStScsi_9x::UnlockForFormat(int flag) { return UnlockVolume(flag); }

StStatus CStScsi_9x::UnlockVolume(int flag) {
  if (!IsDriveLetter(driveLetter_)) return ST_ERR_VOLUME_UNLOCK;
  const StStatus s = Open();
  if (s != ST_OK) return s;
  DWORD error = 0;
  if (!DosIoctlEitherCategory(handle_, driveLetter_, flag ? kIoctlUnlockPhysical : kIoctlUnlockLogical, 0,
                              &error)) {
    SetSystemError(error);
    return ST_ERR_VOLUME_UNLOCK;
  }
  return ST_OK;
}

StStatus CStScsi_9x::GetGeometry(DISK_GEOMETRY& geometry) {
  // On this and every later failure the caller's geometry stays as it was; it is overwritten only
  // after the call has succeeded.
  if (!IsDriveLetter(driveLetter_)) return RecordFailure(ErrorRecord(), ST_ERR_DEVICE_CONTROL, ERROR_INVALID_DRIVE);
  const StStatus s = Open();
  if (s != ST_OK) return s;
  DOS_DEVICE_PARAMS params{};  // special functions 0: the medium in the drive
  DWORD error = 0;
  if (!DosIoctl(handle_, driveLetter_, kIoctlCategoryDisk, kIoctlGetDeviceParams,
                reinterpret_cast<DWORD_PTR>(&params), true, &error))
    return RecordFailure(ErrorRecord(), ST_ERR_DEVICE_CONTROL, error);
  geometry = DISK_GEOMETRY{};
  geometry.Cylinders.QuadPart = params.dpCylinders;
  geometry.MediaType = params.dpMediaType;
  geometry.BytesPerSector = params.dpBytesPerSec;
  geometry.SectorsPerTrack = params.dpSecPerTrack;
  geometry.TracksPerCylinder = params.dpHeads;
  return ST_OK;
}

StStatus CStScsi_9x::QueryDriveMap(HANDLE vwin32, wchar_t letter, DRIVE_MAP_INFO& map) {
  map = DRIVE_MAP_INFO{};
  // The structure states its own size to the call, so this must follow the clearing. The clearing
  // also keeps one candidate letter's answer from being taken for the next one's.
  map.dmiAllocationLength = sizeof map;
  DWORD error = 0;
  if (!DosIoctlEitherCategory(vwin32, letter, kIoctlGetDriveMapInfo, reinterpret_cast<DWORD_PTR>(&map), &error))
    return ST_ERR_DRIVE_MAP;
  return ST_OK;
}

bool CStScsi_9x::ReadPage(std::uint8_t page, std::uint8_t* buffer, std::uint32_t size) {
  std::memset(buffer, 0, size);
  if (commandEntry_ == nullptr || hostAdapter_ == kNoHostAdapter) return false;
  std::unique_ptr<AspiRequest> request(new (std::nothrow) AspiRequest{});
  if (request == nullptr) return false;
  request->data.reset(new (std::nothrow) std::uint8_t[size]());
  if (request->data == nullptr) return false;
  HANDLE event = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return false;
  // Target and LUN stay 0 from the value-initialised request.
  SRB_ExecSCSICmd& srb = request->srb;
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = hostAdapter_;
  srb.SRB_Flags = kFlagsRead;
  srb.SRB_BufLen = size;
  srb.SRB_BufPointer = request->data.get();
  srb.SRB_SenseLen = kSenseLength;
  srb.SRB_CDBLen = 6;
  srb.SRB_PostProc = event;
  srb.CDBByte[0] = 0x12;  // INQUIRY
  srb.CDBByte[1] = 1;     // EVPD
  srb.CDBByte[2] = page;
  srb.CDBByte[4] = 255;   // allocation length
  bool pending = false;
  const bool accepted = Submit(srb, event, &pending);
  if (pending) {
    (void)request.release();  // still the layer's (see ExecuteCdb)
    return false;
  }
  plat::CloseHandle(event);
  // Acceptance only means that the event was signalled; the block's own status says whether the
  // command worked. On failure the caller's buffer remains zeroed.
  if (!accepted || srb.SRB_Status != SS_COMP) return false;
  std::memcpy(buffer, request->data.get(), size);
  return true;
}

bool CStScsi_9x::ReadIdentityNumbers(std::uint32_t* first, std::uint32_t* second, std::uint32_t* third) {
  if (first == nullptr || second == nullptr || third == nullptr) return false;
  *first = *second = *third = 0;  // what a failed read leaves on these systems
  return CStScsi::ReadIdentityNumbers(first, second, third);
}

StStatus CStScsi_9x::CountPlayers(std::uint32_t& count) {
  count = 0;
  return ST_OK;
}

std::wstring CStScsi_9x::SenseText() const { return SenseTextOf(owner_, sense_.get()); }

bool CStScsi_9x::Submit(SRB_ExecSCSICmd& srb, HANDLE event, bool* stillPending) {
  *stillPending = false;
  // The reset has to come before the send, as the layer may signal completion before the send call
  // returns.
  plat::ResetEvent(event);
  const DWORD sent = commandEntry_(&srb);
  // Any other answer means no completion to wait for, and stillPending stays false so that the
  // caller frees the request.
  if (sent != SS_PENDING) return false;
  CStProgress* progress = owner_ ? owner_->GetProgress() : nullptr;
  for (;;) {
    // A poll without waiting. The event is created with manual reset, so a signal that ends the
    // pause below is still set when this line looks again.
    const DWORD waited = plat::WaitForSingleObjectEx(event, 0, FALSE);
    if (waited == WAIT_OBJECT_0) return true;
    if (waited != WAIT_TIMEOUT) {
      *stillPending = srb.SRB_Status == SS_PENDING;
      return false;
    }
    if (progress) progress->Pump(1);
    plat::WaitForSingleObjectEx(event, kPollPauseMs, FALSE);
  }
}

StStatus CStScsi_9x::ExecuteCdb(const CStByteArray& block, std::int32_t cdbLength, bool isWrite,
                                CStByteArray& dataIn) {
  if (commandEntry_ == nullptr) return ST_ERR_ASPI_ENTRY;
  if (cdbLength <= 0 || cdbLength > 16 || static_cast<std::uint32_t>(cdbLength) > block.GetCount())
    return ST_ERR_FIELD_RANGE;
  const std::uint32_t outgoing = block.GetCount() - static_cast<std::uint32_t>(cdbLength);
  const std::uint32_t length = std::max(outgoing, dataIn.GetCount());
  std::unique_ptr<AspiRequest> request(new (std::nothrow) AspiRequest{});
  if (request == nullptr) return ST_ERR_GENERIC;
  request->data.reset(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]());
  if (request->data == nullptr) return ST_ERR_GENERIC;
  if (outgoing != 0) block.ReadBytes(request->data.get(), outgoing, static_cast<std::uint32_t>(cdbLength));

  HANDLE event = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return RecordFailure(ErrorRecord(), ST_ERR_EVENT_CREATE, GetLastError());

  SRB_ExecSCSICmd& srb = request->srb;
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = hostAdapter_;
  srb.SRB_Flags = isWrite ? kFlagsWrite : kFlagsRead;
  srb.SRB_Target = 0;
  srb.SRB_Lun = 0;
  srb.SRB_BufLen = length;
  srb.SRB_BufPointer = request->data.get();
  srb.SRB_SenseLen = kSenseLength;
  srb.SRB_CDBLen = static_cast<BYTE>(cdbLength);
  srb.SRB_PostProc = event;
  block.ReadBytes(srb.CDBByte, static_cast<std::uint32_t>(cdbLength), 0);

  bool pending = false;
  bool failed = !Submit(srb, event, &pending);
  if (pending) {
    // The layer still owns the block and may complete it later: neither it,
    // its buffer nor its event may go away under it.
    (void)request.release();
    SetSystemError(SS_PENDING);
    SetStatus(ST_ERR_SCSI_COMMAND);
    if (CStError* error = ErrorRecord()) error->Record(*this);
    SetStatus(ST_OK);
    SetSystemError(0);
    return ST_ERR_SCSI_COMMAND;
  }

  StStatus result = ST_OK;
  if (srb.SRB_Status == SS_COMP) {
    dataIn.WriteBytes(request->data.get(), dataIn.GetCount(), 0);
    if (failed) result = ST_ERR_SCSI_COMMAND;
  } else {
    const ScsiAnswer answer = ClassifyAnswer(AspiTransportError(srb), srb.SRB_TargStat, srb.SenseArea, kSenseLength);
    std::unique_ptr<CStByteArray> sense(new (std::nothrow) CStByteArray(kSenseLength, "CStByteArray"));
    if (sense != nullptr && sense->GetStatus() == ST_OK) {
      sense->WriteBytes(srb.SenseArea, kSenseLength, 0);
      sense_ = std::move(sense);
    }
    SetSystemError(srb.SRB_Status);
    SetStatus(ST_ERR_SCSI_COMMAND);
    if (CStError* error = ErrorRecord()) error->Record(*this, SenseText());
    SetStatus(ST_OK);
    SetSystemError(0);
    result = ST_ERR_SCSI_COMMAND;
    // The player's vendor sense means on this transport what it means on
    // the pass-through: the code stays in the status for the caller.
    if (answer.VendorSense()) {
      SetStatus(ST_ERR_VENDOR_SENSE);
      result = ST_ERR_VENDOR_SENSE;
    }
  }
  plat::CloseHandle(event);
  return result;
}
