// Finding the player: among the drive letters (FindPlayerDrive), among the
// physical drives (OpenPhysicalDrive) and among the disk interfaces and
// recovery-mode devices (CountPlayers). Only a disk whose INQUIRY names the
// player ever receives another command, and a disk counts as a player only
// when it also answers the player's command-set probe: a disk that merely
// copies the player's INQUIRY texts is no player, and never stands in the
// way of the one next to it.
#include <cstring>
#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/storage.h"
#include "platform/text.h"
#include "protocol/media_commands.h"
#include "protocol/scsi_commands.h"
#include "transport/st_scsi_nt.h"
#include "transport/st_scsi_player.h"

using namespace plat;

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Flags of 0 give a synchronous handle. Failure comes back as INVALID_HANDLE_VALUE, not null, so
// callers must test for that value.
HANDLE OpenForCommands(const std::wstring& path) {
  return plat::CreateFileW(path.c_str(), kReadWrite, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// Works on the disk already open in handle_, which the caller opens and closes. A disk whose
// INQUIRY does not match is turned down before the probe is sent.
bool CStScsi_Nt::AnswersAsPlayer() {
  std::uint8_t data[kInquiryLength];
  if (!InquiryNamesPlayer(*this, data)) return false;
  // Counting leaves the command-set variant as discovery will find it.
  CStDeviceOwner* owner = GetOwner();
  // ProbePlayerCommandSet rewrites the owner's variant whether it succeeds or fails, so the value
  // is read first and put back on both outcomes.
  const std::int32_t variant = owner != nullptr ? owner->GetDdiVariant() : CStDeviceOwner::kDdiVariantDefault;
  const bool answered = ProbePlayerCommandSet(*this) == ST_OK;
  if (owner != nullptr) owner->SetDdiVariant(variant);
  return answered;
}

// Stops at the first player from B: to Z:. Success leaves driveLetter_ and updaterFamily_ set but
// the handle closed, so the drive has to be opened again by its letter; failure leaves
// driveLetter_ at 0.
StStatus CStScsi_Nt::FindPlayerDrive() {
  const DWORD present = plat::GetLogicalDrives();
  driveLetter_ = 0;
  for (int i = 1; i < 26; ++i) {  // A: is never probed
    // Bit i stands for the letter 'A' + i: for E:, i is 4 and the mask is 0x10.
    if ((present & (1u << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const wchar_t root[4] = {letter, L':', L'\\', 0};
    if (plat::GetDriveTypeW(root) != DRIVE_REMOVABLE) continue;
    CloseHandleIfOpen();
    // The volume itself is opened as "\\.\E:", without the trailing backslash that GetDriveTypeW
    // needs in root; with one, the path would mean the root directory.
    const wchar_t volume[8] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0, 0};
    handle_ = OpenForCommands(volume);
    if (handle_ == INVALID_HANDLE_VALUE) continue;
    std::uint8_t data[kInquiryLength];
    if (!InquiryNamesPlayer(*this, data)) {
      CloseHandleIfOpen();
      continue;
    }
    updaterFamily_ = NamedUpdaterFamily(*this, data);
    // The probe is sent only when neither the INQUIRY data nor the property list named a family.
    // Success then means family 129, and the variant that worked stays with the owner; failure
    // moves on to the next letter.
    if (updaterFamily_ == 0) {
      if (ProbePlayerCommandSet(*this) == ST_OK) {
        updaterFamily_ = kUpdaterFamily129;
      } else {
        CloseHandleIfOpen();
        continue;
      }
    }
    driveLetter_ = letter;
    CloseHandleIfOpen();
    return ST_OK;
  }
  return ST_ERR_DEVICE_NOT_FOUND;
}

// Unlike FindPlayerDrive, success leaves the disk open in handle_ for the caller. The match is by
// INQUIRY alone, with no command-set probe.
StStatus CStScsi_Nt::OpenPhysicalDrive() {
  CloseHandleIfOpen();
  for (int n = 0; n < 100; ++n) {
    const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(n);
    handle_ = OpenForCommands(path);
    // Drive numbers can have gaps, so a number that does not open is skipped and does not end the
    // search.
    if (handle_ == INVALID_HANDLE_VALUE) continue;
    std::uint8_t data[kInquiryLength];
    if (InquiryNamesPlayer(*this, data)) return ST_OK;
    CloseHandleIfOpen();
  }
  return ST_ERR_DEVICE_NOT_FOUND;
}

// Adds up two passes: disk interfaces that answer as a player, then recovery-mode devices that can
// be opened. When the disk list cannot be had, count keeps the caller's value.
StStatus CStScsi_Nt::CountPlayers(std::uint32_t& count) {
  HDEVINFO set = plat::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return static_cast<StStatus>(GetLastError());
  count = 0;
  std::vector<std::uint8_t> detailBuffer(4096);
  // The loop borrows handle_ for each candidate, so it runs only while no disk is open there. With
  // a disk already open this pass is skipped and only recovery-mode devices are counted.
  for (DWORD index = 0; handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!plat::SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, index, &data)) break;
    detailBuffer.assign(4096, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer.data());
    // The API expects the size of the fixed structure here, not of the buffer. Each assign zeroes
    // the field, so it is set again before each call.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    DWORD required = 0;
    if (!plat::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 4096, &required, nullptr)) {
      // A path that needs more than 4096 bytes gets one second try with the size asked for, up to
      // 1 MiB: 5000 is retried with 5000 bytes. The assign may move the buffer, so detail is taken
      // from it anew.
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= 4096 || required > (1u << 20)) break;
      detailBuffer.assign(required, 0);
      detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!plat::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, &required, nullptr)) break;
    }
    const std::wstring path(detail->DevicePath);
    const std::wstring upper = AsciiUpper(path);
    // Both texts must be in the interface path before the disk is even opened, so other disks are
    // left alone. Upper case makes the search independent of the path's case.
    if (upper.find(L"KIVO") == std::wstring::npos || upper.find(L"ORVEX") == std::wstring::npos) continue;
    HANDLE h = OpenForCommands(path);
    if (h == INVALID_HANDLE_VALUE) break;
    handle_ = h;
    const bool player = AnswersAsPlayer();
    CloseHandleIfOpen();
    if (player) ++count;
  }
  // The end of the list and every early break both arrive here, so the list is released once and
  // the recovery pass still runs.
  plat::SetupDiDestroyDeviceInfoList(set);
  for (int n = 0; n < 100; ++n) {
    const std::wstring path = L"\\\\.\\StMp3RecDevice" + std::to_wstring(n);
    HANDLE h = plat::CreateFileW(path.c_str(), kReadWrite, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    // Being able to open the device is enough to count it; no command is sent to it.
    ++count;
    plat::CloseHandle(h);
  }
  return ST_OK;
}
