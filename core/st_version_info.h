// A three-part version number (major.minor.revision, 16 bits each) as a
// firmware component carries it, and an owning array of them.
#pragma once

#include <cstdint>
#include <string>

#include "core/st_array.h"
#include "core/st_base.h"

class CStVersionInfo : public CStBase {
 public:
  explicit CStVersionInfo(std::string name = "CStVersionInfo") : CStBase(std::move(name)) {}
  CStVersionInfo(const CStVersionInfo&) = default;
  CStVersionInfo& operator=(const CStVersionInfo&) = default;

  std::uint16_t GetMajor() const { return major_; }
  std::uint16_t GetMinor() const { return minor_; }
  std::uint16_t GetRevision() const { return revision_; }
  // Store the low 16 bits of the value.
  void SetMajor(std::uint32_t value) { major_ = static_cast<std::uint16_t>(value); }
  void SetMinor(std::uint32_t value) { minor_ = static_cast<std::uint16_t>(value); }
  void SetRevision(std::uint32_t value) { revision_ = static_cast<std::uint16_t>(value); }

 private:
  std::uint16_t major_ = 0;
  std::uint16_t minor_ = 0;
  std::uint16_t revision_ = 0;
};

// Sized at construction and filled with new version objects; owns them.
class CStVersionInfoPtrArray : public CStOwningPtrArray<CStVersionInfo> {
 public:
  CStVersionInfoPtrArray(std::uint32_t count, std::string name = "CStVersionInfoPtrArray");
};
