// The one classifier of a device's answers: transport error, SCSI status and
// sense (fixed or descriptor format) become one class, and a vendor refusal
// carries the player's code.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/st_byte_array.h"
#include "platform/win_types.h"
#include "transport/scsi_answer.h"

namespace {

using plat::DWORD;

// The status decides whether sense counts at all: the bytes of Fixed(9, 5, 7) are expected to give
// kGood under kGood, kOther under kBusy and a vendor refusal under kCheck.
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheck = 0x02;
constexpr std::uint8_t kBusy = 0x08;

// Fixed format keeps the key in byte 2 and the code in bytes 12 and 13; byte 7 announces 10 more
// bytes, 18 in all. The key byte is stored whole, so a caller can add flag bits: 0x29 is the ILI
// bit 0x20 over key 9.
std::vector<std::uint8_t> Fixed(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  return {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
}
// Descriptor format packs key and code into bytes 1 to 3; a zero in byte 7 means no descriptors
// follow the 8-byte header.
std::vector<std::uint8_t> Descriptor(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  return {0x72, key, asc, ascq, 0, 0, 0, 0};
}

TEST(ScsiAnswer, EachAnswerHasOneClass) {
  struct Case {
    const char* what;
    DWORD transportError;
    std::uint8_t status;
    std::vector<std::uint8_t> sense;
    AnswerClass kind;
    // Narrower than kVendorRefusal: codes 0x0507 and 0x0007 set it, while 0x0516 and 0x010F share
    // the class without it.
    bool vendorSense;
    // The additional sense code is the high byte and its qualifier the low one, so 0x05 and 0x16
    // make 0x0516; rows of other classes expect 0.
    std::uint16_t code;  // the player's code of a vendor refusal
  };
  const std::vector<std::uint8_t> none;
  // Truncated rows mark how much sense each class needs: three bytes suffice for a unit attention,
  // but key 9 cut after byte 12 lacks its qualifier and falls to kOther.
  const Case cases[] = {
      {"good", 0, kGood, none, AnswerClass::kGood, false, 0},
      {"good whatever the sense buffer holds", 0, kGood, Fixed(9, 5, 7), AnswerClass::kGood, false, 0},
      {"device gone", plat::ERROR_DEVICE_NOT_CONNECTED, kCheck, Fixed(9, 5, 7), AnswerClass::kDeviceGone, false, 0},
      {"timed out on the way", plat::ERROR_SEM_TIMEOUT, kGood, none, AnswerClass::kTransportFailure, false, 0},
      {"a failed request", plat::ERROR_IO_DEVICE, kGood, none, AnswerClass::kTransportFailure, false, 0},
      {"busy: its sense is not read", 0, kBusy, Fixed(9, 5, 7), AnswerClass::kOther, false, 0},
      {"check condition without sense", 0, kCheck, none, AnswerClass::kOther, false, 0},
      {"check condition with short sense", 0, kCheck, {0x70, 0}, AnswerClass::kOther, false, 0},
      {"check condition with another response code", 0, kCheck,
       {0x00, 0, 9, 0, 0, 0, 0, 10, 0, 0, 0, 0, 5, 7, 0, 0, 0, 0}, AnswerClass::kOther, false, 0},
      {"vendor sense, fixed", 0, kCheck, Fixed(9, 0x05, 0x07), AnswerClass::kVendorRefusal, true, 0x0507},
      {"vendor sense, descriptor", 0, kCheck, Descriptor(9, 0x05, 0x07), AnswerClass::kVendorRefusal, true, 0x0507},
      {"a device error, fixed", 0, kCheck, Fixed(9, 0x05, 0x16), AnswerClass::kVendorRefusal, false, 0x0516},
      {"a device error, descriptor", 0, kCheck, Descriptor(9, 0x01, 0x0F), AnswerClass::kVendorRefusal, false, 0x010F},
      {"a device error with the ILI flag", 0, kCheck, Fixed(0x29, 0x00, 0x07), AnswerClass::kVendorRefusal, true, 0x0007},
      {"the vendor key without a whole code", 0, kCheck, {0x70, 0, 9, 0, 0, 0, 0, 10, 0, 0, 0, 0, 5},
       AnswerClass::kOther, false, 0},
      {"not ready, no medium", 0, kCheck, Fixed(2, 0x3A, 0), AnswerClass::kNotReady, false, 0},
      {"not ready, descriptor", 0, kCheck, Descriptor(2, 0x04, 0x01), AnswerClass::kNotReady, false, 0},
      {"unit attention, a reset", 0, kCheck, Fixed(6, 0x29, 0), AnswerClass::kUnitAttention, false, 0},
      {"unit attention without a code", 0, kCheck, {0x70, 0, 6}, AnswerClass::kUnitAttention, false, 0},
      {"medium changed", 0, kCheck, Fixed(6, 0x28, 0), AnswerClass::kMediumChanged, false, 0},
      {"medium removed, descriptor", 0, kCheck, Descriptor(6, 0x3A, 0), AnswerClass::kMediumChanged, false, 0},
      {"illegal request", 0, kCheck, Fixed(5, 0x20, 0), AnswerClass::kOther, false, 0},
      {"medium error", 0, kCheck, Descriptor(3, 0x11, 0), AnswerClass::kOther, false, 0},
  };
  for (const Case& c : cases) {
    // The sense in an allocation of its own size: a read beyond it is caught.
    std::unique_ptr<std::uint8_t[]> sense(new std::uint8_t[c.sense.size() + (c.sense.empty() ? 1 : 0)]);
    // Empty sense copies nothing and leaves the one allocated byte unset, so the classifier must
    // go by the length of 0, not by the non-null pointer.
    std::copy(c.sense.begin(), c.sense.end(), sense.get());
    const ScsiAnswer a = ClassifyAnswer(c.transportError, c.status, sense.get(), c.sense.size());
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.Good(), c.kind == AnswerClass::kGood) << c.what;
    EXPECT_EQ(a.VendorSense(), c.vendorSense) << c.what;
    EXPECT_EQ(a.DeviceErrorCode(), c.code) << c.what;
    // The qualifier follows the vendor code, not the raw sense: the not-ready row with 0x04, 0x01
    // still expects 0 here.
    EXPECT_EQ(a.Qualifier(), static_cast<std::uint8_t>(c.code)) << c.what;
    EXPECT_EQ(a.transportError, c.transportError) << c.what;
  }
}

TEST(ScsiAnswer, StoredSenseIsReadWithTheSameReader) {
  EXPECT_FALSE(ReadStoredSense(nullptr).present);
  CStByteArray empty(0, "CStByteArray");
  EXPECT_FALSE(ReadStoredSense(&empty).present);
  CStByteArray descriptor(8, "CStByteArray");
  // The key differs by format: taken as fixed sense, byte 2 would yield key 4 (0x24 & 0x0F)
  // instead of the 5 expected below.
  const std::uint8_t bytes[8] = {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0};
  descriptor.WriteBytes(bytes, 8, 0);
  const plat::devices::SenseData sense = ReadStoredSense(&descriptor);
  EXPECT_EQ(sense.key, plat::devices::sense_key::kIllegalRequest);
  EXPECT_EQ(sense.asc, 0x24);
  // Key 5 is not the vendor key, so there is no code at all, where ScsiAnswer reports 0.
  EXPECT_FALSE(DeviceErrorCodeOf(sense).has_value());
}

}  // namespace
