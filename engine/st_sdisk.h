// The layout of a partitioned FAT volume for a disk of N sectors: the CHS
// geometry, the master boot record, the boot sector, the FAT32 FSInfo and
// third reserved sector, and the sizes the formatter writes. Pure
// computation: nothing here touches a disk.
#pragma once

#include <cstdint>
#include <string>

#include "core/st_base.h"
#include "core/st_byte_array.h"

class CStSDisk : public CStBase {
 public:
  CStSDisk(std::uint32_t totalSectors, std::uint32_t bytesPerSector, bool forceFat16, std::string name = "CStDisk");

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
  std::uint16_t Cylinders() const { return cylinders_; }
  std::uint32_t UsedSectors() const { return usedSectors_; }
  bool ExactGeometry() const { return exactGeometry_ != 0; }
  std::int16_t FatType() const { return fatType_; }  // 0 FAT12, 1 FAT16, 2 FAT32
  std::uint32_t VolumeSectors() const;                // V
  std::uint32_t ReservedSectors() const;
  std::uint32_t SectorsPerFat() const;
  std::uint8_t SectorsPerCluster() const { return bootSector_[13]; }

  // The geometry search alone (for its own tests and the benchmark).
  static bool SearchGeometry(std::uint32_t total, std::uint16_t* cylinders, std::uint16_t* heads,
                             std::uint8_t* sectors, bool* exact);

 private:
  StStatus Build(bool forceFat16);
  StStatus Chs(std::uint32_t lba, std::uint8_t* out) const;

  std::uint32_t totalSectors_;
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
};
