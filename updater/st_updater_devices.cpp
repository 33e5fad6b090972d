// The updater's device objects and the media phase of a restore.
#include <algorithm>
#include <new>

#include "engine/st_platform_transport.h"
#include "engine/st_recovery_dev.h"
#include "engine/st_usb_msc_dev.h"
#include "platform/device_change.h"
#include "platform/last_error.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "transport/st_scsi.h"
#include "transport/st_scsi_nt.h"
#include "transport/usb.h"
#include "updater/st_updater.h"

namespace {

// The volume is looked for for ten seconds after the chip reset; in between
// the player's next device change is waited for, or a second at most (as
// often as the volume was looked at before: a machine that follows its
// devices only when asked announces none).
constexpr plat::DWORD kLabelWaitMs = 10000;
constexpr plat::DWORD kLabelLookMs = 1000;
constexpr const char* kDefaultLabel = "Kivo";

}  // namespace

// The error record goes first, so the devices, closing, record into nothing;
// then the two device objects.
CStUpdater::~CStUpdater() {
  error_.reset();
  mscDevice_.reset();
  recoveryDevice_.reset();
  // Comes last, so GetUpdater can still return this object while the devices close. A newer
  // updater already recorded stays, since Forget clears the pointer only if it still equals this
  // one.
  Forget(this);
}

StStatus CStUpdater::OpenMscDevice() {
  if (mscDevice_ == nullptr) {
    // The object is kept even when Open fails, so the next call tries again on the same one.
    mscDevice_.reset(new (std::nothrow) CStUsbMscDev(this, "CStUsbMscDev"));
    if (mscDevice_ == nullptr) return ST_ERR_GENERIC;
  }
  return mscDevice_->Open();
}

void CStUpdater::CloseMscDevice() {
  if (mscDevice_ != nullptr) mscDevice_->Close();
}

wchar_t CStUpdater::GetDriveLetter() const { return mscDevice_ != nullptr ? mscDevice_->GetDriveLetter() : 0; }

StStatus CStUpdater::OpenRecoveryDevice() {
  if (recoveryDevice_ == nullptr) {
    recoveryDevice_.reset(new (std::nothrow) CStRecoveryDev(this, "CStRecoveryDev"));
    if (recoveryDevice_ == nullptr) return ST_ERR_GENERIC;
  }
  return recoveryDevice_->Open();
}

StStatus CStUpdater::DownloadRecoveryFirmware(CStProgress* progress) {
  const StStatus result =
      recoveryDevice_ != nullptr ? recoveryDevice_->Download(progress) : ST_ERR_RECOVERY_NOT_FOUND;
  // Dropped after success and failure alike, so the next OpenRecoveryDevice builds a fresh object.
  recoveryDevice_.reset();
  return result;
}

std::uint8_t CStUpdater::VerifyFailedDrive() const {
  return mscDevice_ != nullptr ? mscDevice_->VerifyFailedDrive() : 0;
}

StStatus CStUpdater::CreateTransport(std::unique_ptr<CStScsi>& transport) {
  return CreatePlatformTransport(this, transport);
}

std::uint32_t CStUpdater::CountPlayers() {
  // The disk interfaces and the recovery-mode device names are the
  // system's lists, walked on every Windows version by a transport object
  // of the count's own: the ASPI transport of 98 and Me answers no count of
  // its own (always none), which would hide every player there.
  std::uint32_t count = 0;
  CStScsi_Nt counting(this, "CStScsi_Nt");
  if (counting.CountPlayers(count) != ST_OK) count = 0;
  return count;
}

std::uint32_t CStUpdater::EjectPlayer() { return CUsb().EjectPlayer(); }

bool CStUpdater::MediaWritten() const { return mscDevice_ != nullptr && mscDevice_->MediaWritten(); }

StStatus CStUpdater::RestoreMedia() {
  if (mscDevice_ == nullptr) return ST_ERR_NO_DEVICE;
  if (progress_ != nullptr) progress_->SetRange(mscDevice_->GetStepCount(CStUsbMscDev::kStepsMediaPhase));
  const StStatus locked = mscDevice_->OpenAndLockVolume();
  if (locked != ST_OK) return locked;
  const StStatus r = mscDevice_->RewriteMedia();
  if (r == ST_OK) mscDevice_->ResetChip();
  mscDevice_->UnlockAndCloseVolume();
  if (r != ST_OK) return r;
  // The media are restored whatever the label step says; its failure is the
  // run's answer (ST_ERR_VOLUME_LABEL), which the caller tells apart from a
  // failed restore and still ejects after.
  const StStatus labelled = SetDefaultVolumeLabel();
  // Before the player is ejected, what its cache holds (the label among
  // it) goes to the flash; a player that is gone by now has not kept it.
  const StStatus flushed = mscDevice_->SynchronizeCache();
  if (flushed != ST_OK) return flushed;
  return labelled;
}

StStatus CStUpdater::SetDefaultVolumeLabel() {
  const wchar_t letter = GetDriveLetter();
  const char root[4] = {static_cast<char>(letter), ':', '\\', '\0'};
  plat::DWORD lastError = 0;
  const plat::ULONGLONG start = plat::GetTickCount64();
  for (;;) {
    // Taken before looking: a change while the volume is read ends the wait.
    const plat::ULONGLONG seen = plat::DeviceChangeCount();
    char label[32] = {};
    if (plat::GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) {
      if (label[0] != '\0') return ST_OK;  // a label already set stays
      if (plat::SetVolumeLabelA(root, kDefaultLabel)) return ST_OK;
      return RecordFailure(GetErrorObject(), ST_ERR_VOLUME_LABEL, plat::GetLastError());
    }
    lastError = plat::GetLastError();
    // The reset player leaves and comes back: each change is a reason to
    // look again at once. Once the time is up without one, it is given up.
    const plat::ULONGLONG waited = plat::GetTickCount64() - start;
    if (waited >= kLabelWaitMs) break;
    const plat::DWORD slice = static_cast<plat::DWORD>(std::min<plat::ULONGLONG>(kLabelLookMs, kLabelWaitMs - waited));
    if (!plat::WaitForDeviceChange(seen, slice) && plat::GetTickCount64() - start >= kLabelWaitMs) break;
  }
  return RecordFailure(GetErrorObject(), ST_ERR_VOLUME_LABEL, lastError);
}

// The identity readers below go through here, so without a device object they report failure
// instead of dereferencing null.
CStScsi* CStUpdater::Transport() const { return mscDevice_ != nullptr ? mscDevice_->GetTransport() : nullptr; }

bool CStUpdater::ReadDeviceIdentifier(std::uint8_t* out, std::uint32_t size) {
  CStScsi* transport = Transport();
  return transport != nullptr && transport->ReadDeviceIdentifier(out, size);
}

bool CStUpdater::ReadSerialNumber(std::uint8_t* out, std::uint32_t size) {
  CStScsi* transport = Transport();
  return transport != nullptr && transport->ReadSerialNumber(out, size);
}

bool CStUpdater::ReadIdentityNumbers(std::uint32_t* first, std::uint32_t* second, std::uint32_t* third) {
  CStScsi* transport = Transport();
  return transport != nullptr && transport->ReadIdentityNumbers(first, second, third);
}

StStatus CStUpdater::ReadIdentityPlist(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& length) {
  CStScsi* transport = Transport();
  // buffer and length are left untouched on this path.
  if (transport == nullptr) return ST_ERR_NO_DEVICE;
  return transport->ReadIdentityPlist(buffer, length);
}
