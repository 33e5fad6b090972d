#include "engine/st_sdisk.h"

#include <array>
#include <cstring>
#include <mutex>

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

// The boot sector's label field of a volume without a label: the
// conventional "NO NAME" in 11 bytes. A field of zero bytes is no valid
// label to checkers (fsck.fat), and the volume keeps this one when setting
// the label later fails.
constexpr char kNoLabel[] = "NO NAME    ";
static_assert(sizeof kNoLabel == 12);

template <std::size_t Rows>
std::uint8_t ClusterSize(const ClusterRow (&rows)[Rows], std::uint32_t total) {
  for (const ClusterRow& row : rows) {
    if (total <= row.limit) return row.sectorsPerCluster;
  }
  return 0;
}

}  // namespace

CStSDisk::CStSDisk(std::uint64_t totalSectors, std::uint32_t bytesPerSector, bool forceFat16, std::string name,
                   CStError* record)
    : CStBase(std::move(name)), bytesPerSector_(bytesPerSector) {
  SetStatus(Build(totalSectors, forceFat16, record));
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
    // Heads for which even 63 sectors stay below N offer nothing: start at the
    // first that reaches it.
    const std::uint32_t firstHead = total == 0 ? 1 : std::max<std::uint32_t>(1, (total - 1) / (63 * c) + 1);
    for (std::uint32_t h = firstHead; h <= 256; ++h) {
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
  if (!haveBest) return false;
  *cylinders = static_cast<std::uint16_t>(bestC);
  *heads = static_cast<std::uint16_t>(bestH);
  *sectors = static_cast<std::uint8_t>(bestS);
  return true;
}

StStatus CStSDisk::Build(std::uint64_t totalSectors, bool forceFat16, CStError* record) {
  // The 512-byte images must fit a sector, and FAT knows sectors of 512,
  // 1024, 2048 and 4096 bytes only.
  if (bytesPerSector_ < 512 || bytesPerSector_ > 4096 || (bytesPerSector_ & (bytesPerSector_ - 1)) != 0)
    return ST_ERR_FAT_TYPE;
  // The partition entry and the boot sector count sectors in 32 bits.
  if (totalSectors > 0xFFFFFFFFu) return ST_ERR_FAT_TYPE;
  totalSectors_ = static_cast<std::uint32_t>(totalSectors);
  // The type from the true size in bytes.
  const std::uint64_t bytes = std::uint64_t{totalSectors_} * bytesPerSector_;
  if (bytes > 0x400000u) {
    fatType_ = bytes <= 0x2000000u ? 1 : 2;
  } else {
    fatType_ = 0;
  }
  if (forceFat16) {
    // Beyond the FAT16 table's last cluster size there is no FAT16 volume
    // to give: refuse rather than write one no driver can read.
    if (totalSectors_ > kFat16MaxSectors) return ST_ERR_FAT_TYPE;
    fatType_ = 1;
  }

  StStatus s = ChooseGeometry(record);
  if (s != ST_OK) return s;

  std::uint8_t perCluster = 8;
  if (fatType_ == 1) perCluster = ClusterSize(kFat16Rows, totalSectors_);
  if (fatType_ == 2) perCluster = ClusterSize(kFat32Rows, totalSectors_);
  if (perCluster == 0) {
    // The rows that give no cluster size: a FAT16 volume of so few sectors
    // takes one sector per cluster; a disk too small for FAT32's smallest
    // cluster count becomes a FAT16 volume of two sectors per cluster.
    if (fatType_ == 1 && totalSectors_ <= 8400) {
      perCluster = 1;
    } else if (fatType_ == 2 && totalSectors_ <= 66600) {
      fatType_ = 1;
      perCluster = 2;
    } else {
      return ST_ERR_FAT_TYPE;
    }
  }

  const std::uint32_t volume = usedSectors_ - sectorsPerTrack_;
  FatShape shape;
  if ((s = ShapeFats(volume, &perCluster, &shape)) != ST_OK) return s;
  const bool fat32 = fatType_ == 2;
  const std::uint32_t reserved = shape.reserved;
  const std::uint32_t rootEntries = shape.rootEntries;
  const auto perFat = static_cast<std::uint32_t>(shape.perFat);
  clusterCount_ = static_cast<std::uint32_t>(shape.clusters);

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
    std::memcpy(b + 43, kNoLabel, 11);
    std::memcpy(b + 54, fatType_ == 0 ? "FAT12   " : "FAT16   ", 8);
  } else {
    Put32(b + 36, perFat);
    Put32(b + 44, 2);
    Put16(b + 48, 1);
    Put16(b + 50, 6);
    b[64] = 0x80;
    b[66] = 0x29;
    std::memcpy(b + 71, kNoLabel, 11);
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
  s = Chs(sectorsPerTrack_, e + 1);
  if (s != ST_OK) return s;
  if (largeDisk_) {
    // A partition beyond CHS reach is found by its sector numbers: the
    // types that say so (FAT32 and FAT16 addressed by LBA).
    e[4] = fat32 ? 0x0C : 0x0E;
  } else {
    e[4] = fatType_ == 0 ? 0x01 : (fatType_ == 1 ? 0x06 : 0x0B);
  }
  s = Chs(sectorsPerTrack_ + volume - 1, e + 5);
  if (s != ST_OK) return s;
  Put32(e + 8, sectorsPerTrack_);
  Put32(e + 12, volume);
  mbr_[510] = 0x55;
  mbr_[511] = 0xAA;
  return ST_OK;
}

namespace {

// The search's last answers. A restore asks for two sector counts in turn
// (the whole drive's, and the one its volume is checked against), each
// several times, as does the next player of the same size; a search of a
// disk of a few GiB takes a tenth of a millisecond.
struct GeometryAnswer {
  std::uint32_t total = 0;
  bool found = false;
  std::uint16_t cylinders = 0, heads = 0;
  std::uint8_t sectors = 0;
  bool exact = false;
};

bool SearchGeometryKept(std::uint32_t total, std::uint16_t* cylinders, std::uint16_t* heads, std::uint8_t* sectors,
                        bool* exact) {
  static std::mutex mutex;
  static std::array<GeometryAnswer, 4> kept;
  static std::size_t used = 0;  // of kept, the first used entries hold answers
  static std::size_t next = 0;  // the entry the next new answer replaces once all are used
  GeometryAnswer answer;
  bool hit = false;
  {
    std::lock_guard guard(mutex);
    for (std::size_t i = 0; i < used && !hit; ++i) {
      if (kept[i].total == total) {
        answer = kept[i];
        hit = true;
      }
    }
  }
  if (!hit) {
    answer.total = total;
    answer.found = CStSDisk::SearchGeometry(total, &answer.cylinders, &answer.heads, &answer.sectors, &answer.exact);
    std::lock_guard guard(mutex);
    if (used < kept.size()) {
      kept[used++] = answer;
    } else {
      kept[next] = answer;
      next = (next + 1) % kept.size();
    }
  }
  *cylinders = answer.cylinders;
  *heads = answer.heads;
  *sectors = answer.sectors;
  *exact = answer.exact;
  return answer.found;
}

}  // namespace

StStatus CStSDisk::ChooseGeometry(CStError* record) {
  geometryTotal_ = totalSectors_;
  if (totalSectors_ >= kLargeDiskSectors) {
    // The search's fixed answer for such disks (1 cylinder of 1 head of 16
    // sectors) leaves no room for a volume; large disks conventionally
    // claim 255 heads of 63 sectors and let the partition cover the drive.
    largeDisk_ = true;
    heads_ = 255;
    sectorsPerTrack_ = 63;
    cylinders_ = 1024;
    exactGeometry_ = 0;
    usedSectors_ = totalSectors_;
    leftoverSectors_ = 0;
    return ST_OK;
  }
  bool exact = false;
  if (!SearchGeometryKept(geometryTotal_, &cylinders_, &heads_, &sectorsPerTrack_, &exact)) {
    // Layout code prints nothing: the failure goes where every device
    // object's goes, the error record, and from there to the report and the log.
    return RecordFailure(record, ST_ERR_BAD_CHS, 0,
                         L"bad CHS solution: no geometry fits " + std::to_wstring(geometryTotal_) + L" sectors");
  }
  exactGeometry_ = exact ? 1 : 0;
  usedSectors_ = static_cast<std::uint32_t>(cylinders_) * heads_ * sectorsPerTrack_;
  if (usedSectors_ > totalSectors_ || usedSectors_ <= sectorsPerTrack_) return ST_ERR_BAD_CHS;
  leftoverSectors_ = totalSectors_ - usedSectors_;
  return ST_OK;
}

CStSDisk::FatShape CStSDisk::Shape(std::uint32_t volume, std::uint8_t perCluster) const {
  FatShape f;
  const bool fat32 = fatType_ == 2;
  f.reserved = fat32 ? 32 : 1;
  f.rootEntries = fat32 ? 0 : 512;
  f.dirSectors = (f.rootEntries * 32 + bytesPerSector_ - 1) / bytesPerSector_;  // B is at most 4096
  if (volume <= std::uint64_t{f.dirSectors} + f.reserved) return f;  // no room: 0 clusters
  const std::uint64_t t1 = std::uint64_t{volume} - f.dirSectors - f.reserved;
  std::uint64_t t2 = 256ull * perCluster + 2;
  if (fat32) t2 /= 2;
  f.perFat = (t1 + t2 - 1) / t2;
  f.clusters = t1 > 2 * f.perFat ? (t1 - 2 * f.perFat) / perCluster : 0;
  return f;
}

StStatus CStSDisk::ShapeFats(std::uint32_t volume, std::uint8_t* perCluster, FatShape* shape) {
  *shape = Shape(volume, *perCluster);
  // A FAT32 volume has at least 65525 clusters, or drivers take it for
  // FAT16. Just above a row's limit the table's cluster size gives a few too
  // few: the next smaller clusters give enough; below one sector per
  // cluster, the volume becomes FAT16 of two, as the rows without a cluster
  // size do.
  while (fatType_ == 2 && shape->clusters <= kFat16MaxClusters) {
    if (*perCluster > 1) {
      *perCluster = static_cast<std::uint8_t>(*perCluster / 2);
    } else {
      fatType_ = 1;
      *perCluster = 2;
    }
    *shape = Shape(volume, *perCluster);
  }
  // A FAT16 volume has at most 65524 clusters. Just below the top of a row
  // the table's cluster size gives a few too many: a longer FAT takes the
  // surplus sectors out of the data area, so the volume still fills the
  // drive with the table's cluster size.
  if (fatType_ == 1 && shape->clusters > kFat16MaxClusters) {
    const std::uint64_t t1 = std::uint64_t{volume} - shape->dirSectors - shape->reserved;
    shape->perFat = (t1 - (kFat16MaxClusters + 1ull) * *perCluster) / 2 + 1;
    shape->clusters = (t1 - 2 * shape->perFat) / *perCluster;
  }
  // Each FAT holds an entry for every cluster and the two first entries. The
  // FAT16 size rule rounds up the sectors but forgets those two entries, so
  // for about one size in 128 the FAT falls an entry short: it gets the
  // sector it lacks (taken from the data area, so the count may drop).
  const std::uint64_t bits = fatType_ == 0 ? 12 : (fatType_ == 1 ? 16 : 32);
  while (shape->clusters != 0 && shape->perFat * bytesPerSector_ * 8 / bits < shape->clusters + 2) {
    shape->perFat += 1;
    const std::uint64_t t1 = std::uint64_t{volume} - shape->dirSectors - shape->reserved;
    shape->clusters = t1 > 2 * shape->perFat ? (t1 - 2 * shape->perFat) / *perCluster : 0;
  }
  return CheckShape(*shape, *perCluster);
}

StStatus CStSDisk::CheckShape(const FatShape& shape, std::uint8_t perCluster) const {
  if (shape.clusters == 0 || perCluster == 0) return ST_ERR_BAD_CHS;  // no room for data
  std::uint64_t low = 1, high = kFat12MaxClusters, bits = 12;
  if (fatType_ == 1) {
    low = kFat12MaxClusters + 1;
    high = kFat16MaxClusters;
    bits = 16;
  } else if (fatType_ == 2) {
    low = kFat16MaxClusters + 1;
    high = kFat32MaxClusters;
    bits = 32;
  }
  // Drivers tell the types apart by the cluster count alone.
  if (shape.clusters < low || shape.clusters > high) return ST_ERR_FAT_TYPE;
  // Each FAT must hold an entry for every cluster and the two first entries.
  if (shape.perFat * bytesPerSector_ * 8 / bits < shape.clusters + 2) return ST_ERR_FAT_TYPE;
  if (fatType_ != 2 && shape.perFat > 0xFFFF) return ST_ERR_FAT_TYPE;
  return ST_OK;
}

StStatus CStSDisk::Chs(std::uint32_t lba, std::uint8_t* out) const {
  const std::uint32_t perCylinder = static_cast<std::uint32_t>(heads_) * sectorsPerTrack_;
  std::uint32_t cylinder = lba / perCylinder;
  std::uint32_t head = (lba / sectorsPerTrack_) % heads_;
  std::uint32_t sector = lba % sectorsPerTrack_ + 1;
  if (largeDisk_ && cylinder > 1023) {
    // Beyond CHS reach: the largest address CHS can give.
    cylinder = 1023;
    head = 254;
    sector = 63;
  }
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
