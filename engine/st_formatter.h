// Turns the erased data drive into a partitioned FAT volume: the partition
// table, the hidden track, the reserved sectors, both FATs and the root
// directory, each group written and read back. The data area is not written:
// it was erased before.
#pragma once

#include <cstdint>
#include <string>

#include "core/st_base.h"
#include "core/st_byte_array.h"

class CStDataDrive;
class CStDeviceOwner;
class CStScsi;
class CStSDisk;

class CStFormatter : public CStBase {
 public:
  CStFormatter(CStDeviceOwner* updater, CStDataDrive* dataDrive, CStScsi* transport, std::string name = "CStFormatter");

  // physical: the blank-media flag of the device (Windows 9x volume locking).
  // The layout (CStSDisk) is computed from READ CAPACITY and the FAT16
  // option before anything is written; a drive it cannot serve (for example
  // FAT16 forced on a drive above 2 GiB) is refused with CStSDisk's status
  // and left untouched.
  StStatus Format(std::int32_t physical, const std::uint8_t* label, std::uint32_t labelLength);
  static std::uint32_t GetStepCount() { return 8; }
  // The bytes Format moves through the data drive for this layout, on this
  // Windows version: every sector it writes, once written and once read
  // back. Pure: the progress total is planned with it before the writes.
  static std::uint64_t PlannedBytes(const CStSDisk& disk, std::uint32_t sectorSize);
  // Whether the command line asks for FAT16 whatever the drive's size.
  bool Fat16Forced() const;

  StStatus WriteAndVerify(const CStByteArray& data, std::uint32_t& sector);
  StStatus WriteMbrSector(const std::uint8_t* image, std::uint32_t& sector);
  StStatus WriteVolumeSector(const std::uint8_t* image, std::uint32_t& sector);
  StStatus WriteZeroSectors(std::uint32_t count, std::uint32_t& sector);
  StStatus WriteFats(const CStSDisk& disk, std::uint32_t& sector);
  StStatus WriteRootDirectory(std::uint32_t count, std::uint32_t& sector, const std::uint8_t* label,
                              std::uint32_t labelLength);

 private:
  StStatus WriteImageSector(std::int32_t message, const std::uint8_t* image, std::uint32_t& sector);
  void Message(std::int32_t type, std::int32_t argument);
  void Pump();

  CStDeviceOwner* updater_;  // not owned
  CStDataDrive* dataDrive_;  // not owned
  CStScsi* transport_;       // not owned
  std::uint32_t sectorSize_ = 0;
};
