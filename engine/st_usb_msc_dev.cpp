/*
 * Handles a player as a set of logical drives behind one transport: a data drive and as many
 * system drives as the configuration counts. Open finds the player, reads its drive table into
 * logicalTable_ and binds the drive objects to their entries; the version reads, the format check
 * and the rewrite build on that. RewriteMedia tests the new data drive size first, then erases,
 * allocates, writes and verifies the system drives, and formats the data drive last. When the
 * table cannot be read, Open sets blankMedia_, and the later steps work without a table.
 */
#include "engine/st_usb_msc_dev.h"

#include <memory>
#include <new>

#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "core/st_error.h"
#include "core/st_progress.h"
#include "engine/st_drive.h"
#include "engine/st_formatter.h"
#include "engine/st_platform_transport.h"
#include "engine/st_sdisk.h"
#include "protocol/drive_commands.h"
#include "protocol/media_commands.h"
#include "transport/st_scsi.h"

namespace {
// The drive number of a device entry that stands for no drive on the player; GetVersions reads
// nothing from such a drive.
constexpr std::uint8_t kNoDrive = 255;
// The system drive with this tag takes the first slot of the allocation request.
constexpr std::uint8_t kBootManagerTag = 0x50;
constexpr std::int32_t kAttempts = 11;  // one attempt and up to 10 retries
}  // namespace

// A failed allocation sets the status and stops here with some members still null, which is why
// ResetState and Close test the pointers they use.
CStUsbMscDev::CStUsbMscDev(CStDeviceOwner* updater, std::string name) : CStDevice(updater, std::move(name)) {
  dataDrive_.reset(new (std::nothrow) CStDataDrive("CStDataDrive"));
  if (dataDrive_ == nullptr) {
    SetStatus(ST_ERR_GENERIC);
    return;
  }
  dataDrive_->SetDriveIndex(0);
  dataDrive_->SetTag(0x0A);
  const CStConfigInfo* config = updater_ ? updater_->GetConfigInfo() : nullptr;
  std::uint32_t count = 0;
  if (config) config->GetDriveCount(count);
  systemDriveCount_ = static_cast<std::uint8_t>(count);
  systemDrives_.reset(new (std::nothrow) CStSystemDrivePtrArray(systemDriveCount_, "CStSystemDrivePtrArray"));
  if (systemDrives_ == nullptr || systemDrives_->GetStatus() != ST_OK) {
    SetStatus(ST_ERR_GENERIC);
    return;
  }
  for (std::uint8_t i = 0; i < systemDriveCount_; ++i) {
    CStSystemDrive* drive = SystemDrive(i);
    // Index 0 belongs to the data drive, so three system drives get 1, 2 and 3. The configuration
    // is asked for tags by the same index.
    drive->SetDriveIndex(static_cast<std::uint8_t>(i + 1));
    std::uint8_t tag = 0;
    if (config) config->GetDriveTag(static_cast<std::uint8_t>(i + 1), tag);
    drive->SetTag(tag);
  }
  // The result is not taken here: if no transport was kept, Open tries again and reports the
  // failure.
  CreateTransport();
}

CStUsbMscDev::~CStUsbMscDev() {
  ResetState();
  // Takes the transport pointer out of the drives, so none of them still holds it when the
  // transport is destroyed next.
  Close();
  // In this order: the transport, the drives, the versions.
  transport_.reset();
  dataDrive_.reset();
  systemDrives_.reset();
  deviceComponentVersions_.reset();
  fileComponentVersions_.reset();
}

// Null when the array could not be made or GetAt hands nothing back.
CStSystemDrive* CStUsbMscDev::SystemDrive(std::uint32_t i) const {
  CStSystemDrive* drive = nullptr;
  if (systemDrives_) systemDrives_->GetAt(i, drive);
  return drive;
}

// Progress is optional: without an owner or a progress object this and the next two helpers do
// nothing, so the steps call them without a test.
void CStUsbMscDev::Message(std::int32_t type, std::int32_t argument) {
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->ShowMessage(type, argument);
}

void CStUsbMscDev::DriveMessage(std::int32_t type, std::int32_t argument, std::uint32_t index) {
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->ShowDriveMessage(type, argument, index);
}

void CStUsbMscDev::Pump() {
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->Pump(1);
}

// Keeps a transport that already exists and returns its present status, so repeated calls do not
// replace the object the drives point to.
StStatus CStUsbMscDev::CreateTransport() {
  if (transport_ != nullptr) return transport_->GetStatus();
  return CreatePlatformTransport(updater_, transport_);
}

// Drops the components, versions and chip revision read for one player. The drive table and
// blankMedia_ are not touched; Open clears those itself.
void CStUsbMscDev::ResetState() {
  if (dataDrive_) dataDrive_->ReleaseComponent();
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    if (CStSystemDrive* drive = SystemDrive(i)) drive->ReleaseComponent();
  }
  deviceComponentVersions_.reset();
  fileComponentVersions_.reset();
  chipRevision_ = 0;
}

// The command's own status is tested before it is sent, as building it can fail; the answer is
// then taken out of the same object. The other commands here follow the same order.
StStatus CStUsbMscDev::ReadChipRevision() {
  CStGetChipMajorRevId command("CStGetChipMajorRevId");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  const StStatus s = transport_->SendCommand(command);
  if (s != ST_OK) return s;
  return command.GetRevision(chipRevision_);
}

StStatus CStUsbMscDev::ReadLogicalTable() {
  CStGetLogicalTable command(10, "CStGetLogicalTable");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  const StStatus s = transport_->SendCommand(command);
  if (s != ST_OK) return s;
  LogicalDriveTable table{};
  command.GetTable(table);
  if (table.count > kMaxLogicalDrives) return ST_ERR_INDEX_RANGE;
  // Stored only after the count has passed, so a failed read leaves the former table in place.
  logicalTable_ = table;
  return ST_OK;
}

StStatus CStUsbMscDev::EraseMedia() {
  CStEraseLogicalMedia command("CStEraseLogicalMedia");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  return transport_->SendCommand(command);
}

StStatus CStUsbMscDev::AllocateMedia(const LogicalDriveTable& request) {
  CStAllocateLogicalMedia command(request, "CStAllocateLogicalMedia");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  return transport_->SendCommand(command);
}

// Returns the first match, or null. Callers ask for type 0 with any tag for the data drive, and
// type 1 with the drive's own tag for a system drive. The pointer leads into logicalTable_, so the
// next successful table read changes what it shows.
const LogicalDriveEntry* CStUsbMscDev::FindEntry(std::uint8_t type, std::uint8_t tag, bool anyTag) const {
  for (std::uint32_t i = 0; i < logicalTable_.count && i < kMaxLogicalDrives; ++i) {
    const LogicalDriveEntry& e = logicalTable_.entries[i];
    if (e.type == type && (anyTag || e.tag == tag)) return &e;
  }
  return nullptr;
}

StStatus CStUsbMscDev::BindDrives() {
  // The entry is null when the table has none, as on a blank player, whose table Open has cleared;
  // the drives are bound all the same.
  StStatus s = dataDrive_->Bind(transport_.get(), updater_, FindEntry(0, 0, true));
  if (s != ST_OK) return s;
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    CStSystemDrive* drive = SystemDrive(i);
    s = drive->Bind(transport_.get(), updater_, FindEntry(1, drive->GetTag(), false));
    if (s != ST_OK) return s;
  }
  return ST_OK;
}

// Reads the table again after an allocation and hands the drives their new entries. A drive the
// table does not list keeps the entries it had.
StStatus CStUsbMscDev::MapDrives() {
  const StStatus s = ReadLogicalTable();
  if (s != ST_OK) return s;
  if (const LogicalDriveEntry* e = FindEntry(0, 0, true)) {
    dataDrive_->SetLayoutEntry(e);
    dataDrive_->SetDeviceEntry(e);
  }
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    CStSystemDrive* drive = SystemDrive(i);
    if (const LogicalDriveEntry* e = FindEntry(1, drive->GetTag(), false)) {
      drive->SetLayoutEntry(e);
      drive->SetDeviceEntry(e);
    }
  }
  return ST_OK;
}

// Fills two arrays in step with the system drives: entry i belongs to system drive i. With
// skipDevice only the firmware files are read, since a blank player has no drives to ask. The
// first failure ends the run and leaves the later entries unread.
StStatus CStUsbMscDev::GetVersions(bool skipDevice) {
  deviceComponentVersions_.reset();
  fileComponentVersions_.reset();
  deviceComponentVersions_.reset(
      new (std::nothrow) CStVersionInfoPtrArray(systemDriveCount_, "CStVersionInfoPtrArray"));
  fileComponentVersions_.reset(new (std::nothrow) CStVersionInfoPtrArray(systemDriveCount_, "CStVersionInfoPtrArray"));
  if (deviceComponentVersions_ == nullptr || fileComponentVersions_ == nullptr ||
      deviceComponentVersions_->GetStatus() != ST_OK || fileComponentVersions_->GetStatus() != ST_OK)
    return ST_ERR_GENERIC;
  StStatus s = ST_OK;
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    CStSystemDrive* drive = SystemDrive(i);
    CStVersionInfo* device = nullptr;
    CStVersionInfo* file = nullptr;
    deviceComponentVersions_->GetAt(i, device);
    fileComponentVersions_->GetAt(i, file);
    if (!skipDevice && drive->GetDeviceEntry().driveNumber != kNoDrive) {
      if ((s = drive->ReadDeviceComponentVersion(*device)) != ST_OK) return s;
    }
    if ((s = drive->GetFileComponentVersion(*file)) != ST_OK) return s;
  }
  std::uint8_t playerIndex = 0;
  if (updater_ && updater_->GetConfigInfo()) updater_->GetConfigInfo()->GetPlayerDriveIndex(playerIndex);
  CStSystemDrive* player = nullptr;
  // The product versions come from a single drive, the one whose index the configuration names.
  // player stays null only when there are no system drives.
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    player = SystemDrive(i);
    if (player->GetDriveIndex() == playerIndex) break;
  }
  if (player == nullptr) return ST_OK;
  if (!skipDevice && player->GetDeviceEntry().driveNumber != kNoDrive) {
    if ((s = player->ReadDeviceProductVersion(deviceProductVersion_)) != ST_OK) return s;
  }
  return player->GetFileProductVersion(fileProductVersion_);
}

StStatus CStUsbMscDev::Open() {
  // What was learned from an earlier player goes first, so that a failure below cannot leave its
  // versions or table behind.
  ResetState();
  blankMedia_ = 0;
  logicalTable_ = LogicalDriveTable{};
  StStatus s = ST_OK;
  if (transport_ == nullptr) {
    s = CreateTransport();
    if (s != ST_OK || transport_ == nullptr) {
      SetStatus(s != ST_OK ? s : ST_ERR_PLATFORM);
      return GetStatus();
    }
  }
  s = transport_->FindPlayerDrive();
  if (s != ST_OK) {
    SetStatus(s);
    return s;
  }
  // From here on failures are only returned; the object's status stays ST_OK because the player
  // itself was found.
  SetStatus(ST_OK);
  if (CStConfigInfo* config = updater_ ? updater_->GetConfigInfo() : nullptr) {
    // The folder depends on the family of the player just found, so it can only be set after
    // FindPlayerDrive, and it is set before GetVersions asks for the file versions.
    config->SetComponentFolder(transport_->GetUpdaterFamily() == kUpdaterFamily128 ? config->GetFirmwareFolder128()
                                                                       : config->GetFirmwareFolder129());
  }
  driveLetter_ = transport_->GetDriveLetter();
  if ((s = ReadChipRevision()) != ST_OK) return s;
  StStatus result = ST_OK;
  // An unreadable table does not end Open: the player counts as blank, its drives are still bound,
  // and RewriteMedia can allocate it anew. The caller learns of it through ST_ERR_MEDIA_TABLE.
  if (ReadLogicalTable() != ST_OK) {
    logicalTable_ = LogicalDriveTable{};
    blankMedia_ = 1;
    result = ST_ERR_MEDIA_TABLE;
  }
  if ((s = BindDrives()) != ST_OK) return s;
  s = GetVersions(blankMedia_ == 1);
  // For a blank player the table error outranks whatever GetVersions returned.
  return blankMedia_ == 1 ? result : s;
}

// The larger phases are sums of the smaller ones. With 3 system drives the firmware phase has 3 +
// 2 + 2 * 3 + 1 = 12 steps, and the media phase the formatter's count + 3 + 2 + 12 + 2, that is 19
// more than the formatter's. An unknown kind gives 0.
std::int32_t CStUsbMscDev::GetStepCount(std::int32_t kind) const {
  const std::int32_t n = systemDriveCount_;
  switch (kind) {
    case kStepsOpenVolume: return 3;
    case kStepsCloseVolume: return 2;
    case kStepsFirmwareDrives: return GetStepCount(kStepsOpenVolume) + GetStepCount(kStepsCloseVolume) + 2 * n + 1;
    case kStepsMediaPhase:
      return static_cast<std::int32_t>(CStFormatter::GetStepCount()) + GetStepCount(kStepsOpenVolume) +
             GetStepCount(kStepsCloseVolume) + GetStepCount(kStepsFirmwareDrives) + 2;
    default: return 0;
  }
}

StStatus CStUsbMscDev::OpenAndLockVolume() {
  // RewriteMedia sets this just before its first erase, so after a failure it tells whether the
  // media had been touched.
  mediaWritten_ = false;
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  Message(kProgressOpenVolume, 1);
  StStatus s = transport_->Open();
  Pump();
  if (s != ST_OK) return s;
  Message(kProgressLockVolume, 1);
  s = transport_->LockVolume(blankMedia_);
  Pump();
  return s;
}

StStatus CStUsbMscDev::UnlockAndCloseVolume() {
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  Message(kProgressUnlockVolume, 1);
  StStatus s = transport_->UnlockVolume(blankMedia_);
  Pump();
  if (s != ST_OK) {
    // After the chip reset the player has restarted and the unlock fails;
    // the handle on the old device and the drives' link to it are released
    // all the same, so nothing stays open on a device that has gone.
    Close();
    return s;
  }
  Message(kProgressCloseVolume, 1);
  // Closed here first to keep the status, which Close does not return; the Close below then
  // unlinks the drives.
  s = transport_->Close();
  Pump();
  Close();
  return s;
}

// The transport object survives this, only its handle and the drives' links go; BindDrives in the
// next Open links them again.
void CStUsbMscDev::Close() {
  if (transport_) transport_->Close();
  if (dataDrive_) dataDrive_->SetTransport(nullptr);
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    if (CStSystemDrive* drive = SystemDrive(i)) drive->SetTransport(nullptr);
  }
}

StStatus CStUsbMscDev::SynchronizeCache() {
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  const StStatus s = transport_->SynchronizeCache();
  // The handle is closed whether or not the flush worked, and the caller gets the flush's status.
  transport_->Close();
  return s;
}

StStatus CStUsbMscDev::ResetChip() {
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  CStChipReset command("CStChipReset");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  return transport_->SendCommand(command);
}

// Slot 0 is for the boot manager, slot 1 for the data drive, and the other system drives follow
// from slot 2 in array order. With three system drives of which the second has the boot manager
// tag, the count is 4, the second goes to slot 0, and the first and third go to slots 2 and 3. Too
// many drives are refused before a slot is filled.
StStatus CStUsbMscDev::BuildAllocationRequest(LogicalDriveTable& request) const {
  request = LogicalDriveTable{};
  request.count = static_cast<std::uint16_t>(systemDriveCount_ + 1);
  if (request.count > kMaxLogicalDrives) return ST_ERR_PARAM_RANGE;
  std::uint32_t next = 2;
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    const CStSystemDrive* drive = SystemDrive(i);
    if (drive->GetTag() == kBootManagerTag) {
      drive->GetLayoutEntry(&request.entries[0]);
    } else if (next < kMaxLogicalDrives) {
      drive->GetLayoutEntry(&request.entries[next++]);
    }
  }
  dataDrive_->GetLayoutEntry(&request.entries[1]);
  return ST_OK;
}

StStatus CStUsbMscDev::WriteSystemDrives(const CStFormatter& formatter) {
  // 0 means that no drive failed its check; system drive indexes start at 1, so the two cannot be
  // confused.
  verifyFailedDrive_ = 0;
  StStatus s = MapDrives();
  Pump();
  if (s != ST_OK) return s;
  // Planned only after MapDrives, because the data drive's share is taken from its layout entry,
  // which the new table has just supplied.
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->PlanBytes(PlannedBytes(formatter));
  std::uint8_t bootIndex = 0;
  if (updater_ && updater_->GetConfigInfo()) updater_->GetConfigInfo()->GetBootManagerDriveIndex(bootIndex);
  CStSystemDrive* boot = nullptr;
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    if (SystemDrive(i)->GetDriveIndex() == bootIndex) {
      boot = SystemDrive(i);
      break;
    }
  }
  // The boot manager is erased before the other drives and written after them, so a run that
  // breaks off in between does not leave a boot manager beside incomplete firmware. If no drive
  // has the configured index, boot stays null and the drives are simply handled in array order.
  if (boot != nullptr && (s = boot->EraseDrive()) != ST_OK) return s;
  std::int32_t total = 0;
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    CStSystemDrive* drive = SystemDrive(i);
    if (drive == boot) continue;
    DriveMessage(kProgressEraseDriveBase, 1, drive->GetDriveIndex());
    s = drive->EraseDrive();
    Pump();
    if (s != ST_OK) return s;
    std::uint32_t steps = 0;
    if ((s = drive->Write(steps)) != ST_OK) return s;
    total += static_cast<std::int32_t>(steps);
  }
  if (boot != nullptr) {
    std::uint32_t steps = 0;
    if ((s = boot->Write(steps)) != ST_OK) return s;
    total += static_cast<std::int32_t>(steps);
  }
  // Reads the versions back from the drives just written. A failure here does not end the run; the
  // checks below decide its result.
  GetVersions(false);
  Message(kProgressFirmwareWritten, total);
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) {
    if ((s = SystemDrive(i)->Verify()) != ST_OK) {
      verifyFailedDrive_ = SystemDrive(i)->GetDriveIndex();
      return s;
    }
  }
  return ST_OK;
}

StStatus CStUsbMscDev::CheckDataDriveFormat(const CStFormatter& formatter) {
  std::uint32_t capacity[2] = {0, 0};
  const StStatus s = dataDrive_->ReadCapacity(capacity);
  Pump();
  if (s != ST_OK) return s;
  const std::uint32_t sectorSize = capacity[1];
  // capacity[0] is the number of the last sector, hence the + 1 further down. READ CAPACITY gives
  // all ones when the drive is too large for the 32-bit field, so no size could be worked out from
  // it.
  if (sectorSize < 512 || capacity[0] == 0xFFFFFFFFu) return ST_ERR_FAT_TYPE;
  dataSectorSize_ = sectorSize;
  // The data drive gets what the firmware drives leave: today's size, plus
  // what today's firmware drives hold, less what the new ones ask for. The
  // player rounds each new drive up to its own sector size: the new size
  // lies between the estimate without rounding and the estimate with every
  // drive rounded up to the largest sector a command can carry (64 KiB). A
  // size accepted or refused at both ends is decided at once; one that lies
  // at a limit is decided on the size the allocation will really give, from
  // the sector size of today's firmware drives. When the player cannot tell
  // it, the restore is refused rather than erased and then refused.
  std::uint64_t current = 0;
  for (std::uint32_t i = 0; i < logicalTable_.count && i < kMaxLogicalDrives; ++i) {
    if (logicalTable_.entries[i].type == 1) current += logicalTable_.entries[i].size;
  }
  LogicalDriveTable request{};
  BuildAllocationRequest(request);
  constexpr std::uint64_t kLargestSector = 65536;
  std::uint64_t requested = 0, requestedRounded = 0;
  for (std::uint32_t i = 0; i < request.count && i < kMaxLogicalDrives; ++i) {
    if (request.entries[i].type != 1) continue;
    requested += request.entries[i].size;
    // Rounds up to whole 64 KiB units: 100000 bytes become 131072.
    requestedRounded += (request.entries[i].size + kLargestSector - 1) / kLargestSector * kLargestSector;
  }
  // The bytes the data drive and the firmware drives hold together. A last sector of 999999 at 512
  // bytes gives 512000000; with 20000000 bytes of firmware drives room is 532000000, and a request
  // for 24000000 leaves 508000000, or 992187 whole sectors.
  const std::uint64_t room = (std::uint64_t{capacity[0]} + 1) * sectorSize + current;
  // This also keeps the two unsigned subtractions below from wrapping, since requested is at most
  // requestedRounded.
  if (room <= requestedRounded) return ST_OK;  // the allocation itself will say whether it fits
  const bool fat16 = formatter.Fat16Forced();
  const CStSDisk largest((room - requested) / sectorSize, sectorSize, fat16, "CStDisk");
  if (largest.GetStatus() == ST_OK) return ST_OK;
  // Reached only when the unrounded estimate is refused. A second refusal settles the matter with
  // the first one's status; otherwise the size lies at a limit and the real rounding has to be
  // known.
  const CStSDisk smallest((room - requestedRounded) / sectorSize, sectorSize, fat16, "CStDisk");
  if (smallest.GetStatus() != ST_OK) return largest.GetStatus();
  std::uint32_t unit = 0;
  if (SystemSectorSize(unit) != ST_OK) return largest.GetStatus();
  std::uint64_t allocated = 0;
  for (std::uint32_t i = 0; i < request.count && i < kMaxLogicalDrives; ++i) {
    // unit is not 0 here, because SystemSectorSize returns ST_OK only with a size it has found.
    if (request.entries[i].type == 1) allocated += (request.entries[i].size + unit - 1) / unit * unit;
  }
  if (room <= allocated) return ST_OK;
  const CStSDisk exact((room - allocated) / sectorSize, sectorSize, fat16, "CStDisk");
  return exact.GetStatus();
}

std::uint64_t CStUsbMscDev::PlannedBytes(const CStFormatter& formatter) const {
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < systemDriveCount_; ++i) bytes += SystemDrive(i)->PlannedBytes();
  // The data drive as the table gives it; the formatter corrects this once
  // READ CAPACITY has measured it, should the player round otherwise.
  LogicalDriveEntry data{};
  dataDrive_->GetLayoutEntry(&data);
  // The division needs a sector size other than 0; CheckDataDriveFormat stores only sizes of 512
  // or more.
  const CStSDisk disk(data.size / dataSectorSize_, dataSectorSize_, formatter.Fat16Forced(), "CStDisk");
  return bytes + CStFormatter::PlannedBytes(disk, dataSectorSize_);
}

// Judges by the system error in the owner's error record. Without an owner or a record it answers
// false, and RewriteMedia then uses up its attempts.
bool CStUsbMscDev::PlayerLeft() const {
  const CStError* record = updater_ != nullptr ? updater_->GetErrorObject() : nullptr;
  return record != nullptr && record->GetSystemError() == plat::ERROR_DEVICE_NOT_CONNECTED;
}

StStatus CStUsbMscDev::SystemSectorSize(std::uint32_t& unit) {
  // The sector size that every firmware drive of today's table shares; the
  // allocation rounds the new drives to it. Drives of different sizes, or
  // none, leave it unknown.
  unit = 0;
  for (std::uint32_t i = 0; i < logicalTable_.count && i < kMaxLogicalDrives; ++i) {
    if (logicalTable_.entries[i].type != 1) continue;
    CStGetLogicalDriveInfo info(logicalTable_.entries[i].driveNumber, kDriveInfoSectorSize, 0, "CStGetLogicalDriveInfo");
    if (info.GetStatus() != ST_OK) return info.GetStatus();
    StStatus s = transport_->SendCommand(info);
    Pump();
    std::uint32_t size = 0;
    if (s == ST_OK) s = info.GetSectorSize(size);
    if (s != ST_OK) return s;
    // While unit is 0 no drive has been measured yet, so the first size is taken as it is. Drives
    // of 2048 and 2048 give 2048; 2048 and 4096 end in ST_ERR_FIELD_RANGE.
    if (size == 0 || size > 65536 || (unit != 0 && size != unit)) return ST_ERR_FIELD_RANGE;
    unit = size;
  }
  return unit != 0 ? ST_OK : ST_ERR_FIELD_RANGE;
}

StStatus CStUsbMscDev::RewriteMedia() {
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  CStFormatter formatter(updater_, dataDrive_.get(), transport_.get(), "CStFormatter");
  // Every refusal comes before the first erase: a player whose data drive
  // cannot be formatted as asked keeps its media untouched. A blank player
  // (no readable drive table) has no data drive to measure until it has
  // been allocated; the formatter decides for it, after the firmware is in
  // place, so that it still starts.
  if (blankMedia_ == 0) {
    const StStatus s = CheckDataDriveFormat(formatter);
    if (s != ST_OK) return s;
  }
  StStatus result = ST_OK;
  // A failed allocation, write or check starts over with a fresh erase, while a failed erase
  // returns at once. After the last attempt the caller gets that attempt's failure.
  for (std::int32_t attempt = 0; attempt < kAttempts; ++attempt) {
    Message(kProgressPrepareMedia, 4);
    LogicalDriveTable request{};
    // Built anew for each attempt, as MapDrives may have given the drives other layout entries in
    // the one before.
    BuildAllocationRequest(request);
    Pump();
    // Set before the command is sent, since even an erase that reports a failure may have changed
    // the media.
    mediaWritten_ = true;
    StStatus s = EraseMedia();
    Pump();
    if (s != ST_OK) return s;
    s = AllocateMedia(request);
    Pump();
    if (s == ST_OK) s = WriteSystemDrives(formatter);
    result = s;
    if (s == ST_OK) break;
    // A player that has left answers no further attempt; the failure the
    // user reads is the one of the step it left in.
    if (PlayerLeft()) break;
  }
  if (result != ST_OK) return result;
  Message(kProgressEraseDataDrive, 2);
  Pump();
  // The data drive's turn comes only once the firmware drives are written and verified, so a
  // failure from here on leaves the firmware in place.
  StStatus s = dataDrive_->EraseDrive();
  Pump();
  if (s != ST_OK) return s;
  return formatter.Format(blankMedia_, nullptr, 0);
}
