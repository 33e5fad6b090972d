/*
 * Sends a firmware image to a player in recovery mode through overlapped writes, one chunk at a
 * time. Open must succeed first: it gets the device handle, the image and the completion event,
 * and Download refuses to run without all three. Download cuts the image into chunks and hands
 * them to WriteChunk, which sleeps alertably until OnWriteComplete has left its verdict in
 * request_. Close gives everything back and also runs at the start of Open and in the destructor.
 */
#include "engine/st_recovery_dev.h"

#include <cstring>
#include <new>

#include "core/os_calls.h"
#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "core/st_progress.h"
#include "engine/st_fw_component.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/sync.h"

namespace {

// One completion signal for the current write, shared by the process: only
// one recovery download runs at a time.
plat::HANDLE g_writeDone = nullptr;

}  // namespace

CStRecoveryDev::CStRecoveryDev(CStDeviceOwner* updater, std::string name)
    : CStDevice(updater, std::move(name)), handle_(plat::INVALID_HANDLE_VALUE) {}

CStRecoveryDev::~CStRecoveryDev() { Close(); }

StStatus CStRecoveryDev::Fail(StStatus code, plat::DWORD systemError) {
  return RecordFailure(updater_ ? updater_->GetErrorObject() : nullptr, code, systemError);
}

// Each resource is marked empty once released, so repeated calls do no harm. The event belongs to
// the process, so closing one object takes it from any other that is open.
StStatus CStRecoveryDev::Close() {
  component_.reset();
  if (g_writeDone != nullptr) {
    plat::CloseHandle(g_writeDone);
    g_writeDone = nullptr;
  }
  if (handle_ != plat::INVALID_HANDLE_VALUE) {
    plat::CloseHandle(handle_);
    handle_ = plat::INVALID_HANDLE_VALUE;
  }
  return ST_OK;
}

// A failure after the device has opened leaves the handle in place; the next Open, Close or the
// destructor releases it.
StStatus CStRecoveryDev::Open() {
  Close();
  for (int i = 0; i < kDeviceNames && handle_ == plat::INVALID_HANDLE_VALUE; ++i) {
    const std::wstring path = StFormat(L"\\\\.\\StMp3RecDevice%d", i);
    // WriteFileEx needs a handle opened for overlapped I/O.
    handle_ = stos::CreateFileW(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                plat::FILE_SHARE_READ, nullptr, plat::OPEN_EXISTING,
                                plat::FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == plat::INVALID_HANDLE_VALUE) {
      SetSystemError(plat::GetLastError());
    } else {
      devicePath_ = path;
    }
  }
  // The system error reported is that of the last name tried, not of the first.
  if (handle_ == plat::INVALID_HANDLE_VALUE) return Fail(ST_ERR_RECOVERY_NOT_FOUND, GetSystemError());

  CStConfigInfo* config = updater_ ? updater_->GetConfigInfo() : nullptr;
  std::uint8_t index = 0;
  if (config == nullptr || config->GetUsbMscDriveIndex(index) != ST_OK) return Fail(ST_ERR_GENERIC, 0);
  // The recovery image is always taken from the family-129 package.
  config->SetComponentFolder(config->GetFirmwareFolder129());

  component_.reset(new (std::nothrow) CStFwComponent(updater_, index, "CStFwComponent"));
  if (component_ == nullptr) return Fail(ST_ERR_GENERIC, 0);
  if (component_->GetStatus() != ST_OK) return component_->GetStatus();
  // An empty image has no first chunk to send; the player would wait forever.
  if (component_->GetSize() == 0) return Fail(ST_ERR_FILE_READ, 0);

  // Manual reset, initially unsignalled: WriteChunk has to reset it before each write.
  g_writeDone = stos::CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
  if (g_writeDone == nullptr) return Fail(ST_ERR_EVENT_CREATE, plat::GetLastError());
  return ST_OK;
}

// Runs on the thread that issued the write, during its alertable wait, so request_ needs no lock.
// A short write counts as a failure: 4000 bytes of an expected 4096 report 0.
void CStRecoveryDev::OnWriteComplete(plat::DWORD error, plat::DWORD transferred,
                                         plat::LPOVERLAPPED overlapped) {
  // The record is the first member of Request, so the pointer leads back.
  auto* request = reinterpret_cast<Request*>(overlapped);
  request->reported = (error == plat::ERROR_SUCCESS && transferred == request->expected) ? transferred : 0;
  if (g_writeDone != nullptr) stos::SetEvent(g_writeDone);
}

// The length must not be 0, because a reported count of 0 means failure.
StStatus CStRecoveryDev::WriteChunk(const std::uint8_t* buffer, std::uint32_t length) {
  std::memset(&request_.overlapped, 0, sizeof request_.overlapped);
  request_.expected = length;
  request_.reported = 0;
  stos::ResetEvent(g_writeDone);
  if (!stos::WriteFileEx(handle_, buffer, length, &request_.overlapped, &OnWriteComplete))
    return Fail(ST_ERR_RECOVERY_WRITE, plat::GetLastError());
  // The wait may end through the event or because the completion routine ran; either way the
  // verdict is read from request_.reported.
  const plat::DWORD wait = stos::WaitForSingleObjectEx(g_writeDone, kWriteTimeoutMs, plat::TRUE);
  if (wait == plat::WAIT_TIMEOUT) {
    stos::CancelIo(handle_);
    // The cancelled write still completes: let its routine run now, while
    // the request record it writes to is alive.
    stos::WaitForSingleObjectEx(g_writeDone, 0, plat::TRUE);
    return Fail(ST_ERR_RECOVERY_TIMEOUT, plat::ERROR_TIMEOUT);
  }
  if (request_.reported == 0) return Fail(ST_ERR_RECOVERY_WRITE, plat::ERROR_WRITE_FAULT);
  return ST_OK;
}

StStatus CStRecoveryDev::Download(CStProgress* progress) {
  if (handle_ == plat::INVALID_HANDLE_VALUE || component_ == nullptr || g_writeDone == nullptr)
    return Fail(ST_ERR_RECOVERY_NOT_FOUND, plat::ERROR_INVALID_HANDLE);
  const std::uint64_t size = component_->GetSize();
  // An image of 10000 bytes makes 3 chunks with 1808 bytes in the last; one of 8192 makes 2, the
  // last a full 4096.
  const std::uint64_t chunks = (size + kChunkSize - 1) / kChunkSize;
  const std::uint32_t last = size % kChunkSize == 0 ? kChunkSize : static_cast<std::uint32_t>(size % kChunkSize);
  if (progress) progress->ShowMessage(kProgressClear, static_cast<std::int32_t>(chunks));

  std::uint8_t buffer[kChunkSize];
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i + 1 < chunks; ++i) {
    StStatus s = component_->GetData(offset, kChunkSize, buffer);
    if (s == ST_OK) s = WriteChunk(buffer, kChunkSize);
    if (s != ST_OK) return s;
    if (progress) progress->Pump(1);
    offset += kChunkSize;
  }
  // Clearing the buffer keeps bytes of the previous chunk out of the tail.
  std::memset(buffer, 0, sizeof buffer);
  StStatus result = component_->GetData(offset, kChunkSize, buffer);
  if (result == ST_OK) result = WriteChunk(buffer, last);
  if (progress) progress->Pump(1);

  // The handle goes whether or not the last chunk succeeded, so another download needs a new Open.
  plat::CloseHandle(handle_);
  handle_ = plat::INVALID_HANDLE_VALUE;
  return result;
}
