#include "transport/st_scsi_nt.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/st_base.h"
#include "core/st_device_owner.h"
#include "core/st_error.h"
#include "core/st_progress.h"
#include "core/string_ids.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "protocol/st_ddi_api.h"
#include "transport/scsi_answer.h"
#include "transport/st_scsi_player.h"

using namespace plat;

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Between two polls of the worker the caller blocks at most this long (it
// wakes at once when the worker ends).
constexpr DWORD kPollPauseMs = 10;
constexpr std::uintptr_t kLine = 64;

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A field as wide as a pointer of the record's layout (4 or 8 bytes).
void PutLePointerWide(std::uint8_t* p, std::uint64_t v, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
HANDLE OpenForCommands(const std::wstring& path) {
  return plat::CreateFileW(path.c_str(), kReadWrite, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

CStScsi_Nt::CStScsi_Nt(CStDeviceOwner* owner, std::string name) : CStScsi(owner, std::move(name)) {}

// Null when the transport has no owner.
CStError* CStScsi_Nt::ErrorRecord() const { return owner_ ? owner_->GetErrorObject() : nullptr; }

// Null and INVALID_HANDLE_VALUE both count as closed. The handle ends up invalid either way, so a
// second call does nothing.
void CStScsi_Nt::CloseHandleIfOpen() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) plat::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

// Keeps a handle that is already open, even one to a physical drive. Otherwise driveLetter_ must
// be set: E gives \\.\E:, the volume itself rather than its root directory.
StStatus CStScsi_Nt::Open() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) return ST_OK;
  wchar_t path[16];
  std::swprintf(path, 16, L"\\\\.\\%lc:", static_cast<wint_t>(driveLetter_));
  handle_ = OpenForCommands(path);
  if (handle_ == INVALID_HANDLE_VALUE) {
    // Stored, not recorded: the caller decides what a missing volume means.
    SetSystemError(GetLastError());
    return ST_ERR_DEVICE_OPEN;
  }
  return ST_OK;
}

StStatus CStScsi_Nt::Retry(DWORD code, StStatus failure) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    DWORD returned = 0;
    if (plat::DeviceIoControl(handle_, code, nullptr, 0, nullptr, 0, &returned, nullptr)) return ST_OK;
    // A device that has left (the player restarting after its chip reset)
    // answers no later attempt either: waiting for one only delays the run.
    if (plat::GetLastError() == plat::ERROR_DEVICE_NOT_CONNECTED) break;
    plat::Sleep(100);
  }
  return failure;
}

StStatus CStScsi_Nt::LockVolume(int) {
  plat::TakeLastErrorDetail();
  if (Retry(FSCTL_LOCK_VOLUME, ST_ERR_VOLUME_LOCK) == ST_OK) return ST_OK;
  // Where the system can say why (another program holds the player, another
  // disk is mounted inside its volume), the record carries it to the user;
  // an empty text also clears what an earlier failure left there.
  return RecordFailure(ErrorRecord(), ST_ERR_VOLUME_LOCK, GetLastError(), DetailText(plat::TakeLastErrorDetail()));
}

std::wstring CStScsi_Nt::DetailText(const plat::ErrorDetail& detail) const {
  std::uint32_t id = 0;
  switch (detail.kind) {
    case plat::ErrorDetail::kNone: return L"";
    case plat::ErrorDetail::kStackedMount: id = IDS_LOCK_DISK_MOUNTED_INSIDE; break;
    case plat::ErrorDetail::kHeldOpen: id = IDS_LOCK_HELD_BY_PROGRAM; break;
    case plat::ErrorDetail::kNotUnmounted: id = IDS_LOCK_NOT_UNMOUNTED; break;
    case plat::ErrorDetail::kInUse: id = IDS_LOCK_IN_USE; break;
  }
  // The user's language where the resource manager has the text, with the
  // argument in the place of its one %s; else the device's English.
  CStBaseToResource* resource = owner_ != nullptr ? owner_->GetResource() : nullptr;
  std::wstring text;
  if (resource == nullptr || resource->LoadTextW(id, text) != ST_OK || text.empty())
    return plat::Utf8ToWide(detail.text);
  const std::size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, plat::Utf8ToWide(detail.argument));
  return text;
}

StStatus CStScsi_Nt::LockForFormat(int) { return ST_OK; }

// Dismounting makes Windows drop what it holds of the old file system and mount the volume afresh
// at the next access.
StStatus CStScsi_Nt::UnlockForFormat(int) { return DismountVolume(); }

StStatus CStScsi_Nt::UnlockVolume(int) { return Retry(FSCTL_UNLOCK_VOLUME, ST_ERR_VOLUME_UNLOCK); }

StStatus CStScsi_Nt::DismountVolume() { return Retry(FSCTL_DISMOUNT_VOLUME, ST_ERR_VOLUME_DISMOUNT); }

StStatus CStScsi_Nt::Close() {
  CloseHandleIfOpen();
  return ST_OK;
}

StStatus CStScsi_Nt::WriteSectors(const CStByteArray& data, std::uint32_t count, std::uint32_t first,
                                  std::uint32_t sectorSize) {
  // Multiplied in 64 bits so the check sees the true size: 0x800000 sectors of 512 bytes are 2^32
  // bytes, which would wrap to 0 in 32 bits and pass.
  const std::uint64_t length = static_cast<std::uint64_t>(count) * sectorSize;
  if (length > 0xFFFFFFFFull || data.GetCount() < length) return ST_ERR_FIELD_RANGE;
  // The byte position in 64 bits: a data drive of 4 GiB and more must not
  // wrap around to its start.
  const std::uint64_t position = static_cast<std::uint64_t>(first) * sectorSize;
  // Sector 8388608 at 512 bytes lies at 4 GiB: high is 1 and the low half 0.
  LONG high = static_cast<LONG>(position >> 32);
  // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so only the last error
  // tells a failure apart.
  if (plat::SetFilePointer(handle_, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS)
    return RecordFailure(ErrorRecord(), ST_ERR_SECTOR_WRITE, GetLastError());
  DWORD written = 0;
  if (!plat::WriteFile(handle_, data.Data(), static_cast<DWORD>(length), &written, nullptr) || written != length)
    return RecordFailure(ErrorRecord(), ST_ERR_SECTOR_WRITE, GetLastError());
  return ST_OK;
}

StStatus CStScsi_Nt::ReadSectors(CStByteArray& data, std::uint32_t count, std::uint32_t first,
                                 std::uint32_t sectorSize) {
  const std::uint64_t length = static_cast<std::uint64_t>(count) * sectorSize;
  // The caller sizes data beforehand; bytes beyond length are left as they are.
  if (length > 0xFFFFFFFFull || data.GetCount() < length) return ST_ERR_FIELD_RANGE;
  const std::uint64_t position = static_cast<std::uint64_t>(first) * sectorSize;
  LONG high = static_cast<LONG>(position >> 32);
  if (plat::SetFilePointer(handle_, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS)
    return RecordFailure(ErrorRecord(), ST_ERR_SECTOR_READ, GetLastError());
  DWORD read = 0;
  if (length != 0 && !plat::ReadFile(handle_, data.Data(), static_cast<DWORD>(length), &read, nullptr))
    return RecordFailure(ErrorRecord(), ST_ERR_SECTOR_READ, GetLastError());
  // A short read leaves the rest cleared.
  if (read < length) std::memset(data.Data() + read, 0, static_cast<std::size_t>(length - read));
  return ST_OK;
}

// Writes a four-entry table whose first entry spans the disk from hiddenSectors to the end. The
// entries are 32 bytes each and follow an 8-byte header holding the entry count and the signature,
// here 0.
StStatus CStScsi_Nt::WritePartitionTable(const DISK_GEOMETRY& geometry, std::uint32_t hiddenSectors) {
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[DriveLayoutSize(4)]());
  if (buffer == nullptr) return ST_ERR_GENERIC;
  std::uint8_t* layout = buffer.get();
  PutLe32(layout, 4);
  PutLe32(layout + 4, 0);
  const std::uint32_t start = hiddenSectors * geometry.BytesPerSector;  // 32-bit product, high half 0
  // With 100 cylinders, 255 tracks, 63 sectors and 512 bytes the total is 822528000. 63 hidden
  // sectors put the start at 32256, leaving 822495744 bytes for the partition.
  const std::uint64_t total = static_cast<std::uint64_t>(geometry.Cylinders.QuadPart) * geometry.TracksPerCylinder *
                              geometry.SectorsPerTrack * geometry.BytesPerSector;
  std::uint8_t* e = layout + 8;
  PutLe64(e, start);
  PutLe64(e + 8, total - start);
  PutLe32(e + 16, hiddenSectors);
  PutLe32(e + 20, 1);
  e[24] = 6;  // FAT16
  // Not bootable, a recognized type, and to be rewritten; without the last flag Windows would not
  // write the entry.
  e[25] = 0;
  e[26] = 1;
  e[27] = 1;
  // The unused entries keep type 0 but carry the rewrite flag too, so old partitions in those
  // slots are erased.
  for (std::uint32_t i = 1; i < 4; ++i) {
    std::uint8_t* other = layout + 8 + 32 * i;
    PutLe32(other + 20, i + 1);
    other[27] = 1;
  }
  DWORD returned = 0;
  // The result is ignored; only setting the new layout decides success.
  plat::DeviceIoControl(handle_, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &returned, nullptr);
  const BOOL ok = plat::DeviceIoControl(handle_, IOCTL_DISK_SET_DRIVE_LAYOUT, layout, DriveLayoutSize(4), nullptr,
                                        0, &returned, nullptr);
  const DWORD error = GetLastError();
  if (!ok) return RecordFailure(ErrorRecord(), ST_ERR_DEVICE_CONTROL, error);
  return ST_OK;
}

StStatus CStScsi_Nt::GetGeometry(DISK_GEOMETRY& geometry) {
  DWORD returned = 0;
  if (!plat::DeviceIoControl(handle_, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry,
                             &returned, nullptr))
    return RecordFailure(ErrorRecord(), ST_ERR_DEVICE_CONTROL, GetLastError());
  return ST_OK;
}

StStatus CStScsi_Nt::GetDriveLayout(DriveLayoutBuffer& layout) {
  DWORD returned = 0;
  if (!plat::DeviceIoControl(handle_, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, &layout, sizeof layout, &returned,
                             nullptr))
    return RecordFailure(ErrorRecord(), ST_ERR_DEVICE_CONTROL, GetLastError());
  return ST_OK;
}

// Runs on the worker thread. The record is both input and output, so status, sense and data come
// back in place. The last error belongs to the thread that got it, so it has to be saved here for
// the caller.
DWORD CStScsi_Nt::WINAPI_Worker(void* self) {
  auto* transport = static_cast<CStScsi_Nt*>(self);
  DWORD returned = 0;
  const BOOL ok = plat::DeviceIoControl(transport->handle_, IOCTL_SCSI_PASS_THROUGH, transport->currentRequest_,
                                        transport->currentRequestSize_, transport->currentRequest_,
                                        transport->currentRequestSize_, &returned, nullptr);
  transport->workerError_ = ok ? 0 : GetLastError();
  // Keeps 0 reserved for success, even if a failed request left no error code.
  if (!ok && transport->workerError_ == 0) transport->workerError_ = ERROR_GEN_FAILURE;
  return 0;
}

StStatus CStScsi_Nt::ExecuteCdb(const CStByteArray& block, std::int32_t cdbLength, bool isWrite,
                                CStByteArray& dataIn) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
    const StStatus s = Open();
    if (s != ST_OK) return s;
  }
  if (cdbLength <= 0 || cdbLength > 16 || static_cast<std::uint32_t>(cdbLength) > block.GetCount())
    return ST_ERR_FIELD_RANGE;
  const std::uint32_t outgoing = block.GetCount() - static_cast<std::uint32_t>(cdbLength);
  const std::uint32_t length = std::max(dataIn.GetCount(), outgoing);
  if (length > 0xFFFFFFFFu - kRecordHeader) return ST_ERR_GENERIC;
  const std::uint32_t size = kRecordHeader + length;
  // Only what the driver reads is cleared: the header, and the data phase of
  // a write beyond the bytes given. The data phase of a read is the driver's
  // to fill, and only the bytes it reports are taken from it.
  // When dataIn is the data phase and has room for the header in front and
  // the reserved byte behind (SendCommand's array), the record is built
  // around it, so that the device's answer lands in dataIn itself.
  const CStByteArray::Room room = dataIn.RoomAround();
  const bool inPlace = length != 0 && length == dataIn.GetCount() && room.before >= kDataOffset &&
                       room.after >= kRecordHeader - kDataOffset;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint8_t* record = nullptr;
  if (inPlace) {
    record = dataIn.Data() - kDataOffset;
  } else {
    // The data buffer (at offset 70) starts a cache line, as the arrays it is
    // copied from and to do: a bulk copy between addresses a few bytes apart
    // within a line is many times slower on some processors.
    buffer.reset(new (std::nothrow) std::uint8_t[size + kLine - 1]);
    if (buffer == nullptr) return ST_ERR_GENERIC;
    const auto dataAt = reinterpret_cast<std::uintptr_t>(buffer.get()) + kDataOffset;
    record = buffer.get() + (kLine - dataAt % kLine) % kLine;
  }
  std::memset(record, 0, kDataOffset);
  record[size - 1] = 0;
  if (isWrite || outgoing != 0) std::memset(record + kDataOffset + outgoing, 0, length - outgoing);

  constexpr plat::PassThroughLayout layout = plat::kPassThroughLayout;
  PutLe16(record + 0, layout.length);
  record[kPassThroughCdbLengthAt] = static_cast<std::uint8_t>(cdbLength);
  record[kSenseLengthAt] = kSenseRoom;
  record[kPassThroughDataInAt] = isWrite ? 0 : 1;
  PutLe32(record + kPassThroughDataTransferLengthAt, length);
  PutLe32(record + kPassThroughTimeOutValueAt, kTimeoutSeconds);
  PutLePointerWide(record + layout.dataBufferAt, kDataOffset, layout.dataBufferWidth);
  PutLe32(record + layout.senseInfoOffsetAt, kSenseOffset);
  block.ReadBytes(record + layout.cdbAt, static_cast<std::uint32_t>(cdbLength), 0);
  PutLe32(record + kRecordLengthAt, size);
  if (outgoing != 0) block.ReadBytes(record + kDataOffset, outgoing, static_cast<std::uint32_t>(cdbLength));

  currentRequest_ = record;
  currentRequestSize_ = size;
  workerError_ = 0;
  HANDLE worker = plat::CreateThread(nullptr, 0, &CStScsi_Nt::WINAPI_Worker, this, 0, nullptr);
  if (worker == nullptr) {
    currentRequest_ = nullptr;
    return RecordFailure(ErrorRecord(), ST_ERR_GENERIC, GetLastError());
  }
  CStProgress* progress = owner_ ? owner_->GetProgress() : nullptr;
  for (;;) {
    if (plat::WaitForSingleObjectEx(worker, 0, FALSE) != WAIT_TIMEOUT) break;
    if (progress) progress->Pump(1);
    plat::WaitForSingleObjectEx(worker, kPollPauseMs, FALSE);
  }
  plat::CloseHandle(worker);
  currentRequest_ = nullptr;
  currentRequestSize_ = 0;

  // A driver may report more sense than the buffer holds: only what fits counts.
  const std::uint32_t senseBytes = std::min<std::uint32_t>(record[kSenseLengthAt], kSenseRoom);
  const ScsiAnswer answer = ClassifyAnswer(workerError_, record[kScsiStatusAt], record + kSenseOffset, senseBytes);
  if (answer.kind == AnswerClass::kDeviceGone || answer.kind == AnswerClass::kTransportFailure) {
    return RecordFailure(ErrorRecord(), ST_ERR_DEVICE_CONTROL, workerError_);
  }
  if (!answer.Good()) {
    std::unique_ptr<CStByteArray> sense(new (std::nothrow) CStByteArray(senseBytes, "CStByteArray"));
    if (sense != nullptr && sense->GetStatus() == ST_OK) {
      sense->WriteBytes(record + kSenseOffset, senseBytes, 0);
      sense_ = std::move(sense);
    }
    SetStatus(ST_ERR_SCSI_COMMAND);
    if (CStError* error = ErrorRecord()) error->Record(*this, SenseText());
    SetStatus(ST_OK);
    if (answer.VendorSense()) {
      SetStatus(ST_ERR_VENDOR_SENSE);
      return ST_ERR_VENDOR_SENSE;
    }
    return ST_ERR_SCSI_COMMAND;
  }
  // A short read leaves the rest of dataIn cleared, as a cleared record would.
  const std::uint32_t delivered =
      isWrite ? length : std::min(Le32(record + kPassThroughDataTransferLengthAt), length);
  const std::uint32_t taken = std::min(delivered, dataIn.GetCount());
  StStatus s = inPlace ? ST_OK : dataIn.WriteBytes(record + kDataOffset, taken, 0);
  if (s == ST_OK && taken < dataIn.GetCount()) std::memset(dataIn.Data() + taken, 0, dataIn.GetCount() - taken);
  return s;
}

std::wstring CStScsi_Nt::SenseText() const { return SenseTextOf(owner_, sense_.get()); }

bool CStScsi_Nt::ReadPage(std::uint8_t page, std::uint8_t* buffer, std::uint32_t size) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
    if (Open() != ST_OK) return false;
  }
  std::memset(buffer, 0, size);
  std::uint8_t request[kPageRequestSize] = {};
  constexpr plat::PassThroughLayout layout = plat::kPassThroughLayout;
  PutLe16(request + 0, layout.length);
  request[4] = 1;  // target id
  request[kPassThroughCdbLengthAt] = 6;
  request[kPassThroughSenseInfoLengthAt] = kPageSenseRoom;
  request[kPassThroughDataInAt] = 1;
  PutLe32(request + kPassThroughDataTransferLengthAt, size);
  PutLe32(request + kPassThroughTimeOutValueAt, 2);
  PutLePointerWide(request + layout.dataBufferAt, reinterpret_cast<std::uintptr_t>(buffer), layout.dataBufferWidth);
  PutLe32(request + layout.senseInfoOffsetAt, kPageSenseOffset);
  std::uint8_t* cdb = request + layout.cdbAt;
  cdb[0] = 0x12;
  cdb[1] = 1;  // EVPD
  cdb[2] = page;
  cdb[4] = 255;
  DWORD returned = 0;
  if (!plat::DeviceIoControl(handle_, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, sizeof request, request,
                             sizeof request, &returned, nullptr))
    return false;
  return request[kPassThroughScsiStatusAt] == 0;
}


