/*
 * Builds the descriptors the player shows on the bus from one snapshot of its state. The
 * constructor fixes the mode, release number and strings, and each descriptor is assembled from
 * them on request. Endpoints feeds both the configuration descriptor here and the endpoint table
 * of the USB face, so the two agree. The string indexes in the device descriptor must match the
 * ones StringDescriptor answers.
 */
#include "emulator/usb_descriptors.h"

#include <algorithm>

namespace emu::usb {

namespace {

constexpr std::uint8_t kDeviceType = 1, kConfigurationType = 2, kStringType = 3, kInterfaceType = 4,
                       kEndpointType = 5;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint16_t kEnglishUs = 0x0409;

void Put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
  // USB sends the low byte first: 0x0200 becomes 00 02.
  d.push_back(static_cast<std::uint8_t>(v));
  d.push_back(static_cast<std::uint8_t>(v >> 8));
}

// "1.05" → 0x0105: the digits before and after the point as BCD.
std::uint16_t ReleaseOf(const std::string& revision) {
  unsigned major = 0, minor = 0;
  std::size_t i = 0;
  while (i < revision.size() && revision[i] >= '0' && revision[i] <= '9') major = major * 10 + (revision[i++] - '0');
  if (i < revision.size() && revision[i] == '.') ++i;
  unsigned digits = 0;
  // Digits past the second are ignored: "1.057" gives 0x0105.
  while (i < revision.size() && digits < 2 && revision[i] >= '0' && revision[i] <= '9') {
    minor = minor * 10 + (revision[i++] - '0');
    ++digits;
  }
  // A single digit counts as tenths: "1.5" gives a minor of 50 and so 0x0150.
  if (digits == 1) minor *= 10;
  major %= 100;
  return static_cast<std::uint16_t>(((major / 10) << 12) | ((major % 10) << 8) | ((minor / 10) << 4) | (minor % 10));
}

}  // namespace

UsbIdentity::UsbIdentity(const PlayerState& state)
    : recovery_(state.mode == player_mode::kRecovery),
      release_(ReleaseOf(state.revision)),
      manufacturer_(state.vendor),
      product_(recovery_ ? state.product + " recovery" : state.product),
      serial_(recovery_ ? std::string() : state.serial) {}

std::vector<Endpoint> UsbIdentity::Endpoints() const {
  if (recovery_) return {{kRecoveryOut, kBulkPacketSize}};
  return {{kBulkIn, kBulkPacketSize}, {kBulkOut, kBulkPacketSize}};
}

std::vector<std::uint8_t> UsbIdentity::DeviceDescriptor() const {
  std::vector<std::uint8_t> d{18, kDeviceType};
  Put16(d, 0x0200);            // USB 2.0
  d.insert(d.end(), {0, 0, 0});  // class by interface
  d.push_back(kControlPacketSize);
  Put16(d, kVendorId);
  Put16(d, ProductId());
  Put16(d, release_);
  d.push_back(1);                     // manufacturer string
  d.push_back(2);                     // product string
  // Index 0 tells the host that there is no such string, as in recovery mode, where serial_ is
  // empty.
  d.push_back(serial_.empty() ? 0 : 3);  // serial number string
  d.push_back(1);                     // one configuration
  return d;
}

std::vector<std::uint8_t> UsbIdentity::ConfigurationDescriptor() const {
  const std::vector<Endpoint> endpoints = Endpoints();
  std::vector<std::uint8_t> d{9, kConfigurationType};
  // The total covers the whole set: 9 + 9 + 14 = 32 bytes in mass-storage mode, 25 in recovery
  // mode.
  Put16(d, static_cast<std::uint16_t>(9 + 9 + 7 * endpoints.size()));
  // The 250 counts units of 2 mA.
  d.insert(d.end(), {1, 1, 0, 0x80, 250});  // one interface, value 1, bus powered, 500 mA
  d.insert(d.end(), {9, kInterfaceType, 0, 0, static_cast<std::uint8_t>(endpoints.size()), InterfaceClass(),
                     InterfaceSubClass(), InterfaceProtocol(), 0});
  for (const Endpoint& e : endpoints) {
    d.insert(d.end(), {7, kEndpointType, e.address, kBulk});
    Put16(d, e.maxPacket);
    d.push_back(0);
  }
  return d;
}

std::optional<std::vector<std::uint8_t>> UsbIdentity::StringDescriptor(std::uint8_t index) const {
  std::vector<std::uint8_t> d;
  if (index == 0) {
    d = {4, kStringType};
    Put16(d, kEnglishUs);
    return d;
  }
  const std::string* text = index == 1 ? &manufacturer_ : index == 2 ? &product_ : index == 3 ? &serial_ : nullptr;
  // UsbFace::HandleControl turns a missing string into a stall.
  if (text == nullptr || (index == 3 && serial_.empty())) return std::nullopt;
  // UTF-16LE of printable ASCII; anything else shows as '?'. At most 126
  // characters fit a descriptor.
  const std::size_t n = std::min<std::size_t>(text->size(), 126);
  // The length 2 + 2 * 126 is 254; one more character would make 256, which wraps to 0 in a byte.
  d = {static_cast<std::uint8_t>(2 + 2 * n), kStringType};
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>((*text)[i]);
    Put16(d, c >= 0x20 && c < 0x7F ? c : '?');
  }
  return d;
}

}  // namespace emu::usb
