/*
 * Reads and writes the resource library format. Load collects a file's bytes under a size limit
 * and hands them to FromBytes, which checks the structure while it fills the id-to-text map that
 * Find searches. Serialize produces the same layout from a map of UTF-8 texts. A structural error
 * discards the whole library, so callers get a complete parse or null.
 */
#include "app/resource_library.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace {

constexpr char kMagic[8] = {'K', 'R', 'E', 'S', 'L', 'I', 'B', '1'};

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::shared_ptr<ResourceLibrary> ResourceLibrary::FromBytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 8) != 0) return nullptr;
  const std::uint32_t count = Le32(bytes.data() + 8);
  if (count > kMaxEntries) return nullptr;
  auto library = std::shared_ptr<ResourceLibrary>(new ResourceLibrary);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The position never passes the end, so this subtraction cannot wrap.
    if (bytes.size() - at < 8) return nullptr;  // cut short
    const std::uint32_t id = Le32(bytes.data() + at);
    const std::uint32_t length = Le32(bytes.data() + at + 4);
    at += 8;
    // Comparing with the bytes left avoids adding an untested length to the position, which could
    // overflow where size_t has 32 bits.
    if (length > bytes.size() - at) return nullptr;  // cut short
    // The first entry with an id wins. A skipped entry still moves the position past its text, or
    // the next header would be read from the middle of it.
    if (length <= kMaxTextBytes && library->texts_.count(id) == 0) {
      library->texts_[id] = plat::Utf8ToWide(
          std::string_view(reinterpret_cast<const char*>(bytes.data() + at), length));
    }
    at += length;
  }
  // Bytes after the last counted entry are ignored.
  return library;
}

std::shared_ptr<ResourceLibrary> ResourceLibrary::Load(const std::string& path, std::uint32_t* error) {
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
    // Stops at the first block past the limit, so an oversized file is not read to its end.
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
