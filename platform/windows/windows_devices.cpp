#include "platform/windows/windows_devices.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/device_change.h"
#include "platform/devices/device_paths.h"
#include "platform/devices/storage_descriptor.h"
#include "platform/storage.h"
#include "platform/storage_records.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/windows_device.h"

namespace plat {

namespace {

using devices::DevicePathKind;

win32::ClassId ToClassId(const GUID& guid) {
  win32::ClassId id{guid.Data1, guid.Data2, guid.Data3, {}};
  for (int i = 0; i < 8; ++i) id.data4[i] = guid.Data4[i];
  return id;
}

bool IsLetter(wchar_t letter) { return letter >= L'A' && letter <= L'Z'; }

// The storage descriptor of the disk open on the handle names the player.
// Asked of the storage stack, which answers from what it read when the disk
// arrived: the disk itself is sent nothing.
bool HoldsThePlayer(win32::RawHandle handle) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<BYTE> answer(512, 0);
  const win32::IoResult r = win32::ControlDevice(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                                 answer.data(), static_cast<std::uint32_t>(answer.size()));
  if (r.error != 0) return false;
  devices::StorageTexts texts;
  return devices::ReadStorageTexts(answer.data(), r.transferred, &texts) && devices::TextsNamePlayer(texts);
}

class WindowsDevices : public DeviceNamespace {
 public:
  DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                   std::shared_ptr<Device>* device) override {
    Watch();
    std::wstring name;
    const DevicePathKind kind = devices::KindOfDevicePath(path, &name);
    if (kind == DevicePathKind::kNone) return ERROR_FILE_NOT_FOUND;
    win32::RawHandle handle = nullptr;
    const win32::Error error = win32::OpenDeviceFile(name, request.access, request.share, request.flags, &handle);
    if (error != 0) return error;
    // The recovery-mode device is the recovery driver's alone; every disk
    // name must lead to the player.
    if (kind != DevicePathKind::kRecovery && !HoldsThePlayer(handle)) {
      win32::CloseDeviceFile(handle);
      return ERROR_FILE_NOT_FOUND;
    }
    *device = std::make_shared<windows_devices::WindowsDevice>(handle);
    return ERROR_SUCCESS;
  }

  DWORD LogicalDrives() override {
    Watch();
    return win32::LogicalDriveBits();
  }

  UINT DriveType(wchar_t letter) override {
    Watch();
    return IsLetter(letter) ? win32::DriveTypeOfLetter(letter) : DRIVE_NO_ROOT_DIR;
  }

  std::vector<std::wstring> DeviceInterfaces(const GUID& interfaceClass) override {
    Watch();
    return win32::InterfacePaths(ToClassId(interfaceClass));
  }

  std::vector<DeviceNode> DevicesOfClass(const GUID& setupClass) override {
    Watch();
    std::vector<DeviceNode> nodes;
    for (win32::DeviceRecord& record : win32::DevicesOfSetupClass(ToClassId(setupClass)))
      nodes.push_back(DeviceNode{std::move(record.instanceId), std::move(record.hardwareIds)});
    return nodes;
  }

  DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) override {
    Watch();
    // A USB device, never the host controller ("PCI\...") or a root hub
    // ("USB\ROOT_HUB..."), whose removal would take every device with it.
    std::string prefix = instanceId.substr(0, 8);
    for (char& c : prefix) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (prefix != "USB\\VID_") {
      if (vetoName) *vetoName = L"only a USB device is removed";
      return CR_REMOVE_VETOED;
    }
    const DWORD result = win32::RemoveDeviceTree(instanceId, vetoName);
    // The watch announces it too when the system tells it; a waiter that
    // is told twice only looks twice.
    if (result == CR_SUCCESS) AnnounceDeviceChange(DBT_DEVICEREMOVECOMPLETE);
    return result;
  }

  DWORD ReadVolumeLabel(wchar_t letter, std::string* label) override {
    Watch();
    if (!IsLetter(letter)) return ERROR_PATH_NOT_FOUND;
    return win32::ReadLabel(letter, label);
  }

  DWORD WriteVolumeLabel(wchar_t letter, const std::string& label) override {
    Watch();
    if (!IsLetter(letter)) return ERROR_PATH_NOT_FOUND;
    // Only the player's volume is written: asked of its disk first.
    const std::wstring volume{L'\\', L'\\', L'.', L'\\', letter, L':'};
    win32::RawHandle handle = nullptr;
    if (win32::OpenDeviceFile(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &handle) != 0)
      return ERROR_PATH_NOT_FOUND;
    const bool player = HoldsThePlayer(handle);
    win32::CloseDeviceFile(handle);
    if (!player) return ERROR_PATH_NOT_FOUND;
    return win32::WriteLabel(letter, label);
  }

 private:
  // The device-change watch, from the first question on.
  void Watch() {
    std::call_once(watchStarted_, [this] {
      watch_ = std::make_unique<win32::DeviceChangeWatch>([](std::uint32_t event) { AnnounceDeviceChange(event); });
    });
  }

  std::once_flag watchStarted_;
  std::unique_ptr<win32::DeviceChangeWatch> watch_;
};

}  // namespace

std::unique_ptr<DeviceNamespace> MakeWindowsDevices() { return std::make_unique<WindowsDevices>(); }

}  // namespace plat
