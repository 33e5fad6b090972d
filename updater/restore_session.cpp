#include "updater/restore_session.h"

#include <cstring>
#include <functional>
#include <memory>

#include "core/exml.h"
#include "core/progress_types.h"
#include "core/st_config_info.h"
#include "core/st_error.h"
#include "platform/device_change.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/version.h"
#include "updater/progress_messages.h"
#include "updater/st_updater.h"

namespace {

constexpr const wchar_t* kOemKey = L"SOFTWARE\\Orvex Computer, Inc.\\Kivo";
constexpr const wchar_t* kOemValue = L"KIVOTUMBRAOEMID";
constexpr std::uint32_t kMediaRemoved = 0x00000008;          // SHCNE_MEDIAREMOVED
constexpr std::uint32_t kMediaInsertedAndUpdated = 0x00041020;  // inserted, update dir, free space
constexpr plat::DWORD kSettleMs = 1000;
// An identity query is tried this often, with this pause after a failure.
constexpr int kIdentityAttempts = 10;
constexpr plat::DWORD kIdentityRetryMs = 100;

}  // namespace

CRestoreSession::CRestoreSession(CStUpdater& updater, RestoreTexts& texts, CStConfigInfo& config,
                                 RestoreView& view, RestoreLog* logger)
    : updater_(updater), texts_(texts), config_(config), view_(view), logger_(logger) {
  ReadOemId();
}

void CRestoreSession::Log(const std::wstring& text) {
  if (logger_ != nullptr) logger_->Write(text);
}

void CRestoreSession::SetMainText(const std::wstring& text) { view_.SetMainMessage(text); }

void CRestoreSession::SetMain(std::uint32_t id) {
  if (keepMessage_) return;
  std::wstring text = texts_.TextOf(id, false);
  if (id == kReady && !firmwareText_.empty()) text += L"\n" + firmwareText_;
  SetMainText(text);
}

std::wstring CRestoreSession::LogText(std::uint32_t id) {
  // The run log may be in English while the window stays in the user's
  // language: the log's copy comes from the current library.
  return texts_.TextOf(id, true);
}

void CRestoreSession::EnableRestoreButton(bool enabled) {
  restoreEnabled_ = enabled;
  view_.EnableRestore(enabled);
}

// --- progress -------------------------------------------------------------

// Outside a restore (the arrival handling opens the player to read its
// identity, say) the listener only keeps what it was told: the bar, the
// status line and the log stay as they are. Pump works either way.
void CRestoreSession::SetRange(std::int32_t steps) {
  range_ = steps;
  if (!IsActive()) return;
  position_ = 0;
  view_.SetProgressRange(steps);
  view_.SetProgressPosition(0);
}

void CRestoreSession::ShowMessage(std::int32_t type, std::int32_t argument) {
  messageType_ = type;
  messageArgument_ = argument;
  if (!IsActive()) return;
  view_.SetStatusLine(texts_.ProgressTextOf(type, false));
  if (logger_ != nullptr) {
    const std::wstring logged = texts_.ProgressTextOf(type, true);
    if (!logged.empty()) Log(logged);
  }
  view_.PumpEvents();
  Step();
  if (ProgressFillsBar(type)) {
    position_ = range_;
    view_.SetProgressPosition(position_);
  }
}

void CRestoreSession::Pump(std::int32_t) { view_.PumpEvents(); }

void CRestoreSession::Moved(std::uint64_t written, std::uint64_t read) {
  if (!IsActive()) return;
  bytesMoved_ += written + read;
  view_.ShowMoved(written, read);
  // A plan that fell short (a player that rounds its drives otherwise than
  // it says) still leaves the bytes within the total.
  if (byteTotal_ != 0 && bytesMoved_ > byteTotal_) {
    byteTotal_ = bytesMoved_;
    view_.SetByteTotal(byteTotal_);
  }
}

void CRestoreSession::PlanBytes(std::uint64_t remaining) {
  if (!IsActive()) return;
  // What has moved stays counted: a retried attempt's plan adds to it, and
  // the formatter's measure replaces the estimate of the data drive.
  const std::uint64_t total = bytesMoved_ + remaining;
  if (total == byteTotal_) return;
  byteTotal_ = total;
  view_.SetByteTotal(byteTotal_);
}

void CRestoreSession::Step() {
  if (!IsActive()) return;
  if (position_ < range_) ++position_;
  view_.SetProgressPosition(position_);
}

std::int32_t CRestoreSession::Begin() {
  EnableRestoreButton(false);
  CStProgress::Begin();
  bytesMoved_ = 0;
  byteTotal_ = 0;
  // The log says which player each restore was for.
  if (logger_ != nullptr) {
    std::string serial = identity_.SerialNumberText();
    while (!serial.empty() && serial.back() == ' ') serial.pop_back();
    Log(LogText(kRestoreStarted) + L": " + (serial.empty() ? LogText(IDS_VALUE_UNKNOWN) : plat::Utf8ToWide(serial)));
  }
  StStatus r = updater_.OpenMscDevice();
  if (r == ST_OK || r == ST_ERR_MEDIA_TABLE) {
    // Another player than the one the user was shown and agreed to gets
    // nothing; so does one that no longer says which it is.
    const PlayerShown shown = IsPlayerShown();
    if (shown != PlayerShown::kYes) {
      updater_.CloseMscDevice();
      otherPlayer_ = shown == PlayerShown::kOther;
      r = ST_ERR_DEVICE_LOST;
    }
  }
  if (r != ST_OK && r != ST_ERR_MEDIA_TABLE) {
    if (r == ST_ERR_DEVICE_NOT_FOUND) r = ST_ERR_DEVICE_LOST;
    view_.ReportError(r);
    CStProgress::End();
    // A player that left (or came) while the first phase failed is looked
    // at now: the window must not go on saying it is ready. The changes kept
    // while the phase ran come first, then those still waiting in the queue
    // (a message box would have let them through).
    ScanPendingChanges();
    view_.PumpEvents();
    return r;
  }
  view_.SetStatusLine(texts_.ProgressTextOf(1, false));
  position_ = 0;
  view_.SetProgressPosition(0);
  view_.ShellNotify(kMediaRemoved, updater_.GetDriveLetter());
  plat::Sleep(kSettleMs);
  return ST_OK;
}

void CRestoreSession::End() {
  view_.SetRestoreTimer(false);
  view_.ShellNotify(kMediaInsertedAndUpdated, updater_.GetDriveLetter());
  plat::Sleep(kSettleMs);
  CStProgress::End();
  // What happened to the devices meanwhile is looked at now, once: the
  // player's state and the Restore button follow it, while the main message
  // keeps the outcome of the restore for the user to read.
  if (pendingChange_) {
    pendingChange_ = false;
    keepMessage_ = true;
    OnDeviceChange(pendingEvent_);
    keepMessage_ = false;
  }
}

// --- the restore ----------------------------------------------------------

void CRestoreSession::ReadOemId() {
  registryOemId_ = 0;
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyW(plat::HKEY_CURRENT_USER, kOemKey, &key) != plat::ERROR_SUCCESS) return;
  plat::DWORD value = 0, size = sizeof value, type = 0;
  if (plat::RegQueryValueExW(key, kOemValue, nullptr, &type, reinterpret_cast<plat::BYTE*>(&value), &size) ==
          plat::ERROR_SUCCESS &&
      size == sizeof value)
    registryOemId_ = value;
  plat::RegCloseKey(key);
}

void CRestoreSession::WriteOemId() {
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyExW(plat::HKEY_CURRENT_USER, kOemKey, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != plat::ERROR_SUCCESS)
    return;
  const plat::DWORD value = registryOemId_;
  plat::RegSetValueExW(key, kOemValue, 0, plat::REG_DWORD, reinterpret_cast<const plat::BYTE*>(&value),
                       sizeof value);
  plat::RegCloseKey(key);
}

StStatus CRestoreSession::OnRestore() {
  playerWritten_ = false;
  otherPlayer_ = false;
  const std::string folder = config_.GetComponentFolder();
  registryOemId_ = static_cast<std::uint32_t>(identity_.IdentityNumbers()[2]);
  WriteOemId();
  if (!identityComplete_ || identity_.Check() != plat::ERROR_SUCCESS) {
    SetMain(kIdentityIncomplete);
    EnableRestoreButton(false);
    return kIdentityRefused;
  }
  // Without its identity block the player would be restored with an empty
  // identity drive: a file that cannot be written ends the restore here,
  // before the player is touched.
  const plat::DWORD written = identity_.WriteExtraBin(folder);
  if (written != plat::ERROR_SUCCESS) {
    ReportIdentityFileError(folder, written);
    return ST_ERR_FILE_WRITE;
  }
  view_.SetRestoreTimer(true);
  view_.SetWaitCursor(true);
  StStatus r = Begin();
  if (r == ST_OK) {
    SetMain(kOpened);
    restored_ = true;
    const StStatus r2 = CompleteRestore();
    if (r2 == ST_OK) {
      SetMain(kRestored);
    } else if (r2 == ST_ERR_VOLUME_LABEL && mediaRestored_) {
      SetMain(kRestoredWithoutLabel);
    } else {
      SetMainText(texts_.TextWithNumber(kFailed, r2));
    }
    r = r2;
    End();
  }
  view_.SetWaitCursor(false);
  return r;
}

void CRestoreSession::ReportIdentityFileError(const std::string& folder, plat::DWORD systemError) {
  // The record names the file for the error report, as the failure of any
  // device object names that object.
  class IdentityFile : public CStBase {
   public:
    IdentityFile() : CStBase("CIdentity") {}
    StStatus Fail(CStError* record, plat::DWORD error, const std::wstring& path) {
      return RecordFailure(record, ST_ERR_FILE_WRITE, error, path);
    }
  };
  const std::string path = folder + "/" + kExtraBinName;
  IdentityFile().Fail(updater_.GetErrorObject(), systemError, plat::Utf8ToWide(path));
  view_.ReportError(ST_ERR_FILE_WRITE);
}

StStatus CRestoreSession::CompleteRestore() {
  mediaRestored_ = false;
  StStatus r = updater_.RestoreMedia();
  playerWritten_ = updater_.MediaWritten();
  if (r == ST_ERR_VENDOR_SENSE) return ST_ERR_SECTOR_WRITE;
  // Only the label failed: the media are restored, so the player is
  // ejected as after a full success, and the run answers with the label's code.
  if (r == ST_OK || r == ST_ERR_VOLUME_LABEL) {
    mediaRestored_ = true;
    if (updater_.EjectPlayer() != ST_OK) return ST_ERR_VOLUME_DISMOUNT;
    std::wstring build = L"Unknown";
    view_.ShowDeviceInfo(build);
    ShowMessage(kProgressRestored, 1);
    Pump(1);
  }
  return r;
}

StStatus CRestoreSession::CheckRecoveryDevice() {
  StStatus r = updater_.OpenRecoveryDevice();
  if (r == ST_OK) {
    SetMain(kRecoveryFound);
    r = updater_.DownloadRecoveryFirmware(nullptr);
    if (r == ST_OK) {
      recoveryFirmwareSent_ = true;
      recoveryFailure_ = ST_OK;
    } else {
      // The player stays in recovery mode: the user is told what failed
      // (the device's error in the record), not merely that no player is
      // ready.
      recoveryFailure_ = r;
      view_.ReportError(r);
      const std::wstring text = texts_.StatusTextOf(r);
      if (!text.empty()) SetMainText(text);
    }
    return r;
  }
  if (r != ST_ERR_RECOVERY_NOT_FOUND) {
    recoveryFailure_ = r;
    view_.ReportError(r);
  }
  return r == ST_ERR_RECOVERY_NOT_FOUND ? ST_OK : r;
}

// --- finding the player ---------------------------------------------------

std::uint32_t CRestoreSession::CountPlayers() {
  const std::uint32_t count = updater_.CountPlayers();
  if (count > mostPlayersSeen_) mostPlayersSeen_ = count;
  return count;
}

CRestoreSession::PlayerShown CRestoreSession::IsPlayerShown() {
  // The serial number as ReadDeviceIdentity takes it: its information page,
  // or, when that is empty, the identity property list.
  std::uint8_t serial[19] = {};
  if (!QueryIdentity([&] { return updater_.ReadSerialNumber(serial, 18); })) return PlayerShown::kUnknown;
  std::string text(reinterpret_cast<const char*>(serial), strnlen(reinterpret_cast<const char*>(serial), 18));
  if (text.empty()) {
    std::unique_ptr<std::uint8_t[]> document;
    std::uint32_t length = 0;
    if (updater_.ReadIdentityPlist(document, length) == ST_OK && length > 0 && document) {
      ExML plist(std::string(reinterpret_cast<const char*>(document.get()), length));
      plist.Parse();
      text = plist.SerialNumber();
    }
  }
  return !text.empty() && TrimmedSerial(text) == TrimmedSerial(identity_.SerialNumberText()) ? PlayerShown::kYes
                                                                                             : PlayerShown::kOther;
}

std::string CRestoreSession::TrimmedSerial(std::string serial) {
  while (!serial.empty() && serial.back() == ' ') serial.pop_back();
  return serial;
}

bool CRestoreSession::QueryIdentity(const std::function<bool()>& query) {
  for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
    if (attempt > 0) plat::Sleep(kIdentityRetryMs);
    if (query()) return true;
  }
  return false;
}

void CRestoreSession::ReadDeviceIdentity() {
  // A query that fails is asked again, as often as a volume lock is tried;
  // one that still fails leaves the identity incomplete, and the restore is
  // then refused: a block with a zero GUID or identity numbers would give
  // the player an identity that is not its own.
  identityComplete_ = true;
  std::uint8_t identifier[9] = {};
  if (QueryIdentity([&] { return updater_.ReadDeviceIdentifier(identifier, sizeof identifier); }))
    std::memcpy(identity_.DeviceIdentifier().data(), identifier, sizeof identifier);
  else
    identityComplete_ = false;
  std::size_t serialLength = 18;
  std::uint8_t serial[19] = {};
  if (QueryIdentity([&] { return updater_.ReadSerialNumber(serial, 18); })) {
    const std::string text(reinterpret_cast<const char*>(serial), strnlen(reinterpret_cast<const char*>(serial), 18));
    identity_.SetSerialNumber(text);
    serialLength = text.size();
  } else {
    identityComplete_ = false;
  }
  identity_.IdentityNumbers() = {0, 0, 0};
  std::uint32_t numbers[3] = {};
  if (QueryIdentity([&] { return updater_.ReadIdentityNumbers(&numbers[0], &numbers[1], &numbers[2]); })) {
    for (int i = 0; i < 3; ++i) {
      if (static_cast<std::int32_t>(numbers[i]) > 0) identity_.IdentityNumbers()[i] = static_cast<std::int32_t>(numbers[i]);
    }
  } else {
    identityComplete_ = false;
  }
  if (serialLength == 0) {
    std::unique_ptr<std::uint8_t[]> document;
    std::uint32_t length = 0;
    if (updater_.ReadIdentityPlist(document, length) == ST_OK && length > 0 && document) {
      ExML plist(std::string(reinterpret_cast<const char*>(document.get()), length));
      plist.Parse();
      HexToBytes(plist.HexabusGuid(), identity_.DeviceIdentifier().data(), identity_.DeviceIdentifier().size());
      identity_.SetSerialNumber(plist.SerialNumber());
    }
  }
  // The GUID of every player is its own; eight zero bytes are none.
  bool guid = false;
  for (std::size_t i = 0; i < 8; ++i) guid = guid || identity_.DeviceIdentifier()[i] != 0;
  if (!guid) identityComplete_ = false;
  if (identity_.RefreshExtraBin(config_.GetComponentFolder()) == plat::ERROR_SUCCESS)
    registryOemId_ = static_cast<std::uint32_t>(identity_.IdentityNumbers()[2]);
}

void CRestoreSession::Start() {
  inScan_ = true;
  // A player in recovery mode is sent its firmware only when it is the one
  // player connected: beside another one, the player that would restart
  // could be mistaken for the one the user was shown.
  if (CountPlayers() <= 1) CheckRecoveryDevice();
  inScan_ = false;
  // A failed download keeps its text while no player is there to offer.
  keepMessage_ = recoveryFailure_ != ST_OK;
  Scan(true, 0);
  keepMessage_ = false;
  ScanPendingChanges();
}

void CRestoreSession::OnDeviceChange(plat::UINT event) {
  // A restore in progress (or a scan) owns the device object: remember the
  // latest event and look once the restore has ended.
  if (IsActive() || inScan_) {
    // An arrival or removal outweighs a change of the device nodes.
    if (event != plat::DBT_DEVNODES_CHANGED || !pendingChange_) pendingEvent_ = event;
    pendingChange_ = true;
    return;
  }
  Scan(false, event);
  ScanPendingChanges();
}

void CRestoreSession::ScanPendingChanges() {
  while (pendingChange_ && !IsActive()) {
    pendingChange_ = false;
    Scan(false, pendingEvent_);
  }
}

void CRestoreSession::Scan(bool atStart, plat::UINT event) {
  inScan_ = true;
  // A player plugged in after the start-up check whose nodes this user may
  // not open would only look absent: say what the user must install, once.
  if (!atStart && !plat::UserIsAdministrator()) {
    SetMain(kConnect);
    EnableRestoreButton(false);
    if (!rightsRefused_) view_.ReportError(ST_ERR_NOT_ADMIN);
    rightsRefused_ = true;
    inScan_ = false;
    return;
  }
  rightsRefused_ = false;
  const std::uint32_t count = CountPlayers();
  if (count == 0) {
    if (!restored_ || atStart) SetMain(kConnect);
    EnableRestoreButton(false);
  } else if (count >= 2) {
    SetMain(kSeveral);
    EnableRestoreButton(false);
  } else if (atStart || event == plat::DBT_DEVICEARRIVAL || event == plat::DBT_DEVICEREMOVECOMPLETE) {
    const StStatus r = updater_.OpenMscDevice();
    if (r == ST_OK || r == ST_ERR_MEDIA_TABLE) {
      ReadDeviceIdentity();
      updater_.CloseMscDevice();
      SetMain(kReady);
      EnableRestoreButton(true);
      if (!atStart) {
        position_ = 0;
        view_.SetProgressPosition(0);
        restored_ = false;
      }
    } else {
      SetMain(kConnect);
      EnableRestoreButton(false);
    }
  } else if (event == plat::DBT_DEVNODES_CHANGED) {
    CheckRecoveryDevice();
  }
  inScan_ = false;
}
