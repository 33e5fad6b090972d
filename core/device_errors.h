// The player's device error codes (sense key 9; sense bytes 12 and 13, high
// byte first) and the string ids of their messages: 199 codes, in order, take
// the ids 223 … 421.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kDeviceErrorCount = 199;
inline constexpr std::uint32_t kFirstDeviceErrorStringId = 223;
inline constexpr std::uint32_t kUnknownDeviceErrorStringId = 621;

// The codes in the order of their string ids (kDeviceErrorCount of them).
const std::uint16_t* DeviceErrorCodes();

// The string id of a code's message, or 0 when the code has none.
std::uint32_t DeviceErrorStringId(std::uint16_t code);
