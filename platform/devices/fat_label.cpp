// The volume label of a FAT volume on a disk, kept as the FAT file
// system driver keeps it: the volume-label entry of the root directory is the
// label; setting it also writes the boot sector's label field.
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/disk.h"

namespace plat::devices {

namespace {

constexpr DWORD kUnrecognizedVolume = 1005;  // ERROR_UNRECOGNIZED_VOLUME
constexpr DWORD kInvalidName = 123;          // ERROR_INVALID_NAME
constexpr std::size_t kMaxRootClusters = 4096;

std::uint32_t Le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Where the root directory lies, in byte ranges from the volume start.
struct Layout {
  std::uint32_t bytesPerSector = 0;
  bool fat32 = false;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> rootRanges;
};

}  // namespace

// Reads the layout; false for a volume that is not FAT.
static bool ReadLayout(Disk& disk, std::uint64_t first, std::uint64_t bytes, std::uint8_t* boot,
                       Layout* layout) {
  if (bytes < 512 || disk.ReadBytes(first, boot, 512).error != ERROR_SUCCESS) return false;
  if (boot[510] != 0x55 || boot[511] != 0xAA) return false;
  const std::uint32_t bps = Le(boot + 11, 2);
  const std::uint32_t spc = boot[13];
  const std::uint32_t reserved = Le(boot + 14, 2);
  const std::uint32_t fats = boot[16];
  const std::uint32_t rootEntries = Le(boot + 17, 2);
  const std::uint32_t fatSize16 = Le(boot + 22, 2);
  if (bps < 512 || bps > 4096 || !PowerOfTwo(bps) || !PowerOfTwo(spc) || fats == 0 || reserved == 0) return false;
  layout->bytesPerSector = bps;
  layout->fat32 = rootEntries == 0 && fatSize16 == 0;
  if (!layout->fat32) {
    const std::uint64_t at = (std::uint64_t{reserved} + std::uint64_t{fats} * fatSize16) * bps;
    const std::uint64_t size = std::uint64_t{rootEntries} * 32;
    if (at + size > bytes) return false;
    layout->rootRanges.push_back({at, static_cast<std::uint32_t>(size)});
    return true;
  }
  const std::uint32_t fatSize = Le(boot + 36, 4);
  std::uint32_t cluster = Le(boot + 44, 4) & 0x0FFFFFFF;
  const std::uint64_t fatStart = std::uint64_t{reserved} * bps;
  const std::uint64_t dataStart = (std::uint64_t{reserved} + std::uint64_t{fats} * fatSize) * bps;
  const std::uint64_t clusterBytes = std::uint64_t{spc} * bps;
  for (std::size_t n = 0; n < kMaxRootClusters && cluster >= 2 && cluster < 0x0FFFFFF8; ++n) {
    const std::uint64_t at = dataStart + (cluster - 2) * clusterBytes;
    if (at + clusterBytes > bytes || fatStart + std::uint64_t{cluster} * 4 + 4 > dataStart) return false;
    layout->rootRanges.push_back({at, static_cast<std::uint32_t>(clusterBytes)});
    std::uint8_t next[4];
    if (disk.ReadBytes(first + fatStart + std::uint64_t{cluster} * 4, next, 4).error != ERROR_SUCCESS) return false;
    cluster = Le(next, 4) & 0x0FFFFFFF;
  }
  return !layout->rootRanges.empty();
}

// The label entry (or, with wantFree, the first free entry) of the root
// directory: its byte offset from the volume start, or 0 when there is none.
static std::uint64_t FindEntry(Disk& disk, std::uint64_t first, const Layout& layout, bool wantFree,
                               std::uint8_t* entry) {
  for (const auto& [at, size] : layout.rootRanges) {
    std::vector<std::uint8_t> bytes(size);
    if (disk.ReadBytes(first + at, bytes.data(), size).error != ERROR_SUCCESS) return 0;
    for (std::uint32_t e = 0; e + 32 <= size; e += 32) {
      const std::uint8_t* d = bytes.data() + e;
      const bool end = d[0] == 0x00;
      const bool free = end || d[0] == 0xE5;
      if (wantFree ? free : (!free && d[11] != 0x0F && (d[11] & 0x08) != 0)) {
        std::memcpy(entry, d, 32);
        return at + e;
      }
      if (end && !wantFree) return 0;
    }
  }
  return 0;
}

DWORD Disk::ReadFatLabel(std::string* label) {
  if (target_->FileSystemUnreadable()) return ERROR_NOT_READY;
  std::uint64_t first = 0, bytes = 0;
  VolumeExtent(&first, &bytes);
  std::uint8_t boot[512];
  Layout layout;
  if (!ReadLayout(*this, first, bytes, boot, &layout)) return kUnrecognizedVolume;
  std::uint8_t entry[32];
  label->clear();
  if (FindEntry(*this, first, layout, false, entry) == 0) return ERROR_SUCCESS;
  std::string name(reinterpret_cast<const char*>(entry), 11);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  *label = name;
  return ERROR_SUCCESS;
}

DWORD Disk::WriteFatLabel(const std::string& text) {
  if (text.size() > 11) return kInvalidName;
  std::string label;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("*?/\\|.,;:+=[]<>\"", c) != nullptr) return kInvalidName;
    label += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;  // FAT keeps labels in upper case
  }
  std::uint64_t first = 0, bytes = 0;
  VolumeExtent(&first, &bytes);
  std::uint8_t boot[512];
  Layout layout;
  if (!ReadLayout(*this, first, bytes, boot, &layout)) return kUnrecognizedVolume;

  std::uint8_t entry[32];
  std::uint64_t at = FindEntry(*this, first, layout, false, entry);
  if (label.empty()) {
    if (at != 0) {
      entry[0] = 0xE5;
      if (WriteBytes(first + at, entry, 32).error != ERROR_SUCCESS) return ERROR_WRITE_FAULT;
    }
  } else {
    if (at == 0) {
      at = FindEntry(*this, first, layout, true, entry);
      if (at == 0) return ERROR_DISK_FULL;
      std::memset(entry, 0, sizeof entry);
      entry[11] = 0x08;
    }
    std::memset(entry, ' ', 11);
    std::memcpy(entry, label.data(), label.size());
    if (WriteBytes(first + at, entry, 32).error != ERROR_SUCCESS) return ERROR_WRITE_FAULT;
  }
  // The boot sector's copy, where the extended boot signature says there is one.
  const std::size_t signature = layout.fat32 ? 66 : 38;
  if (boot[signature] == 0x29) {
    std::uint8_t field[11];
    std::memset(field, ' ', sizeof field);
    const std::string shown = label.empty() ? "NO NAME" : label;
    std::memcpy(field, shown.data(), shown.size());
    if (WriteBytes(first + signature + 5, field, sizeof field).error != ERROR_SUCCESS) return ERROR_WRITE_FAULT;
    // FAT32 keeps a backup of the boot sector; the driver keeps it equal.
    const std::uint32_t backup = layout.fat32 ? Le(boot + 50, 2) : 0;
    if (backup != 0 && backup != 0xFFFF &&
        WriteBytes(first + std::uint64_t{backup} * layout.bytesPerSector + signature + 5, field, sizeof field).error !=
            ERROR_SUCCESS)
      return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

}  // namespace plat::devices
