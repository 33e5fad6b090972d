// The one updater of the process: the owner the device library reaches
// through CStDeviceOwner (the error record, the progress listener, the
// resource manager, the configuration, the command line, the command-set
// variant), the two device objects, and the media phase of a restore
// (st_updater_devices.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/st_base.h"
#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "core/st_error.h"
#include "core/st_progress.h"

class CStRecoveryDev;
class CStScsi;
class CStUsbMscDev;

class CStUpdater : public CStBase, public CStDeviceOwner {
 public:
  // Records the new object as the process-wide updater.
  explicit CStUpdater(CStConfigInfo* config, std::string name = "CStUpdater");
  ~CStUpdater() override;
  CStUpdater(const CStUpdater&) = delete;
  CStUpdater& operator=(const CStUpdater&) = delete;

  // The process-wide instance (the most recently constructed, while it lives).
  static CStUpdater* GetUpdater();

  void SetCmdLineProcessor(CStBaseToCmdLineProcessor* processor) { cmdLine_ = processor; }
  void SetResource(CStBaseToResource* resource) { resource_ = resource; }
  void SetProgress(CStProgress* progress) { progress_ = progress; }
  CStBaseToCmdLineProcessor* GetCmdLineProcessor() const override { return cmdLine_; }
  CStBaseToResource* GetResource() const override { return resource_; }
  CStProgress* GetProgress() const override { return progress_; }
  CStConfigInfo* GetConfigInfo() const override { return config_; }
  CStError* GetErrorObject() const override { return error_.get(); }

  // 17 after construction; 16 selects the older vendor opcodes.
  std::int32_t GetDdiVariant() const override { return ddiVariant_; }
  void SetDdiVariant(std::int32_t variant) override { ddiVariant_ = variant; }

  // The player in mass-storage mode: the device object is made on first use
  // and kept; Open finds, opens and identifies the player (0, or
  // ST_ERR_MEDIA_TABLE for blank media, or the failure).
  StStatus OpenMscDevice();
  void CloseMscDevice();
  wchar_t GetDriveLetter() const;
  CStUsbMscDev* GetMscDevice() const { return mscDevice_.get(); }
  // The index of the firmware drive whose read-back failed in the last
  // restore; 0 when none did (or no restore ran).
  std::uint8_t VerifyFailedDrive() const;
  // A transport of the kind the Windows version calls for (the pass-through
  // one on 2000 and XP, the ASPI one on 98 and Me), owned by the caller,
  // with this updater as its owner; the status as CreatePlatformTransport
  // gives it (engine/st_platform_transport.h).
  StStatus CreateTransport(std::unique_ptr<CStScsi>& transport);
  // The players connected: the disk interfaces that answer as the player,
  // plus the recovery-mode devices that open; 0 when the disks cannot be
  // listed.
  std::uint32_t CountPlayers();
  // Removes the player's USB device, as "Safely Remove Hardware" does: 0
  // when that succeeded, 1 when no player was found or no removal
  // succeeded, the system error when the USB devices cannot be listed.
  std::uint32_t EjectPlayer();
  // The player in recovery mode: ST_ERR_RECOVERY_NOT_FOUND when there is none.
  StStatus OpenRecoveryDevice();
  // Sends the image and deletes the recovery device object, whatever the result.
  StStatus DownloadRecoveryFirmware(CStProgress* progress);
  // Phase 2 of a restore: lock, rewrite, reset, unlock, label. After a
  // media restore that succeeded, ST_ERR_VOLUME_LABEL says that only the
  // label step failed (the media are restored and verified).
  StStatus RestoreMedia();
  // Whether the last RestoreMedia got as far as changing the player's flash;
  // a failure before that (the lock, the checks before the erase) has
  // written nothing.
  bool MediaWritten() const;
  // Gives an unlabelled data drive the label "Kivo" (ten tries a second
  // apart to read the volume information); ST_OK when the drive has a label
  // (set now or before), else ST_ERR_VOLUME_LABEL, recorded with the
  // system's error.
  StStatus SetDefaultVolumeLabel();

  // The player's identity, through the mass-storage device's transport.
  bool ReadDeviceIdentifier(std::uint8_t* out, std::uint32_t size);
  bool ReadSerialNumber(std::uint8_t* out, std::uint32_t size);
  bool ReadIdentityNumbers(std::uint32_t* first, std::uint32_t* second, std::uint32_t* third);
  StStatus ReadIdentityPlist(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& length);

 private:
  CStBaseToCmdLineProcessor* cmdLine_ = nullptr;  // not owned
  CStBaseToResource* resource_ = nullptr;         // not owned
  CStConfigInfo* config_;                         // not owned
  CStProgress* progress_ = nullptr;               // not owned
  std::unique_ptr<CStError> error_;
  // The mass-storage device's transport, or null.
  CStScsi* Transport() const;
  // No longer the process-wide instance.
  static void Forget(CStUpdater* updater);

  std::unique_ptr<CStUsbMscDev> mscDevice_;
  std::unique_ptr<CStRecoveryDev> recoveryDevice_;
  std::int32_t ddiVariant_ = kDdiVariantDefault;
};
