// One firmware image loaded from the component folder: its version header is
// read, the image after the end-of-header marker is kept in memory and handed
// out in sector-sized pieces, padded with 0xFF after its last byte.
#pragma once

#include <cstdint>
#include <string>

#include "core/component_header.h"
#include "core/st_base.h"
#include "core/st_byte_array.h"
#include "core/st_version_info.h"

class CStUpdater;

class CStFwComponent : public CStBase {
 public:
  // Loads at once; the status is the outcome, recorded with the drive index
  // in the updater's error record whatever it is.
  CStFwComponent(CStUpdater* updater, std::uint8_t driveIndex, std::string name = "CStFwComponent");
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

 private:
  StStatus LoadPayload();

  CStUpdater* updater_;  // not owned
  std::uint8_t driveIndex_;
  CStByteArray* payload_ = nullptr;  // owned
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
