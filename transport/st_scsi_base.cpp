// What CStScsi does itself: framing command objects, and sector traffic
// through READ(10) and WRITE(10) for transports without volume handles.
#include "transport/st_scsi.h"

#include <new>

#include "core/st_device_owner.h"
#include "core/st_error.h"
#include "protocol/scsi_commands.h"
#include "protocol/st_ddi_api.h"
#include "transport/scsi_answer.h"

StStatus CStScsi::SendCommand(CStDdiApi& command) {
  if (owner_) command.SetDdiVariant(owner_->GetDdiVariant());
  StStatus s = command.BuildCdb();
  if (s != ST_OK) return s;
  // Every transport's ExecuteCdb fills the whole data-in area (what the
  // device did not send as zeros), so it is not cleared first; it may build
  // its request around it, so that the answer lands there, and the command
  // then keeps the array as its response rather than a copy of it.
  std::unique_ptr<CStByteArray> incoming(new (std::nothrow) CStByteArray(
      command.GetDataInLength(), "CStByteArray", CStByteArray::kUncleared, DataInRoom()));
  if (incoming == nullptr || incoming->GetStatus() != ST_OK) return ST_ERR_GENERIC;
  s = ExecuteCdb(*command.GetBlock(), command.GetBlockLength(), command.IsDataOut(), *incoming);
  if (s != ST_OK) return s;
  if (command.IsDataOut()) return ST_OK;
  return command.TakeResponse(std::move(incoming));
}

StStatus CStScsi::SynchronizeCache() {
  CStSynchronizeCache command("CStSynchronizeCache");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  // What the record held, for a refusal that is no failure.
  CStError* record = owner_ ? owner_->GetErrorObject() : nullptr;
  const CStError kept = record ? *record : CStError();
  sense_.reset();  // only this command's sense counts below
  const StStatus s = SendCommand(command);
  if (s == ST_ERR_SCSI_COMMAND &&
      ReadStoredSense(sense_.get()).key == plat::devices::sense_key::kIllegalRequest) {
    if (record) *record = kept;
    return ST_OK;
  }
  return s;
}

StStatus CStScsi::WriteSectors(const CStByteArray& data, std::uint32_t count, std::uint32_t first,
                               std::uint32_t sectorSize) {
  if (count > 0xFFFF) return ST_ERR_PARAM_RANGE;  // READ(10)/WRITE(10) count 16 bits
  CStWrite command(first, static_cast<std::uint16_t>(count), sectorSize, "CStWrite");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  const StStatus s = command.SetData(data);
  if (s != ST_OK) return s;
  return SendCommand(command);
}

StStatus CStScsi::ReadSectors(CStByteArray& data, std::uint32_t count, std::uint32_t first,
                              std::uint32_t sectorSize) {
  if (count > 0xFFFF) return ST_ERR_PARAM_RANGE;
  CStRead command(first, static_cast<std::uint16_t>(count), sectorSize, "CStRead");
  if (command.GetStatus() != ST_OK) return command.GetStatus();
  const StStatus s = SendCommand(command);
  if (s != ST_OK) return s;
  return command.GetData(data);
}

StStatus CStScsi::WritePartitionTable(const plat::DISK_GEOMETRY&, std::uint32_t) { return ST_OK; }

StStatus CStScsi::GetDriveLayout(DriveLayoutBuffer&) { return ST_OK; }

StStatus CStScsi::OpenPhysicalDrive() { return ST_OK; }
