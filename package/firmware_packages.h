// The firmware the program carries: the package descriptor's records, the
// selected record, and the two unpack folders (families 128 and 129). At
// start-up the descriptor is read and each family's archive is unpacked into
// a private temporary folder that the configuration hands to the device
// code; at exit the folders are deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "package/unpack.h"
#include "platform/resources.h"

class CFirmwareInfo;

inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);

class CFirmwarePackages {
 public:
  explicit CFirmwarePackages(CStConfigInfo* config);
  // The module whose resources hold the packages: the program's own (null)
  // unless the user gave theirs (package/firmware_source.h). Before loading.
  void SetModule(plat::HMODULE module) { module_ = module; }
  // The packages are the generated test firmware (they carry its marker).
  bool CarriesTestFirmware() const;
  // After unpacking a family: every firmware image of the drive layout is
  // there, not empty, with both version lines of its header; false with the
  // file and why otherwise.
  bool CheckUnpackedComponents(std::int32_t family, std::string* file, std::string* why) const;
  ~CFirmwarePackages();
  CFirmwarePackages(const CFirmwarePackages&) = delete;
  CFirmwarePackages& operator=(const CFirmwarePackages&) = delete;

  // Reads "DESC"/"IDR_DESC" of the program; true also when there is none
  // (the record list stays empty).
  bool LoadPackageDescriptor();
  // Parses a descriptor text into the record list (replacing it).
  void LoadDescriptorText(const std::string& document);
  // 0, or E_FAIL with the selection left as it was.
  std::int32_t SelectFirmwareFamily(std::int32_t family);
  // Unpacks the family's archive once. False when the folder could not be
  // made, the family or its archive is missing, or an entry could not be
  // written whole; UnpackFailed and FailedArchive then say why.
  bool EnsureFirmwareUnpacked(std::int32_t family);
  const UnpackFailure& UnpackFailed() const { return failure_; }
  // The archive's resource name ("IDR_FIRMWARE-128.1.1.5"), or the family's
  // number when its record is missing.
  const std::string& FailedArchive() const { return failedArchive_; }
  // "IDR_FIRMWARE-<family>.<version>" for the selected record (or the
  // record it is identical to).
  std::string BuildFirmwareResourceName() const;
  // "FIRM" resource under that name, else under its upper-case form.
  plat::HRSRC FindFirmwareResource() const;
  // The clean-up at exit: both unpack folders, when inside the temporary folder.
  void DeleteUnpackFolders();

  // The unpack folders of every package list alive in the process, and their
  // deletion (with DeleteFolderTree's checks): for a clean-up that cannot
  // reach the list itself, such as an interrupted run's. Safe to call from
  // any thread at any time.
  static std::vector<std::string> LiveUnpackFolders();
  static void DeleteLiveUnpackFolders();
  // The same for the end of the process: from now on no new unpack folder
  // is made (EnsureFirmwareUnpacked fails), and each live one is deleted
  // even while its unpacking goes on.
  static void CloseAndDeleteLiveUnpackFolders();

  const CFirmwareInfo* Records() const { return records_; }
  const CFirmwareInfo* Selected() const { return selected_; }
  const std::string& Folder128() const { return folder128_; }
  const std::string& Folder129() const { return folder129_; }

 private:
  CStConfigInfo* config_;               // not owned
  plat::HMODULE module_ = nullptr;
  CFirmwareInfo* records_ = nullptr;    // owned list
  const CFirmwareInfo* selected_ = nullptr;
  bool Failed(std::int32_t family, const std::string& file, int systemError, const std::string& detail = "");

  std::string folder128_;
  std::string folder129_;
  UnpackFailure failure_;
  std::string failedArchive_;
};
