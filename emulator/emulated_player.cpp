#include "emulator/emulated_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace emu {

using plat::sim::FixedSense;
using plat::sim::kScsiCheckCondition;
using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

namespace {

// Sub-commands of the vendor command set and whether they receive data.
struct SubCommand {
  std::uint8_t code;
  bool receives;
};
constexpr SubCommand kSubCommands[] = {
    {0x02, true}, {0x05, true}, {0x06, false}, {0x07, false}, {0x12, true}, {0x13, true},
    {0x20, false}, {0x23, false}, {0x2F, false}, {0x30, true}, {0x31, false},
};

std::uint64_t Be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void PutBe(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

ScsiOutcome DeviceError(std::uint16_t code) {
  ScsiOutcome o;
  o.status = kScsiCheckCondition;
  o.sense = FixedSense(9, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code));
  return o;
}

ScsiOutcome IllegalRequest(std::uint8_t asc) {
  ScsiOutcome o;
  o.status = kScsiCheckCondition;
  o.sense = FixedSense(5, asc, 0);
  return o;
}

// Bytes from..to-1 of the block must be zero.
bool ZeroFrom(const ScsiCommand& c, std::uint32_t from) {
  for (std::uint32_t i = from; i < c.cdbLength; ++i) {
    if (c.cdb[i] != 0) return false;
  }
  return true;
}

ScsiOutcome Answer(const ScsiCommand& c, const std::uint8_t* data, std::uint32_t size) {
  ScsiOutcome o;
  const std::uint32_t n = std::min(size, c.dataLength);
  if (n != 0) std::memcpy(c.data, data, n);
  o.transferred = n;
  return o;
}

std::string Padded(const std::string& text, std::size_t n) {
  std::string out = text;
  out.resize(n, ' ');
  return out;
}

std::uint64_t RoundUp(std::uint64_t v, std::uint64_t to) { return (v + to - 1) / to * to; }

bool WriteAllAt(int fd, const std::uint8_t* data, std::uint64_t size, std::uint64_t offset) {
  for (std::uint64_t done = 0; done < size;) {
    const ssize_t n =
        ::pwrite(fd, data + done, static_cast<std::size_t>(size - done), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

EmulatedPlayer::EmulatedPlayer(std::string directory) : directory_(std::move(directory)) {}

EmulatedPlayer::~EmulatedPlayer() {
  FoldJournal();
  CloseFiles();
}

void EmulatedPlayer::Disconnect() {
  std::lock_guard guard(mutex_);
  FoldJournal();
  CloseFiles();
}

void EmulatedPlayer::CloseDriveFiles() {
  for (auto& [number, file] : driveFiles_) {
    if (file.fd >= 0) ::close(file.fd);
  }
  driveFiles_.clear();
}

void EmulatedPlayer::CloseFiles() {
  CloseDriveFiles();
  if (dataFd_ >= 0) ::close(dataFd_);
  dataFd_ = -1;
  if (journalFd_ >= 0) ::close(journalFd_);
  journalFd_ = -1;
}

std::vector<Drive> EmulatedPlayer::FactoryLayout(std::uint64_t capacity) {
  struct Row {
    std::uint8_t tag;
    std::uint64_t size;
  };
  // The system drives of a factory player: boot manager, then two copies of
  // the mass-storage firmware, the player firmware, the resources and the
  // identity block.
  const Row rows[] = {{0x50, 64 * 1024},  {0x01, 384 * 1024}, {0x11, 384 * 1024},  {0x00, 1024 * 1024},
                      {0x10, 1024 * 1024}, {0x02, 2048 * 1024}, {0x12, 2048 * 1024}, {0x03, 128 * 1024},
                      {0x13, 128 * 1024}};
  std::vector<Drive> drives;
  std::uint64_t used = 0;
  Drive data;
  data.type = 0;
  data.tag = 0x0A;
  data.sectorSize = kDataSectorSize;
  drives.push_back(data);
  for (const Row& r : rows) {
    Drive d;
    d.type = 1;
    d.tag = r.tag;
    d.size = r.size;
    d.sectorSize = kSystemSectorSize;
    // The versions of the firmware a player leaves the factory with.
    d.product = {0, 0, 19};
    d.component = r.tag == 0x50 ? Version{2, 520, 100} : Version{115, 3, 0};
    used += r.size;
    drives.push_back(d);
  }
  drives[0].size = capacity > used + kChipReserve ? (capacity - used - kChipReserve) / kDataSectorSize * kDataSectorSize : 0;
  for (std::size_t i = 0; i < drives.size(); ++i) drives[i].number = static_cast<std::uint8_t>(i);
  return drives;
}

bool EmulatedPlayer::Create(const std::string& directory, PlayerState state, bool factoryRestored,
                            std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    if (error) *error = "cannot create " + directory + ": " + ec.message();
    return false;
  }
  if (std::filesystem::exists(directory + "/player.txt")) {
    if (error) *error = directory + " already holds a player; remove it first";
    return false;
  }
  state.allocated = factoryRestored;
  state.drives = factoryRestored ? FactoryLayout(state.capacity) : std::vector<Drive>{};
  if (!state.Save(directory, error)) return false;
  auto player = Open(directory, error);
  if (!player) return false;
  std::lock_guard guard(player->mutex_);
  for (const Drive& d : player->state_.drives) {
    if (d.type == 1 && player->OpenDrive(d, true) == nullptr) {
      if (error) *error = "cannot create " + player->DrivePath(d.number) + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::shared_ptr<EmulatedPlayer> EmulatedPlayer::Open(const std::string& directory, std::string* error) {
  std::shared_ptr<EmulatedPlayer> player(new EmulatedPlayer(directory));
  if (!PlayerState::Load(directory, &player->state_, error)) return nullptr;
  // Changes a previous run left in the journal go into player.txt when
  // this one disconnects.
  player->journalPending_ = ::access((directory + "/" + kJournalFile).c_str(), F_OK) == 0;
  if (!player->OpenMedia(error)) return nullptr;
  player->failuresLeft_ = player->state_.faults.failTimes;
  return player;
}

bool EmulatedPlayer::OpenMedia(std::string* error) {
  if (DataFd() < 0) {
    if (error) *error = "cannot open " + directory_ + "/data.img: " + std::strerror(errno);
    return false;
  }
  return true;
}

int EmulatedPlayer::DataFd() {
  if (dataFd_ >= 0) return dataFd_;
  const std::string path = directory_ + "/data.img";
  dataFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (dataFd_ < 0) return -1;
  const Drive* data = nullptr;
  for (const Drive& d : state_.drives) {
    if (d.type == 0) data = &d;
  }
  ResizeDataImage(state_.allocated && data ? data->size : 0);
  return dataFd_;
}

// An erase makes the file anew rather than cutting the old one to nothing. A
// file cut to nothing and written again looks, to ext4, like a file being
// replaced in place, and is flushed to disk when it is closed: megabytes of
// writing at every disconnect that nobody asked for. A new file costs nothing:
// the old one's pages are dropped with it.
bool EmulatedPlayer::MakeEmptyFile(const std::string& path, int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  *fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return *fd >= 0;
}

void EmulatedPlayer::EraseDataImage(std::uint64_t bytes) {
  if (!MakeEmptyFile(directory_ + "/data.img", &dataFd_)) return;
  // Cutting to the size keeps the image sparse: erased sectors read as zeros.
  if (bytes != 0) (void)::ftruncate(dataFd_, static_cast<off_t>(bytes));
}

void EmulatedPlayer::ResizeDataImage(std::uint64_t bytes) {
  const int fd = DataFd();
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == bytes) return;
  // Cutting to the new size keeps the image sparse; nothing is written.
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return;
}

bool EmulatedPlayer::Persist() {
  if (!state_.Save(directory_, nullptr)) return false;
  // Saving removed the journal.
  if (journalFd_ >= 0) ::close(journalFd_);
  journalFd_ = -1;
  journalPending_ = false;
  return true;
}

bool EmulatedPlayer::NoteDrive(const Drive& drive) {
  if (journalFd_ < 0) {
    const std::string path = directory_ + "/" + kJournalFile;
    journalFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  const std::string line = DriveLine(drive);
  // One write of a whole line: a process killed around it leaves the line
  // whole or missing (a torn last line is ignored when the state is read).
  if (journalFd_ >= 0 && ::write(journalFd_, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    journalPending_ = true;
    return true;
  }
  return Persist();
}

void EmulatedPlayer::FoldJournal() {
  if (journalPending_) Persist();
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
    if (d.type == 0) return &d;
  }
  return nullptr;
}

EmulatedPlayer::DriveFile* EmulatedPlayer::OpenDrive(const Drive& drive, bool erase) {
  auto it = driveFiles_.find(drive.number);
  if (it != driveFiles_.end() && !erase) return &it->second;
  int fd = -1;
  if (erase) {
    if (it != driveFiles_.end()) {
      fd = it->second.fd;
      driveFiles_.erase(it);
    }
    if (!MakeEmptyFile(DrivePath(drive.number), &fd)) return nullptr;
  } else {
    // A drive file that is missing is a failing drive, until an erase makes it anew.
    fd = ::open(DrivePath(drive.number).c_str(), O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
  }
  DriveFile file;
  file.fd = fd;
  struct stat st {};
  if (!erase && ::fstat(fd, &st) == 0) file.end = static_cast<std::uint64_t>(st.st_size);
  return &driveFiles_.emplace(drive.number, file).first->second;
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
    std::uint32_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(file->fd, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;  // the rest is erased
      done += static_cast<std::uint32_t>(n);
    }
    if (done < size) std::memset(bytes + done, 0xFF, size - done);
    return true;
  }
  if (size == 0) return true;
  if (offset > file->end) {
    // Someone else may have written the file further (a test damaging a
    // drive, say): what it holds counts.
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) return false;
    file->end = std::max(file->end, static_cast<std::uint64_t>(st.st_size));
  }
  if (offset > file->end) {
    // The gap before a write is erased flash and must read as such.
    const std::uint64_t chunk = std::min<std::uint64_t>(offset - file->end, 1 << 20);
    const std::vector<std::uint8_t> erased(static_cast<std::size_t>(chunk), 0xFF);
    for (std::uint64_t at = file->end; at < offset;) {
      const std::uint64_t n = std::min<std::uint64_t>(erased.size(), offset - at);
      if (!WriteAllAt(file->fd, erased.data(), n, at)) return false;
      at += n;
    }
  }
  if (!WriteAllAt(file->fd, bytes, size, offset)) return false;
  file->end = std::max(file->end, offset + size);
  return true;
}

bool EmulatedPlayer::DataIo(bool write, std::uint64_t offset, void* data, std::uint32_t size) {
  const int fd = DataFd();
  if (fd < 0) return false;
  std::uint32_t done = 0;
  while (done < size) {
    const ssize_t n = write ? ::pwrite(fd, static_cast<std::uint8_t*>(data) + done, size - done,
                                       static_cast<off_t>(offset + done))
                            : ::pread(fd, static_cast<std::uint8_t*>(data) + done, size - done,
                                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

std::uint64_t EmulatedPlayer::MediaBytes() {
  std::lock_guard guard(mutex_);
  const Drive* data = DataDrive();
  return data ? data->size : 0;
}

plat::DWORD EmulatedPlayer::ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) {
  std::lock_guard guard(mutex_);
  const Drive* drive = DataDrive();
  if (gone_ || drive == nullptr || offset > drive->size || drive->size - offset < size) return plat::ERROR_SECTOR_NOT_FOUND;
  if (!DataIo(false, offset, data, size)) return plat::ERROR_READ_FAULT;
  if (state_.faults.corruptReadBack && size != 0) static_cast<std::uint8_t*>(data)[size / 2] ^= 0x01;
  return plat::ERROR_SUCCESS;
}

plat::DWORD EmulatedPlayer::WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) {
  std::lock_guard guard(mutex_);
  const Drive* drive = DataDrive();
  if (gone_ || drive == nullptr || offset > drive->size || drive->size - offset < size) return plat::ERROR_SECTOR_NOT_FOUND;
  if (!DataIo(true, offset, const_cast<void*>(data), size)) return plat::ERROR_WRITE_FAULT;
  return plat::ERROR_SUCCESS;
}

bool EmulatedPlayer::VolumeBusy() {
  std::lock_guard guard(mutex_);
  return state_.faults.volumeBusy;
}

PlayerState EmulatedPlayer::State() {
  std::lock_guard guard(mutex_);
  return state_;
}

void EmulatedPlayer::SetFaults(const Faults& faults) {
  std::lock_guard guard(mutex_);
  state_.faults = faults;
  failuresLeft_ = faults.failTimes;
  Persist();
}

std::uint32_t EmulatedPlayer::CommandCount() {
  std::lock_guard guard(mutex_);
  return commands_;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> EmulatedPlayer::History() {
  std::lock_guard guard(mutex_);
  return history_;
}

void EmulatedPlayer::ClearHistory() {
  std::lock_guard guard(mutex_);
  history_.clear();
}

bool EmulatedPlayer::ReadDrive(std::uint8_t number, std::vector<std::uint8_t>* content) {
  std::lock_guard guard(mutex_);
  const Drive* d = FindDrive(number);
  if (d == nullptr || d->type != 1) return false;  // the data drive is data.img itself
  content->assign(static_cast<std::size_t>(d->size), 0);
  return SystemIo(*d, false, 0, content->data(), static_cast<std::uint32_t>(d->size));
}

ScsiOutcome EmulatedPlayer::Execute(const ScsiCommand& c) {
  bool restart = false;
  bool vanish = false;
  std::uint32_t done = 0;
  ScsiOutcome outcome;
  {
    std::lock_guard guard(mutex_);
    if (gone_) {
      outcome.transportError = plat::ERROR_DEVICE_NOT_CONNECTED;
      return outcome;
    }
    ++commands_;
    if (c.cdb != nullptr && c.cdbLength > 0) {
      const std::uint8_t second = c.cdb[0] == 0x12 ? ((c.cdb[1] & 1) ? c.cdb[2] : 0) : (c.cdbLength > 1 ? c.cdb[1] : 0);
      if (history_.size() < 100000) history_.emplace_back(c.cdb[0], second);
    }
    if (state_.faults.vanishAtCommand != 0 && commands_ >= state_.faults.vanishAtCommand) {
      gone_ = true;
      vanish = true;
      outcome.transportError = plat::ERROR_DEVICE_NOT_CONNECTED;
    } else {
      outcome = Dispatch(c, &restart);
    }
    // Leaving the machine, one way or the other, ends the player's session.
    if (vanish || restart) {
      FoldJournal();
      CloseFiles();
    }
    done = commands_;
  }
  // Outside the lock: the machine calls back into the player.
  if (vanish && onVanish) onVanish();
  if (restart && onRestart) onRestart();
  if (onCommandDone) onCommandDone(done);
  return outcome;
}

ScsiOutcome EmulatedPlayer::Dispatch(const ScsiCommand& c, bool* restart) {
  if (c.cdbLength == 0 || c.cdb == nullptr) return IllegalRequest(0x20);
  if (state_.mode != "mass-storage") return IllegalRequest(0x04);  // not ready
  const std::uint8_t opcode = c.cdb[0];
  const bool vendor = opcode >= 0xC2 && opcode <= 0xC5;
  const std::uint8_t name = vendor && c.cdbLength > 1 ? c.cdb[1] : opcode;
  const Faults& f = state_.faults;
  if (f.hangCommand && *f.hangCommand == name) {
    ScsiOutcome hang;
    hang.neverCompletes = true;
    return hang;
  }
  if (f.failAtCommand != 0 && commands_ == f.failAtCommand) {
    // Strikes once: the player is healthy again afterwards.
    const std::uint16_t code = f.failCode;
    state_.faults.failAtCommand = 0;
    Persist();
    return DeviceError(code);
  }
  if (f.failCommand && *f.failCommand == name && (f.failTimes == 0 || failuresLeft_ > 0)) {
    if (f.failTimes != 0) --failuresLeft_;
    ScsiOutcome o = DeviceError(f.failCode);
    if (f.vendorQualifier7) o.sense[13] = 7;
    return o;
  }
  switch (opcode) {
    case 0x00: return c.cdbLength == 6 && ZeroFrom(c, 1) ? ScsiOutcome{} : IllegalRequest(0x24);
    case 0x12: return Inquiry(c);
    case 0x25: return ReadCapacity(c);
    case 0x28:
    case 0x2A: return ReadWrite10(c);
    default: break;
  }
  if (vendor) return Vendor(c, restart);
  return IllegalRequest(0x20);
}

ScsiOutcome EmulatedPlayer::Inquiry(const ScsiCommand& c) {
  if (c.cdbLength != 6 || !c.dataIn || c.cdb[3] != 0 || c.cdb[5] != 0 || (c.cdb[1] & 0xFE) != 0)
    return IllegalRequest(0x24);
  const std::uint8_t allocation = c.cdb[4];
  if (c.dataLength < allocation) return DeviceError(code::kWrongDataPhase);
  if (c.cdb[1] & 1) return VitalProductData(c.cdb[2], c);
  if (c.cdb[2] != 0) return IllegalRequest(0x24);
  std::uint8_t data[96] = {};
  data[0] = 0x00;  // direct-access block device
  data[1] = 0x80;  // removable medium
  data[2] = 0x04;
  data[3] = 0x02;
  data[4] = 91;
  std::memcpy(data + 8, Padded(state_.vendor, 8).data(), 8);
  std::memcpy(data + 16, Padded(state_.product, 16).data(), 16);
  std::memcpy(data + 32, Padded(state_.revision, 4).data(), 4);
  std::memcpy(data + 36, "KVCHIP01", 8);  // the chip, in the vendor-specific area
  if (state_.familyInInquiry) PutBe(data + 44, static_cast<std::uint16_t>(state_.family), 2);
  return Answer(c, data, std::min<std::uint32_t>(allocation, sizeof data));
}

std::string EmulatedPlayer::PlistDocument() const {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  auto add = [&](const char* key, const char* type, const std::string& value) {
    doc += std::string("<key>") + key + "</key><" + type + ">" + value + "</" + type + ">\n";
  };
  if (state_.familyInPlist)
    add("UpdaterFamilyID", "integer", state_.plistFamily.empty() ? std::to_string(state_.family) : state_.plistFamily);
  add("SerialNumber", "string", state_.serial);
  add("HexabusGUID", "string", state_.guid);
  add("VisibleBuildID", "string", state_.visibleBuild);
  add("FamilyID", "integer", state_.familyId);
  add("BuildID", "string", state_.buildId);
  doc += "</dict></plist>\n";
  return doc;
}

ScsiOutcome EmulatedPlayer::VitalProductData(std::uint8_t page, const ScsiCommand& c) {
  std::uint8_t data[256] = {};
  data[1] = page;
  std::uint32_t size = 4;
  constexpr std::uint32_t kChunk = 200;  // property-list bytes per page
  const std::string plist = PlistDocument();
  // Pages 0xC1 to 0xFF: a longer list is cut, never written past the page
  // list or numbered into the standard pages.
  constexpr std::uint32_t kMaxPlistPages = 0xFF - 0xC1 + 1;
  const std::uint32_t plistPages =
      std::min<std::uint32_t>(static_cast<std::uint32_t>((plist.size() + kChunk - 1) / kChunk), kMaxPlistPages);
  if (page == 0x00) {
    const std::uint8_t pages[] = {0x00, 0x80, 0x81, 0x83, 0xC0};
    data[3] = sizeof pages;
    std::memcpy(data + 4, pages, sizeof pages);
    size = 4 + sizeof pages;
  } else if (page == 0x80) {
    data[3] = 18;
    std::memcpy(data + 4, state_.serial.data(), std::min<std::size_t>(18, state_.serial.size()));
    size = 22;
  } else if (page == 0x83) {
    // One designator: binary, the player's 64-bit GUID and one further byte.
    data[3] = 13;
    data[4] = 0x01;
    data[5] = 0x02;
    data[7] = 9;
    for (int i = 0; i < 8; ++i) data[8 + i] = static_cast<std::uint8_t>(std::stoul(state_.guid.substr(2 * i, 2), nullptr, 16));
    data[16] = state_.guidExtra;
    size = 17;
  } else if (page == 0x81) {
    // The three identity numbers, 3 bytes each, least significant first.
    data[3] = 47;
    auto put24 = [&](int at, std::uint32_t v) {
      data[at] = static_cast<std::uint8_t>(v);
      data[at + 1] = static_cast<std::uint8_t>(v >> 8);
      data[at + 2] = static_cast<std::uint8_t>(v >> 16);
    };
    put24(45, state_.identity[0]);
    put24(42, state_.identity[1]);
    put24(48, state_.identity[2]);
    size = 51;
  } else if (page == 0xC0) {
    data[3] = static_cast<std::uint8_t>(plistPages);
    for (std::uint32_t i = 0; i < plistPages; ++i) data[4 + i] = static_cast<std::uint8_t>(0xC1 + i);
    size = 4 + plistPages;
  } else if (page >= 0xC1 && page < 0xC1 + plistPages) {
    const std::size_t from = (page - 0xC1) * kChunk;
    const std::size_t n = std::min<std::size_t>(kChunk, plist.size() - from);
    data[3] = static_cast<std::uint8_t>(n);
    std::memcpy(data + 4, plist.data() + from, n);
    size = static_cast<std::uint32_t>(4 + n);
  } else {
    return IllegalRequest(0x24);
  }
  return Answer(c, data, std::min<std::uint32_t>({size, c.cdb[4], 255}));
}

ScsiOutcome EmulatedPlayer::ReadCapacity(const ScsiCommand& c) {
  if (c.cdbLength != 10 || !ZeroFrom(c, 1)) return IllegalRequest(0x24);
  if (!c.dataIn || c.dataLength != 8) return DeviceError(code::kWrongDataPhase);
  const Drive* data = DataDrive();
  if (data == nullptr || data->size < kDataSectorSize) return IllegalRequest(0x3A);  // medium not present
  std::uint8_t answer[8];
  // A last block address beyond 32 bits reads as 0xFFFFFFFF, the way a disk
  // says that READ CAPACITY(16) is needed.
  PutBe(answer, std::min<std::uint64_t>(data->size / kDataSectorSize - 1, 0xFFFFFFFFu), 4);
  PutBe(answer + 4, kDataSectorSize, 4);
  return Answer(c, answer, 8);
}

ScsiOutcome EmulatedPlayer::ReadWrite10(const ScsiCommand& c) {
  const bool write = c.cdb[0] == 0x2A;
  if (c.cdbLength != 10 || c.cdb[1] != 0 || c.cdb[6] != 0 || c.cdb[9] != 0) return IllegalRequest(0x24);
  const std::uint64_t lba = Be(c.cdb + 2, 4);
  const std::uint64_t count = Be(c.cdb + 7, 2);
  if (c.dataIn == write || c.dataLength != count * kDataSectorSize) return DeviceError(code::kWrongDataPhase);
  const Drive* data = DataDrive();
  if (data == nullptr) return IllegalRequest(0x3A);
  if ((lba + count) * kDataSectorSize > data->size) return IllegalRequest(0x21);
  if (!DataIo(write, lba * kDataSectorSize, c.data, c.dataLength)) return DeviceError(code::kFlashFailure);
  ScsiOutcome o;
  if (!write) {
    if (state_.faults.corruptReadBack && c.dataLength != 0) c.data[c.dataLength / 2] ^= 0x01;
    o.transferred = c.dataLength;
  }
  return o;
}

ScsiOutcome EmulatedPlayer::Vendor(const ScsiCommand& c, bool* restart) {
  if (c.cdbLength != 16) return IllegalRequest(0x24);
  const std::uint8_t opcode = c.cdb[0];
  // The player answers one form of the command set only.
  const std::uint8_t receiveOpcode = state_.variant == 16 ? 0xC2 : 0xC4;
  if (opcode != receiveOpcode && opcode != receiveOpcode + 1) return IllegalRequest(0x20);
  const bool sendingForm = opcode == receiveOpcode + 1;
  const SubCommand* sub = nullptr;
  for (const SubCommand& s : kSubCommands) {
    if (s.code == c.cdb[1]) sub = &s;
  }
  if (sub == nullptr) return DeviceError(code::kUnknownSubCommand);
  if (sub->receives == sendingForm) return DeviceError(code::kUnknownSubCommand);
  if (sub->receives != c.dataIn) return DeviceError(code::kWrongDataPhase);
  switch (sub->code) {
    case 0x02: return MediaInfo(c);
    case 0x05: return DriveTable(c);
    case 0x06: return Allocate(c);
    case 0x07:
      if (!ZeroFrom(c, 2)) return DeviceError(code::kReservedFieldSet);
      if (c.dataLength != 0) return DeviceError(code::kWrongDataPhase);
      return EraseMedia();
    case 0x12: return DriveInfo(c);
    case 0x13: return DriveSectors(c, false);
    case 0x20: return SetDriveInfo(c);
    case 0x23: return DriveSectors(c, true);
    case 0x2F: return EraseDrive(c);
    case 0x30: {
      if (!ZeroFrom(c, 2)) return DeviceError(code::kReservedFieldSet);
      if (c.dataLength != 2) return DeviceError(code::kWrongDataPhase);
      std::uint8_t answer[2];
      PutBe(answer, state_.chipRevision, 2);
      return Answer(c, answer, 2);
    }
    case 0x31:
      if (!ZeroFrom(c, 2)) return DeviceError(code::kReservedFieldSet);
      if (c.dataLength != 0) return DeviceError(code::kWrongDataPhase);
      *restart = true;
      return ScsiOutcome{};
    default: return DeviceError(code::kUnknownSubCommand);
  }
}

ScsiOutcome EmulatedPlayer::MediaInfo(const ScsiCommand& c) {
  if (!ZeroFrom(c, 3)) return DeviceError(code::kReservedFieldSet);
  const std::uint8_t type = c.cdb[2];
  std::uint8_t answer[8] = {};
  std::uint32_t length = 0;
  switch (type) {
    case 0: length = 2; PutBe(answer, state_.allocated ? 1 : 0, 2); break;        // media state
    case 1: length = 8; PutBe(answer, state_.capacity, 8); break;                  // media size
    case 5: length = 1; answer[0] = 1; break;                                      // system media
    case 6: length = 4; PutBe(answer, kSystemSectorSize, 4); break;                // page size
    case 7: length = 2; PutBe(answer, 1, 2); break;                                // chip enables
    case 8: {                                                                      // media serial
      std::vector<std::uint8_t> serial(c.dataLength, 0);
      std::memcpy(serial.data(), state_.serial.data(), std::min<std::size_t>(serial.size(), state_.serial.size()));
      return Answer(c, serial.data(), static_cast<std::uint32_t>(serial.size()));
    }
    case 9: length = 1; answer[0] = state_.allocated ? 1 : 0; break;               // table present
    default: return DeviceError(code::kUnsupportedInfoType);
  }
  if (c.dataLength != length) return DeviceError(code::kWrongDataPhase);
  return Answer(c, answer, length);
}

ScsiOutcome EmulatedPlayer::DriveTable(const ScsiCommand& c) {
  if (!ZeroFrom(c, 3)) return DeviceError(code::kReservedFieldSet);
  const std::uint32_t room = c.cdb[2];
  if (c.dataLength != 2 + 11 * room) return DeviceError(code::kWrongDataPhase);
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  std::vector<std::uint8_t> answer(c.dataLength, 0);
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
  if (!ZeroFrom(c, 3)) return DeviceError(code::kReservedFieldSet);
  const std::uint32_t count = c.cdb[2];
  if (c.dataLength != 11 * count) return DeviceError(code::kWrongDataPhase);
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
    if (d.type > 1) return DeviceError(code::kAllocationInvalid);
    for (const Drive& other : drives) {
      if (other.tag == d.tag) return DeviceError(code::kAllocationInvalid);
    }
    if (d.type == 1) {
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
    if (d.type == 0) d.size = (state_.capacity - systemBytes - kChipReserve) / kDataSectorSize * kDataSectorSize;
  }
  FoldJournal();
  CloseDriveFiles();
  state_.drives = drives;
  state_.allocated = true;
  for (const Drive& d : state_.drives) {
    if (d.type == 1) EraseSystemDrive(d);
  }
  const Drive* data = DataDrive();
  EraseDataImage(data ? data->size : 0);  // the new data drive starts erased
  Persist();
  return ScsiOutcome{};
}

ScsiOutcome EmulatedPlayer::EraseMedia() {
  FoldJournal();
  CloseDriveFiles();
  for (const Drive& d : state_.drives) {
    if (d.type == 1) std::filesystem::remove(DrivePath(d.number));
  }
  state_.drives.clear();
  state_.allocated = false;
  EraseDataImage(0);
  Persist();
  return ScsiOutcome{};
}

ScsiOutcome EmulatedPlayer::DriveInfo(const ScsiCommand& c) {
  if (!ZeroFrom(c, 4)) return DeviceError(code::kReservedFieldSet);
  const std::uint8_t type = c.cdb[3];
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  const Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  std::uint8_t answer[48] = {};
  std::uint32_t length = 0;
  switch (type) {
    case 0: length = 4; PutBe(answer, d->sectorSize, 4); break;
    case 1: length = 4; PutBe(answer, d->size / d->sectorSize, 4); break;        // sector count
    case 2: length = 8; PutBe(answer, d->size, 8); break;
    case 3: length = 4; PutBe(answer, 64 * 1024, 4); break;                      // erase block
    case 4: length = 8; PutBe(answer, d->size / d->sectorSize, 8); break;
    case 5: length = 4; PutBe(answer, d->type, 4); break;
    case 6: length = 1; answer[0] = d->tag; break;
    case 7:
    case 8: {
      length = 48;
      const Version& v = type == 7 ? d->component : d->product;
      PutBe(answer, v.major, 2);
      PutBe(answer + 2, v.minor, 2);
      PutBe(answer + 4, v.revision, 2);
      break;
    }
    case 9: length = 1; answer[0] = 0; break;  // not write-protected
    case 10: length = 2; PutBe(answer, d->number, 2); break;
    case 11: {
      std::vector<std::uint8_t> label(c.dataLength, 0);
      return Answer(c, label.data(), static_cast<std::uint32_t>(label.size()));
    }
    default: return DeviceError(code::kUnsupportedInfoType);
  }
  if (c.dataLength != length) return DeviceError(code::kWrongDataPhase);
  return Answer(c, answer, length);
}

ScsiOutcome EmulatedPlayer::DriveSectors(const ScsiCommand& c, bool write) {
  if (c.cdb[15] != 0) return DeviceError(code::kReservedFieldSet);
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  const Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  const std::uint64_t first = Be(c.cdb + 3, 8);
  const std::uint64_t count = Be(c.cdb + 11, 4);
  if (c.dataLength != count * d->sectorSize) return DeviceError(code::kWrongDataPhase);
  const std::uint64_t sectors = d->size / d->sectorSize;
  if (first > sectors || sectors - first < count) return DeviceError(code::kSectorOutOfRange);
  const std::uint64_t offset = first * d->sectorSize;
  const bool ok = d->type == 0 ? DataIo(write, offset, c.data, c.dataLength)
                               : SystemIo(*d, write, offset, c.data, c.dataLength);
  if (!ok) return DeviceError(code::kFlashFailure);
  ScsiOutcome o;
  if (!write) {
    if (state_.faults.corruptReadBack && c.dataLength != 0) c.data[c.dataLength / 2] ^= 0x01;
    o.transferred = c.dataLength;
  }
  return o;
}

ScsiOutcome EmulatedPlayer::SetDriveInfo(const ScsiCommand& c) {
  if (!ZeroFrom(c, 10)) return DeviceError(code::kReservedFieldSet);
  if (c.dataLength != 0) return DeviceError(code::kWrongDataPhase);
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  const std::uint8_t type = c.cdb[3];
  if (type != 7 && type != 8) return DeviceError(code::kUnsupportedInfoType);
  if (d->type != 1) return DeviceError(code::kWrongDriveType);
  Version v;
  v.major = static_cast<std::uint16_t>(Be(c.cdb + 4, 2));
  v.minor = static_cast<std::uint16_t>(Be(c.cdb + 6, 2));
  v.revision = static_cast<std::uint16_t>(Be(c.cdb + 8, 2));
  (type == 7 ? d->component : d->product) = v;
  NoteDrive(*d);
  return ScsiOutcome{};
}

ScsiOutcome EmulatedPlayer::EraseDrive(const ScsiCommand& c) {
  if (!ZeroFrom(c, 3)) return DeviceError(code::kReservedFieldSet);
  if (c.dataLength != 0) return DeviceError(code::kWrongDataPhase);
  if (!state_.allocated) return DeviceError(code::kNoDriveTable);
  const Drive* d = FindDrive(c.cdb[2]);
  if (d == nullptr) return DeviceError(code::kNoSuchDrive);
  if (d->type == 1) {
    EraseSystemDrive(*d);
  } else {
    // Erased data sectors read as zeros, so the image stays sparse.
    EraseDataImage(d->size);
  }
  return ScsiOutcome{};
}

}  // namespace emu

namespace emu {

namespace {

constexpr std::uint32_t kBootHeaderSize = 16;
constexpr std::uint32_t kMaxBootImage = 16u * 1024 * 1024;
constexpr std::uint32_t kMaxRecoveryWrite = 4096;

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

EmulatedPlayer::RecoveryReply EmulatedPlayer::RecoveryWrite(std::uint64_t offset, const void* data,
                                                            std::uint32_t size, bool* started) {
  *started = false;
  std::lock_guard guard(mutex_);
  if (gone_ || state_.mode != "recovery") return RecoveryReply::kFailed;
  recoveryWrites_.push_back(size);
  ++recoveryWritesInImage_;
  const Faults& f = state_.faults;
  if (!f.recoveryFault.empty() && recoveryWritesInImage_ == f.recoveryFaultAt) {
    // A fault strikes once: the next attempt finds a healthy player.
    const std::string fault = f.recoveryFault;
    state_.faults.recoveryFault.clear();
    Persist();
    recoveryStream_.clear();
    recoveryWritesInImage_ = 0;
    if (fault == "hang") return RecoveryReply::kHang;
    return fault == "short" ? RecoveryReply::kShort : RecoveryReply::kFailed;
  }
  // The boot ROM takes the stream at position 0, in pieces of at most 4096 bytes.
  if (offset != 0 || size == 0 || size > kMaxRecoveryWrite || data == nullptr) return RecoveryReply::kFailed;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  recoveryStream_.insert(recoveryStream_.end(), bytes, bytes + size);
  if (recoveryStream_.size() < kBootHeaderSize) return RecoveryReply::kAccepted;

  const std::uint8_t* header = recoveryStream_.data();
  auto drop = [&](const std::string& why) {
    recoveryRejection_ = why;
    recoveryStream_.clear();
    recoveryWritesInImage_ = 0;
    return RecoveryReply::kAccepted;  // the write itself went through
  };
  if (std::memcmp(header, "KVBT", 4) != 0) return drop("the stream does not start with a boot header");
  const std::uint32_t length = Le32(header + 4);
  if (length < kBootHeaderSize || length > kMaxBootImage) return drop("the boot header gives an impossible length");
  if (recoveryStream_.size() < length) return RecoveryReply::kAccepted;
  if (recoveryStream_.size() > length) return drop("more bytes arrived than the boot header announced");
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0L, recoveryStream_.data() + kBootHeaderSize, static_cast<uInt>(length - kBootHeaderSize)));
  if (crc != Le32(header + 8)) return drop("the boot image's CRC does not match");

  recoveryStream_.clear();
  recoveryWritesInImage_ = 0;
  recoveryRejection_.clear();
  state_.mode = "mass-storage";
  Persist();
  *started = true;
  return RecoveryReply::kAccepted;
}

void EmulatedPlayer::RecoveryReset() {
  std::lock_guard guard(mutex_);
  recoveryStream_.clear();
  recoveryWritesInImage_ = 0;
}

bool EmulatedPlayer::FileSystemUnreadable() {
  std::lock_guard guard(mutex_);
  return state_.faults.labelUnreadable;
}

bool EmulatedPlayer::VetoesRemoval() {
  std::lock_guard guard(mutex_);
  return state_.faults.ejectVeto;
}

std::vector<std::uint32_t> EmulatedPlayer::RecoveryWrites() {
  std::lock_guard guard(mutex_);
  return recoveryWrites_;
}

std::string EmulatedPlayer::RecoveryRejection() {
  std::lock_guard guard(mutex_);
  return recoveryRejection_;
}

}  // namespace emu
