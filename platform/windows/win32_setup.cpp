// The device tree over SetupAPI and the configuration manager: the present
// interfaces of a class, the present devices of a setup class with their
// ids, and the removal of a device with everything below it.
#include <windows.h>
// Its headers after <windows.h>, which they build on.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/windows/win32_calls.h"

namespace plat::win32 {

namespace {

GUID ToGuid(const ClassId& id) {
  GUID guid{};
  guid.Data1 = id.data1;
  guid.Data2 = id.data2;
  guid.Data3 = id.data3;
  for (int i = 0; i < 8; ++i) guid.Data4[i] = id.data4[i];
  return guid;
}

std::string ToUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The list of a device set, destroyed on every path.
class DeviceList {
 public:
  DeviceList(const GUID& guid, DWORD flags) : set_(SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags)) {}
  ~DeviceList() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  bool Valid() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO Set() const { return set_; }

 private:
  HDEVINFO set_;
};

// The hardware ids, a list of NUL-terminated texts ending in an empty one.
std::vector<std::string> HardwareIds(HDEVINFO set, SP_DEVINFO_DATA* device) {
  DWORD type = 0;
  DWORD required = 0;
  SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, &type, nullptr, 0, &required);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0 || required > (1u << 20)) return {};
  // Room for two more terminators, should the system's list lack them.
  std::vector<wchar_t> buffer(required / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                         required, nullptr) ||
      type != REG_MULTI_SZ)
    return {};
  std::vector<std::string> ids;
  const wchar_t* at = buffer.data();
  const wchar_t* end = buffer.data() + buffer.size();
  while (at < end && *at != L'\0') {
    const wchar_t* stop = at;
    while (stop < end && *stop != L'\0') ++stop;
    ids.push_back(ToUtf8(at, static_cast<std::size_t>(stop - at)));
    at = stop + 1;
  }
  return ids;
}

}  // namespace

std::vector<std::wstring> InterfacePaths(const ClassId& interfaceClass) {
  const GUID guid = ToGuid(interfaceClass);
  DeviceList list(guid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  std::vector<std::wstring> paths;
  if (!list.Valid()) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(list.Set(), nullptr, &guid, index, &data)) break;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(list.Set(), &data, nullptr, 0, &required, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
        required > 65536)
      continue;
    // The record is as long as its path: allocated as words, so its
    // alignment is the record's.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list.Set(), &data, detail, required, nullptr, nullptr)) continue;
    const std::size_t room = (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < room && detail->DevicePath[length] != L'\0') ++length;
    if (length != 0) paths.emplace_back(detail->DevicePath, length);
  }
  return paths;
}

std::vector<DeviceRecord> DevicesOfSetupClass(const ClassId& setupClass) {
  const GUID guid = ToGuid(setupClass);
  DeviceList list(guid, DIGCF_PRESENT);
  std::vector<DeviceRecord> devices;
  if (!list.Valid()) return devices;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(list.Set(), index, &device)) break;
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, device.DevInst, 0) != CR_SUCCESS || length == 0 || length > 4096) continue;
    std::vector<wchar_t> id(length + 1, L'\0');
    if (CM_Get_Device_IDW(device.DevInst, id.data(), length + 1, 0) != CR_SUCCESS) continue;
    DeviceRecord record;
    record.instanceId = ToUtf8(id.data(), length);
    record.hardwareIds = HardwareIds(list.Set(), &device);
    devices.push_back(std::move(record));
  }
  return devices;
}

std::uint32_t RemoveDeviceTree(const std::string& instanceId, std::wstring* vetoName) {
  if (vetoName) vetoName->clear();
  std::wstring id = FromUtf8(instanceId);
  if (id.empty()) return CR_NO_SUCH_DEVNODE;
  DEVINST node = 0;
  const CONFIGRET located = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL);
  if (located != CR_SUCCESS) return located;
  PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
  wchar_t veto[MAX_PATH] = {};
  const CONFIGRET removed = CM_Query_And_Remove_SubTreeW(node, &vetoType, veto, MAX_PATH, 0);
  if (removed != CR_SUCCESS && vetoName) {
    veto[MAX_PATH - 1] = L'\0';
    *vetoName = veto;
  }
  return removed;
}

}  // namespace plat::win32
