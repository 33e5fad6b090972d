// The emulated Kivo tumbra player in USB mass-storage mode: a SCSI target
// that speaks the player's vendor command set over a logical media of
// configurable size, with its identity pages, its data drive as a raw disk
// image, and faults that can be armed.
//
// It decodes every command block from its bytes with its own code and is
// strict about what it accepts: a block with a reserved bit set, a data
// phase of the wrong length or direction, an unknown opcode or sub-command
// are refused with sense, so that mistakes of the host show. Each command it
// answers is one row of a table (player_commands.cpp) that says all this.
// Requests a player refuses end in CHECK CONDITION with sense key 9 and one
// of the device error codes below (sense bytes 12 and 13).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/fault_rule.h"
#include "emulator/own_file.h"
#include "emulator/player_state.h"
#include "emulator/sparse_extents.h"
#include "platform/os/os_file.h"
#include "platform/sim/scsi_target.h"

namespace emu {

struct CommandRow;

// The device error codes this player reports.
namespace code {
inline constexpr std::uint16_t kUnknownSubCommand = 0x0101;
inline constexpr std::uint16_t kReservedFieldSet = 0x0102;
inline constexpr std::uint16_t kWrongDataPhase = 0x0103;
inline constexpr std::uint16_t kNoDriveTable = 0x0201;
inline constexpr std::uint16_t kNoSuchDrive = 0x0202;
inline constexpr std::uint16_t kSectorOutOfRange = 0x0203;
inline constexpr std::uint16_t kWrongDriveType = 0x0204;
inline constexpr std::uint16_t kAllocationTooLarge = 0x0301;
inline constexpr std::uint16_t kAllocationInvalid = 0x0302;
inline constexpr std::uint16_t kUnsupportedInfoType = 0x0401;
inline constexpr std::uint16_t kFlashFailure = 0x0500;
}  // namespace code

// Bytes the chip keeps for itself at the end of the media.
inline constexpr std::uint64_t kChipReserve = 1024 * 1024;
inline constexpr std::uint32_t kSystemSectorSize = 2048;
inline constexpr std::uint32_t kDataSectorSize = 512;

class EmulatedPlayer : public plat::sim::ScsiTarget {
 public:
  // A new player directory. factoryRestored: the media carries the factory
  // drive table (system drives erased, data drive empty); otherwise it is
  // blank (no table), as after an erase.
  static bool Create(const std::string& directory, PlayerState state, bool factoryRestored, std::string* error);
  static std::shared_ptr<EmulatedPlayer> Open(const std::string& directory, std::string* error);
  ~EmulatedPlayer() override;

  plat::sim::ScsiOutcome Execute(const plat::sim::ScsiCommand& command) override;
  std::uint64_t MediaBytes() override;
  plat::DWORD ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) override;
  plat::DWORD WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) override;
  bool VolumeBusy() override;
  bool VetoesRemoval() override;
  bool FileSystemUnreadable() override;
  bool FirstSectorChanges(std::uint64_t* count) override;

  PlayerState State();
  // Arms faults; false with the reason when they could not be saved.
  bool SetFaults(const Faults& faults, std::string* error = nullptr);
  const std::string& Directory() const { return directory_; }
  std::uint32_t CommandCount();
  // Every command block received: opcode, and the sub-command for vendor
  // commands (the page code for INQUIRY of a vital-product-data page).
  std::vector<std::pair<std::uint8_t, std::uint8_t>> History();
  void ClearHistory();
  // Content of a system drive (by drive number), for inspection, erased
  // bytes as 0xFF: the whole drive as the host reads it. The data drive is
  // data.img.
  bool ReadDrive(std::uint8_t number, std::vector<std::uint8_t>* content);
  // The player left the machine: changes still in the journal go into
  // player.txt, and its files are closed (they open again when it is next
  // used). Vanishing, a chip reset and destruction do the same.
  void Disconnect();

  // Recovery mode: one write of the image stream, at position 0. An armed
  // recovery fault strikes once and is then disarmed. The reply is
  // what the host sees. The stream is a boot image: a 16-byte header ("KVBT",
  // the image length and the CRC-32 of what follows the header, little-endian)
  // and the image. When a whole image has arrived and its CRC matches, the
  // chip starts it: the player switches to mass-storage mode and *started is
  // set (the caller restarts the player once the write has completed). A
  // damaged image is dropped and the chip waits for a new one.
  enum class RecoveryReply { kAccepted, kFailed, kShort, kHang };
  RecoveryReply RecoveryWrite(std::uint64_t offset, const void* data, std::uint32_t size, bool* started);
  // The host closed the recovery device: a partial image is forgotten.
  void RecoveryReset();
  // The length of every write that reached the recovery device.
  std::vector<std::uint32_t> RecoveryWrites();
  // Why the last image was dropped (empty while none was).
  std::string RecoveryRejection();

  // Set by whoever plugs the player into a machine: the chip reset restarts
  // the player (it leaves and comes back); a vanishing player only leaves.
  std::function<void()> onRestart;
  std::function<void()> onVanish;
  // The last command block refused for one of its fields, naming the byte
  // and the bit refused (as sense bytes 15-17 do); empty while none was.
  std::string LastRefusal();
  // Called with that text at each such refusal, outside the player's lock
  // (the USB face logs it). Set before the player is used.
  std::function<void(const std::string&)> onRefusal;
  // Called after every command has been answered (and after the restart or
  // the vanishing it caused), with the number of commands so far; outside
  // the player's lock. Set before the player is used.
  std::function<void(std::uint32_t)> onCommandDone;

  // The factory drive table: type, tag and size of each drive.
  static std::vector<Drive> FactoryLayout(std::uint64_t capacity);

 private:
  // An open system drive file and the end of what it holds (beyond it the
  // drive is erased).
  struct DriveFile {
    plat::os::File file;
    std::uint64_t end = 0;
  };
  using Outcome = plat::sim::ScsiOutcome;
  using Command = plat::sim::ScsiCommand;

  explicit EmulatedPlayer(std::string directory);
  bool OpenMedia(std::string* error);
  // Writes player.txt now (which also empties the journal).
  bool Persist();
  // Notes a drive's new versions in the journal; player.txt is written when
  // the player disconnects.
  bool NoteDrive(const Drive& drive);
  // Folds the journal into player.txt, before the drive table changes and
  // when the player leaves: a journal never outlives the table it is about.
  bool FoldJournal();
  void CloseFiles();
  void CloseDriveFiles();

  // Dispatch (player_commands.cpp): every block is looked up in the table
  // of commands and checked against its row before its handler runs.
  static std::span<const CommandRow> Commands();
  Outcome Dispatch(const Command& c);
  // The block's row found, checked and answered (after the armed faults).
  Outcome AnswerBlock(const Command& c);

  // Identity and chip (player_identity.cpp).
  Outcome TestUnitReady(const Command& c);
  Outcome Inquiry(const Command& c);
  Outcome VitalProductData(std::uint8_t code, const Command& c);
  std::string PlistDocument() const;
  Outcome ChipRevision(const Command& c);
  Outcome ChipReset(const Command& c);

  // Media (player_media.cpp): the drive table, its drives and their files.
  Outcome ReadCapacity(const Command& c);
  Outcome ReadWrite10(const Command& c);
  Outcome MediaInfo(const Command& c);
  Outcome DriveTable(const Command& c);
  Outcome Allocate(const Command& c);
  Outcome EraseMedia(const Command& c);
  Outcome DriveInfo(const Command& c);
  Outcome DriveSectors(const Command& c);
  Outcome SetDriveInfo(const Command& c);
  Outcome EraseDrive(const Command& c);
  Outcome SynchronizeCache(const Command& c);
  plat::DWORD MediaTransfer(bool write, std::uint64_t offset, std::uint8_t* data, std::uint32_t size);
  Drive* FindDrive(std::uint8_t number);
  Drive* DataDrive();
  std::string DrivePath(std::uint8_t number) const;
  // data.img, opened (and sized to the data drive) when first needed; null
  // when it cannot be (mediaFailure_ says why).
  const plat::os::File* DataFile();
  DriveFile* OpenDrive(const Drive& drive, bool erase);
  bool DataIo(bool write, std::uint64_t offset, void* data, std::uint32_t size);
  // The write cache (player_cache.cpp). Moves sectors of a drive (the data
  // drive for drive null) as the host sees them: with a volatile cache
  // armed, a write waits in the cache and a read sees the cache over the
  // flash; otherwise straight to and from the flash.
  bool CachedIo(const Drive* drive, bool write, std::uint64_t offset, void* data, std::uint32_t size);
  // Writes the cache to the flash, as the armed fault makes the flush go;
  // false when the flash could not be written.
  bool FlushCache();
  // Forgets what the cache holds of a drive (all of it for drive null and
  // everything when all is set): an erase, an allocation, a reset, leaving.
  void DropCache(const Drive* drive, bool all);
  bool SystemIo(const Drive& drive, bool write, std::uint64_t offset, void* data, std::uint32_t size);
  void EraseSystemDrive(const Drive& drive);
  void ResizeDataImage(std::uint64_t bytes);
  void EraseDataImage(std::uint64_t bytes);
  static bool MakeEmptyFile(const std::string& path, plat::os::File* file, OwnFileFailure* failure);
  static bool HoldsNoData(const plat::os::File& file, const std::string& path, bool empty);

  // Faults (player_faults.cpp): the armed rules, each with what it has
  // seen since the player was opened or its faults armed.
  struct ArmedRule {
    FaultRule rule;
    FaultTally tally;
    bool older = false;  // one of the older fields stands for it
  };
  // Where in answering a request a rule's action is decided: as the block
  // arrives (vanish), before its handler (fail, hang, short), on the data
  // it reads back (corrupt), or on a recovery-mode write.
  enum class FaultStage : std::uint8_t { kArrival, kHandler, kReadBack, kRecoveryWrite };
  static FaultStage StageOf(const FaultRule& rule);
  void ArmRules();
  FaultRequest RequestOf(const Command& c) const;
  // The first armed rule of the stage that strikes the request, counted in
  // the tallies; a once-rule that strikes is disarmed in player.txt.
  std::optional<FaultRule> StrikingRule(FaultStage stage, const FaultRequest& request);
  // The player leaves the machine at this command.
  bool VanishesNow(const Command& c);
  // An armed fault that answers this command instead of the player; or
  // *shorten set when the data phase is to move one byte less.
  std::optional<Outcome> ArmedFault(const Command& c, bool* shorten);
  // Data read back, one byte flipped where a corrupting rule strikes.
  void CorruptReadBack(const Command& c, std::uint8_t* data, std::uint32_t size);
  // Whether a corrupting rule is armed (and may still strike).
  bool CorruptionArmed() const;
  // An armed recovery-mode fault that strikes at this write.
  std::optional<RecoveryReply> RecoveryFault();
  // A refusal that points at a field of the block (sense bytes 15-17),
  // named for the diagnostic: empty for any other outcome.
  static std::string RefusalText(const Command& c, const Outcome& o);

  std::mutex mutex_;
  std::string directory_;
  PlayerState state_;
  plat::os::File dataFile_;
  SparseExtents dataExtents_;  // where data.img holds data
  OwnFileFailure mediaFailure_;  // why a media file last could not be opened or made
  // Writes that reached the data drive's first sector, and replacements of
  // its image (FirstSectorChanges).
  std::uint64_t firstSectorChanges_ = 0;
  std::map<std::uint8_t, DriveFile> driveFiles_;  // by drive number
  plat::os::File journal_;
  bool journalPending_ = false;  // the journal holds changes player.txt lacks
  std::uint32_t commands_ = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> history_;
  std::vector<ArmedRule> armed_;
  std::string lastRefusal_;
  bool gone_ = false;
  bool restartRequested_ = false;
  std::string saveError_;  // why the last save of the state failed  // the command being answered resets the chip
  // Writes waiting in the volatile cache, oldest first.
  struct CachedWrite {
    bool dataDrive = false;
    std::uint8_t drive = 0;  // the system drive's number
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<CachedWrite> cache_;
  std::vector<std::uint8_t> recoveryStream_;
  std::vector<std::uint32_t> recoveryWrites_;
  std::uint32_t recoveryWritesInImage_ = 0;
  std::string recoveryRejection_;
};

}  // namespace emu
