#include "package/firmware_packages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/component_header.h"
#include "core/drive_layout.h"
#include "core/updater_family.h"
#include "package/firmware_source.h"
#include "package/firmware_info.h"
#include "package/unpack.h"
#include "package/xml_parser.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/os/os_file.h"

namespace {

// The unpack folders of the live package lists, by owner. An interrupted run
// reads it from another thread than the one that unpacks, so it has a lock of
// its own; it is never destroyed, so that it can be read to the very end.
// A folder is made and registered under the lock, so that the end of the
// process, which closes the list, never misses one.
struct LiveFolders {
  std::mutex mutex;
  std::multimap<const CFirmwarePackages*, std::string> folders;
  bool closed = false;
};

LiveFolders& Live() {
  static LiveFolders* live = new LiveFolders;
  return *live;
}

// A new unpack folder, registered as the owner's; false (errno set) when it
// cannot be made or the process is ending.
bool CreateRegisteredFolder(const CFirmwarePackages* owner, std::string* folder) {
  LiveFolders& live = Live();
  std::lock_guard guard(live.mutex);
  if (live.closed) {
    errno = EINTR;
    return false;
  }
  if (!CreateUniqueTempFolder(folder)) return false;
  live.folders.emplace(owner, *folder);
  return true;
}

// Erasing by key drops all of the owner's folders and does nothing when there are none, so the
// destructor may run after DeleteUnpackFolders.
void Unregister(const CFirmwarePackages* owner) {
  LiveFolders& live = Live();
  std::lock_guard guard(live.mutex);
  live.folders.erase(owner);
}

}  // namespace

CFirmwarePackages::CFirmwarePackages(CStConfigInfo* config) : config_(config) {}

// Only the table entries go here. The folders stay on disk, and DeleteLiveUnpackFolders can no
// longer find them.
CFirmwarePackages::~CFirmwarePackages() {
  Unregister(this);
  delete records_;
}

std::vector<std::string> CFirmwarePackages::LiveUnpackFolders() {
  LiveFolders& live = Live();
  std::lock_guard guard(live.mutex);
  std::vector<std::string> folders;
  for (const auto& [owner, folder] : live.folders) folders.push_back(folder);
  return folders;
}

void CFirmwarePackages::DeleteLiveUnpackFolders() {
  // Works on a copy, so the lock is not held during the slow deletion.
  for (const std::string& folder : LiveUnpackFolders()) DeleteFolderTree(folder);
}

void CFirmwarePackages::CloseAndDeleteLiveUnpackFolders() {
  {
    LiveFolders& live = Live();
    std::lock_guard guard(live.mutex);
    live.closed = true;
  }
  for (const std::string& folder : LiveUnpackFolders()) {
    // An unpacking that goes on may add a file after the deletion listed
    // the folder: its removal then fails, and is tried again. Once the
    // folder is gone nothing can be written into it.
    plat::os::FileInfo info;
    for (int attempt = 0; attempt < 1000 && plat::os::Stat(folder, &info, false) == plat::ERROR_SUCCESS; ++attempt)
      if (DeleteFolderTree(folder)) break;
  }
}

void CFirmwarePackages::LoadDescriptorText(const std::string& document) {
  UpdaterPlistParser parser(document);
  parser.Parse();
  delete records_;
  // The selection points into the list just deleted, so it must be cleared with it.
  selected_ = nullptr;
  records_ = parser.TakeRecords();
}

bool CFirmwarePackages::LoadPackageDescriptor() {
  plat::HRSRC resource = plat::FindResourceW(module_, L"IDR_DESC", L"DESC");
  plat::HGLOBAL loaded = resource ? plat::LoadResource(module_, resource) : nullptr;
  const void* bytes = loaded ? plat::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return true;  // no descriptor: no records
  // Exactly the resource's bytes: the stored descriptor has no terminator.
  LoadDescriptorText(std::string(static_cast<const char*>(bytes), plat::SizeofResource(module_, resource)));
  return true;
}

std::int32_t CFirmwarePackages::SelectFirmwareFamily(std::int32_t family) {
  for (const CFirmwareInfo* r = records_; r != nullptr; r = r->next) {
    if (r->updaterFamily == family) {
      selected_ = r;
      return 0;
    }
  }
  return kEFail;
}

std::string CFirmwarePackages::BuildFirmwareResourceName() const {
  const CFirmwareInfo* record = selected_;
  if (record == nullptr) return {};
  // -1 means the record has its own archive. Otherwise the first record of the named family
  // supplies both number and version: a 129 record identical to 128 gives "IDR_FIRMWARE-128." and
  // the version of 128. Only one step is followed, and without a match the selected record is
  // kept.
  if (record->identicalToUpdaterFamily != -1) {
    for (const CFirmwareInfo* r = records_; r != nullptr; r = r->next) {
      if (r->updaterFamily == record->identicalToUpdaterFamily) {
        record = r;
        break;
      }
    }
  }
  char name[256];
  std::snprintf(name, sizeof name, "IDR_FIRMWARE-%d.%s", record->updaterFamily,
                FormatBuildVersion(record->buildID).c_str());
  return name;
}

plat::HRSRC CFirmwarePackages::FindFirmwareResource() const {
  std::string name = BuildFirmwareResourceName();
  if (name.empty()) return nullptr;
  plat::HRSRC found = plat::FindResourceA(module_, name.c_str(), "FIRM");
  if (found) return found;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return plat::FindResourceA(module_, name.c_str(), "FIRM");
}

bool CFirmwarePackages::Failed(std::int32_t family, const std::string& file, int systemError,
                               const std::string& detail) {
  const std::string name = selected_ != nullptr && selected_->updaterFamily == family ? BuildFirmwareResourceName() : "";
  failedArchive_ = name.empty() ? "IDR_FIRMWARE-" + std::to_string(family) : name;
  failure_ = {file, systemError, detail};
  return false;
}

bool CFirmwarePackages::EnsureFirmwareUnpacked(std::int32_t family) {
  std::string& folder = family == kUpdaterFamily128 ? folder128_ : folder129_;
  if (!folder.empty()) return true;  // at most once per family
  std::string path;
  if (!CreateRegisteredFolder(this, &path)) return Failed(family, path, errno);
  // Registered before anything else can fail, so the folder is deleted at exit.
  folder = path;
  if (config_) {
    if (family == kUpdaterFamily128) {
      config_->SetFirmwareFolder128(path);
    } else {
      config_->SetFirmwareFolder129(path);
    }
  }
  if (SelectFirmwareFamily(family) != 0) return Failed(family, "", 0, "the program carries no such firmware family");
  plat::HRSRC resource = FindFirmwareResource();
  if (resource == nullptr) return Failed(family, "", 0, "the program does not carry this archive");
  const void* bytes = plat::LockResource(plat::LoadResource(module_, resource));
  const plat::DWORD size = plat::SizeofResource(module_, resource);
  if (bytes == nullptr) return Failed(family, "", 0, "the program does not carry this archive");
  const std::string archive = path + "\\~Firmware";
  if (!WriteArchiveFile(archive, bytes, size)) return Failed(family, "~Firmware", errno);
  UnpackFailure failure;
  const bool unpacked =
      selected_->bundleType == "WEB" ? ExtractZipToFolder(archive, path, &failure) == 0 : ExtractCabinet(archive, &failure);
  if (!unpacked) return Failed(family, failure.file, failure.systemError, failure.detail);
  return true;
}

bool CFirmwarePackages::CarriesTestFirmware() const {
  return plat::FindResourceA(module_, kTestFirmwareMarkerName, kTestFirmwareMarkerType) != nullptr;
}

bool CFirmwarePackages::CheckUnpackedComponents(std::int32_t family, std::string* file, std::string* why) const {
  const std::string& folder = family == kUpdaterFamily128 ? folder128_ : folder129_;
  for (const DriveLayoutRecord& record : kDriveLayoutTable) {
    const std::string name = record.fileName;
    // The identity block is made before each restore; its file may be empty.
    if (record.inUse == 0 || name.empty() || name == "extra.bin") continue;
    *file = name;
    plat::os::FileInfo info;
    const std::string path = folder + "/" + name;
    if (plat::os::Stat(path, &info) != plat::ERROR_SUCCESS || info.kind != plat::os::FileKind::kFile) {
      *why = "the archive lacks this firmware image";
      return false;
    }
    CStVersionInfo product, component;
    HeaderState state = HeaderState::kNoHeader;
    if (info.size == 0 || ParseComponentHeader(path, product, component, state) != ST_OK ||
        state != HeaderState::kComplete) {
      *why = "its version header (Product Version, Component Version, end marker) is missing or damaged";
      return false;
    }
    // The header ends with its marker, within its few short lines.
    std::string head(4096, '\0');
    plat::os::Error error = plat::ERROR_SUCCESS;
    std::FILE* f = plat::os::OpenStream(path, "rb", &error);
    const std::size_t got = f != nullptr ? std::fread(head.data(), 1, head.size(), f) : 0;
    if (f != nullptr) std::fclose(f);
    head.resize(got);
    if (head.find(std::string(reinterpret_cast<const char*>(kComponentMarker), sizeof kComponentMarker)) ==
        std::string::npos) {
      *why = "its version header has no end marker";
      return false;
    }
  }
  return true;
}

void CFirmwarePackages::DeleteUnpackFolders() {
  for (const std::string* folder : {&folder128_, &folder129_}) {
    if (!folder->empty()) DeleteFolderTree(*folder);
  }
  // Comes last, so that an interrupted run's clean-up still finds the folders while they are being
  // deleted.
  Unregister(this);
}
