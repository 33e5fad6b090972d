// The layout of a partitioned FAT volume for a disk of N sectors: the CHS
// geometry, the master boot record, the boot sector, the FAT32 FSInfo and
// third reserved sector, and the sizes the formatter writes. Pure
// computation: nothing here touches a disk, so a caller can build one to
// learn, before it changes anything, whether a drive of a given size can be
// formatted at all.
#pragma once

#include <cstdint>
#include <string>

#include "core/st_base.h"
#include "core/st_byte_array.h"

class CStSDisk : public CStBase {
 public:
  // From this many sectors on (1024 × 256 × 63) the CHS geometry search has
  // no answer: such disks get the conventional large-disk form (255 heads of
  // 63 sectors, CHS addresses at their maximum, a partition addressed by
  // sector number, the volume from the one hidden track to the end).
  static constexpr std::uint32_t kLargeDiskSectors = 16515072;
  // The last row of the FAT16 cluster table that gives a cluster size
  // (2 GiB of 512-byte sectors): FAT16 asked of a larger drive is refused.
  static constexpr std::uint32_t kFat16MaxSectors = 4194304;
  // The values of FatType.
  static constexpr std::int16_t kFat12 = 0;
  static constexpr std::int16_t kFat16 = 1;
  static constexpr std::int16_t kFat32 = 2;
  // The cluster counts that tell the FAT types apart.
  static constexpr std::uint32_t kFat12MaxClusters = 4084;
  static constexpr std::uint32_t kFat16MaxClusters = 65524;
  static constexpr std::uint32_t kFat32MaxClusters = 0x0FFFFFF4;

  // Computes everything; cheap, and silent: it prints nothing (a console
  // run may be writing JSON to standard output). When there is no geometry
  // (a disk of 0 sectors) the failure goes to the error record, if one is
  // given, under this object's name. The status is ST_OK exactly when
  // CStFormatter::Format can lay out a drive of this size:
  //   ST_ERR_FAT_TYPE  sectors of other than 512, 1024, 2048 or 4096 bytes,
  //                    more sectors than a partition entry can count (2^32
  //                    or more), FAT16 forced on a drive above
  //                    kFat16MaxSectors, or no valid FAT for the size;
  //   ST_ERR_BAD_CHS   no geometry, or no room for a volume.
  CStSDisk(std::uint64_t totalSectors, std::uint32_t bytesPerSector, bool forceFat16, std::string name = "CStDisk",
           CStError* record = nullptr);

  const std::uint8_t* GetMbr() const { return mbr_; }
  const std::uint8_t* GetBootSector() const { return bootSector_; }
  const std::uint8_t* GetFsInfoSector() const { return fsInfoSector_; }
  const std::uint8_t* GetThirdBootSector() const { return thirdBootSector_; }
  std::uint32_t GetRootDirSectors() const { return rootDirSectors_; }
  std::uint32_t GetLeftoverSectors() const { return leftoverSectors_; }
  // The first bytes of each FAT copy (media descriptor and end-of-chain marks).
  StStatus FillFatStart(CStByteArray& fat) const;

  std::uint16_t Heads() const { return heads_; }
  std::uint8_t SectorsPerTrack() const { return sectorsPerTrack_; }
  std::uint16_t Cylinders() const { return cylinders_; }  // 1024 in the large-disk form
  std::uint32_t UsedSectors() const { return usedSectors_; }
  bool ExactGeometry() const { return exactGeometry_ != 0; }
  bool LargeDiskForm() const { return largeDisk_; }
  // kFat12, kFat16 or kFat32.
  std::int16_t FatType() const { return fatType_; }
  std::uint32_t VolumeSectors() const;                // V
  std::uint32_t ReservedSectors() const;
  std::uint32_t SectorsPerFat() const;
  std::uint8_t SectorsPerCluster() const { return bootSector_[13]; }
  // Clusters of the data area, counted as FAT drivers count them.
  std::uint32_t ClusterCount() const { return clusterCount_; }

  // The geometry search alone (for its own tests and the benchmark); false
  // when no triple fits (a disk of 0 sectors).
  static bool SearchGeometry(std::uint32_t total, std::uint16_t* cylinders, std::uint16_t* heads,
                             std::uint8_t* sectors, bool* exact);

 private:
  struct FatShape {
    std::uint32_t reserved = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t dirSectors = 0;
    std::uint64_t perFat = 0;
    std::uint64_t clusters = 0;
  };

  StStatus Build(std::uint64_t totalSectors, bool forceFat16, CStError* record);
  StStatus ChooseGeometry(CStError* record);
  StStatus ShapeFats(std::uint32_t volume, std::uint8_t* perCluster, FatShape* shape);
  FatShape Shape(std::uint32_t volume, std::uint8_t perCluster) const;
  StStatus CheckShape(const FatShape& shape, std::uint8_t perCluster) const;
  StStatus Chs(std::uint32_t lba, std::uint8_t* out) const;

  std::uint32_t totalSectors_ = 0;
  std::uint32_t bytesPerSector_;
  std::uint8_t mbr_[512] = {};
  std::uint8_t bootSector_[512] = {};
  std::uint8_t fsInfoSector_[512] = {};
  std::uint8_t thirdBootSector_[512] = {};
  std::uint32_t rootDirSectors_ = 0;
  std::uint32_t geometryTotal_ = 0;
  std::uint16_t heads_ = 0;
  std::uint8_t sectorsPerTrack_ = 0;
  std::uint16_t cylinders_ = 0;
  std::uint32_t leftoverSectors_ = 0;
  std::uint32_t usedSectors_ = 0;
  std::uint8_t exactGeometry_ = 0;
  std::int16_t fatType_ = 0;
  bool largeDisk_ = false;
  std::uint32_t clusterCount_ = 0;
};
