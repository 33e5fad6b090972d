/*
 * Writes the FAT layout that CStSDisk computes onto the data drive, run by run, and checks each
 * run by reading it back. Format drives the sequence: it measures the drive, builds the layout,
 * prepares handles and locks for the Windows version, then calls the writers one after another.
 * The writers share one running sector number, passed by reference, and advance it only after a
 * run has verified. They also share sectorSize_, which Format sets before the first of them runs.
 * A failed write or comparison ends the sequence with its status.
 */
#include "engine/st_formatter.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/platform_class.h"
#include "core/st_device_owner.h"
#include "core/st_progress.h"
#include "engine/st_drive.h"
#include "engine/st_sdisk.h"
#include "transport/st_scsi.h"

namespace {

// A group spans 64 KiB: 128 sectors of 512 bytes, or 16 of 4096. A sector larger than that would
// give a quotient of 0, so the result is raised to 1 and the callers can divide by it.
std::uint32_t SectorsPerGroup(std::uint32_t sectorSize) {
  const std::uint32_t p = 65536 / sectorSize;
  return p == 0 ? 1 : p;
}

}  // namespace

// sectorSize_ keeps its initial 0 here. The writers divide by it, so they rely on Format having
// read the capacity first.
CStFormatter::CStFormatter(CStDeviceOwner* updater, CStDataDrive* dataDrive, CStScsi* transport, std::string name)
    : CStBase(std::move(name)), updater_(updater), dataDrive_(dataDrive), transport_(transport) {}

// Without an updater or a progress object this does nothing, so formatting does not depend on a
// display.
void CStFormatter::Message(std::int32_t type, std::int32_t argument) {
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->ShowMessage(type, argument);
}

// One step of progress. WriteAndVerify takes one after the write and one after the read, which is
// why the writers announce two steps per group.
void CStFormatter::Pump() {
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->Pump(1);
}

bool CStFormatter::Fat16Forced() const {
  const CStBaseToCmdLineProcessor* processor = updater_ ? updater_->GetCmdLineProcessor() : nullptr;
  return processor != nullptr && processor->IsFat16Forced();
}

// The data must hold whole sectors, since count is its byte length divided by sectorSize_.
// Advancing the sector number is the callers' task. A transfer error comes back as its own status;
// ST_ERR_VERIFY means both transfers worked but the bytes differ.
StStatus CStFormatter::WriteAndVerify(const CStByteArray& data, std::uint32_t& sector) {
  const std::uint32_t count = data.GetCount() / sectorSize_;
  StStatus s = dataDrive_->WriteSectors(data, count, sector, sectorSize_);
  Pump();
  if (s != ST_OK) return s;
  // The read-back checks the flash: the player's cache goes there first.
  s = dataDrive_->SynchronizeCache();
  if (s != ST_OK) return s;
  CStByteArray back(data.GetCount(), "CStByteArray", CStByteArray::kUncleared);  // read whole
  if (back.GetStatus() != ST_OK) return ST_ERR_GENERIC;
  s = dataDrive_->ReadSectors(back, count, sector, sectorSize_);
  Pump();
  if (s != ST_OK) return s;
  return back.Equals(data) ? ST_OK : ST_ERR_VERIFY;
}

// The image must hold at least 512 bytes. The buffer starts cleared, so with 4096-byte sectors the
// image fills the first 512 bytes and the other 3584 are written as zeros.
StStatus CStFormatter::WriteImageSector(std::int32_t message, const std::uint8_t* image, std::uint32_t& sector) {
  Message(message, 2);
  CStByteArray data(sectorSize_, "CStByteArray");
  if (data.GetStatus() != ST_OK) return ST_ERR_GENERIC;
  data.WriteBytes(image, 512, 0);
  const StStatus s = WriteAndVerify(data, sector);
  if (s == ST_OK) sector += 1;
  return s;
}

StStatus CStFormatter::WriteMbrSector(const std::uint8_t* image, std::uint32_t& sector) {
  return WriteImageSector(kProgressWritePartitionTable, image, sector);
}

StStatus CStFormatter::WriteVolumeSector(const std::uint8_t* image, std::uint32_t& sector) {
  return WriteImageSector(kProgressWriteBootSectors, image, sector);
}

// Splits the run into full groups and a shorter rest. For 300 sectors of 512 bytes, p is 128, so
// two groups and a rest of 44 are written; the announced 6 steps are two for each group and two
// for the rest. A count of 0 writes nothing and succeeds.
StStatus CStFormatter::WriteZeroSectors(std::uint32_t count, std::uint32_t& sector) {
  const std::uint32_t p = SectorsPerGroup(sectorSize_);
  const std::uint32_t groups = count / p;
  const std::uint32_t rest = count % p;
  Message(kProgressClearSectors, static_cast<std::int32_t>(2 * groups + 2));
  if (groups > 0) {
    const CStByteArray zeros(p * sectorSize_, "CStByteArray");  // the same for every group
    if (zeros.GetStatus() != ST_OK) return ST_ERR_GENERIC;
    for (std::uint32_t g = 0; g < groups; ++g) {
      const StStatus s = WriteAndVerify(zeros, sector);
      if (s != ST_OK) return s;
      sector += p;
    }
  }
  if (rest > 0) {
    CStByteArray zeros(rest * sectorSize_, "CStByteArray");
    if (zeros.GetStatus() != ST_OK) return ST_ERR_GENERIC;
    const StStatus s = WriteAndVerify(zeros, sector);
    if (s != ST_OK) return s;
    sector += rest;
  }
  return ST_OK;
}

// Writes the FAT copies back to back, each with the same start. With 1000 sectors per FAT and p at
// 128, a copy is 7 groups and a rest of 104: group 1 carries the FAT start, group 2 allocates a
// zero buffer, groups 3 to 7 reuse it, and the rest gets a smaller buffer of its own.
StStatus CStFormatter::WriteFats(const CStSDisk& disk, std::uint32_t& sector) {
  const std::uint32_t perFat = disk.SectorsPerFat();
  const std::uint32_t p = SectorsPerGroup(sectorSize_);
  const std::uint32_t groups = perFat / p;
  const std::uint32_t rest = perFat % p;
  // Byte 16 of a FAT boot sector holds the number of FAT copies, so the loop writes as many as the
  // volume itself declares.
  const std::uint32_t copies = disk.GetBootSector()[16];
  for (std::uint32_t k = 1; k <= copies; ++k) {
    if (updater_ && updater_->GetProgress())
      updater_->GetProgress()->ShowDriveMessage(kProgressWriteFatBase, static_cast<std::int32_t>(2 * groups + 2), k);
    bool first = true;
    // Past its start a FAT is zeros: full groups after the first share one buffer.
    std::unique_ptr<CStByteArray> zeros;
    auto group = [&](std::uint32_t sectors) -> StStatus {
      if (!first && sectors == p && zeros != nullptr) {
        const StStatus s = WriteAndVerify(*zeros, sector);
        if (s == ST_OK) sector += sectors;
        return s;
      }
      auto data = std::make_unique<CStByteArray>(sectors * sectorSize_, "CStByteArray");
      if (data->GetStatus() != ST_OK) return ST_ERR_GENERIC;
      const bool start = first;
      if (first) {
        const StStatus f = disk.FillFatStart(*data);
        if (f != ST_OK) return f;
        first = false;
      }
      const StStatus s = WriteAndVerify(*data, sector);
      if (s == ST_OK) sector += sectors;
      // Only a full group of pure zeros may be reused. The start group holds the entries from
      // FillFatStart, and repeating it would put them in the middle of the FAT.
      if (!start && sectors == p) zeros = std::move(data);
      return s;
    };
    for (std::uint32_t g = 0; g < groups; ++g) {
      const StStatus s = group(p);
      if (s != ST_OK) return s;
    }
    // When a FAT is shorter than one group, groups is 0 and this is the first call, so the FAT
    // start is still written.
    if (rest > 0) {
      const StStatus s = group(rest);
      if (s != ST_OK) return s;
    }
  }
  return ST_OK;
}

// Clears the root folder and puts the label into its first directory entry: the name in bytes 0 to
// 10, the attribute in byte 11. A name over 11 bytes would run into the attribute, so it is
// refused before anything is written.
StStatus CStFormatter::WriteRootDirectory(std::uint32_t count, std::uint32_t& sector, const std::uint8_t* label,
                                          std::uint32_t labelLength) {
  if (labelLength > 11 || (label == nullptr && labelLength != 0)) return ST_ERR_PARAM_RANGE;
  const std::uint32_t p = SectorsPerGroup(sectorSize_);
  const std::uint32_t groups = count / p;
  const std::uint32_t rest = count % p;
  Message(kProgressWriteRootFolder, static_cast<std::int32_t>(2 * groups + 2));
  bool first = true;
  auto group = [&](std::uint32_t sectors) -> StStatus {
    CStByteArray data(sectors * sectorSize_, "CStByteArray");
    if (data.GetStatus() != ST_OK) return ST_ERR_GENERIC;
    // Only the first group holds the label entry, whether that is a full group or, in a small root
    // folder, the rest.
    if (first) {
      if (labelLength != 0) data.WriteBytes(label, labelLength, 0);
      if (data.GetCount() > 11) data.SetAt(11, 0x08);  // the volume-label entry
      first = false;
    }
    const StStatus s = WriteAndVerify(data, sector);
    if (s == ST_OK) sector += sectors;
    return s;
  };
  for (std::uint32_t g = 0; g < groups; ++g) {
    const StStatus s = group(p);
    if (s != ST_OK) return s;
  }
  if (rest > 0) return group(rest);
  return ST_OK;
}

// Example for FAT16 with 512-byte sectors: 63 hidden sectors, no leftover, one boot sector, two
// FATs of 250 and a root of 32 make 596 sectors. Written and read back, that is 610304 bytes. A
// layout with a failed status plans 0.
std::uint64_t CStFormatter::PlannedBytes(const CStSDisk& disk, std::uint32_t sectorSize) {
  if (disk.GetStatus() != ST_OK) return 0;
  const PlatformClass platform = GetPlatformClass();
  // These are the versions for which Format clears the sectors behind the volume; a change to its
  // nt or win9x branch must be made here too, or the progress total drifts.
  const bool leftover = platform == kPlatformWin2000 || platform == kPlatformWinXp || platform == kPlatformWin9x ||
                        platform == kPlatformWinMe;
  // Sector for sector what Format writes: the partition table and the rest
  // of the hidden track, the sectors behind the volume (on the versions that
  // clear them), the reserved sectors (FAT32: all of them; FAT16: the boot
  // sector), every FAT copy and the root folder.
  const std::uint64_t hidden = disk.SectorsPerTrack();
  std::uint64_t sectors = (hidden > 0 ? hidden : 1) + (leftover ? disk.GetLeftoverSectors() : 0);
  // Format writes nine reserved sectors on FAT32 before the filler that depends on
  // ReservedSectors, hence the lower bound of 9.
  sectors += disk.FatType() == CStSDisk::kFat32 ? std::max<std::uint32_t>(disk.ReservedSectors(), 9) : 1;
  sectors += std::uint64_t{disk.GetBootSector()[16]} * disk.SectorsPerFat();
  sectors += disk.GetRootDirSectors();
  return 2 * sectors * sectorSize;
}

StStatus CStFormatter::Format(std::int32_t physical, const std::uint8_t* label, std::uint32_t labelLength) {
  if (dataDrive_ == nullptr || transport_ == nullptr) return ST_ERR_NO_DEVICE;
  if (labelLength > 11) return ST_ERR_PARAM_RANGE;
  // READ CAPACITY gives the last block address, then the block length. Addresses count from 0, so
  // the total is one more, added in 64 bits to keep 0xFFFFFFFF from wrapping to 0.
  std::uint32_t capacity[2] = {0, 0};
  StStatus s = dataDrive_->ReadCapacity(capacity);
  Pump();
  if (s != ST_OK) return s;
  // Has to be set before any writer runs, as they all size their buffers with it.
  sectorSize_ = capacity[1];
  // A last block address of 0xFFFFFFFF means "2^32 sectors or more", which
  // the layout refuses like any drive it cannot format.
  const std::uint64_t total = std::uint64_t{capacity[0]} + 1;

  // The whole layout is decided, and a drive it cannot serve refused,
  // before the first write.
  CStSDisk disk(total, sectorSize_, Fat16Forced(), "CStDisk", updater_ ? updater_->GetErrorObject() : nullptr);
  Pump();
  if (disk.GetStatus() != ST_OK) return disk.GetStatus();
  // The data drive as measured now: the progress total follows it exactly.
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->PlanBytes(PlannedBytes(disk, sectorSize_));
  const std::uint32_t hidden = disk.SectorsPerTrack();
  const std::uint32_t volume = disk.VolumeSectors();

  const PlatformClass platform = GetPlatformClass();
  const bool nt = platform == kPlatformWin2000 || platform == kPlatformWinXp;
  const bool win9x = platform == kPlatformWin9x || platform == kPlatformWinMe;
  // With a nonzero physical flag a refused lock is tolerated here, and likewise a refused unlock
  // at the end.
  if (win9x) {
    s = transport_->LockForFormat(physical);
    if (s != ST_OK && physical == 0) return s;
  } else if (nt) {
    // The volume handle is given up for one on the physical drive, because the partition table and
    // the sectors behind the volume lie outside the volume. The new handle is locked anew before
    // anything is written through it.
    if ((s = transport_->UnlockVolume(physical)) != ST_OK) return s;
    if ((s = transport_->Close()) != ST_OK) return s;
    if ((s = transport_->OpenPhysicalDrive()) != ST_OK) return s;
    if ((s = transport_->LockVolume(physical)) != ST_OK) return s;
    plat::DISK_GEOMETRY geometry{};
    if ((s = transport_->GetGeometry(geometry)) != ST_OK) return s;
    if ((s = transport_->WritePartitionTable(geometry, hidden)) != ST_OK) return s;
  }

  std::uint32_t sector = 0;
  if ((s = WriteMbrSector(disk.GetMbr(), sector)) != ST_OK) return s;
  // The table took sector 0, so hidden - 1 zero sectors fill the track and leave sector at hidden,
  // the start of the volume. Where the handle is not changed, the boot sector follows right there.
  if ((s = WriteZeroSectors(hidden - 1, sector)) != ST_OK) return s;
  if (nt) {
    // Done while sectors still count from the start of the drive; once the volume is open again,
    // this area is out of its range.
    sector = hidden + volume;
    if ((s = WriteZeroSectors(disk.GetLeftoverSectors(), sector)) != ST_OK) return s;
    if ((s = transport_->UnlockVolume(physical)) != ST_OK) return s;
    if ((s = transport_->Close()) != ST_OK) return s;
    if ((s = transport_->Open()) != ST_OK) return s;
    if ((s = transport_->LockVolume(physical)) != ST_OK) return s;
    // Through the reopened volume, sector 0 is the volume's own first sector, no longer the
    // partition table.
    sector = 0;
  }
  Message(kProgressFormat, 2);
  if ((s = WriteVolumeSector(disk.GetBootSector(), sector)) != ST_OK) return s;
  if (disk.FatType() == CStSDisk::kFat32) {
    if ((s = WriteVolumeSector(disk.GetFsInfoSector(), sector)) != ST_OK) return s;
    if ((s = WriteVolumeSector(disk.GetThirdBootSector(), sector)) != ST_OK) return s;
    // Sectors 0 to 2 of the volume are now written. Clearing 3 to 5 makes the second set of the
    // same three sectors land on 6 to 8.
    if ((s = WriteZeroSectors(3, sector)) != ST_OK) return s;
    if ((s = WriteVolumeSector(disk.GetBootSector(), sector)) != ST_OK) return s;
    if ((s = WriteVolumeSector(disk.GetFsInfoSector(), sector)) != ST_OK) return s;
    if ((s = WriteVolumeSector(disk.GetThirdBootSector(), sector)) != ST_OK) return s;
    // Nine sectors are done: three, three zeros, three. With 32 reserved sectors, 23 more zeros
    // bring the first FAT to sector 32 of the volume.
    if ((s = WriteZeroSectors(disk.ReservedSectors() - 9, sector)) != ST_OK) return s;
  }
  if ((s = WriteFats(disk, sector)) != ST_OK) return s;
  if ((s = WriteRootDirectory(disk.GetRootDirSectors(), sector, label, labelLength)) != ST_OK) return s;
  // Here sector numbers have counted from the start of the drive throughout, so the area behind
  // the volume can be cleared last.
  if (win9x) {
    sector = hidden + volume;
    if ((s = WriteZeroSectors(disk.GetLeftoverSectors(), sector)) != ST_OK) return s;
  }
  s = transport_->UnlockForFormat(physical);
  if (s != ST_OK && physical == 0) return s;
  return ST_OK;
}
