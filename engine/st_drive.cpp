/*
 * Turns drive operations into command objects and sends them to the player, reporting moved bytes
 * to an optional progress listener. For a system drive, Bind loads the image and sets the extent,
 * Write stores the versions and sends the extent in groups of sectors, and Verify reads the same
 * groups back for comparison. Write must come before Verify, because it fetches the sector size
 * that both work with. The data drive has no image and passes sector access on to the transport.
 * Commands address the drive by the number in the device entry, so that entry has to be set first.
 */
#include "engine/st_drive.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "core/st_progress.h"
#include "engine/st_fw_component.h"
#include "protocol/drive_commands.h"
#include "protocol/scsi_commands.h"
#include "transport/st_scsi.h"

namespace {
// Stands in both entries until real ones are set.
constexpr std::uint8_t kNoDrive = 255;
}

CStDrive::CStDrive(std::uint8_t type, std::string name) : CStBase(std::move(name)) {
  deviceEntry_ = {kNoDrive, type, 0, 0};
  layoutEntry_ = {kNoDrive, type, 0, 0};
}

// A command that failed to build returns its own status and is never sent; that test comes before
// the one for a missing transport. The template's body is in this source file alone, so code
// elsewhere cannot instantiate it.
template <class Command>
StStatus CStDrive::Send(Command& command) {
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  return transport_->SendCommand(command);
}

// Without an updater or a progress listener this does nothing, so callers need no check of their
// own.
void CStDrive::Pump() {
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->Pump(1);
}

void CStDrive::Moved(std::uint64_t written, std::uint64_t read) {
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->Moved(written, read);
}

StStatus CStDrive::GetLayoutEntry(LogicalDriveEntry* entry) const {
  if (entry) *entry = layoutEntry_;
  return ST_OK;
}

// A null entry keeps the present one, so a Bind with null goes on using the drive number set
// before.
void CStDrive::SetDeviceEntry(const LogicalDriveEntry* entry) {
  if (entry) deviceEntry_ = *entry;
}

void CStDrive::SetLayoutEntry(const LogicalDriveEntry* entry) {
  if (entry) layoutEntry_ = *entry;
}

// A sector size of 0 is not filtered out here; Write tests for it before dividing work by it.
StStatus CStDrive::GetSectorSize(std::uint32_t& sectorSize) {
  CStGetLogicalDriveInfo info(deviceEntry_.driveNumber, kDriveInfoSectorSize, 0, "CStGetLogicalDriveInfo");
  const StStatus s = Send(info);
  if (s != ST_OK) return s;
  return info.GetSectorSize(sectorSize);
}

StStatus CStDrive::GetSizeInfo(std::uint64_t& size) {
  CStGetLogicalDriveInfo info(deviceEntry_.driveNumber, kDriveInfoSize, 0, "CStGetLogicalDriveInfo");
  const StStatus s = Send(info);
  if (s != ST_OK) return s;
  return info.GetSize(size);
}

StStatus CStDrive::EraseDrive() {
  CStEraseLogicalDrive erase(deviceEntry_.driveNumber, "CStEraseLogicalDrive");
  return Send(erase);
}

// ---- system drive ---------------------------------------------------------

CStSystemDrive::CStSystemDrive(std::string name) : CStDrive(1, std::move(name)) {}

CStSystemDrive::~CStSystemDrive() = default;

void CStSystemDrive::ReleaseComponent() { component_.reset(); }

// driveIndex_ selects both the image and the reserve, so SetDriveIndex has to come before this
// call. The transport and updater are only borrowed and must outlive their use here. When loading
// fails, the layout entry keeps its earlier size.
StStatus CStSystemDrive::Bind(CStScsi* transport, CStDeviceOwner* updater, const LogicalDriveEntry* entry) {
  transport_ = transport;
  updater_ = updater;
  SetDeviceEntry(entry);
  component_.reset();  // a drive bound again takes its image anew (read again only if the file changed)
  component_.reset(new (std::nothrow) CStFwComponent(updater, driveIndex_, "CStFwComponent"));
  if (component_ == nullptr) return ST_ERR_GENERIC;
  if (component_->GetStatus() != ST_OK) return component_->GetStatus();
  // Stays 0 when there is no configuration, so the extent is then the image alone.
  std::uint32_t reserve = 0;
  if (updater && updater->GetConfigInfo()) updater->GetConfigInfo()->GetDriveReserve(driveIndex_, reserve);
  // An image of 1,000,000 bytes with a reserve of 48,576 needs a drive of 1,048,576 bytes.
  layoutEntry_.size = component_->GetSize() + reserve;
  return ST_OK;
}

// The answer is in flag, not in the status, which is ST_OK either way; an exactly equal size is
// enough.
StStatus CStSystemDrive::HasRequiredSize(std::int32_t& flag) const {
  flag = deviceEntry_.size >= layoutEntry_.size ? 1 : 0;
  return ST_OK;
}

// The type chooses both the question and the decoder of the reply: any type but the component
// version is decoded as a product version.
StStatus CStSystemDrive::ReadVersion(std::uint8_t type, CStVersionInfo& version) {
  CStGetLogicalDriveInfo info(deviceEntry_.driveNumber, type, 0, "CStGetLogicalDriveInfo");
  const StStatus s = Send(info);
  if (s != ST_OK) return s;
  return type == kDriveInfoComponentVersion ? info.GetComponentVersion(version) : info.GetProductVersion(version);
}

// The version has to be in the command's data before Send, so a failure to place it ends here with
// nothing sent.
StStatus CStSystemDrive::SetVersion(std::uint8_t type, const CStVersionInfo& version) {
  CStSetLogicalDriveInfo set(deviceEntry_.driveNumber, type, "CStSetLogicalDriveInfo");
  if (set.GetStatus() != ST_OK) return set.GetStatus();
  const StStatus s = set.SetVersion(version);
  if (s != ST_OK) return s;
  return Send(set);
}

StStatus CStSystemDrive::ReadDeviceComponentVersion(CStVersionInfo& version) { return ReadVersion(kDriveInfoComponentVersion, version); }
StStatus CStSystemDrive::ReadDeviceProductVersion(CStVersionInfo& version) { return ReadVersion(kDriveInfoProductVersion, version); }
StStatus CStSystemDrive::SetDeviceComponentVersion(CStVersionInfo version) { return SetVersion(kDriveInfoComponentVersion, version); }
StStatus CStSystemDrive::SetDeviceProductVersion(CStVersionInfo version) { return SetVersion(kDriveInfoProductVersion, version); }

// With no component bound the status is ST_OK and version keeps whatever the caller had in it.
StStatus CStSystemDrive::GetFileComponentVersion(CStVersionInfo& version) const {
  if (component_ == nullptr) return ST_OK;
  if (component_->GetStatus() != ST_OK) return component_->GetStatus();
  return component_->GetComponentVersion(version);
}

StStatus CStSystemDrive::GetFileProductVersion(CStVersionInfo& version) const {
  if (component_ == nullptr) return ST_OK;
  return component_->GetProductVersion(version);
}

StStatus CStSystemDrive::ReadDriveSectors(std::uint64_t first, std::uint32_t count, CStByteArray& data) {
  CStReadLogicalDriveSector read(deviceEntry_.driveNumber, sectorSize_, first, count, "CStReadLogicalDriveSector");
  const StStatus s = Send(read);
  if (s != ST_OK) return s;
  // Widened before multiplying: 2,097,152 sectors of 2048 bytes are 4,294,967,296 bytes, which
  // would wrap to 0 in 32 bits.
  Moved(0, static_cast<std::uint64_t>(count) * sectorSize_);
  // The status is held back until the tail has been cleared, so the zero fill happens even if the
  // copy reports an error.
  const StStatus copied = read.GetData(data);
  // Bytes the player did not send read as zeros, whatever the array held.
  const CStByteArray* received = read.GetResponse();
  // If 3000 bytes arrive for an array of 4096, the last 1096 are cleared; with no response at all,
  // the whole array is.
  const std::uint32_t filled = received ? std::min(received->GetCount(), data.GetCount()) : 0;
  if (filled < data.GetCount()) std::memset(data.Data() + filled, 0, data.GetCount() - filled);
  return copied;
}

StStatus CStSystemDrive::WriteDriveSectors(std::uint64_t first, std::uint32_t count, const CStByteArray& data) {
  CStWriteLogicalDriveSector write(deviceEntry_.driveNumber, sectorSize_, first, count, "CStWriteLogicalDriveSector");
  if (write.GetStatus() != ST_OK) return write.GetStatus();
  StStatus s = write.SetData(data);
  if (s != ST_OK) return s;
  s = Send(write);
  if (s == ST_OK) Moved(static_cast<std::uint64_t>(count) * sectorSize_, 0);
  return s;
}

// Splits bytes into whole sectors, rounded up, and those into full commands and a shorter last
// one. For 150,000 bytes in sectors of 2048: 74 sectors, 32 per command, 2 full commands and a
// remainder of 10.
CStSystemDrive::Plan CStSystemDrive::PlanFor(std::uint64_t bytes, std::uint32_t sectorSize) {
  Plan plan{};
  // An all-zero plan avoids dividing by zero; Write and Verify refuse a zero sector size before
  // they get here.
  if (sectorSize == 0) return plan;
  plan.sectors = (bytes + sectorSize - 1) / sectorSize;
  plan.perCommand = 65536 / sectorSize;
  // A sector larger than 64 KiB makes the quotient 0; it then travels one sector per command.
  if (plan.perCommand == 0) plan.perCommand = 1;
  plan.full = plan.sectors / plan.perCommand;
  plan.remainder = plan.sectors % plan.perCommand;
  return plan;
}

// Doubled because the extent is written once and read once. An extent of 150,000 bytes gives
// 300,000 before the sector size is known, and 303,104 (2 x 74 x 2048) once it is 2048.
std::uint64_t CStSystemDrive::PlannedBytes() const {
  if (sectorSize_ == 0) return 2 * layoutEntry_.size;
  return 2 * PlanFor(layoutEntry_.size, sectorSize_).sectors * sectorSize_;
}

StStatus CStSystemDrive::Write(std::uint32_t& steps) {
  if (component_ == nullptr) return ST_ERR_NO_DEVICE;
  CStVersionInfo version;
  StStatus s = component_->GetProductVersion(version);
  if ((s = SetDeviceProductVersion(version)) != ST_OK) return s;
  component_->GetComponentVersion(version);
  if ((s = SetDeviceComponentVersion(version)) != ST_OK) return s;
  if ((s = GetSectorSize(sectorSize_)) != ST_OK) return s;
  // The size itself is not used, but a player that cannot answer the question stops the write
  // before any sector is sent.
  std::uint64_t ignored = 0;
  if ((s = GetSizeInfo(ignored)) != ST_OK) return s;
  if (sectorSize_ == 0) return ST_ERR_FIELD_RANGE;  // a player answering 0 cannot be written
  const Plan plan = PlanFor(layoutEntry_.size, sectorSize_);
  // This limit also keeps the step count below within 32 bits, as there are never more commands
  // than sectors.
  if (plan.sectors > 0xFFFFFFFFull) return ST_ERR_PARAM_RANGE;
  // With 2 full commands and a remainder of 10 sectors this is 3. It is set before the first
  // sector goes out, so after a failure part way it still tells the planned number.
  steps = static_cast<std::uint32_t>(plan.full + (plan.remainder > 0 ? 1 : 0));
  if (updater_ && updater_->GetProgress()) updater_->GetProgress()->ShowDriveMessage(kProgressWriteDriveBase, static_cast<std::int32_t>(steps), driveIndex_);

  const std::uint64_t groupBytes = static_cast<std::uint64_t>(plan.perCommand) * sectorSize_;
  if (groupBytes > 0xFFFFFFFFull) return ST_ERR_PARAM_RANGE;
  std::uint64_t first = 0;
  // first counts sectors while the image offset counts bytes, and both must advance together: at
  // 2048 bytes per sector the groups start at sectors 0 and 32, offsets 0 and 65,536, and the
  // remainder at sector 64, offset 131,072.
  for (std::uint64_t i = 0; i < plan.full; ++i) {
    if ((s = WriteImageSectors(first, plan.perCommand, i * groupBytes)) != ST_OK) return s;
    first += plan.perCommand;
    Pump();
  }
  if (plan.remainder > 0) {
    if ((s = WriteImageSectors(first, static_cast<std::uint32_t>(plan.remainder), plan.full * groupBytes)) != ST_OK)
      return s;
    Pump();
  }
  return ST_OK;
}

// WriteDriveSectors of the image's bytes from offset on (0xFF beyond the
// image), taken from the image straight into the command's data area rather
// than through an array of their own.
StStatus CStSystemDrive::WriteImageSectors(std::uint64_t first, std::uint32_t count, std::uint64_t offset) {
  // Relies on Write having checked component_. The command is tested before its data area is
  // filled, and the length comes from the command itself, so the image copy matches the area it
  // goes into.
  CStWriteLogicalDriveSector write(deviceEntry_.driveNumber, sectorSize_, first, count, "CStWriteLogicalDriveSector");
  if (write.GetStatus() != ST_OK) return write.GetStatus();
  const std::uint32_t bytes = write.GetDataOutLength();
  StStatus s = component_->GetData(offset, bytes, write.DataOutArea());
  if (s != ST_OK) return s;
  s = Send(write);
  if (s == ST_OK) Moved(bytes, 0);
  return s;
}

StStatus CStSystemDrive::Verify() {
  if (component_ == nullptr) return ST_ERR_NO_DEVICE;
  if (sectorSize_ == 0) return ST_ERR_FIELD_RANGE;  // Write has not run
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  // A read-back answered from the player's cache would hide a write that
  // never reached the flash.
  const StStatus flushed = transport_->SynchronizeCache();
  if (flushed != ST_OK) return flushed;
  const Plan plan = PlanFor(layoutEntry_.size, sectorSize_);
  const std::uint64_t groupBytes = static_cast<std::uint64_t>(plan.perCommand) * sectorSize_;
  std::uint64_t first = 0;
  // Reads one group and compares it. The start sector is the shared first, not an argument, so
  // calls must go upwards through the extent with offsets to match; it advances only after a group
  // has matched.
  auto check = [&](std::uint64_t offset, std::uint64_t sectors) -> StStatus {
    const auto bytes = static_cast<std::uint32_t>(sectors * sectorSize_);
    CStReadLogicalDriveSector read(deviceEntry_.driveNumber, sectorSize_, first, static_cast<std::uint32_t>(sectors),
                                   "CStReadLogicalDriveSector");
    const StStatus r = Send(read);
    if (r != ST_OK) return r;
    Moved(0, bytes);
    const CStByteArray* received = read.GetResponse();
    // A missing response is an error, unlike a short one, whose tail is compared as zeros.
    if (received == nullptr) return ST_ERR_FIELD_RANGE;
    // The read-back is compared with the image where both lie. Bytes the
    // player did not send count as zeros.
    const std::uint32_t filled = std::min(received->GetCount(), bytes);
    // If 60,000 of 65,536 bytes arrive, those are compared first, then 5,536 zeros are compared
    // from offset + 60,000 on.
    bool same = component_->Matches(offset, received->Data(), filled);
    if (same && filled < bytes) {
      CStByteArray rest(bytes - filled, "CStByteArray");  // zeros
      if (rest.GetStatus() != ST_OK) return ST_ERR_GENERIC;
      same = component_->Matches(offset + filled, rest.Data(), rest.GetCount());
    }
    if (!same) return ST_ERR_VERIFY;
    first += sectors;
    Pump();
    return ST_OK;
  };
  for (std::uint64_t i = 0; i < plan.full; ++i) {
    const StStatus s = check(i * groupBytes, plan.perCommand);
    if (s != ST_OK) return s;
  }
  // The remainder starts where the full groups end, so its byte offset is their number times the
  // group size.
  if (plan.remainder > 0) return check(plan.full * groupBytes, plan.remainder);
  return ST_OK;
}

// ---- data drive -----------------------------------------------------------

CStDataDrive::CStDataDrive(std::string name) : CStDrive(0, std::move(name)) {}

// No image is loaded and the layout entry stays as it is, so the size that HasRequiredSize asks
// for comes from SetLayoutEntry.
StStatus CStDataDrive::Bind(CStScsi* transport, CStDeviceOwner* updater, const LogicalDriveEntry* entry) {
  transport_ = transport;
  updater_ = updater;
  SetDeviceEntry(entry);
  return ST_OK;
}

StStatus CStDataDrive::HasRequiredSize(std::int32_t& flag) const {
  flag = deviceEntry_.size >= layoutEntry_.size ? 1 : 0;
  return ST_OK;
}

// The first value is an address, not a count: a last block of 999 means 1000 blocks.
StStatus CStDataDrive::ReadCapacity(std::uint32_t out[2]) {
  CStReadCapacity capacity("CStReadCapacity");
  const StStatus s = Send(capacity);
  if (s != ST_OK) return s;
  return capacity.GetCapacity(out);
}

// The sector size is the caller's, as the data drive never sets sectorSize_. Progress is reported
// only for a transfer that succeeded.
StStatus CStDataDrive::WriteSectors(const CStByteArray& data, std::uint32_t count, std::uint32_t first,
                                    std::uint32_t sectorSize) {
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  const StStatus s = transport_->WriteSectors(data, count, first, sectorSize);
  if (s == ST_OK) Moved(static_cast<std::uint64_t>(count) * sectorSize, 0);
  return s;
}

StStatus CStDataDrive::ReadSectors(CStByteArray& data, std::uint32_t count, std::uint32_t first,
                                   std::uint32_t sectorSize) {
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  const StStatus s = transport_->ReadSectors(data, count, first, sectorSize);
  if (s == ST_OK) Moved(0, static_cast<std::uint64_t>(count) * sectorSize);
  return s;
}

StStatus CStDataDrive::SynchronizeCache() {
  if (transport_ == nullptr) return ST_ERR_NO_DEVICE;
  return transport_->SynchronizeCache();
}

// The constructor cannot return a failure, so callers have to look at GetStatus before using the
// drives. Each drive starts with index 0 and needs its own SetDriveIndex before Bind.
CStSystemDrivePtrArray::CStSystemDrivePtrArray(std::uint32_t count, std::string name)
    : CStOwningPtrArray<CStSystemDrive>(count, std::move(name)) {
  if (GetStatus() != ST_OK) return;
  for (std::uint32_t i = 0; i < GetCount(); ++i) {
    auto* drive = new (std::nothrow) CStSystemDrive("CStSystemDrive");
    if (drive == nullptr) {
      // Drives made before the failure stay in the array, which owns them.
      SetStatus(ST_ERR_GENERIC);
      return;
    }
    SetAt(i, drive);
  }
}
