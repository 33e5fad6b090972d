#include "transport/scsi_answer.h"

#include "platform/devices/scsi_target.h"

namespace {

namespace key = plat::devices::sense_key;
namespace code = plat::devices::sense_code;

AnswerClass ClassOfCheckCondition(const plat::devices::SenseData& sense) {
  if (!sense.present) return AnswerClass::kOther;  // no reason given
  switch (sense.key) {
    case key::kVendorSpecific: return sense.hasCode ? AnswerClass::kVendorRefusal : AnswerClass::kOther;
    case key::kNotReady: return AnswerClass::kNotReady;
    case key::kUnitAttention:
      // A medium that may have changed, or went: what was read of it before
      // no longer counts.
      return sense.hasCode && (sense.asc == code::kMediumMayHaveChanged || sense.asc == code::kMediumNotPresent)
                 ? AnswerClass::kMediumChanged
                 : AnswerClass::kUnitAttention;
    default: return AnswerClass::kOther;
  }
}

}  // namespace

ScsiAnswer ClassifyAnswer(plat::DWORD transportError, std::uint8_t status, const std::uint8_t* sense,
                          std::size_t count) {
  ScsiAnswer answer;
  answer.transportError = transportError;
  if (transportError != plat::ERROR_SUCCESS) {
    answer.kind = transportError == plat::ERROR_DEVICE_NOT_CONNECTED ? AnswerClass::kDeviceGone
                                                                     : AnswerClass::kTransportFailure;
    return answer;
  }
  answer.status = status;
  if (status == plat::devices::kScsiGood) return answer;
  if (status != plat::devices::kScsiCheckCondition) {
    answer.kind = AnswerClass::kOther;  // BUSY, RESERVATION CONFLICT, ...: no sense belongs to it
    return answer;
  }
  answer.sense = plat::devices::ReadSense(sense, count);
  answer.kind = ClassOfCheckCondition(answer.sense);
  return answer;
}

plat::devices::SenseData ReadStoredSense(const CStByteArray* sense) {
  if (sense == nullptr) return {};
  return plat::devices::ReadSense(sense->Data(), sense->GetCount());
}

std::optional<std::uint16_t> DeviceErrorCodeOf(const plat::devices::SenseData& sense) {
  if (!sense.present || sense.key != key::kVendorSpecific || !sense.hasCode) return std::nullopt;
  return static_cast<std::uint16_t>((sense.asc << 8) | sense.ascq);
}
