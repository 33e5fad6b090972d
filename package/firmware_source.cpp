#include "package/firmware_source.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "package/pe_resources.h"
#include "platform/os/os_file.h"
#include "platform/resources.h"

namespace {

namespace os = plat::os;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void Put16(std::string& out, std::size_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// What a path names, its links followed (kMissing when it cannot be looked at).
os::FileKind KindOf(const std::string& path) {
  os::FileInfo info;
  return os::Stat(path, &info) == plat::ERROR_SUCCESS ? info.kind : os::FileKind::kMissing;
}

// A name in a folder, as the folder was given.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The whole file, or false with why (bounded: a package file is never huge).
bool ReadWhole(const std::string& path, std::string* bytes, std::string* why) {
  os::FileInfo info;
  if (os::Stat(path, &info) != plat::ERROR_SUCCESS) {
    *why = os::LastErrorText();
    return false;
  }
  if (info.kind != os::FileKind::kFile) {
    *why = "it is not a file";
    return false;
  }
  if (info.size > kMaxPackageFileBytes) {
    *why = "it is larger than " + std::to_string(kMaxPackageFileBytes >> 20) + " MiB";
    return false;
  }
  const auto size = static_cast<std::size_t>(info.size);
  os::OpenOptions options;
  options.nonBlocking = true;  // a FIFO put in its place since is never waited on
  os::File file;
  bytes->assign(size, '\0');
  std::size_t done = 0;
  if (os::Open(path, options, &file) != plat::ERROR_SUCCESS || file.ReadAt(0, bytes->data(), size, &done) != plat::ERROR_SUCCESS ||
      done != size) {
    *why = "it cannot be read";
    return false;
  }
  return true;
}

constexpr const char* kArchivePrefix = "IDR_FIRMWARE-";

}  // namespace

CFirmwareSource::~CFirmwareSource() {
  if (loaded_) plat::SetModuleResources(Module(), nullptr, 0);
}

bool CFirmwareSource::Fail(const std::string& file, const std::string& why) {
  errorFile_ = file;
  error_ = why;
  return false;
}

void CFirmwareSource::Add(const std::string& type, const std::string& name, const std::string& bytes,
                          const std::string& origin) {
  Put16(bundle_, type.size());
  bundle_ += type;
  Put16(bundle_, name.size());
  bundle_ += name;
  Put32(bundle_, bytes.size());
  bundle_ += bytes;
  ++count_;
  origins_[type + "/" + name] = origin;
}

std::string CFirmwareSource::Origin(const std::string& type, const std::string& name) const {
  auto it = origins_.find(type + "/" + name);
  if (it == origins_.end()) it = origins_.find(type + "/" + Upper(name));
  return it != origins_.end() ? it->second : path_;
}

bool CFirmwareSource::Load(const std::string& path) {
  path_ = path;
  const os::FileKind kind = KindOf(path);
  if (kind == os::FileKind::kMissing) return Fail(path, "no such folder or file");
  bundle_ = "KRESBNDL";
  Put32(bundle_, 0);  // the count, set once known
  const bool read = kind == os::FileKind::kFolder ? LoadFolder(path)
                    : kind == os::FileKind::kFile ? LoadProgramFile(path)
                                                  : Fail(path, "neither a folder nor a file");
  if (!read) return false;
  for (int i = 0; i < 4; ++i) bundle_[8 + static_cast<std::size_t>(i)] = static_cast<char>((count_ >> (8 * i)) & 0xFF);
  if (!plat::SetModuleResources(this, bundle_.data(), bundle_.size())) return Fail(path, "its resources cannot be read");
  loaded_ = true;
  return true;
}

bool CFirmwareSource::LoadFolder(const std::string& folder) {
  const std::string descriptor = Join(folder, kPackageDescriptorFile);
  std::string bytes, why;
  if (KindOf(descriptor) != os::FileKind::kFile) return Fail(descriptor, "the folder holds no package descriptor");
  if (!ReadWhole(descriptor, &bytes, &why)) return Fail(descriptor, why);
  Add("DESC", "IDR_DESC", bytes, descriptor);
  // Every archive of the folder's layout; the descriptor says which are used.
  std::vector<std::string> files;
  if (os::ListFolder(folder, &files) != plat::ERROR_SUCCESS) return Fail(folder, os::LastErrorText());
  std::size_t archives = 0;
  for (const std::string& file : files) {
    const std::size_t dot = file.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot);
    const std::string path = Join(folder, file);
    if (file.compare(0, std::string(kArchivePrefix).size(), kArchivePrefix) != 0) continue;
    if (ext != ".zip" && ext != ".cab") continue;
    if (++archives > 64) return Fail(folder, "too many firmware archives");
    if (KindOf(path) != os::FileKind::kFile) return Fail(path, "not a file");
    if (!ReadWhole(path, &bytes, &why)) return Fail(path, why);
    // Held in memory for the whole run: all of them together are bounded too.
    if (bytes.size() > kMaxPackageFileBytes - std::min(bundle_.size(), kMaxPackageFileBytes))
      return Fail(folder, "its packages are larger than " + std::to_string(kMaxPackageFileBytes >> 20) + " MiB together");
    const std::string name = file.substr(0, file.size() - ext.size());
    if (name.size() > 0xFFFF) return Fail(path, "its name is too long");
    Add("FIRM", name, bytes, path);
  }
  return true;
}

bool CFirmwareSource::LoadProgramFile(const std::string& file) {
  std::string bytes, why;
  if (!ReadWhole(file, &bytes, &why)) return Fail(file, why);
  std::vector<PeResource> resources;
  if (!ReadPeResources(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &resources, &why))
    return Fail(file, why);
  bool descriptor = false;
  for (const PeResource& r : resources) {
    const std::string type = Upper(r.type);
    const std::string name = Upper(r.name);
    const bool wanted = (type == "DESC" && name == "IDR_DESC") ||
                        (type == "FIRM" && name.compare(0, std::string(kArchivePrefix).size(), kArchivePrefix) == 0) ||
                        (type == kTestFirmwareMarkerType && name == kTestFirmwareMarkerName);
    if (!wanted) continue;
    descriptor = descriptor || type == "DESC";
    // Names as the resource compiler stored them: the lookup tries the
    // upper-case form too.
    Add(type, r.name, bytes.substr(r.offset, r.size), file + " (resource " + type + "/" + r.name + ")");
  }
  if (!descriptor) return Fail(file, "it carries no package descriptor (DESC/IDR_DESC)");
  return true;
}
