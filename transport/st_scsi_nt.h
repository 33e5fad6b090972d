// The transport over the Windows pass-through interface (platform classes 2
// and 3): every command block runs on a short-lived worker thread while the
// calling thread keeps the user interface alive through the progress
// listener's Pump; volumes and disks are reached through their handles.
#pragma once

#include <cstdint>
#include <string>

#include "platform/last_error.h"
#include "platform/storage_records.h"
#include "transport/st_scsi.h"

class CStScsi_Nt : public CStScsi {
 public:
  explicit CStScsi_Nt(CStDeviceOwner* owner, std::string name = "CStScsi_Nt");
  ~CStScsi_Nt() override = default;

  StStatus Open() override;
  StStatus LockVolume(int flag) override;
  StStatus LockForFormat(int flag) override;
  StStatus UnlockForFormat(int flag) override;
  StStatus UnlockVolume(int flag) override;
  StStatus Close() override;
  StStatus DismountVolume() override;
  StStatus WriteSectors(const CStByteArray& data, std::uint32_t count, std::uint32_t first,
                        std::uint32_t sectorSize) override;
  StStatus ReadSectors(CStByteArray& data, std::uint32_t count, std::uint32_t first,
                       std::uint32_t sectorSize) override;
  StStatus WritePartitionTable(const plat::DISK_GEOMETRY& geometry, std::uint32_t hiddenSectors) override;
  StStatus GetGeometry(plat::DISK_GEOMETRY& geometry) override;
  StStatus GetDriveLayout(DriveLayoutBuffer& layout) override;
  StStatus OpenPhysicalDrive() override;
  StStatus CountPlayers(std::uint32_t& count) override;
  StStatus FindPlayerDrive() override;
  StStatus ExecuteCdb(const CStByteArray& block, std::int32_t cdbLength, bool isWrite,
                      CStByteArray& dataIn) override;
  // The record's header in front of a data-in array, its reserved byte behind.
  CStByteArray::Room DataInRoom() const override { return CStByteArray::Room{kDataOffset, kRecordHeader - kDataOffset}; }

  // The sense text of the stored sense data (the error record's text).
  std::wstring SenseText() const;

  // Layout of the pass-through request (offsets in bytes): SCSI_PASS_THROUGH
  // of this build's width, the request's size and a reserved word, the sense
  // buffer, the data buffer and a reserved byte. The 32-bit build's record
  // is 44 bytes long, so its sense lies at 52 and its data at 70; the 64-bit
  // build's is 56 bytes long, its sense at 64 and its data at 82.
  static constexpr std::uint32_t kRecordLengthAt = plat::kPassThroughLayout.length;  // the request's size
  static constexpr std::uint32_t kScsiStatusAt = plat::kPassThroughScsiStatusAt;      // set by the driver
  static constexpr std::uint32_t kSenseLengthAt = plat::kPassThroughSenseInfoLengthAt;  // sense room in; bytes out
  static constexpr std::uint32_t kSenseOffset = kRecordLengthAt + 8;
  static constexpr std::uint32_t kSenseRoom = 18;
  static constexpr std::uint32_t kDataOffset = kSenseOffset + kSenseRoom;
  static constexpr std::uint32_t kRecordHeader = kDataOffset + 1;  // request size is this + data length
  static constexpr std::uint32_t kTimeoutSeconds = 120;
  // The information-page request: the direct record of this build's width
  // and its 32-byte sense buffer at the next 8-byte boundary (80 bytes in
  // all for 32 bits, the sense at 48; 88 for 64 bits, the sense at 56).
  static constexpr std::uint32_t kPageSenseOffset = (plat::kPassThroughLayout.length + 7u) / 8u * 8u;
  static constexpr std::uint32_t kPageRequestSize = kPageSenseOffset + 32;
  static constexpr std::uint32_t kPageSenseRoom = 24;

 private:
  static plat::DWORD WINAPI_Worker(void* self);
  StStatus Retry(plat::DWORD code, StStatus failure);
  // The user's text for why the system refused a request (a lock).
  std::wstring DetailText(const plat::ErrorDetail& detail) const;
  // The disk open on the handle names the player in its INQUIRY and answers
  // the command-set probe.
  bool AnswersAsPlayer();
  // One information page into buffer (size bytes, zero-filled first); true
  // when the request succeeded with SCSI status 0.
  bool ReadPage(std::uint8_t page, std::uint8_t* buffer, std::uint32_t size) override;
  void CloseHandleIfOpen();
  CStError* ErrorRecord() const;

  std::uint8_t* currentRequest_ = nullptr;  // the record the worker executes (not owned)
  std::uint32_t currentRequestSize_ = 0;
  plat::DWORD workerError_ = 0;
};
