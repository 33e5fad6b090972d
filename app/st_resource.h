// The resource manager: every text the utility shows or logs, by string id.
// Ids 50 to 70 come from the executable's own tables; all others from the
// per-language resource library beside the executable. It also turns status
// codes and device error codes into string ids and composes the texts that
// need more than one piece.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/st_base.h"
#include "core/st_config_info.h"
#include "updater/restore_services.h"

class ResourceLibrary;

// It gives the restore session its texts (RestoreTexts).
class CStResource : public CStBaseToResource, public RestoreTexts {
 public:
  // Loads the library of the language (English when that one cannot be
  // loaded) as start-up and current library. None loads: status
  // ST_ERR_RESOURCE_LIBRARY, the path in the updater's error record.
  // root: the folder that holds "KivotumbraResetUtility.Resources" (the
  // executable's folder when empty).
  CStResource(CStConfigInfo* config, std::uint16_t language, std::string root = "");
  ~CStResource() override;

  // Loads the library of another language as the current library.
  StStatus SetLanguage(std::uint16_t language);

  StStatus LoadText(std::uint32_t id, std::wstring& text, bool useCurrent);
  // -59 … 0: the code's message; other codes: ST_ERR_NO_MESSAGE, empty text.
  StStatus StatusText(StStatus status, std::wstring& text, bool useCurrent);
  // The status text, completed with the path of the drive's firmware file.
  StStatus StatusTextWithDriveName(StStatus status, std::wstring& text, std::uint8_t driveIndex, bool useCurrent);
  // 171 and 196 completed with the drive's description; others plainly.
  StStatus DriveText(std::uint32_t id, std::wstring& text, std::uint8_t driveIndex, bool useCurrent);
  StStatus ProgressText(std::int32_t type, std::wstring& text, bool useCurrent);
  StStatus ProductName(std::wstring& text);
  StStatus VersionText(std::wstring& text);
  // The icon of that id from the program's own resources (a bitmap file's
  // bytes) and the size it is shown at: 16 pixels, 32 for icon 135.
  // Missing: ST_ERR_IMAGE_LOAD, the system error recorded.
  StStatus LoadIcon(std::uint32_t id, std::vector<std::uint8_t>& image, int& pixels);
  static constexpr std::uint32_t kLargeIconId = 135;

  StStatus DeviceErrorText(std::uint32_t code, std::wstring& text, bool useCurrent) override;
  StStatus LoadTextW(std::uint32_t id, std::wstring& text) override;

  // RestoreTexts: forLog reads the current library, else the start-up one.
  std::wstring TextOf(std::uint32_t id, bool forLog) override;
  std::wstring ProgressTextOf(std::int32_t type, bool forLog) override;
  std::wstring StatusTextOf(StStatus code) override;
  std::wstring TextWithNumber(std::uint32_t id, std::int64_t number) override;

  std::uint16_t Language() const { return language_; }
  std::uint16_t CurrentLanguage() const { return currentLanguage_; }
  const std::string& StartupLibraryPath() const { return startupPath_; }
  const std::string& CurrentLibraryPath() const { return currentPath_; }

  static constexpr const wchar_t* kUtilityVersion = L"1.0.1.65";

 private:
  // The library for a language, or English once; null when neither loads.
  std::shared_ptr<ResourceLibrary> LoadLibraryFor(std::uint16_t language, std::string* path, std::uint32_t* error);
  StStatus FailLibrary(const std::string& path, std::uint32_t error);
  StStatus FailText(std::uint32_t id);

  std::map<StStatus, std::uint32_t> statusMap_;
  std::map<std::uint16_t, std::uint32_t> deviceErrorMap_;
  CStConfigInfo* config_;  // not owned
  std::string root_;
  std::shared_ptr<ResourceLibrary> startup_;
  std::shared_ptr<ResourceLibrary> current_;
  std::string startupPath_;
  std::string currentPath_;
  std::uint16_t language_;
  std::uint16_t currentLanguage_;
};
