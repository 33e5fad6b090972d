// The one reader of sense data, fixed and descriptor format, and its two
// builders. Every case hands the reader exactly its bytes in an allocation
// of their own, so that a read beyond them is caught (the sanitizer build).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/devices/sense_data.h"

namespace {

using plat::devices::ReadSense;
using plat::devices::SenseData;
namespace key = plat::devices::sense_key;
namespace response = plat::devices::sense_response;

// Empty input goes in as a null pointer with length 0, so the reader's handling of null is covered
// too.
SenseData ReadExactly(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return ReadSense(nullptr, 0);
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return ReadSense(copy.get(), bytes.size());
}

// What one case expects. hasCode tells a code of 0/0 from a code that is not there, and the
// optional tells an information value of 0 from none.
struct Expected {
  bool present;
  std::uint8_t responseCode, key, asc, ascq;
  bool hasCode;
  std::optional<std::uint64_t> information;
};

// When no sense is present every other field is zero too, the response code included, even for
// input that began with 0x70.
constexpr Expected kNoSense{false, 0, 0, 0, 0, false, std::nullopt};

void ExpectSense(const SenseData& s, const Expected& e, const char* what) {
  EXPECT_EQ(s.present, e.present) << what;
  EXPECT_EQ(s.responseCode, e.responseCode) << what;
  EXPECT_EQ(s.key, e.key) << what;
  EXPECT_EQ(s.asc, e.asc) << what;
  EXPECT_EQ(s.ascq, e.ascq) << what;
  EXPECT_EQ(s.hasCode, e.hasCode) << what;
  EXPECT_EQ(s.information, e.information) << what;
}

// In this format the key is the low four bits of byte 2, the information is bytes 3 to 6 with the
// highest first, and the code and qualifier are bytes 12 and 13.
TEST(SenseData, FixedFormat) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Expected expected;
  };
  // In 0xF0 the top bit is VALID and the rest is the response code 0x70; in 0xE6 the low half
  // gives key 6. Input may end early: three bytes give the key, but the code needs all fourteen.
  // With thirteen, the 0x05 that is there is dropped and asc stays 0.
  const Case cases[] = {
      {"current, the player's vendor sense",
       {0x70, 0, 0x09, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x05, 0x07, 0, 0, 0, 0},
       {true, 0x70, 9, 0x05, 0x07, true, std::nullopt}},
      {"deferred",
       {0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0},
       {true, 0x71, 3, 0x11, 0, true, std::nullopt}},
      {"the flags above the key are not the key (ILI, EOM, FILEMARK)",
       {0x70, 0, 0xE6, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x00, 0, 0, 0, 0},
       {true, 0x70, 6, 0x28, 0, true, std::nullopt}},
      {"the information field, valid",
       {0xF0, 0, 0x03, 0x12, 0x34, 0x56, 0x78, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0},
       {true, 0x70, 3, 0x11, 0, true, 0x12345678u}},
      {"the information field without VALID is not read",
       {0x70, 0, 0x03, 0x12, 0x34, 0x56, 0x78, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0},
       {true, 0x70, 3, 0x11, 0, true, std::nullopt}},
      {"VALID, but the information cut short", {0xF0, 0, 0x03, 0x12, 0x34, 0x56}, {true, 0x70, 3, 0, 0, false, std::nullopt}},
      {"the 14 bytes of an ASPI sense area",
       {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00},
       {true, 0x70, 2, 0x3A, 0, true, std::nullopt}},
      {"the qualifier missing: no code", {0x70, 0, 0x09, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x05}, {true, 0x70, 9, 0, 0, false, std::nullopt}},
      {"only the key", {0x70, 0, 0x05}, {true, 0x70, 5, 0, 0, false, std::nullopt}},
      {"too short for the key", {0x70, 0}, kNoSense},
      {"one byte", {0x70}, kNoSense},
      {"empty", {}, kNoSense},
  };
  for (const Case& c : cases) ExpectSense(ReadExactly(c.bytes), c.expected, c.what);
}

// Here the key is in byte 1 and the code and qualifier in bytes 2 and 3, so two bytes give the key
// and four the code. Byte 7 is the length of the descriptors, which start at byte 8.
TEST(SenseData, DescriptorFormat) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Expected expected;
  };
  // Each descriptor is a type, a length and that many bytes, so the one of length 6 takes 8 bytes
  // and the information behind it starts at byte 16. The search ends at the smaller of the stated
  // length and the bytes at hand: a length of 0 hides a complete descriptor, while 250 still finds
  // the one that is there. The information descriptor must have length 0x0A and 0x80 set in its
  // third byte.
  const Case cases[] = {
      {"current, no descriptors", {0x72, 0x09, 0x05, 0x07, 0, 0, 0, 0}, {true, 0x72, 9, 0x05, 0x07, true, std::nullopt}},
      {"deferred", {0x73, 0x03, 0x11, 0x00, 0, 0, 0, 0}, {true, 0x73, 3, 0x11, 0, true, std::nullopt}},
      {"flags above the key", {0x72, 0xF6, 0x28, 0x00, 0, 0, 0, 0}, {true, 0x72, 6, 0x28, 0, true, std::nullopt}},
      {"the information descriptor, valid",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       {true, 0x72, 3, 0x11, 0, true, 0x0102030405060708u}},
      {"the information descriptor without VALID",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       {true, 0x72, 3, 0x11, 0, true, std::nullopt}},
      {"the information descriptor behind another one",
       {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 20, 0x02, 0x06, 0, 0, 0, 0xC0, 0, 1,
        0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00},
       {true, 0x72, 5, 0x24, 0, true, 0x100u}},
      {"the information descriptor cut short by the bytes",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 1, 2, 3},
       {true, 0x72, 3, 0x11, 0, true, std::nullopt}},
      {"the information descriptor beyond the length the sense gives",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0, 0x00, 0x0A, 0x80, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       {true, 0x72, 3, 0x11, 0, true, std::nullopt}},
      {"a length far beyond the bytes",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 250, 0x00, 0x0A, 0x80, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       {true, 0x72, 3, 0x11, 0, true, 0x0102030405060708u}},
      {"a descriptor whose length runs past the end",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 4, 0x80, 0xFF, 0, 0}, {true, 0x72, 3, 0x11, 0, true, std::nullopt}},
      {"a shorter information descriptor is not one",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 8, 0x00, 0x06, 0x80, 0, 1, 2, 3, 4}, {true, 0x72, 3, 0x11, 0, true, std::nullopt}},
      {"the header cut after the code", {0x72, 0x02, 0x04, 0x01}, {true, 0x72, 2, 0x04, 0x01, true, std::nullopt}},
      {"the qualifier missing", {0x72, 0x09, 0x05}, {true, 0x72, 9, 0, 0, false, std::nullopt}},
      {"only the key", {0x72, 0x06}, {true, 0x72, 6, 0, 0, false, std::nullopt}},
      {"too short for the key", {0x72}, kNoSense},
  };
  // The row's text goes into every message, since the line number of a failure is the same for all
  // rows.
  for (const Case& c : cases) ExpectSense(ReadExactly(c.bytes), c.expected, c.what);
}

// The codes include the neighbours of the accepted range 0x70 to 0x73. 0xFF shows that clearing
// the top bit, which leaves 0x7F, does not make a code acceptable.
TEST(SenseData, AnotherResponseCodeIsNoSense) {
  for (const std::uint8_t code : {0x00, 0x01, 0x6F, 0x74, 0x77, 0x7E, 0x7F, 0xFF}) {
    // Both places where a key may stand, bytes 1 and 2, hold 9, so only the response code can be
    // the reason for refusing.
    const std::vector<std::uint8_t> bytes = {code, 0x09, 0x09, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x05, 0x07, 0, 0, 0, 0};
    ExpectSense(ReadExactly(bytes), kNoSense, "response code");
  }
  // A null pointer is no sense even when the length claims 18 bytes.
  EXPECT_FALSE(ReadSense(nullptr, 18).present);
}

TEST(SenseData, TheBuildersWriteEachFormat) {
  // The length byte counts what follows it: 18 bytes in all, less the first 8, is 10.
  EXPECT_EQ(plat::devices::FixedSense(key::kVendorSpecific, 0x05, 0x07),
            (std::vector<std::uint8_t>{0x70, 0, 0x09, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x05, 0x07, 0, 0, 0, 0}));
  EXPECT_EQ(plat::devices::DescriptorSense(key::kIllegalRequest, 0x24, 0x00),
            (std::vector<std::uint8_t>{0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}));
  // With an information value the builder adds one descriptor of 12 bytes, 2 of header and 10 of
  // content, and the value is written highest byte first. Without one, as above, the length is 0.
  EXPECT_EQ(plat::devices::DescriptorSense(key::kMediumError, 0x11, 0x00, 0x0102030405060708u),
            (std::vector<std::uint8_t>{0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 1, 2, 3, 4, 5, 6, 7,
                                       8}));
  // And the reader takes them back.
  const SenseData fixed = ReadSense(plat::devices::FixedSense(key::kUnitAttention, 0x28, 0x01));
  // The keys are expected as plain numbers, so this also pins the values of the named constants.
  ExpectSense(fixed, {true, response::kFixedCurrent, 6, 0x28, 0x01, true, std::nullopt}, "fixed");
  EXPECT_FALSE(fixed.Descriptor());
  EXPECT_FALSE(fixed.Deferred());
  const SenseData descriptor = ReadSense(plat::devices::DescriptorSense(key::kNotReady, 0x3A, 0x02, 77));
  ExpectSense(descriptor, {true, response::kDescriptorCurrent, 2, 0x3A, 0x02, true, 77u}, "descriptor");
  EXPECT_TRUE(descriptor.Descriptor());
  // 0x73 is the deferred twin of 0x72. Its code is 0/0 here, which Deferred() does not depend on.
  EXPECT_TRUE(ReadExactly({0x73, 0x02, 0, 0, 0, 0, 0, 0}).Deferred());
}

}  // namespace
