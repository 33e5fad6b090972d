/*
 * Implements the Windows calls for drives, volume labels, device enumeration and device removal on
 * top of the current machine's device namespace. Enumeration starts with SetupDiGetClassDevsW,
 * which stores a snapshot of devices or interfaces behind a handle; the later calls pick entries
 * from it by index until SetupDiDestroyDeviceInfoList closes it. Enumerating a device also yields
 * an instance handle, which the CM_ functions turn back into its id. The Win32-style functions
 * report errors through the last error, the CM_ functions through their return value.
 */
#include "platform/storage.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel_object.h"
#include "platform/last_error.h"
#include "platform/machine.h"

namespace plat {

// Comparing bytes works because a GUID's 16 bytes contain no padding.
bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

DWORD GetLogicalDrives() {
  // Cleared first, because a result of 0 can mean either no drives or a failure, and callers tell
  // them apart by the last error.
  SetLastError(ERROR_SUCCESS);
  // One bit per letter from A at bit 0; the mask keeps the 26 bits that have a letter.
  return CurrentDevices().LogicalDrives() & 0x03FFFFFFu;
}

namespace {

// "X:\" (or "X:", or with '/') to the upper-case letter, else 0.
template <class Char>
wchar_t RootLetter(const Char* root) {
  if (root == nullptr) return 0;
  const std::basic_string<Char> text(root);
  // The length is tested first, so the indexing stays inside the text. "e:/" passes and gives
  // L'E'; "E:\dir" is too long and gives 0.
  const bool shape = (text.size() == 2 || (text.size() == 3 && (text[2] == '\\' || text[2] == '/'))) &&
                     text[1] == ':';
  if (!shape) return 0;
  wchar_t letter = static_cast<wchar_t>(text[0]);
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  return (letter >= L'A' && letter <= L'Z') ? letter : 0;
}

}  // namespace

UINT GetDriveTypeW(LPCWSTR root) {
  const wchar_t letter = RootLetter(root);
  return letter == 0 ? DRIVE_NO_ROOT_DIR : CurrentDevices().DriveType(letter);
}

UINT GetDriveTypeA(LPCSTR root) {
  const wchar_t letter = RootLetter(root);
  return letter == 0 ? DRIVE_NO_ROOT_DIR : CurrentDevices().DriveType(letter);
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* flags, LPSTR fileSystem, DWORD fileSystemSize) {
  const wchar_t letter = RootLetter(root);
  // The label is the one piece of information served. Asking for any other is refused outright, so
  // that no caller takes an unfilled variable for an answer. A bad root takes precedence in the
  // error reported.
  if (letter == 0 || serial != nullptr || maxComponent != nullptr || flags != nullptr ||
      (fileSystem != nullptr && fileSystemSize != 0)) {
    SetLastError(letter == 0 ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  const DWORD error = CurrentDevices().ReadVolumeLabel(letter, &text);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // The label has been read by now, so a call without a buffer still tells whether the volume is
  // readable.
  if (label != nullptr) {
    // Room for the terminating null is required: a label of 11 characters needs a buffer of 12. A
    // shorter buffer is left untouched.
    if (labelSize <= text.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(label, text.c_str(), text.size() + 1);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetVolumeLabelA(LPCSTR root, LPCSTR label) {
  const wchar_t letter = RootLetter(root);
  if (letter == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const DWORD error = CurrentDevices().WriteVolumeLabel(letter, label ? label : "");
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

namespace {

// Interface paths as they were when the set was opened. Later changes to the devices do not shift
// the indexes of an enumeration in progress.
class InterfaceSet : public KernelObject {
 public:
  GUID guid{};
  std::vector<std::wstring> paths;
};

// A type apart from InterfaceSet, so that a handle of one kind is turned down by the functions
// meant for the other.
class DeviceSet : public KernelObject {
 public:
  GUID guid{};
  std::vector<DeviceNode> devices;
};

// Device instance handles name instance ids for the life of the process, as
// the configuration manager's device nodes do.
std::mutex g_instancesMutex;
std::vector<std::string> g_instances;

// A handle is the position in the list plus one, so 0 is never given out. The same id gets the
// same handle again, and entries are not removed, which keeps old handles valid after their set is
// closed.
DEVINST InstanceHandle(const std::string& id) {
  std::lock_guard guard(g_instancesMutex);
  for (std::size_t i = 0; i < g_instances.size(); ++i) {
    if (g_instances[i] == id) return static_cast<DEVINST>(i + 1);
  }
  g_instances.push_back(id);
  return static_cast<DEVINST>(g_instances.size());
}

bool InstanceId(DEVINST handle, std::string* id) {
  std::lock_guard guard(g_instancesMutex);
  if (handle == 0 || handle > g_instances.size()) return false;
  *id = g_instances[handle - 1];
  return true;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, HWND, DWORD flags) {
  // Listing devices that are not present is not supported, and neither is listing all classes at
  // once.
  if (classGuid == nullptr || (flags & DIGCF_PRESENT) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The flag decides which kind of set the handle names, and with it which enumeration function
  // accepts it.
  if ((flags & DIGCF_DEVICEINTERFACE) == 0) {
    auto devices = std::make_shared<DeviceSet>();
    devices->guid = *classGuid;
    devices->devices = CurrentDevices().DevicesOfClass(*classGuid);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(devices);
  }
  auto set = std::make_shared<InterfaceSet>();
  set->guid = *classGuid;
  set->paths = CurrentDevices().DeviceInterfaces(*classGuid);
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
  // Running past the end is how a caller's loop finishes, so it has an error of its own. Asking
  // for a class other than the set's looks like an empty list.
  if (!(*classGuid == set->guid) || index >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = set->guid;
  data->Flags = 1;  // SPINT_ACTIVE
  // Carries the index to SetupDiGetDeviceInterfaceDetailW, which finds the path by it; callers
  // must pass the structure on unchanged.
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
  // Counts the fixed part before the path, then the path with its null. With two-byte characters,
  // a path of 30 takes 62 bytes beyond that offset.
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  // Reported before the buffer is judged, so a first call without a buffer fails but learns the
  // size for the second.
  if (required) *required = needed;
  if (detail == nullptr || detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is the size of the declared structure, not of the whole buffer. It is checked after the
  // length, since a sizing call may have no structure to read.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* device) {
  auto set = LookupHandleAs<DeviceSet>(handle);
  if (!set || device == nullptr || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (index >= set->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  device->ClassGuid = set->guid;
  device->DevInst = InstanceHandle(set->devices[index].instanceId);
  // As with interfaces, the index travels in Reserved, and the property lookup relies on it.
  device->Reserved = index;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, SP_DEVINFO_DATA* device, DWORD property,
                                       DWORD* dataType, BYTE* buffer, DWORD bufferSize, DWORD* required) {
  auto set = LookupHandleAs<DeviceSet>(handle);
  if (!set || device == nullptr || device->Reserved >= set->devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DeviceNode& node = set->devices[device->Reserved];
  // Hardware ids are the one property served; a device without them gets the same error as an
  // unknown property.
  if (property != SPDRP_HARDWAREID || node.hardwareIds.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::string list;
  // Each id ends in a null and one more closes the list: "A" and "BC" take 2 + 3 + 1 = 6 bytes.
  for (const std::string& id : node.hardwareIds) list += id + '\0';
  list += '\0';
  // Size and type are set before the buffer check, so a sizing call receives both.
  if (required) *required = static_cast<DWORD>(list.size());
  if (dataType) *dataType = REG_MULTI_SZ;
  if (buffer == nullptr || bufferSize < list.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, list.data(), list.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The length leaves out the terminating null, so callers add one when they allocate.
CONFIGRET CM_Get_Device_ID_Size(ULONG* length, DEVINST device, ULONG) {
  std::string id;
  if (length == nullptr || !InstanceId(device, &id)) return CR_INVALID_DEVNODE;
  *length = static_cast<ULONG>(id.size());
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDA(DEVINST device, char* buffer, ULONG length, ULONG) {
  std::string id;
  if (!InstanceId(device, &id)) return CR_INVALID_DEVNODE;
  // A buffer of exactly the id's length is accepted but gets no null. For an id of 20 characters,
  // 20 bytes hold the bare text and 21 the terminated one.
  if (buffer == nullptr || length < id.size()) return CR_BUFFER_SMALL;
  std::memcpy(buffer, id.data(), id.size());
  if (length > id.size()) buffer[id.size()] = '\0';
  return CR_SUCCESS;
}

CONFIGRET CM_Query_And_Remove_SubTreeW(DEVINST device, PNP_VETO_TYPE* vetoType, LPWSTR vetoName,
                                       ULONG nameLength, ULONG) {
  std::string id;
  if (!InstanceId(device, &id)) return CR_INVALID_DEVNODE;
  std::wstring veto;
  const CONFIGRET result = CurrentDevices().RemoveDeviceSubtree(id, &veto);
  // The veto outputs are written for this result alone; after any other they keep what the caller
  // put there.
  if (result == CR_REMOVE_VETOED) {
    if (vetoType) *vetoType = PNP_VetoOutstandingOpen;
    if (vetoName && nameLength > 0) {
      // Cuts the name to fit and keeps one place for the null: a nameLength of 8 passes at most 7
      // characters. The test for a positive length above keeps the subtraction from wrapping.
      const std::size_t n = veto.size() < nameLength - 1 ? veto.size() : nameLength - 1;
      std::memcpy(vetoName, veto.data(), n * sizeof(WCHAR));
      vetoName[n] = L'\0';
    }
  }
  return result;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  // Both kinds of set are accepted. Any other handle, such as an open file, is refused here
  // instead of being closed by mistake.
  if (!LookupHandleAs<DeviceSet>(handle) && !LookupHandleAs<InterfaceSet>(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}

}  // namespace plat
