#include "engine/st_sdisk.h"

#include <cstdio>
#include <cstring>

namespace {

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct ClusterRow {
  std::uint32_t limit;
  std::uint8_t sectorsPerCluster;
};
constexpr ClusterRow kFat16Rows[] = {{8400, 0},     {65536, 1},    {131072, 2},   {262144, 4},       {524288, 8},
                                     {1048576, 16}, {2097152, 32}, {4194304, 64}, {0xFFFFFFFFu, 0}};
constexpr ClusterRow kFat32Rows[] = {{66600, 0},    {131072, 1},   {262144, 2},      {532480, 4},
                                     {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFFu, 64}};

template <std::size_t Rows>
std::uint8_t ClusterSize(const ClusterRow (&rows)[Rows], std::uint32_t total) {
  for (const ClusterRow& row : rows) {
    if (total <= row.limit) return row.sectorsPerCluster;
  }
  return 0;
}

}  // namespace

CStSDisk::CStSDisk(std::uint32_t totalSectors, std::uint32_t bytesPerSector, bool forceFat16, std::string name)
    : CStBase(std::move(name)), totalSectors_(totalSectors), bytesPerSector_(bytesPerSector) {
  SetStatus(Build(forceFat16));
}

bool CStSDisk::SearchGeometry(std::uint32_t total, std::uint16_t* cylinders, std::uint16_t* heads,
                              std::uint8_t* sectors, bool* exact) {
  *exact = false;
  if (total >= 16515072u) {
    *cylinders = 1;
    *heads = 1;
    *sectors = 16;
    return true;
  }
  std::uint32_t best = 0x7FFFFFFFu;
  std::uint32_t bestC = 0, bestH = 0, bestS = 0;
  bool haveBest = false;
  for (std::uint32_t c = 1; c <= 1024; ++c) {
    for (std::uint32_t h = 1; h <= 256; ++h) {
      const std::uint32_t ch = c * h;
      // Products grow with s: below N for every s means nothing to do here,
      // so jump straight to the first s whose product reaches N.
      std::uint32_t s = 1;
      if (ch * 63 < total) continue;
      if (ch < total) s = (total - 1) / ch + 1;  // the first s with s·h·c ≥ N
      const std::uint32_t p = s * ch;
      if (p == total) {
        *cylinders = static_cast<std::uint16_t>(c);
        *heads = static_cast<std::uint16_t>(h);
        *sectors = static_cast<std::uint8_t>(s);
        *exact = true;
        return true;
      }
      // p > N: the candidate one step below, and every larger s gives the
      // same candidate shape only with a larger product, which is further
      // from a better one; the first one is the one the full search keeps.
      std::uint32_t cs = 0, chh = 0, cc = 0;
      if (s > 1) {
        cs = s - 1; chh = h; cc = c;
      } else if (h > 1) {
        cs = 63; chh = h - 1; cc = c;
      } else if (c > 1) {
        cs = 63; chh = 256; cc = c - 1;
      } else {
        std::fputs("ERROR - bad CHS solution\r\n", stdout);
        return false;
      }
      const std::uint32_t q = cs * chh * cc;
      const std::uint32_t distance = total - q;
      if (distance < best) {
        best = distance;
        bestC = cc;
        bestH = chh;
        bestS = cs;
        haveBest = true;
      }
    }
  }
  if (!haveBest) {
    std::fputs("ERROR - bad CHS solution\r\n", stdout);
    return false;
  }
  *cylinders = static_cast<std::uint16_t>(bestC);
  *heads = static_cast<std::uint16_t>(bestH);
  *sectors = static_cast<std::uint8_t>(bestS);
  return true;
}

StStatus CStSDisk::Build(bool forceFat16) {
  if (bytesPerSector_ < 512) return ST_ERR_FAT_TYPE;  // the 512-byte images must fit a sector
  // The type from the size in bytes, a 32-bit product.
  const std::uint32_t bytes = totalSectors_ * bytesPerSector_;
  if (bytes > 0x400000u) {
    fatType_ = bytes <= 0x2000000u ? 1 : 2;
  } else {
    fatType_ = 0;
  }
  if (forceFat16) fatType_ = 1;

  geometryTotal_ = totalSectors_;
  bool exact = false;
  if (!SearchGeometry(geometryTotal_, &cylinders_, &heads_, &sectorsPerTrack_, &exact)) return ST_ERR_BAD_CHS;
  exactGeometry_ = exact ? 1 : 0;
  usedSectors_ = static_cast<std::uint32_t>(cylinders_) * heads_ * sectorsPerTrack_;
  // Disks of 16515072 sectors and more get the fixed 1/1/16 geometry, which
  // leaves no room for a volume: refuse them rather than write nonsense.
  if (usedSectors_ > totalSectors_ || usedSectors_ <= sectorsPerTrack_) return ST_ERR_BAD_CHS;
  leftoverSectors_ = totalSectors_ - usedSectors_;

  std::uint8_t perCluster = 8;
  if (fatType_ == 1) perCluster = ClusterSize(kFat16Rows, totalSectors_);
  if (fatType_ == 2) perCluster = ClusterSize(kFat32Rows, totalSectors_);
  if (perCluster == 0) {
    // The rows that give no cluster size: a FAT16 volume of so few sectors
    // takes one sector per cluster; a disk too small for FAT32's smallest
    // cluster count becomes a FAT16 volume of two sectors per cluster.
    if (fatType_ == 1) {
      perCluster = 1;
    } else if (fatType_ == 2 && totalSectors_ <= 66600) {
      fatType_ = 1;
      perCluster = 2;
    } else {
      return ST_ERR_FAT_TYPE;
    }
  }

  const bool fat32 = fatType_ == 2;
  const std::uint32_t reserved = fat32 ? 32 : 1;
  const std::uint32_t rootEntries = fat32 ? 0 : 512;
  const std::uint32_t volume = usedSectors_ - sectorsPerTrack_;
  const std::uint32_t dirSectors = (rootEntries * 32 + bytesPerSector_ - 1) / bytesPerSector_;
  if (volume <= dirSectors + reserved) return ST_ERR_BAD_CHS;
  const std::uint32_t t1 = volume - dirSectors - reserved;
  std::uint32_t t2 = 256u * perCluster + 2;
  if (fat32) t2 /= 2;
  const std::uint32_t perFat = (t1 + t2 - 1) / t2;

  std::uint8_t* b = bootSector_;
  b[0] = 0xEB;
  b[1] = 0x3E;
  b[2] = 0x90;
  std::memcpy(b + 3, "MSWIN4.1", 8);
  Put16(b + 11, bytesPerSector_);
  b[13] = perCluster;
  Put16(b + 14, reserved);
  b[16] = 2;
  Put16(b + 17, rootEntries);
  const bool small = volume <= 0x2000000u / bytesPerSector_ && volume < 65536;
  Put16(b + 19, small ? volume : 0);
  b[21] = 0xF8;
  Put16(b + 22, fat32 ? 0 : perFat);
  Put16(b + 24, sectorsPerTrack_);
  Put16(b + 26, heads_);
  Put32(b + 28, sectorsPerTrack_);
  Put32(b + 32, small ? 0 : volume);
  if (!fat32) {
    b[36] = 0x80;
    b[38] = 0x29;
    std::memcpy(b + 54, fatType_ == 0 ? "FAT12   " : "FAT16   ", 8);
  } else {
    Put32(b + 36, perFat);
    Put32(b + 44, 2);
    Put16(b + 48, 1);
    Put16(b + 50, 6);
    b[64] = 0x80;
    b[66] = 0x29;
    std::memcpy(b + 82, "FAT32   ", 8);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  rootDirSectors_ = fat32 ? perCluster : rootEntries * 32 / bytesPerSector_;

  if (fat32) {
    Put32(fsInfoSector_, 0x41615252u);
    Put32(fsInfoSector_ + 484, 0x61417272u);
    Put32(fsInfoSector_ + 488, 0xFFFFFFFFu);
    Put32(fsInfoSector_ + 492, 0xFFFFFFFFu);
    Put32(fsInfoSector_ + 508, 0xAA550000u);
    thirdBootSector_[510] = 0x55;
    thirdBootSector_[511] = 0xAA;
  }

  std::uint8_t* e = mbr_ + 446;
  e[0] = 0x80;
  StStatus s = Chs(sectorsPerTrack_, e + 1);
  if (s != ST_OK) return s;
  e[4] = fatType_ == 0 ? 0x01 : (fatType_ == 1 ? 0x06 : 0x0B);
  s = Chs(sectorsPerTrack_ + volume - 1, e + 5);
  if (s != ST_OK) return s;
  Put32(e + 8, sectorsPerTrack_);
  Put32(e + 12, volume);
  mbr_[510] = 0x55;
  mbr_[511] = 0xAA;
  return ST_OK;
}

StStatus CStSDisk::Chs(std::uint32_t lba, std::uint8_t* out) const {
  const std::uint32_t perCylinder = static_cast<std::uint32_t>(heads_) * sectorsPerTrack_;
  const std::uint32_t cylinder = lba / perCylinder;
  const std::uint32_t head = (lba / sectorsPerTrack_) % heads_;
  const std::uint32_t sector = lba % sectorsPerTrack_ + 1;
  if (cylinder >= cylinders_ || cylinder > 1023 || head > 255) return ST_ERR_CHS_RANGE;
  out[0] = static_cast<std::uint8_t>(head);
  out[1] = static_cast<std::uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
  return ST_OK;
}

StStatus CStSDisk::FillFatStart(CStByteArray& fat) const {
  switch (fatType_) {
    case 0: return fat.WriteBytes("\xF8\xFF\xFF", 3, 0);
    case 1: return fat.WriteBytes("\xF8\xFF\xFF\xFF", 4, 0);
    case 2: return fat.WriteBytes("\xF8\xFF\xFF\x0F\xFF\xFF\xFF\x0F\xFF\xFF\xFF\x0F", 12, 0);
    default: return ST_ERR_FAT_TYPE;
  }
}

std::uint32_t CStSDisk::VolumeSectors() const { return Get32(mbr_ + 446 + 12); }

std::uint32_t CStSDisk::ReservedSectors() const { return Get16(bootSector_ + 14); }

std::uint32_t CStSDisk::SectorsPerFat() const {
  return fatType_ == 2 ? Get32(bootSector_ + 36) : Get16(bootSector_ + 22);
}
