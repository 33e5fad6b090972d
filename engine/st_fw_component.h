// One firmware image loaded from the component folder: its version header is
// read, the image after the end-of-header marker is kept in memory and handed
// out in sector-sized pieces, padded with 0xFF after its last byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/component_header.h"
#include "core/st_base.h"
#include "core/st_byte_array.h"
#include "core/st_version_info.h"

class CStDeviceOwner;

// What a component file gave when it was loaded: its header and its image
// (after the marker, through CStDecrypt when marked). Never changed once
// made, so every component loaded from the same unchanged file shares it.
struct CStFwImage {
  HeaderState headerState = HeaderState::kNoHeader;
  CStVersionInfo productVersion{"CStVersionInfo"};
  CStVersionInfo componentVersion{"CStVersionInfo"};
  std::shared_ptr<const CStByteArray> payload;
};

// Who a file is at one moment: a file rewritten or replaced differs in at
// least one of these.
struct CStFileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const CStFileIdentity&) const = default;
};

// The images of the component files of this process, one per path, so that
// the binds of every scan and every open share one reading and decoding of
// each file. An image is handed out only while the file is the one that was
// read (same identity) and was already settled when it was read: a file
// changed within the file system's timestamp granularity before the reading
// may change again unseen, so it is read anew. Failures are never kept.
// At most kMaxImages are kept (the files of both firmware folders), the one
// used longest ago making room, so that folders made and removed one after
// another cannot make the process grow.
class CStFwImageCache {
 public:
  static constexpr std::size_t kMaxImages = 10;

  static CStFwImageCache& Process();

  std::shared_ptr<const CStFwImage> Find(const std::string& path, const CStFileIdentity& identity,
                                         bool encrypted);
  // identity: the file as it was read; readStart: when its reading began.
  void Store(const std::string& path, const CStFileIdentity& identity, bool encrypted,
             std::chrono::system_clock::time_point readStart, std::shared_ptr<const CStFwImage> image);
  void Forget(const std::string& path);

  // How often the file at path was read for its image (a count for
  // measurement and tests).
  std::uint64_t Reads(const std::string& path) const;
  void CountRead(const std::string& path);
  // The age a file's last change must have had when it was read for its
  // image to be kept. Changes are stamped from the kernel's coarse clock, so
  // a change one tick after another may carry the same time: two ticks of
  // that clock (at least 2 ms) on file systems with sub-second stamps, two
  // seconds on those with whole-second stamps. Tests that make their files
  // just before reading them, and change them in ways every stamp shows, set
  // both to zero.
  static std::chrono::nanoseconds DefaultSettleTime();
  static constexpr std::chrono::nanoseconds kCoarseSettleTime = std::chrono::seconds(2);
  void SetSettleTime(std::chrono::nanoseconds settle, std::chrono::nanoseconds coarseSettle);
  void ResetSettleTime() { SetSettleTime(DefaultSettleTime(), kCoarseSettleTime); }

 private:
  struct Entry {
    CStFileIdentity identity;
    bool encrypted = false;
    bool settled = false;
    std::uint64_t lastUse = 0;
    std::shared_ptr<const CStFwImage> image;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t uses_ = 0;
  std::map<std::string, std::uint64_t> reads_;
  std::chrono::nanoseconds settle_ = DefaultSettleTime();
  std::chrono::nanoseconds coarseSettle_ = kCoarseSettleTime;
};

class CStFwComponent : public CStBase {
 public:
  // Loads at once; the status is the outcome, recorded with the drive index
  // in the updater's error record whatever it is.
  CStFwComponent(CStDeviceOwner* updater, std::uint8_t driveIndex, std::string name = "CStFwComponent");
  ~CStFwComponent() override;
  CStFwComponent(const CStFwComponent&) = delete;
  CStFwComponent& operator=(const CStFwComponent&) = delete;

  std::uint64_t GetSize() const;
  StStatus GetProductVersion(CStVersionInfo& version) const;
  StStatus GetComponentVersion(CStVersionInfo& version) const;
  HeaderState GetHeaderState() const { return headerState_; }
  // length bytes from offset into out (which holds at least length bytes);
  // 0xFF beyond the image.
  StStatus GetData(std::uint64_t offset, std::uint32_t length, CStByteArray& out) const;
  StStatus GetData(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) const;
  // Whether the length bytes at data are those GetData gives from offset:
  // a read-back compared with the image where it lies, without a copy.
  bool Matches(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length) const;

 private:
  // The image from the cache, or the file read and decoded.
  StStatus Load();
  // Reads the payload of the file at path; identity: the file as read.
  StStatus LoadPayload(const std::string& path, bool encrypted, CStFileIdentity& identity, bool& identified);

  CStDeviceOwner* updater_;  // not owned
  std::uint8_t driveIndex_;
  // Shared with the image cache and every component of the same file;
  // nothing writes to it after loading.
  std::shared_ptr<const CStByteArray> payload_;
  CStVersionInfo productVersion_{"CStVersionInfo"};
  CStVersionInfo componentVersion_{"CStVersionInfo"};
  HeaderState headerState_ = HeaderState::kNoHeader;
};

// The pass for images marked encrypted in the drive layout table: the
// player decodes them itself, so the host hands on an exact copy.
class CStDecrypt : public CStBase {
 public:
  CStDecrypt(const std::uint8_t* input, std::uint64_t length, std::uint8_t** output, std::uint64_t* outputLength,
             std::string name = "CStDecrypt");
};
