#include "app/resource_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package/pe_resources.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/os/os_string_library.h"
#include "platform/text.h"

namespace {

constexpr char kMagic[8] = {'K', 'R', 'E', 'S', 'L', 'I', 'B', '1'};
// RT_STRING, as the PE reader names numbered types; its blocks hold sixteen texts.
constexpr const char* kStringTableType = "#6";
constexpr std::uint32_t kStringsPerBlock = 16;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

void ResourceLibrary::Add(std::uint32_t id, std::string_view utf8) {
  if (utf8.size() <= kMaxTextBytes && texts_.count(id) == 0) texts_[id] = plat::Utf8ToWide(utf8);
}

std::shared_ptr<ResourceLibrary> ResourceLibrary::FromBytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return FromProgramFile(bytes);
  return FromDataFile(bytes);
}

std::shared_ptr<ResourceLibrary> ResourceLibrary::FromDataFile(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 8) != 0) return nullptr;
  const std::uint32_t count = Le32(bytes.data() + 8);
  if (count > kMaxEntries) return nullptr;
  auto library = std::shared_ptr<ResourceLibrary>(new ResourceLibrary);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 8) return nullptr;  // cut short
    const std::uint32_t id = Le32(bytes.data() + at);
    const std::uint32_t length = Le32(bytes.data() + at + 4);
    at += 8;
    if (length > bytes.size() - at) return nullptr;  // cut short
    library->Add(id, std::string_view(reinterpret_cast<const char*>(bytes.data() + at), length));
    at += length;
  }
  return library;
}

std::shared_ptr<ResourceLibrary> ResourceLibrary::FromProgramFile(const std::vector<std::uint8_t>& bytes) {
  std::vector<PeResource> resources;
  std::string why;
  if (!ReadPeResources(bytes.data(), bytes.size(), &resources, &why)) return nullptr;
  auto library = std::shared_ptr<ResourceLibrary>(new ResourceLibrary);
  bool tables = false;
  for (const PeResource& resource : resources) {
    if (resource.type != kStringTableType) continue;
    // A block has a number from 1 to 4096 (ids 0 to 65535); a named one is
    // no string table.
    if (resource.name.size() < 2 || resource.name[0] != '#') return nullptr;
    const unsigned long block = std::strtoul(resource.name.c_str() + 1, nullptr, 10);
    if (block == 0 || block > 4096) return nullptr;
    tables = true;
    const std::uint8_t* data = bytes.data() + resource.offset;
    std::size_t at = 0;
    for (std::uint32_t entry = 0; entry < kStringsPerBlock; ++entry) {
      if (resource.size - at < 2) return nullptr;  // the block is cut short
      const std::size_t units = static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
      at += 2;
      if (units > (resource.size - at) / 2) return nullptr;
      if (units == 0) continue;  // no text for this id
      std::u16string text(units, u'\0');
      for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(data[at + 2 * i] | (data[at + 2 * i + 1] << 8));
      at += 2 * units;
      library->Add(static_cast<std::uint32_t>((block - 1) * kStringsPerBlock + entry), plat::Utf16ToUtf8(text));
    }
  }
  if (!tables) return nullptr;
  return library;
}

std::shared_ptr<ResourceLibrary> ResourceLibrary::Load(const std::string& path, std::uint32_t* error) {
  // Where the system has a loader of resource libraries (Windows), it reads
  // them; a file it does not take, or a system without one, is read here.
  std::map<std::uint32_t, std::wstring> system;
  if (plat::os::LoadSystemStringLibrary(path, &system) == 0) {
    auto library = std::shared_ptr<ResourceLibrary>(new ResourceLibrary);
    for (const auto& [id, text] : system) library->Add(id, plat::WideToUtf8(text));
    return library;
  }
  std::FILE* file = plat::OpenStdioFile(path, "rb");
  if (file == nullptr) {
    if (error) *error = plat::GetLastError() ? plat::GetLastError() : plat::ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > kMaxFileBytes) break;
  }
  std::fclose(file);
  auto library = bytes.size() > kMaxFileBytes ? nullptr : FromBytes(bytes);
  if (!library && error) *error = plat::ERROR_BAD_EXE_FORMAT;
  return library;
}

std::vector<std::uint8_t> ResourceLibrary::Serialize(const std::map<std::uint32_t, std::string>& texts) {
  std::vector<std::uint8_t> out(kMagic, kMagic + 8);
  PutLe32(out, static_cast<std::uint32_t>(texts.size()));
  // The map yields ascending ids without repeats. One entry with a 3-byte text makes 12 + 8 + 3 =
  // 23 bytes.
  for (const auto& [id, text] : texts) {
    PutLe32(out, id);
    PutLe32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

bool ResourceLibrary::Find(std::uint32_t id, std::wstring* text) const {
  auto it = texts_.find(id);
  if (it == texts_.end()) return false;
  // A null text turns the call into a mere test for the id.
  if (text) *text = it->second;
  return true;
}
