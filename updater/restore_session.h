// What the main window does around a restore, without the window: it finds
// the player (and sends firmware to one in recovery mode), reads its
// identity, runs the restore in its phases, reports progress, and keeps
// device-change notifications that arrive during a restore until the restore
// has ended. The wxWidgets dialog and the command-line front-end both drive
// this class and show what it tells their RestoreView.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/st_progress.h"
#include "core/status.h"
#include "core/string_ids.h"
#include "package/identity.h"
#include "platform/win_types.h"
#include "updater/restore_services.h"

class CStConfigInfo;
class CStUpdater;

// The window side: every call is a change of what the user sees.
class RestoreView {
 public:
  virtual ~RestoreView() = default;
  virtual void SetMainMessage(const std::wstring& text) = 0;
  virtual void SetStatusLine(const std::wstring& text) = 0;
  virtual void SetProgressRange(std::int32_t steps) = 0;
  virtual void SetProgressPosition(std::int32_t position) = 0;
  virtual void EnableRestore(bool enabled) = 0;
  // The error report of the application for a status code.
  virtual void ReportError(StStatus code) = 0;
  // Dispatches pending window messages and events (device changes among them).
  virtual void PumpEvents() = 0;
  // The restore timer, the wait cursor, the shell's view of the drive: only
  // a window has them.
  virtual void SetRestoreTimer(bool) {}
  virtual void SetWaitCursor(bool) {}
  virtual void ShellNotify(std::uint32_t, wchar_t) {}
  virtual void ShowDeviceInfo(const std::wstring&) {}
  // Bytes a data phase moved to (written) or from (read) the player, during
  // a restore.
  virtual void ShowMoved(std::uint64_t, std::uint64_t) {}
  // What the restore moves in all, written plus read back, counted from
  // its start like ShowMoved's bytes: known before the first sector is
  // written, set again when the formatter has measured the data drive or a
  // retried attempt adds what it moves once more, and never below the
  // bytes moved. 0 until known.
  virtual void SetByteTotal(std::uint64_t) {}
};

class CRestoreSession : public CStProgress {
 public:
  // The string ids of the main message.
  static constexpr std::uint32_t kRecoveryFound = IDS_RECOVERY_FOUND;
  static constexpr std::uint32_t kRestored = IDS_PLAYER_RESTORED;
  // Restored, verified and ejected, but the data drive's label is not set.
  static constexpr std::uint32_t kRestoredWithoutLabel = IDS_RESTORED_LABEL_FAILED;
  static constexpr std::uint32_t kReady = IDS_PLAYER_READY;
  static constexpr std::uint32_t kConnect = IDS_CONNECT_PLAYER;
  static constexpr std::uint32_t kOpened = IDS_PLAYER_OPENED;
  static constexpr std::uint32_t kSeveral = IDS_SEVERAL_PLAYERS;
  static constexpr std::uint32_t kIdentityIncomplete = IDS_IDENTITY_INCOMPLETE;
  static constexpr std::uint32_t kFailed = IDS_RESTORE_FAILED_CODE;
  static constexpr std::uint32_t kRestoreStarted = IDS_RESTORE_STARTED;

  // texts and logger: the application's (its resource manager and run log);
  // without a logger nothing is logged.
  CRestoreSession(CStUpdater& updater, RestoreTexts& texts, CStConfigInfo& config, RestoreView& view,
                  RestoreLog* logger = nullptr);

  // CStProgress: the dialog's implementation.
  void SetRange(std::int32_t steps) override;
  void ShowMessage(std::int32_t type, std::int32_t argument) override;
  void Pump(std::int32_t unused) override;
  void Step() override;
  void Moved(std::uint64_t written, std::uint64_t read) override;
  void PlanBytes(std::uint64_t remaining) override;
  std::int32_t Begin() override;
  void End() override;

  // The window opens: the recovery check, then the scan.
  void Start();
  // The line the ready text ends with: which firmware a restore writes
  // (CStUpdaterApp::FirmwareText); empty: none.
  void SetFirmwareText(const std::wstring& text) { firmwareText_ = text; }
  // A device-change notification; kept until End while a restore runs.
  void OnDeviceChange(plat::UINT event);
  // The Restore command. Returns 0 after a successful restore, the code the
  // user was shown otherwise (the phase-1 error, or the code of string 641),
  // or kIdentityRefused when the identity check stopped it.
  StStatus OnRestore();
  StStatus CompleteRestore();
  StStatus CheckRecoveryDevice();
  // Players present: recognised disks plus openable recovery devices.
  std::uint32_t CountPlayers();
  void ReadDeviceIdentity();

  bool RestoreEnabled() const { return restoreEnabled_; }
  // A player in recovery mode was sent its firmware: it restarts as a disk,
  // which on a real bus arrives a moment later.
  bool RecoveryFirmwareSent() const { return recoveryFirmwareSent_; }
  // The last firmware download to a player in recovery mode failed with
  // this code (ST_OK: none failed); its error was reported.
  StStatus RecoveryFailure() const { return recoveryFailure_; }
  bool Restored() const { return restored_; }
  // A player came after the start whose device nodes this user may not
  // open: the rights error was reported, and no player is offered.
  bool RightsRefused() const { return rightsRefused_; }
  // The media phase of the last restore succeeded (what may have failed
  // after it is the removal of the player).
  bool MediaRestored() const { return mediaRestored_; }
  // The last restore sent the player something that changes its flash: a
  // failure after that leaves it half-written; one before left it as it was.
  bool PlayerWritten() const { return playerWritten_; }
  // A serial number without the blanks a player may pad it with.
  static std::string TrimmedSerial(std::string serial);
  // The most players counted at once since the session started (recovery-mode
  // players included).
  std::uint32_t MostPlayersSeen() const { return mostPlayersSeen_; }
  // Counting starts again: the players beyond the one to restore were taken
  // out of sight on purpose (kivo-restore --player), before anything was sent.
  void ForgetPlayersSeen() { mostPlayersSeen_ = 0; }
  // The last restore found another player than the one shown as ready, and
  // left it untouched.
  bool OtherPlayerFound() const { return otherPlayer_; }
  // The bytes the current (or last) restore has moved, written plus read
  // back, and its total as RestoreView::SetByteTotal has it.
  std::uint64_t BytesMoved() const { return bytesMoved_; }
  std::uint64_t ByteTotal() const { return byteTotal_; }
  // The type of the progress message shown last (core/progress_types.h).
  std::int32_t LastMessageType() const { return messageType_; }
  CIdentity& Identity() { return identity_; }
  std::uint32_t RegistryOemId() const { return registryOemId_; }
  // OnRestore's answer when the identity check refused the restore.
  static constexpr StStatus kIdentityRefused = -1000;

 private:
  // The player just opened for a restore answers with the serial number of
  // the one shown as ready.
  enum class PlayerShown { kYes, kOther, kUnknown };
  PlayerShown IsPlayerShown();
  // Runs an identity query until it succeeds, within the retry bound.
  static bool QueryIdentity(const std::function<bool()>& query);
  void Scan(bool atStart, plat::UINT event);
  // The changes kept during a scan, once no restore runs.
  void ScanPendingChanges();
  void SetMain(std::uint32_t id);
  std::wstring LogText(std::uint32_t id);
  void ReportIdentityFileError(const std::string& folder, plat::DWORD systemError);
  void SetMainText(const std::wstring& text);
  void EnableRestoreButton(bool enabled);
  void ReadOemId();
  void WriteOemId();
  void Log(const std::wstring& text);

  CStUpdater& updater_;
  RestoreTexts& texts_;
  CStConfigInfo& config_;
  RestoreView& view_;
  RestoreLog* logger_;
  CIdentity identity_;
  bool restored_ = false;
  bool mediaRestored_ = false;
  bool playerWritten_ = false;
  bool identityComplete_ = false;
  bool otherPlayer_ = false;
  StStatus recoveryFailure_ = ST_OK;
  std::uint32_t mostPlayersSeen_ = 0;  // every identity query of the player answered
  bool restoreEnabled_ = false;
  bool recoveryFirmwareSent_ = false;
  std::uint32_t registryOemId_ = 0;
  std::int32_t position_ = 0;
  std::uint64_t bytesMoved_ = 0, byteTotal_ = 0;
  bool pendingChange_ = false;
  plat::UINT pendingEvent_ = 0;
  bool inScan_ = false;
  bool keepMessage_ = false;
  std::wstring firmwareText_;
  bool rightsRefused_ = false;
};
