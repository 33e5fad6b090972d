// The emulated player's life: its directory made and opened, its state kept
// (player.txt and the journal), its files closed when it leaves, and each
// command counted, recorded and answered. The answers are in
// player_commands.cpp (dispatch), player_identity.cpp, player_media.cpp,
// player_cache.cpp, player_faults.cpp and player_recovery.cpp.
#include "emulator/emulated_player.h"

#include <filesystem>

#include "emulator/host_path.h"
#include "emulator/player_scsi.h"
#include "platform/win_types.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;
namespace os = plat::os;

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

void EmulatedPlayer::CloseDriveFiles() { driveFiles_.clear(); }

void EmulatedPlayer::CloseFiles() {
  // The player resets or leaves: its volatile cache is lost.
  DropCache(nullptr, true);
  CloseDriveFiles();
  dataFile_.Close();
  dataExtents_.Forget();
  ++firstSectorChanges_;
  journal_.Close();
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
  std::filesystem::create_directories(HostPath(directory), ec);
  if (ec) {
    if (error) *error = "cannot create " + directory + ": " + ec.message();
    return false;
  }
  if (std::filesystem::exists(HostPath(directory + "/player.txt"))) {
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
      if (error) *error = "cannot create " + player->DrivePath(d.number) + ": " + player->mediaFailure_.text;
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
  os::FileInfo journal;
  player->journalPending_ = os::Stat(directory + "/" + kJournalFile, &journal) == plat::ERROR_SUCCESS;
  if (!player->OpenMedia(error)) return nullptr;
  player->ArmRules();
  return player;
}

bool EmulatedPlayer::OpenMedia(std::string* error) {
  if (DataFile() == nullptr) {
    if (error) {
      using What = OwnFileFailure::What;
      const std::string path = directory_ + "/data.img";
      const What what = mediaFailure_.what;
      if (what == What::kLink) *error = path + " is a link; the player's data drive must be a file of its own folder";
      else if (what == What::kFolder || what == What::kNotRegular)
        *error = path + " is not a regular file; the player's data drive must be one";
      else *error = "cannot open " + path + ": " + mediaFailure_.text;
    }
    return false;
  }
  return true;
}

bool EmulatedPlayer::Persist() {
  // Saving removes the journal, which Windows does not do while it is open;
  // the next note opens it again.
  journal_.Close();
  std::string error;
  if (!state_.Save(directory_, &error)) {
    // The command that changed the state fails; the reason stays for the
    // one who asks (kivo-emu).
    saveError_ = error;
    return false;
  }
  journalPending_ = false;
  return true;
}

bool EmulatedPlayer::NoteDrive(const Drive& drive) {
  if (!journal_.IsOpen()) {
    os::OpenOptions options;
    options.access = os::Access::kWrite;
    options.create = os::Create::kOpenOrCreate;
    options.noFollow = true;
    options.createMode = 0644;
    os::Open(directory_ + "/" + kJournalFile, options, &journal_);
  }
  const std::string line = DriveLine(drive);
  // One write of a whole line at the end: a process killed around it leaves
  // the line whole or missing (a torn last line is ignored when the state is
  // read). It counts once it is on the disk.
  std::uint64_t end = 0;
  if (journal_.IsOpen() && journal_.Size(&end) == plat::ERROR_SUCCESS &&
      journal_.WriteAt(end, line.data(), line.size()) == plat::ERROR_SUCCESS && journal_.Sync() == plat::ERROR_SUCCESS) {
    journalPending_ = true;
    return true;
  }
  // A line that did not reach the disk whole: the state goes into
  // player.txt instead, where a torn line cannot be.
  journal_.Close();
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
