// The emulated player's life: its directory made and opened, its state kept
// (player.txt and the journal), its files closed when it leaves, and each
// command counted, recorded and answered. The answers are in
// player_commands.cpp (dispatch), player_identity.cpp, player_media.cpp,
// player_cache.cpp, player_faults.cpp and player_recovery.cpp.
#include "emulator/emulated_player.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "emulator/player_scsi.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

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
  // The player resets or leaves: its volatile cache is lost.
  DropCache(nullptr, true);
  CloseDriveFiles();
  if (dataFd_ >= 0) ::close(dataFd_);
  dataFd_ = -1;
  dataExtents_.Forget();
  ++firstSectorChanges_;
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
  data.type = Drive::kData;
  data.tag = 0x0A;
  data.sectorSize = kDataSectorSize;
  drives.push_back(data);
  for (const Row& r : rows) {
    Drive d;
    d.type = Drive::kSystem;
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
    if (d.type == Drive::kSystem && player->OpenDrive(d, true) == nullptr) {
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
  player->ArmRules();
  return player;
}

bool EmulatedPlayer::OpenMedia(std::string* error) {
  if (DataFd() < 0) {
    const int e = errno;
    if (error) {
      const std::string path = directory_ + "/data.img";
      if (e == ELOOP) *error = path + " is a link; the player's data drive must be a file of its own folder";
      else if (e == EINVAL || e == EISDIR) *error = path + " is not a regular file; the player's data drive must be one";
      else *error = "cannot open " + path + ": " + std::strerror(e);
    }
    return false;
  }
  return true;
}

bool EmulatedPlayer::Persist() {
  std::string error;
  if (!state_.Save(directory_, &error)) {
    // The command that changed the state fails; the reason stays for the
    // one who asks (kivo-emu).
    saveError_ = error;
    return false;
  }
  // Saving removed the journal.
  if (journalFd_ >= 0) ::close(journalFd_);
  journalFd_ = -1;
  journalPending_ = false;
  return true;
}

bool EmulatedPlayer::NoteDrive(const Drive& drive) {
  if (journalFd_ < 0) {
    const std::string path = directory_ + "/" + kJournalFile;
    journalFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  const std::string line = DriveLine(drive);
  // One write of a whole line: a process killed around it leaves the line
  // whole or missing (a torn last line is ignored when the state is read).
  // It counts once it is on the disk.
  if (journalFd_ >= 0 && ::write(journalFd_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
      ::fdatasync(journalFd_) == 0) {
    journalPending_ = true;
    return true;
  }
  // A line that did not reach the disk whole: the state goes into
  // player.txt instead, where a torn line cannot be.
  if (journalFd_ >= 0) ::close(journalFd_);
  journalFd_ = -1;
  return Persist();
}

bool EmulatedPlayer::FoldJournal() {
  // Should it fail, the journal still holds the changes.
  return !journalPending_ || Persist();
}

PlayerState EmulatedPlayer::State() {
  std::lock_guard guard(mutex_);
  return state_;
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

ScsiOutcome EmulatedPlayer::Execute(const ScsiCommand& c) {
  bool restart = false;
  bool vanish = false;
  std::string refusal;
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
      // An INQUIRY is recorded with its page (with EVPD), anything else with
      // its byte 1; a block too short for them reads only what it has.
      const bool inquiry = c.cdb[0] == scsi::op::kInquiry;
      const std::uint8_t second = inquiry ? (c.cdbLength > 2 && (c.cdb[1] & 1) ? c.cdb[2] : 0)
                                          : (c.cdbLength > 1 ? c.cdb[1] : 0);
      if (history_.size() < 100000) history_.emplace_back(c.cdb[0], second);
    }
    if (VanishesNow(c)) {
      gone_ = true;
      vanish = true;
      outcome.transportError = plat::ERROR_DEVICE_NOT_CONNECTED;
    } else {
      restartRequested_ = false;
      outcome = Dispatch(c);
      restart = restartRequested_;
      refusal = RefusalText(c, outcome);
      if (!refusal.empty()) lastRefusal_ = refusal;
    }
    // Leaving the machine, one way or the other, ends the player's session.
    if (vanish || restart) {
      FoldJournal();
      CloseFiles();
    }
    done = commands_;
  }
  // Outside the lock: the machine calls back into the player.
  if (!refusal.empty() && onRefusal) onRefusal(refusal);
  if (vanish && onVanish) onVanish();
  if (restart && onRestart) onRestart();
  if (onCommandDone) onCommandDone(done);
  return outcome;
}

}  // namespace emu
