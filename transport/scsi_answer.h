// How the device answered one request, read once: from what the system
// reported about the request (a transport error), the SCSI status and the
// sense data, every transport gets the same class, and with it the same
// decision about what the answer means. Nothing else reads sense bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/st_byte_array.h"
#include "platform/devices/sense_data.h"
#include "platform/win_types.h"

enum class AnswerClass {
  kGood,              // the request reached the device and it reported GOOD
  kVendorRefusal,     // the player's own refusal (vendor-specific key with a device error code)
  kNotReady,          // NOT READY (no medium, or not yet able to work)
  kUnitAttention,     // UNIT ATTENTION of another cause (a reset, changed parameters)
  kMediumChanged,     // UNIT ATTENTION: the medium may have changed, or is gone
  kDeviceGone,        // the device is no longer there
  kTransportFailure,  // the request did not complete on its way to the device
  kOther,             // any other failure: another check condition, or another status
};

// The qualifier with which the player marks a refusal that the host takes
// as vendor sense (ST_ERR_VENDOR_SENSE) rather than as a failed command.
inline constexpr std::uint8_t kVendorSenseQualifier = 0x07;

// The player's device error code that sense data carries (additional sense
// code high, its qualifier low): sense of the vendor-specific key with both
// code bytes; none otherwise.
std::optional<std::uint16_t> DeviceErrorCodeOf(const plat::devices::SenseData& sense);

struct ScsiAnswer {
  AnswerClass kind = AnswerClass::kGood;
  plat::DWORD transportError = plat::ERROR_SUCCESS;
  std::uint8_t status = 0;  // the SCSI status, when the request reached the device
  plat::devices::SenseData sense;

  bool Good() const { return kind == AnswerClass::kGood; }
  // A vendor refusal: the player's device error code, and its qualifier
  // alone (0 for any other answer).
  std::uint16_t DeviceErrorCode() const { return DeviceErrorCodeOf(sense).value_or(0); }
  std::uint8_t Qualifier() const { return kind == AnswerClass::kVendorRefusal ? sense.ascq : 0; }
  // A vendor refusal with the vendor-sense qualifier.
  bool VendorSense() const { return kind == AnswerClass::kVendorRefusal && Qualifier() == kVendorSenseQualifier; }
};

// Classifies an answer. transportError: 0 when the request reached the
// device (status and sense then count), else the system's error for it
// (ERROR_DEVICE_NOT_CONNECTED: the device is gone). sense: the bytes the
// device sent (count of them), read only for a CHECK CONDITION.
ScsiAnswer ClassifyAnswer(plat::DWORD transportError, std::uint8_t status, const std::uint8_t* sense,
                          std::size_t count);

// Stored sense data (a transport's sense array; null: none), read.
plat::devices::SenseData ReadStoredSense(const CStByteArray* sense);
