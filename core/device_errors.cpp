#include "core/device_errors.h"

#include <array>

namespace {

struct Range {
  std::uint16_t first;
  std::uint16_t last;
};

// The list as ranges, in order; 0x000 stands between 0x515 and 0x516.
constexpr Range kRanges[] = {
    {0x101, 0x10F}, {0x200, 0x20D}, {0x210, 0x210}, {0x301, 0x303}, {0x401, 0x428},
    {0x500, 0x515}, {0x000, 0x000}, {0x516, 0x51A}, {0x600, 0x60D}, {0x700, 0x704},
    {0x800, 0x805}, {0x810, 0x813}, {0x820, 0x824}, {0x830, 0x849}, {0x850, 0x855},
    {0x860, 0x879}, {0x880, 0x885},
};

constexpr std::array<std::uint16_t, kDeviceErrorCount> Expand() {
  std::array<std::uint16_t, kDeviceErrorCount> codes{};
  std::uint32_t n = 0;
  for (const Range& r : kRanges) {
    for (std::uint32_t c = r.first; c <= r.last; ++c) codes[n++] = static_cast<std::uint16_t>(c);
  }
  return codes;
}

constexpr std::uint32_t CountCodes() {
  std::uint32_t n = 0;
  for (const Range& r : kRanges) n += static_cast<std::uint32_t>(r.last - r.first + 1);
  return n;
}
static_assert(CountCodes() == kDeviceErrorCount);

constexpr std::array<std::uint16_t, kDeviceErrorCount> kExpanded = Expand();

}  // namespace

const std::uint16_t* DeviceErrorCodes() { return kExpanded.data(); }

std::uint32_t DeviceErrorStringId(std::uint16_t code) {
  for (std::uint32_t i = 0; i < kDeviceErrorCount; ++i) {
    if (kExpanded[i] == code) return kFirstDeviceErrorStringId + i;
  }
  return 0;
}
