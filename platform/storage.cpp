#include "platform/storage.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel_object.h"
#include "platform/last_error.h"
#include "platform/machine.h"

namespace plat {

bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

DWORD GetLogicalDrives() {
  SetLastError(ERROR_SUCCESS);
  return CurrentMachine().LogicalDrives() & 0x03FFFFFFu;
}

UINT GetDriveTypeW(LPCWSTR root) {
  if (root == nullptr) return DRIVE_NO_ROOT_DIR;
  const std::wstring text(root);
  const bool shape = (text.size() == 2 || (text.size() == 3 && (text[2] == L'\\' || text[2] == L'/'))) &&
                     text[1] == L':';
  if (!shape) return DRIVE_NO_ROOT_DIR;
  wchar_t letter = text[0];
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  if (letter < L'A' || letter > L'Z') return DRIVE_NO_ROOT_DIR;
  return CurrentMachine().DriveType(letter);
}

namespace {

class InterfaceSet : public KernelObject {
 public:
  GUID guid{};
  std::vector<std::wstring> paths;
};

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, HWND, DWORD flags) {
  if (classGuid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<InterfaceSet>();
  set->guid = *classGuid;
  set->paths = CurrentMachine().DeviceInterfaces(*classGuid);
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(set);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, SP_DEVINFO_DATA*, const GUID* classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data) {
  auto set = LookupHandleAs<InterfaceSet>(handle);
  if (!set || classGuid == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(*classGuid == set->guid) || index >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = set->guid;
  data->Flags = 1;  // SPINT_ACTIVE
  data->Reserved = index;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* required, SP_DEVINFO_DATA*) {
  auto set = LookupHandleAs<InterfaceSet>(handle);
  if (!set || data == nullptr || data->Reserved >= set->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring& path = set->paths[data->Reserved];
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  if (required) *required = needed;
  if (detail == nullptr || detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  if (!LookupHandleAs<InterfaceSet>(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}

}  // namespace plat
