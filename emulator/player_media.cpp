// The emulated player's media: the logical drive table (information,
// allocation, erase), the drives' information and versions, and the sector
// traffic of the data drive (data.img, sparse) and the system drives
// (drive-NN.bin, erased beyond what was written), through the vendor
// commands, READ CAPACITY, READ and WRITE(10) and the disk handle.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "emulator/emulated_player.h"
#include "emulator/own_file.h"
#include "emulator/player_scsi.h"
#include "platform/os/os_media.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;
using namespace scsi;
namespace os = plat::os;

namespace {

std::uint64_t RoundUp(std::uint64_t v, std::uint64_t to) { return (v + to - 1) / to * to; }

bool WriteAllAt(const os::File& file, const std::uint8_t* data, std::uint64_t size, std::uint64_t offset) {
  return file.WriteAt(offset, data, static_cast<std::size_t>(size)) == plat::ERROR_SUCCESS;
}

// Information types of the media information command.
namespace media_info {
constexpr std::uint8_t kState = 0;         // 1 once a drive table exists
constexpr std::uint8_t kSize = 1;          // bytes of flash
constexpr std::uint8_t kSystemMedia = 5;
constexpr std::uint8_t kPageSize = 6;
constexpr std::uint8_t kChipEnables = 7;
constexpr std::uint8_t kSerial = 8;        // as long as the host asks
constexpr std::uint8_t kTablePresent = 9;  // the command-set probe's question
}  // namespace media_info

// Information types of the drive information commands.
namespace drive_info {
constexpr std::uint8_t kSectorSize = 0;
constexpr std::uint8_t kSectorCount = 1;
constexpr std::uint8_t kSize = 2;
constexpr std::uint8_t kEraseBlock = 3;
constexpr std::uint8_t kSectorCount64 = 4;
constexpr std::uint8_t kType = 5;
constexpr std::uint8_t kTag = 6;
constexpr std::uint8_t kComponentVersion = 7;  // also set by the host
constexpr std::uint8_t kProductVersion = 8;    // also set by the host
constexpr std::uint8_t kWriteProtected = 9;
constexpr std::uint8_t kNumber = 10;
constexpr std::uint8_t kLabel = 11;  // as long as the host asks
}  // namespace drive_info

// The erase block every drive reports.
constexpr std::uint32_t kEraseBlockBytes = 64 * 1024;

// An erased media holds no system drive: a file, a link or an empty folder
// in a drive file's place goes (what cannot go fails the next erase of that
// drive, which makes its file anew).
void RemoveDriveFile(const std::string& path) {
  if (os::RemoveFile(path) == plat::ERROR_SUCCESS) return;
  os::FileInfo info;
  if (os::Stat(path, &info, false) == plat::ERROR_SUCCESS && info.kind == os::FileKind::kFolder) os::RemoveFolder(path);
}

}  // namespace

const os::File* EmulatedPlayer::DataFile() {
  if (dataFile_.IsOpen()) return &dataFile_;
  ++firstSectorChanges_;
  const std::string path = directory_ + "/data.img";
  // Never through a link, and only a regular file: the image is the
  // player's own, and writing it must not reach anything outside its folder.
  if (!OpenOwnFile(path, os::Access::kReadWrite, os::Create::kOpenOrCreate, &dataFile_, &mediaFailure_))
    return nullptr;
  const Drive* data = nullptr;
  for (const Drive& d : state_.drives) {
    if (d.type == Drive::kData) data = &d;
  }
  ResizeDataImage(state_.allocated && data ? data->size : 0);
  return &dataFile_;
}

// An erase makes the file anew rather than cutting the old one to nothing. A
// file cut to nothing and written again looks, to ext4, like a file being
// replaced in place, and is flushed to disk when it is closed: megabytes of
// writing at every disconnect that nobody asked for. A new file costs nothing:
// the old one's pages are dropped with it.
// A file that is open, still under its name and empty is already as a new
// one would be, and is kept. (Cutting it to nothing again would not do: ext4
// would then flush what is written next when the file is closed.)
bool EmulatedPlayer::MakeEmptyFile(const std::string& path, os::File* file, OwnFileFailure* failure) {
  if (file->IsOpen() && HoldsNoData(*file, path, true)) return true;
  // Closed before it goes: Windows removes no file that is open.
  file->Close();
  const os::Error removed = os::RemoveFile(path);
  if (removed != plat::ERROR_SUCCESS && removed != plat::ERROR_FILE_NOT_FOUND) {
    *failure = OwnFileFailure{OwnFileFailure::What::kSystem, removed, os::LastErrorText()};
    return false;
  }
  return OpenOwnFile(path, os::Access::kReadWrite, os::Create::kCreateNew, file, failure);
}

// The open file is still the one under path, and holds no data: it is
// empty, or (unless empty is asked for) all hole.
bool EmulatedPlayer::HoldsNoData(const os::File& file, const std::string& path, bool empty) {
  os::FileInfo open, named;
  if (file.Info(&open) != plat::ERROR_SUCCESS || os::Stat(path, &named, false) != plat::ERROR_SUCCESS) return false;
  if (open.device != named.device || open.index != named.index) return false;
  if (open.size == 0) return true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  return !empty && os::DataRangesWithin(file, 0, open.size, &ranges) == plat::ERROR_SUCCESS && ranges.empty();
}

void EmulatedPlayer::EraseDataImage(std::uint64_t bytes) {
  ++firstSectorChanges_;
  const std::string path = directory_ + "/data.img";
  // An image that holds no data only takes its new size (all hole).
  const bool holdsNoData = bytes != 0 && dataFile_.IsOpen() && HoldsNoData(dataFile_, path, false);
  if (!holdsNoData && !MakeEmptyFile(path, &dataFile_, &mediaFailure_)) return;
  // Cutting to the size keeps the image sparse: erased sectors read as zeros.
  // A cut that fails leaves the image as a failed MakeEmptyFile does: as it is.
  if (bytes != 0 && dataFile_.Truncate(bytes) != plat::ERROR_SUCCESS) return;
}

void EmulatedPlayer::ResizeDataImage(std::uint64_t bytes) {
  ++firstSectorChanges_;
  const os::File* file = DataFile();
  if (file == nullptr) return;
  std::uint64_t size = 0;
  if (file->Size(&size) == plat::ERROR_SUCCESS && size == bytes) return;
  // Cutting to the new size keeps the image sparse; nothing is written.
  if (file->Truncate(bytes) != plat::ERROR_SUCCESS) return;
}

std::string EmulatedPlayer::DrivePath(std::uint8_t number) const {
  char name[32];
  std::snprintf(name, sizeof name, "/drive-%02u.bin", number);
  return directory_ + name;
}

Drive* EmulatedPlayer::FindDrive(std::uint8_t number) {
  if (!state_.allocated) return nullptr;
  for (Drive& d : state_.drives) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

Drive* EmulatedPlayer::DataDrive() {
  if (!state_.allocated) return nullptr;
  for (Drive& d : state_.drives) {
    if (d.type == Drive::kData) return &d;
  }
  return nullptr;
}

EmulatedPlayer::DriveFile* EmulatedPlayer::OpenDrive(const Drive& drive, bool erase) {
  auto it = driveFiles_.find(drive.number);
  if (it != driveFiles_.end() && !erase) return &it->second;
  DriveFile file;
  if (erase) {
    if (it != driveFiles_.end()) {
      file.file = std::move(it->second.file);
      driveFiles_.erase(it);
    }
    if (!MakeEmptyFile(DrivePath(drive.number), &file.file, &mediaFailure_)) return nullptr;
  } else {
    // A drive file that is missing is a failing drive, until an erase makes it anew.
    if (!OpenOwnFile(DrivePath(drive.number), os::Access::kReadWrite, os::Create::kOpenExisting, &file.file,
                     &mediaFailure_))
      return nullptr;
  }
  std::uint64_t size = 0;
  if (!erase && file.file.Size(&size) == plat::ERROR_SUCCESS) file.end = size;
  return &driveFiles_.emplace(drive.number, std::move(file)).first->second;
}

void EmulatedPlayer::EraseSystemDrive(const Drive& drive) {
  // Erased flash is what lies beyond the file's end: nothing to write.
  OpenDrive(drive, true);
}

bool EmulatedPlayer::SystemIo(const Drive& drive, bool write, std::uint64_t offset, void* data, std::uint32_t size) {
  DriveFile* file = OpenDrive(drive, false);
  if (file == nullptr) return false;
  auto* bytes = static_cast<std::uint8_t*>(data);
  if (!write) {
    std::size_t done = 0;
    if (file->file.ReadAt(offset, bytes, size, &done) != plat::ERROR_SUCCESS) return false;
    if (done < size) std::memset(bytes + done, 0xFF, size - done);  // the rest is erased
    return true;
  }
  if (size == 0) return true;
  if (offset > file->end) {
    // Someone else may have written the file further (a test damaging a
    // drive, say): what it holds counts.
    std::uint64_t written = 0;
    if (file->file.Size(&written) != plat::ERROR_SUCCESS) return false;
    file->end = std::max(file->end, written);
  }
  if (offset > file->end) {
    // The gap before a write is erased flash and must read as such.
    const std::uint64_t chunk = std::min<std::uint64_t>(offset - file->end, 1 << 20);
    const std::vector<std::uint8_t> erased(static_cast<std::size_t>(chunk), 0xFF);
    for (std::uint64_t at = file->end; at < offset;) {
      const std::uint64_t n = std::min<std::uint64_t>(erased.size(), offset - at);
      if (!WriteAllAt(file->file, erased.data(), n, at)) return false;
      at += n;
    }
  }
  if (!WriteAllAt(file->file, bytes, size, offset)) return false;
  file->end = std::max(file->end, offset + size);
  return true;
}

namespace {

// Every byte equals the one before it, and the first is zero: one pass of
// the library's compare, several times faster than a loop over words.
bool AllZero(const std::uint8_t* data, std::uint32_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

// The block of the file systems the images live on (ext4's): holes come in
// whole blocks.
constexpr std::uint32_t kSparseBlock = 4096;

bool Transfer(const os::File& file, bool write, std::uint8_t* data, std::uint64_t size, std::uint64_t offset) {
  const auto length = static_cast<std::size_t>(size);
  if (write) return file.WriteAt(offset, data, length) == plat::ERROR_SUCCESS;
  std::size_t done = 0;
  return file.ReadAt(offset, data, length, &done) == plat::ERROR_SUCCESS && done == length;
}

// Zeros moved between the range and the file, touching only the parts that
// the file holds as data: its holes read as zeros already. Asked of the file
// itself each time, so that whatever else wrote it (a test damaging the
// image, say) counts; a file system that cannot tell reports everything as
// data. False when the file could not say (the caller then moves the whole
// range).
bool TransferZerosOverHoles(const os::File& file, bool write, std::uint8_t* data, std::uint64_t size,
                            std::uint64_t offset, bool* failed) {
  const std::uint64_t end = offset + size;
  std::uint64_t fileSize = 0;
  if (file.Size(&fileSize) != plat::ERROR_SUCCESS || fileSize < end) return false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  if (os::DataRangesWithin(file, offset, size, &ranges) != plat::ERROR_SUCCESS) return false;
  std::uint64_t at = offset;  // what lies before at is done
  for (const auto& [dataAt, length] : ranges) {
    if (dataAt < at || length == 0 || dataAt + length > end) return false;
    if (!write) std::memset(data + (at - offset), 0, static_cast<std::size_t>(dataAt - at));
    if (!Transfer(file, write, data + (dataAt - offset), length, dataAt)) {
      *failed = true;
      return true;
    }
    at = dataAt + length;
  }
  if (!write) std::memset(data + (at - offset), 0, static_cast<std::size_t>(end - at));
  return true;
}

}  // namespace

// The data drive is a sparse image whose holes read as zeros. Zeros written
// over a hole leave the image as it is, and a read of a hole is answered
// with zeros without asking the file for pages it does not have: a format
// writes and reads back megabytes of zeroed tables, and the image keeps only
// what differs from an erased drive. A short transfer (the partition table's
// sector) is moved directly.
bool EmulatedPlayer::DataIo(bool write, std::uint64_t offset, void* data, std::uint32_t size) {
  const os::File* file = DataFile();
  if (file == nullptr) return false;
  if (write && offset < kDataSectorSize) ++firstSectorChanges_;
  auto* bytes = static_cast<std::uint8_t*>(data);
  // Below a file system block, asking costs more than moving the bytes.
  if (size >= kSparseBlock && (!write || AllZero(bytes, size))) {
    const std::uint64_t end = offset + size;
    if (dataExtents_.Refresh(*file) && dataExtents_.Size() >= end) {
      std::uint64_t at = offset;  // what lies before at is done
      bool moved = true;
      dataExtents_.ForEachData(offset, size, [&](std::uint64_t from, std::uint64_t to) {
        if (!write) std::memset(bytes + (at - offset), 0, static_cast<std::size_t>(from - at));
        moved = Transfer(*file, write, bytes + (from - offset), to - from, from);
        at = to;
        return moved;
      });
      if (moved && !write) std::memset(bytes + (at - offset), 0, static_cast<std::size_t>(end - at));
      return moved;
    }
    bool failed = false;
    if (TransferZerosOverHoles(*file, write, bytes, size, offset, &failed)) return !failed;
  }
  if (!Transfer(*file, write, bytes, size, offset)) return false;
  if (write) dataExtents_.NoteWritten(*file, offset, size);
  return true;
}

bool EmulatedPlayer::FirstSectorChanges(std::uint64_t* count) {
  std::lock_guard guard(mutex_);
  // Reads answered wrongly on purpose are not to be kept.
  if (gone_ || CorruptionArmed() || !cache_.empty() || !state_.faults.volatileCache.empty()) return false;
  *count = firstSectorChanges_;
  return true;
}

std::uint64_t EmulatedPlayer::MediaBytes() {
  std::lock_guard guard(mutex_);
  const Drive* data = DataDrive();
  return data ? data->size : 0;
}

// A disk handle's transfer reaches the player as the READ or WRITE(10) the
// host's disk driver sends: it is counted, recorded and answered like every
// other command, so that an armed fault (the player leaving at its k-th
// command, a failing or hanging READ or WRITE) strikes while the volume is
// written too. A transfer longer than one command carries is sent as several.
plat::DWORD EmulatedPlayer::MediaTransfer(bool write, std::uint64_t offset, std::uint8_t* data, std::uint32_t size) {
  {
    std::lock_guard guard(mutex_);
    const Drive* drive = DataDrive();
    if (gone_) return plat::ERROR_DEVICE_NOT_CONNECTED;
    if (drive == nullptr || offset > drive->size || drive->size - offset < size ||
        drive->size - offset - size < (kDataSectorSize - (offset + size) % kDataSectorSize) % kDataSectorSize)
      return plat::ERROR_SECTOR_NOT_FOUND;
  }
  // The machine's file system moves parts of sectors (a label's entry); the
  // player moves whole ones: the sectors around such a part are read, and
  // for a write written back with the part changed.
  if (offset % kDataSectorSize != 0 || size % kDataSectorSize != 0) {
    const std::uint64_t first = offset / kDataSectorSize * kDataSectorSize;
    const std::uint64_t end = RoundUp(offset + size, kDataSectorSize);
    std::vector<std::uint8_t> sectors(static_cast<std::size_t>(end - first));
    const auto length = static_cast<std::uint32_t>(sectors.size());
    plat::DWORD e = MediaTransfer(false, first, sectors.data(), length);
    if (e != plat::ERROR_SUCCESS) return e;
    if (!write) {
      std::memcpy(data, sectors.data() + (offset - first), size);
      return plat::ERROR_SUCCESS;
    }
    std::memcpy(sectors.data() + (offset - first), data, size);
    return MediaTransfer(true, first, sectors.data(), length);
  }
  constexpr std::uint32_t kMostSectors = 0xFFFF;  // the count field of READ and WRITE(10)
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t sectors = std::min<std::uint32_t>((size - done) / kDataSectorSize, kMostSectors);
    const std::uint64_t lba = (offset + done) / kDataSectorSize;
    if (lba > 0xFFFFFFFFu) return plat::ERROR_SECTOR_NOT_FOUND;
    std::uint8_t cdb[10] = {write ? op::kWrite10 : op::kRead10};
    PutBe(cdb + 2, lba, 4);
    PutBe(cdb + 7, sectors, 2);
    ScsiCommand c;
    c.cdb = cdb;
    c.cdbLength = sizeof cdb;
    c.dataIn = !write;
    c.data = data + done;
    c.dataLength = sectors * kDataSectorSize;
    const ScsiOutcome o = Execute(c);
    if (o.transportError != plat::ERROR_SUCCESS) return o.transportError;
    // The disk driver gives up on a transfer that never completes.
    if (o.neverCompletes) return plat::ERROR_SEM_TIMEOUT;
    if (o.status != plat::devices::kScsiGood || (!write && o.transferred != c.dataLength))
      return write ? plat::ERROR_WRITE_FAULT : plat::ERROR_READ_FAULT;
    done += c.dataLength;
  }
  return plat::ERROR_SUCCESS;
}

plat::DWORD EmulatedPlayer::ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) {
  return MediaTransfer(false, offset, static_cast<std::uint8_t*>(data), size);
}

plat::DWORD EmulatedPlayer::WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) {
  // A write command's data phase is only read.
  return MediaTransfer(true, offset, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data)), size);
}

bool EmulatedPlayer::ReadDrive(std::uint8_t number, std::vector<std::uint8_t>* content) {
  std::lock_guard guard(mutex_);
  const Drive* d = FindDrive(number);
  if (d == nullptr || d->type != Drive::kSystem) return false;  // the data drive is data.img itself
  content->assign(static_cast<std::size_t>(d->size), 0);
  return SystemIo(*d, false, 0, content->data(), static_cast<std::uint32_t>(d->size));
}

ScsiOutcome EmulatedPlayer::ReadCapacity(const ScsiCommand& c) {
  const Drive* data = DataDrive();
  if (data == nullptr || data->size < kDataSectorSize) return Refuse(kMediumNotPresent);
  std::uint8_t answer[8];
  // A last block address beyond 32 bits reads as 0xFFFFFFFF, the way a disk
  // says that READ CAPACITY(16) is needed.
  PutBe(answer, std::min<std::uint64_t>(data->size / kDataSectorSize - 1, 0xFFFFFFFFu), 4);
  PutBe(answer + 4, kDataSectorSize, 4);
  return Answer(c, answer, 8);
}

ScsiOutcome EmulatedPlayer::ReadWrite10(const ScsiCommand& c) {
  const bool write = c.cdb[0] == op::kWrite10;
  const std::uint64_t lba = Be(c.cdb + 2, 4);
  const std::uint64_t count = Be(c.cdb + 7, 2);
  const Drive* data = DataDrive();
  if (data == nullptr) return Refuse(kMediumNotPresent);
  if ((lba + count) * kDataSectorSize > data->size) return Refuse(kBlockOutOfRange);
  if (!CachedIo(nullptr, write, lba * kDataSectorSize, c.data, c.dataLength)) return DeviceError(code::kFlashFailure);
  ScsiOutcome o;
  if (!write) {
    CorruptReadBack(c, c.data, c.dataLength);
    o.transferred = c.dataLength;
  }
  return o;
}

ScsiOutcome EmulatedPlayer::MediaInfo(const ScsiCommand& c) {
  const std::uint8_t type = c.cdb[2];
  std::uint8_t answer[8] = {};
  std::uint32_t length = 0;
  switch (type) {
    case media_info::kState: length = 2; PutBe(answer, state_.allocated ? 1 : 0, 2); break;
    case media_info::kSize: length = 8; PutBe(answer, state_.capacity, 8); break;
    case media_info::kSystemMedia: length = 1; answer[0] = 1; break;
    case media_info::kPageSize: length = 4; PutBe(answer, kSystemSectorSize, 4); break;
    case media_info::kChipEnables: length = 2; PutBe(answer, 1, 2); break;
    case media_info::kSerial: {
      std::vector<std::uint8_t> serial(c.dataLength, 0);
      std::memcpy(serial.data(), state_.serial.data(), std::min<std::size_t>(serial.size(), state_.serial.size()));
      return Answer(c, serial.data(), static_cast<std::uint32_t>(serial.size()));
    }
    case media_info::kTablePresent: length = 1; answer[0] = state_.allocated ? 1 : 0; break;
    default: return PointAt(DeviceError(code::kUnsupportedInfoType), {2, std::nullopt});
  }
  if (c.dataLength != length) return DeviceError(code::kWrongDataPhase);
  return Answer(c, answer, length);
}

ScsiOutcome EmulatedPlayer::DriveTable(const ScsiCommand& c) {
  const std::uint32_t room = c.cdb[2];
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  std::vector<std::uint8_t> answer(2 + 11 * room, 0);  // the data phase, as the row checked
  const std::uint32_t n = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(state_.drives.size()));
  PutBe(answer.data(), n, 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Drive& d = state_.drives[i];
    std::uint8_t* e = answer.data() + 2 + 11 * i;
    e[0] = d.number;
    e[1] = d.type;
    e[2] = d.tag;
    PutBe(e + 3, d.size, 8);
  }
  return Answer(c, answer.data(), static_cast<std::uint32_t>(answer.size()));
}

ScsiOutcome EmulatedPlayer::Allocate(const ScsiCommand& c) {
  const std::uint32_t count = c.cdb[2];
  if (count == 0 || count > 10) return DeviceError(code::kAllocationInvalid);
  // count entries of type, tag and size (10 bytes each), then count zero bytes.
  for (std::uint32_t i = 10 * count; i < 11 * count; ++i) {
    if (c.data[i] != 0) return DeviceError(code::kWrongDataPhase);
  }
  std::vector<Drive> drives;
  std::uint64_t systemBytes = 0;
  int dataDrives = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = c.data + 10 * i;
    Drive d;
    d.number = static_cast<std::uint8_t>(i);
    d.type = e[0];
    d.tag = e[1];
    d.size = Be(e + 2, 8);
    if (d.type > Drive::kSystem) return DeviceError(code::kAllocationInvalid);
    for (const Drive& other : drives) {
      if (other.tag == d.tag) return DeviceError(code::kAllocationInvalid);
    }
    if (d.type == Drive::kSystem) {
      d.sectorSize = kSystemSectorSize;
      if (d.size > state_.capacity) return DeviceError(code::kAllocationTooLarge);
      d.size = RoundUp(d.size, kSystemSectorSize);
      systemBytes += d.size;
    } else {
      d.sectorSize = kDataSectorSize;
      ++dataDrives;
    }
    drives.push_back(d);
  }
  if (dataDrives > 1) return DeviceError(code::kAllocationInvalid);
  if (systemBytes + kChipReserve > state_.capacity) return DeviceError(code::kAllocationTooLarge);
  // The data drive gets what the system drives leave.
  for (Drive& d : drives) {
    if (d.type == Drive::kData) d.size = (state_.capacity - systemBytes - kChipReserve) / kDataSectorSize * kDataSectorSize;
  }
  if (!FoldJournal()) return DeviceError(code::kFlashFailure);
  DropCache(nullptr, true);
  CloseDriveFiles();
  state_.drives = drives;
  state_.allocated = true;
  for (const Drive& d : state_.drives) {
    if (d.type == Drive::kSystem) EraseSystemDrive(d);
  }
  const Drive* data = DataDrive();
  EraseDataImage(data ? data->size : 0);  // the new data drive starts erased
  // A table the player could not keep is a failed allocation.
  if (!Persist()) return DeviceError(code::kFlashFailure);
  return ScsiOutcome{};
}

ScsiOutcome EmulatedPlayer::EraseMedia(const ScsiCommand&) {
  if (!FoldJournal()) return DeviceError(code::kFlashFailure);
  DropCache(nullptr, true);
  CloseDriveFiles();
  for (const Drive& d : state_.drives) {
    if (d.type == Drive::kSystem) RemoveDriveFile(DrivePath(d.number));
  }
  state_.drives.clear();
  state_.allocated = false;
  EraseDataImage(0);
  if (!Persist()) return DeviceError(code::kFlashFailure);
  return ScsiOutcome{};
}

ScsiOutcome EmulatedPlayer::DriveInfo(const ScsiCommand& c) {
  const std::uint8_t type = c.cdb[3];
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  const Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  std::uint8_t answer[48] = {};
  std::uint32_t length = 0;
  switch (type) {
    case drive_info::kSectorSize: length = 4; PutBe(answer, d->sectorSize, 4); break;
    case drive_info::kSectorCount: length = 4; PutBe(answer, d->size / d->sectorSize, 4); break;
    case drive_info::kSize: length = 8; PutBe(answer, d->size, 8); break;
    case drive_info::kEraseBlock: length = 4; PutBe(answer, kEraseBlockBytes, 4); break;
    case drive_info::kSectorCount64: length = 8; PutBe(answer, d->size / d->sectorSize, 8); break;
    case drive_info::kType: length = 4; PutBe(answer, d->type, 4); break;
    case drive_info::kTag: length = 1; answer[0] = d->tag; break;
    case drive_info::kComponentVersion:
    case drive_info::kProductVersion: {
      length = 48;
      const Version& v = type == drive_info::kComponentVersion ? d->component : d->product;
      PutBe(answer, v.major, 2);
      PutBe(answer + 2, v.minor, 2);
      PutBe(answer + 4, v.revision, 2);
      break;
    }
    case drive_info::kWriteProtected: length = 1; answer[0] = 0; break;  // not write-protected
    case drive_info::kNumber: length = 2; PutBe(answer, d->number, 2); break;
    case drive_info::kLabel: {
      std::vector<std::uint8_t> label(c.dataLength, 0);
      return Answer(c, label.data(), static_cast<std::uint32_t>(label.size()));
    }
    default: return PointAt(DeviceError(code::kUnsupportedInfoType), {3, std::nullopt});
  }
  if (c.dataLength != length) return DeviceError(code::kWrongDataPhase);
  return Answer(c, answer, length);
}

ScsiOutcome EmulatedPlayer::DriveSectors(const ScsiCommand& c) {
  const bool write = c.cdb[1] == sub::kWriteSectors;
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  const Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  const std::uint64_t first = Be(c.cdb + 3, 8);
  const std::uint64_t count = Be(c.cdb + 11, 4);
  if (c.dataLength != count * d->sectorSize) return DeviceError(code::kWrongDataPhase);
  const std::uint64_t sectors = d->size / d->sectorSize;
  if (first > sectors || sectors - first < count) return DeviceError(code::kSectorOutOfRange);
  const std::uint64_t offset = first * d->sectorSize;
  const bool ok = CachedIo(d->type == Drive::kData ? nullptr : d, write, offset, c.data, c.dataLength);
  if (!ok) return DeviceError(code::kFlashFailure);
  ScsiOutcome o;
  if (!write) {
    CorruptReadBack(c, c.data, c.dataLength);
    o.transferred = c.dataLength;
  }
  return o;
}

ScsiOutcome EmulatedPlayer::SetDriveInfo(const ScsiCommand& c) {
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  const std::uint8_t type = c.cdb[3];
  if (type != drive_info::kComponentVersion && type != drive_info::kProductVersion)
    return PointAt(DeviceError(code::kUnsupportedInfoType), {3, std::nullopt});
  if (d->type != Drive::kSystem) return DeviceError(code::kWrongDriveType);
  Version v;
  v.major = static_cast<std::uint16_t>(Be(c.cdb + 4, 2));
  v.minor = static_cast<std::uint16_t>(Be(c.cdb + 6, 2));
  v.revision = static_cast<std::uint16_t>(Be(c.cdb + 8, 2));
  (type == drive_info::kComponentVersion ? d->component : d->product) = v;
  if (!NoteDrive(*d)) return DeviceError(code::kFlashFailure);
  return ScsiOutcome{};
}

ScsiOutcome EmulatedPlayer::EraseDrive(const ScsiCommand& c) {
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  const Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  DropCache(d->type == Drive::kSystem ? d : nullptr, false);
  if (d->type == Drive::kSystem) {
    EraseSystemDrive(*d);
  } else {
    // Erased data sectors read as zeros, so the image stays sparse.
    EraseDataImage(d->size);
  }
  return ScsiOutcome{};
}

}  // namespace emu
