// The standard SCSI commands the player answers: INQUIRY, READ CAPACITY,
// READ(10), WRITE(10) and SYNCHRONIZE CACHE(10).
#pragma once

#include <cstdint>

#include "protocol/st_ddi_api.h"

// The standard INQUIRY data that every disk is asked for (the form that
// devices tolerate best: the vendor and product fields end in it), and the
// player's longer form, whose vendor-specific bytes carry its family.
inline constexpr std::uint32_t kStandardInquiryLength = 36;
inline constexpr std::uint32_t kInquiryLength = 96;

class CStScsiInquiry : public CStDdiApi {
 public:
  // length: the allocation length, kInquiryLength or kStandardInquiryLength.
  explicit CStScsiInquiry(std::string name = "CStScsiInquiry", std::uint8_t length = kInquiryLength);
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  std::uint32_t Length() const { return length_; }
  // The Length() bytes of standard INQUIRY data into dest (at least that many).
  StStatus GetData(std::uint8_t* dest) const;

 private:
  std::uint8_t length_;
};

class CStReadCapacity : public CStDdiApi {
 public:
  explicit CStReadCapacity(std::string name = "CStReadCapacity");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  // out[0]: last logical block address, out[1]: block length.
  StStatus GetCapacity(std::uint32_t out[2]) const;
};

class CStRead : public CStDdiApi {
 public:
  CStRead(std::uint32_t first, std::uint16_t count, std::uint32_t blockSize, std::string name = "CStRead");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  StStatus GetData(CStByteArray& dest) const;

 private:
  std::uint32_t first_;
  std::uint16_t count_;
};

class CStWrite : public CStDdiApi {
 public:
  CStWrite(std::uint32_t first, std::uint16_t count, std::uint32_t blockSize, std::string name = "CStWrite");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }
  StStatus SetData(const CStByteArray& source);

 private:
  std::uint32_t first_;
  std::uint16_t count_;
};

// SYNCHRONIZE CACHE(10): the device writes what its cache holds to the
// medium before it answers. The whole medium (block 0, count 0), not
// immediate; no data phase.
class CStSynchronizeCache : public CStDdiApi {
 public:
  explicit CStSynchronizeCache(std::string name = "CStSynchronizeCache");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }
};
