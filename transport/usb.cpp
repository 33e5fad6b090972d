/*
 * Finds the player's disk among the disk interfaces present and asks Windows to remove the USB
 * device it belongs to. EjectPlayer gets the disk's interface path from FindPlayerInterfacePath,
 * then walks the USB class devices, passing each index and that path to RemoveIfPlayerParent. The
 * two sides meet in lower-case text: a USB device counts as the parent when the instance part of
 * its id occurs in the disk's path. A removal's outcome travels back through removed_, since the
 * returned bool only steers the loop.
 */
#include "transport/usb.h"

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/storage.h"
#include "platform/text.h"

namespace {

// The NUL-terminated text at offset inside the answer, or empty.
std::string TextAt(const std::vector<std::uint8_t>& buffer, plat::DWORD returned, plat::DWORD offset) {
  // Offset 0 means the descriptor names no such text; an offset at or past returned would point
  // outside the answer.
  if (offset == 0 || offset >= returned) return {};
  std::string text;
  for (plat::DWORD i = offset; i < returned && buffer[i] != 0; ++i) text.push_back(static_cast<char>(buffer[i]));
  return text;
}

}  // namespace

std::uint32_t CUsb::FindPlayerInterfacePath(std::string& path) {
  path.clear();
  std::uint32_t result = plat::ERROR_NOT_FOUND;
  plat::HDEVINFO list = plat::SetupDiGetClassDevsW(&plat::GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                                   plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
  if (list == plat::INVALID_HANDLE_VALUE) return result;
  for (plat::DWORD index = 0;; ++index) {
    plat::SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    if (!plat::SetupDiEnumDeviceInterfaces(list, nullptr, &plat::GUID_DEVINTERFACE_DISK, index, &item)) break;
    plat::DWORD needed = 0;
    plat::SetupDiGetDeviceInterfaceDetailW(list, &item, nullptr, 0, &needed, nullptr);
    // The sizing call above is expected to fail and just fills needed; if that stayed 0, the entry
    // is skipped.
    if (needed < sizeof(plat::SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<std::uint8_t> storage(needed + sizeof(wchar_t), 0);
    auto* detail = reinterpret_cast<plat::SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // Windows wants the size of the fixed structure here, not of the whole buffer, or the call
    // fails.
    detail->cbSize = sizeof(plat::SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!plat::SetupDiGetDeviceInterfaceDetailW(list, &item, detail, needed, nullptr, nullptr)) continue;

    // Access 0 is enough for a property query and asks for no read or write rights.
    plat::HANDLE disk = plat::CreateFileW(detail->DevicePath, 0, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                          nullptr, plat::OPEN_EXISTING, 0, nullptr);
    if (disk == plat::INVALID_HANDLE_VALUE) continue;
    std::uint8_t query[264] = {};  // StorageDeviceProperty, PropertyStandardQuery: both 0
    std::vector<std::uint8_t> answer(512, 0);
    plat::DWORD returned = 0;
    // Subtracting 4 leaves out the descriptor's trailing variable part, so an answer holding just
    // the fixed header, offsets included, is accepted.
    if (plat::DeviceIoControl(disk, plat::IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, answer.data(),
                              static_cast<plat::DWORD>(answer.size()), &returned, nullptr) &&
        returned >= sizeof(plat::STORAGE_DEVICE_DESCRIPTOR) - 4) {
      plat::STORAGE_DEVICE_DESCRIPTOR descriptor{};
      std::memcpy(&descriptor, answer.data(), sizeof descriptor - 4);
      const std::string vendor = plat::AsciiLower(TextAt(answer, returned, descriptor.VendorIdOffset));
      const std::string product = plat::AsciiLower(TextAt(answer, returned, descriptor.ProductIdOffset));
      if (vendor.find("orvex") != std::string::npos && product.find("kivo") != std::string::npos) {
        path = plat::AsciiLower(plat::WideToUtf8(detail->DevicePath));
        result = 0;  // several matches: the last one wins
      }
    }
    plat::CloseHandle(disk);
  }
  plat::SetupDiDestroyDeviceInfoList(list);
  return result;
}

bool CUsb::RemoveIfPlayerParent(plat::HANDLE list, plat::DWORD index, const std::string& playerPath) {
  plat::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (!plat::SetupDiEnumDeviceInfo(list, index, &device)) return false;
  plat::DWORD size = 0;
  if (!plat::SetupDiGetDeviceRegistryPropertyA(list, &device, plat::SPDRP_HARDWAREID, nullptr, nullptr, 0, &size)) {
    // The size probe normally ends in ERROR_INSUFFICIENT_BUFFER. ERROR_INVALID_DATA means this
    // device has no hardware id, so the walk goes on; other errors end it.
    const plat::DWORD error = plat::GetLastError();
    if (error != plat::ERROR_INSUFFICIENT_BUFFER) return error == plat::ERROR_INVALID_DATA;
  }
  std::vector<std::uint8_t> property(size + 1, 0);  // one more: always terminated
  if (!plat::SetupDiGetDeviceRegistryPropertyA(list, &device, plat::SPDRP_HARDWAREID, nullptr, property.data(),
                                               size, nullptr))
    return plat::GetLastError() == plat::ERROR_INVALID_DATA;
  // The property is a list of texts; the view stops at the first NUL, so just the first id is
  // tested.
  const std::string hardwareId = plat::AsciiUpper(std::string_view(reinterpret_cast<const char*>(property.data())));
  if (hardwareId.find("USB") == std::string::npos) return true;

  plat::ULONG length = 0;
  if (plat::CM_Get_Device_ID_Size(&length, device.DevInst, 0) != plat::CR_SUCCESS) return true;
  std::vector<char> id(length + 1, '\0');
  if (plat::CM_Get_Device_IDA(device.DevInst, id.data(), length + 1, 0) != plat::CR_SUCCESS) return true;
  // Cuts the id to its instance part: USB\VID_0001&PID_0002\00AB12 becomes 00ab12, while an
  // instance 6&1A2B&0&3 loses its last piece and becomes 6&1a2b&0.
  std::string instance = plat::AsciiUpper(std::string_view(id.data()));
  for (char& c : instance) {
    if (c == '\\') c = '#';
  }
  const std::size_t hash = instance.rfind('#');
  if (hash != std::string::npos) instance = instance.substr(hash + 1);
  const std::size_t amp = instance.rfind('&');
  if (amp != std::string::npos) instance = instance.substr(0, amp);
  instance = plat::AsciiLower(instance);
  // An empty text would be found in any path, so it must not reach the removal.
  if (!instance.empty() && playerPath.find(instance) != std::string::npos) {
    plat::WCHAR vetoName[260] = {};
    removed_ = plat::CM_Query_And_Remove_SubTreeW(device.DevInst, nullptr, vetoName, 260, 0) == plat::CR_SUCCESS;
  }
  return true;
}

std::uint32_t CUsb::EjectPlayer() {
  // The member outlives a call, so an earlier success must not count for this one.
  removed_ = false;
  std::string playerPath;
  if (FindPlayerInterfacePath(playerPath) != 0) return 1;
  plat::HDEVINFO list = plat::SetupDiGetClassDevsW(&plat::GUID_DEVCLASS_USB, nullptr, nullptr, plat::DIGCF_PRESENT);
  if (list == plat::INVALID_HANDLE_VALUE) return plat::GetLastError();
  for (plat::DWORD index = 0; RemoveIfPlayerParent(list, index, playerPath); ++index) {
  }
  plat::SetupDiDestroyDeviceInfoList(list);
  return removed_ ? 0 : 1;
}
