// The transport to a player in mass-storage mode: it finds the player's
// drive, opens, locks and dismounts its volume, moves sectors, sends command
// objects and reads the player's identification pages. CStScsi_Nt is the
// implementation over the pass-through interface and volume handles.
#pragma once

#include <cstdint>
#include <memory>

#include "core/st_base.h"
#include "core/st_byte_array.h"
#include "platform/handle.h"
#include "platform/storage.h"
#include "platform/win_types.h"

class CStDdiApi;
class CStDeviceOwner;

// Room for five partition entries: what the layout query asks for.
struct DriveLayoutBuffer {
  plat::DWORD PartitionCount;
  plat::DWORD Signature;
  plat::PARTITION_INFORMATION PartitionEntry[5];
};
static_assert(sizeof(DriveLayoutBuffer) == 168);

class CStScsi : public CStBase {
 public:
  CStScsi(CStDeviceOwner* owner, std::string name)
      : CStBase(std::move(name)), handle_(plat::INVALID_HANDLE_VALUE), owner_(owner) {}
  // Closes the handle if one is open; the stored sense data goes with it.
  ~CStScsi() override {
    if (handle_ != nullptr && handle_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(handle_);
  }
  CStScsi(const CStScsi&) = delete;
  CStScsi& operator=(const CStScsi&) = delete;

  virtual StStatus Open() = 0;
  virtual StStatus LockVolume(int flag) = 0;
  virtual StStatus LockForFormat(int flag) = 0;
  virtual StStatus UnlockForFormat(int flag) = 0;
  virtual StStatus UnlockVolume(int flag) = 0;
  virtual StStatus Close() = 0;
  virtual StStatus DismountVolume() = 0;
  // Base: WRITE(10) / READ(10) through SendCommand.
  virtual StStatus WriteSectors(const CStByteArray& data, std::uint32_t count, std::uint32_t first,
                                std::uint32_t sectorSize);
  virtual StStatus ReadSectors(CStByteArray& data, std::uint32_t count, std::uint32_t first,
                               std::uint32_t sectorSize);
  virtual StStatus WritePartitionTable(const plat::DISK_GEOMETRY& geometry, std::uint32_t hiddenSectors);
  virtual StStatus GetGeometry(plat::DISK_GEOMETRY& geometry) = 0;
  virtual StStatus GetDriveLayout(DriveLayoutBuffer& layout);
  virtual StStatus OpenPhysicalDrive();
  // The identity readers, over the transport's ReadPage. The property list:
  // ST_OK always; buffer holds the list (ending in a zero byte, length
  // included) or is null with length 0.
  virtual StStatus ReadIdentityPlist(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& length);
  virtual bool ReadDeviceIdentifier(std::uint8_t* out, std::uint32_t size);
  virtual bool ReadSerialNumber(std::uint8_t* out, std::uint32_t size);
  virtual bool ReadIdentityNumbers(std::uint32_t* first, std::uint32_t* second, std::uint32_t* third);
  virtual StStatus CountPlayers(std::uint32_t& count) = 0;
  virtual StStatus FindPlayerDrive() = 0;
  // Frames and sends a command object (the owner's command-set variant,
  // BuildCdb, ExecuteCdb, ProcessResponse).
  virtual StStatus SendCommand(CStDdiApi& command);
  virtual StStatus ExecuteCdb(const CStByteArray& block, std::int32_t cdbLength, bool isWrite,
                              CStByteArray& dataIn) = 0;
  // Has the device write its cache to the medium (SYNCHRONIZE CACHE), so
  // that what is read back next, and what stays after the player is
  // removed, is what the medium holds. A device that refuses the command as
  // an illegal request (one without a cache need not know it) is no
  // failure: ST_OK, and the error record keeps what it held. Any other
  // failure (the player gone, a cache it could not write) is returned.
  StStatus SynchronizeCache();
  // The room SendCommand leaves around a command's data-in array, so that
  // ExecuteCdb can frame it with its request in place (none by default).
  virtual CStByteArray::Room DataInRoom() const { return CStByteArray::Room{0, 0}; }

  wchar_t GetDriveLetter() const { return driveLetter_; }
  std::int32_t GetUpdaterFamily() const { return updaterFamily_; }
  const CStByteArray* GetSenseData() const { return sense_.get(); }
  plat::HANDLE GetHandle() const { return handle_; }
  CStDeviceOwner* GetOwner() const { return owner_; }

 protected:
  // An INQUIRY of a vital-product-data page into buffer (size bytes,
  // cleared first); false when the page could not be read.
  virtual bool ReadPage(std::uint8_t page, std::uint8_t* buffer, std::uint32_t size) = 0;

  wchar_t driveLetter_ = 0;
  plat::HANDLE handle_;
  std::unique_ptr<CStByteArray> sense_;
  std::int32_t updaterFamily_ = 0;
  CStDeviceOwner* owner_;          // not owned
};
