/*
 * Turns string ids, status codes and device error codes into finished texts. Codes are first
 * mapped to string ids, and every text then comes through LoadText, which reads the executable's
 * own tables or one of two libraries. The start-up library stays as the constructor loaded it,
 * while SetLanguage replaces the current one; useCurrent, called forLog in the RestoreTexts
 * methods, chooses between them. Failures come back as status codes.
 */
#include "app/st_resource.h"

#include <algorithm>
#include <cstdint>

#include "app/exe_strings.h"
#include "app/language.h"
#include "app/resource_library.h"
#include "app/safe_format.h"
#include "core/device_errors.h"
#include "core/st_error.h"
#include "core/string_ids.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/system_message.h"
#include "platform/text.h"
#include "updater/progress_messages.h"
#include "updater/st_updater.h"

namespace {

constexpr std::uint32_t kErrorResourceNotFound = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND

CStError* ErrorRecord() {
  CStUpdater* updater = CStUpdater::GetUpdater();
  return updater ? updater->GetErrorObject() : nullptr;
}

}  // namespace

CStResource::CStResource(CStConfigInfo* config, std::uint16_t language, std::string root)
    : config_(config),
      root_(root.empty() ? ResourceRoot() : std::move(root)),
      language_(language),
      currentLanguage_(language) {
  for (const StatusMessage& m : kStatusMessages) statusMap_[m.status] = m.stringId;
  const std::uint16_t* codes = DeviceErrorCodes();
  // The strings stand in the order of the code table: the code at index 3 gets
  // kFirstDeviceErrorStringId + 3, so neither side can be reordered alone.
  for (std::uint32_t i = 0; i < kDeviceErrorCount; ++i) deviceErrorMap_[codes[i]] = kFirstDeviceErrorStringId + i;
  std::uint32_t error = 0;
  startup_ = LoadLibraryFor(language, &startupPath_, &error);
  current_ = startup_;
  currentPath_ = startupPath_;
  if (!startup_) {
    SetSystemError(error);
    SetStatus(ST_ERR_RESOURCE_LIBRARY);
    if (CStError* record = ErrorRecord()) record->Record(*this, plat::Utf8ToWide(startupPath_));
  }
}

CStResource::~CStResource() = default;

std::shared_ptr<ResourceLibrary> CStResource::LoadLibraryFor(std::uint16_t language, std::string* path,
                                                             std::uint32_t* error) {
  *path = ResourceLibraryPath(root_, language);
  auto library = ResourceLibrary::Load(*path, error);
  // Without the folder test a failed English load would simply be repeated.
  if (library || LanguageFolder(language) == "en.lproj") return library;
  // The English library, tried once; the path reported is the last one tried.
  *path = ResourceLibraryPath(root_, 9);
  return ResourceLibrary::Load(*path, error);
}

StStatus CStResource::FailLibrary(const std::string& path, std::uint32_t error) {
  SetSystemError(error);
  SetStatus(ST_ERR_RESOURCE_LIBRARY);
  if (CStError* record = ErrorRecord()) record->Record(*this, plat::Utf8ToWide(path));
  return ST_ERR_RESOURCE_LIBRARY;
}

StStatus CStResource::SetLanguage(std::uint16_t language) {
  std::uint32_t error = 0;
  std::string path;
  auto library = LoadLibraryFor(language, &path, &error);
  // On failure current_ and its path stay as they were, so log texts keep coming from the library
  // loaded before.
  if (!library) return FailLibrary(path, error);
  current_ = std::move(library);
  currentPath_ = path;
  // This is the language asked for, even where LoadLibraryFor fell back to English; currentPath_
  // tells which library was loaded.
  currentLanguage_ = language;
  SetStatus(ST_OK);
  return ST_OK;
}

StStatus CStResource::FailText(std::uint32_t) {
  return RecordFailure(ErrorRecord(), ST_ERR_RESOURCE, kErrorResourceNotFound);
}

// Works on a local copy and assigns text at the end, so a failed load leaves the caller's text as
// it was. A string that is found but empty counts as missing.
StStatus CStResource::LoadText(std::uint32_t id, std::wstring& text, bool useCurrent) {
  std::wstring loaded;
  bool found = false;
  // These ids are read in the start-up language, whatever useCurrent says.
  if (id >= kFirstExeStringId && id <= kLastExeStringId) {
    found = ExeStringFor(language_, id, &loaded);
  } else {
    const std::shared_ptr<ResourceLibrary>& library = useCurrent ? current_ : startup_;
    found = library && library->Find(id, &loaded);
  }
  if (!found || loaded.empty()) return FailText(id);
  if (id == IDS_SYSTEM_REPORTED) {
    const CStError* record = ErrorRecord();
    // The system's message for the recorded error is appended here, so callers must not add it
    // again; without a record it is the message for error 0.
    loaded += plat::FormatSystemMessage(record ? record->GetSystemError() : 0);
  } else if (id == IDS_TITLE_RESTORING || id == IDS_TITLE_STARTING) {
    std::wstring product;
    ExeStringFor(language_, IDS_EXE_PRODUCT_NAME, &product);
    const std::uint16_t language = useCurrent ? currentLanguage_ : language_;
    // The low ten bits of a language id are its primary language, and 18 is Korean: 0x0412 & 0x3FF
    // = 0x12. Korean puts the product before the loaded text, the other languages after it.
    loaded = (language & 0x3FF) == 18 ? product + L" " + loaded + L"..." : loaded + L" " + product + L"...";
  }
  text = loaded;
  return ST_OK;
}

StStatus CStResource::StatusText(StStatus status, std::wstring& text, bool useCurrent) {
  auto it = statusMap_.find(status);
  if (it == statusMap_.end()) {
    text.clear();
    return ST_ERR_NO_MESSAGE;
  }
  return LoadText(it->second, text, useCurrent);
}

StStatus CStResource::StatusTextWithDriveName(StStatus status, std::wstring& text, std::uint8_t driveIndex,
                                              bool useCurrent) {
  std::string path;
  if (config_) config_->GetComponentPath(driveIndex, path);
  // The user reads a path of this system: "/" separates its parts.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::wstring format;
  const StStatus s = StatusText(status, format, useCurrent);
  // text now gets the message for the failure s, not for status, so a caller must look at the
  // returned code before showing it.
  if (s != ST_OK) {
    StatusText(s, text, useCurrent);
    return s;
  }
  text = SafeFormat(format, {plat::Utf8ToWide(path)});
  return ST_OK;
}

StStatus CStResource::DriveText(std::uint32_t id, std::wstring& text, std::uint8_t driveIndex, bool useCurrent) {
  // Two ids need a drive description; the rest leave here and so work without a configuration.
  if (id != IDS_PROGRESS_ERASE_DRIVE && id != IDS_PROGRESS_WRITE_DRIVE) return LoadText(id, text, useCurrent);
  std::wstring description;
  if (config_ == nullptr) return ST_ERR_RESOURCE;
  const StStatus d = config_->GetDriveDescription(driveIndex, description);
  if (d != ST_OK) return d;
  std::wstring format;
  const StStatus s = LoadText(id, format, useCurrent);
  if (s != ST_OK) return s;
  text = SafeFormat(format, {description});
  return ST_OK;
}

StStatus CStResource::ProgressText(std::int32_t type, std::wstring& text, bool useCurrent) {
  const ProgressTextRef ref = ProgressTextFor(type);
  // Id 0 marks a type without a text: that is success with an empty text, not an error.
  if (ref.stringId == 0) {
    text.clear();
    return ST_OK;
  }
  if (ref.driveIndex >= 0) return DriveText(ref.stringId, text, static_cast<std::uint8_t>(ref.driveIndex), useCurrent);
  return LoadText(ref.stringId, text, useCurrent);
}

StStatus CStResource::ProductName(std::wstring& text) { return LoadText(IDS_EXE_PRODUCT_NAME, text, false); }

StStatus CStResource::VersionText(std::wstring& text) {
  std::wstring line;
  const StStatus s = LoadText(IDS_VERSION_PREFIX, line, false);
  if (s != ST_OK) return s;
  text = line + kUtilityVersion;
  return ST_OK;
}

StStatus CStResource::LoadIcon(std::uint32_t id, std::vector<std::uint8_t>& image, int& pixels) {
  // Integer resource ids are stored by the resource compiler as "#id".
  const std::string name = "#" + std::to_string(id);
  plat::HRSRC found = plat::FindResourceA(nullptr, name.c_str(), "ICON");
  const void* data = found != nullptr ? plat::LockResource(plat::LoadResource(nullptr, found)) : nullptr;
  if (data == nullptr) return RecordFailure(ErrorRecord(), ST_ERR_IMAGE_LOAD, kErrorResourceNotFound);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  image.assign(bytes, bytes + plat::SizeofResource(nullptr, found));
  pixels = id == kLargeIconId ? 32 : 16;
  return ST_OK;
}

StStatus CStResource::DeviceErrorText(std::uint32_t code, std::wstring& text, bool useCurrent) {
  // The low 16 bits alone select the text: 0x00012345 is looked up as 0x2345.
  auto it = deviceErrorMap_.find(static_cast<std::uint16_t>(code & 0xFFFF));
  if (it == deviceErrorMap_.end()) {
    // The caller gets the general text together with an error code, so it can show something and
    // still know that the code was not found.
    LoadText(kUnknownDeviceErrorStringId, text, useCurrent);
    return ST_ERR_STRING_NOT_FOUND;
  }
  return LoadText(it->second, text, useCurrent);
}

// The option words and the usage text are loaded through here from the start-up library, so
// switching the log to English does not change them.
StStatus CStResource::LoadTextW(std::uint32_t id, std::wstring& text) { return LoadText(id, text, false); }

std::wstring CStResource::TextOf(std::uint32_t id, bool forLog) {
  std::wstring text;
  LoadText(id, text, forLog);
  return text;
}

std::wstring CStResource::ProgressTextOf(std::int32_t type, bool forLog) {
  std::wstring text;
  ProgressText(type, text, forLog);
  return text;
}

std::wstring CStResource::StatusTextOf(StStatus code) {
  std::wstring text;
  if (StatusText(code, text, false) != ST_OK) text.clear();
  return text;
}

std::wstring CStResource::TextWithNumber(std::uint32_t id, std::int64_t number) {
  std::wstring format;
  LoadText(id, format, false);
  // The number fills a numeric directive such as %d; a %s in the text would be copied as it
  // stands.
  return SafeFormat(format, {number});
}
