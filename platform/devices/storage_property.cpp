// The storage property query of a disk: its descriptor and the vendor,
// product, revision and serial texts behind it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/devices/disk.h"

namespace plat::devices {

DeviceResult Disk::QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize) {
  STORAGE_PROPERTY_QUERY query{};
  if (in == nullptr || inSize < 8) return {ERROR_INVALID_PARAMETER, 0};
  std::memcpy(&query, in, 8);
  if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery)
    return {ERROR_INVALID_FUNCTION, 0};
  // The descriptor, then the four texts NUL-terminated behind it.
  std::vector<BYTE> answer(sizeof(STORAGE_DEVICE_DESCRIPTOR) - 4, 0);
  auto put = [&answer](const std::string& text) {
    if (text.empty()) return DWORD{0};
    const DWORD at = static_cast<DWORD>(answer.size());
    answer.insert(answer.end(), text.begin(), text.end());
    answer.push_back(0);
    return at;
  };
  STORAGE_DEVICE_DESCRIPTOR d{};
  d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  d.DeviceType = 0;  // direct-access block device
  d.RemovableMedia = identity_.removable ? 1 : 0;
  d.VendorIdOffset = put(identity_.vendor);
  d.ProductIdOffset = put(identity_.product);
  d.ProductRevisionOffset = put(identity_.revision);
  d.SerialNumberOffset = put(identity_.serial);
  d.BusType = identity_.bus == "usbstor" ? BusTypeUsb : BusTypeAta;
  d.Size = static_cast<DWORD>(answer.size());
  std::memcpy(answer.data(), &d, sizeof(STORAGE_DEVICE_DESCRIPTOR) - 4);
  if (out == nullptr || outSize < 8) return {ERROR_INSUFFICIENT_BUFFER, 0};
  // A short buffer gets what fits, as the storage stack answers.
  const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(answer.size()));
  std::memcpy(out, answer.data(), n);
  return {ERROR_SUCCESS, n};
}

}  // namespace plat::devices
