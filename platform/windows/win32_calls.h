// The thin calls of the Windows device backend into the system, in standard
// C++ types only. The files that make them (win32_*.cpp) see <windows.h> and
// this header, never a header of the platform interface, whose Win32-named
// functions and constants the system's macros would clash with; the backend
// itself (windows_devices.cpp) sees the platform's headers and this one,
// never <windows.h>.
//
// Errors are the system's own codes (GetLastError, or a CONFIGRET where
// named), which the platform interface gives the same numbers; 0 is success.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::win32 {

using Error = std::uint32_t;
// A system handle; null when there is none.
using RawHandle = void*;

struct IoResult {
  Error error = 0;
  std::uint32_t transferred = 0;
};

// CreateFileW of a device path with the caller's access, sharing and flags,
// always overlapped, so that every transfer says its own position and
// several threads may use one handle.
Error OpenDeviceFile(const std::wstring& path, std::uint32_t access, std::uint32_t share, std::uint32_t flags,
                     RawHandle* handle);
void CloseDeviceFile(RawHandle handle);

// ReadFile, WriteFile and DeviceIoControl on an overlapped handle, each
// waiting for its own completion.
IoResult ReadDeviceAt(RawHandle handle, std::uint64_t offset, void* data, std::uint32_t size);
IoResult WriteDeviceAt(RawHandle handle, std::uint64_t offset, const void* data, std::uint32_t size);
IoResult ControlDevice(RawHandle handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize);

// An overlapped write that has been started: WriteFile with an OVERLAPPED
// record and an event of its own. FinishWrite waits for its end (a device
// that never answers keeps it waiting until CancelDeviceIo) and frees it.
struct PendingIo;
Error BeginWrite(RawHandle handle, std::uint64_t offset, const void* data, std::uint32_t size,
                 PendingIo** pending);
IoResult FinishWrite(RawHandle handle, PendingIo* pending);
// CancelIoEx of every transfer on the handle, from whichever thread began it.
void CancelDeviceIo(RawHandle handle);

// GetLogicalDrives (bit 0 is A:), and GetDriveTypeW of "X:\".
std::uint32_t LogicalDriveBits();
std::uint32_t DriveTypeOfLetter(wchar_t letter);

// GetVolumeInformationW and SetVolumeLabelW of "X:\", the label in the
// system's ANSI code page (as the ANSI calls take and give it).
Error ReadLabel(wchar_t letter, std::string* label);
Error WriteLabel(wchar_t letter, const std::string& label);

struct ClassId {
  std::uint32_t data1;
  std::uint16_t data2, data3;
  std::uint8_t data4[8];
};

// The device paths of the present interfaces of an interface class
// (SetupDiGetClassDevsW, SetupDiEnumDeviceInterfaces,
// SetupDiGetDeviceInterfaceDetailW). Empty when the system lists none.
std::vector<std::wstring> InterfacePaths(const ClassId& interfaceClass);

// The present devices of a setup class (SetupDiEnumDeviceInfo) with their
// instance ids (CM_Get_Device_IDW) and hardware ids
// (SetupDiGetDeviceRegistryPropertyW, SPDRP_HARDWAREID; none: the device
// has no such property), in UTF-8.
struct DeviceRecord {
  std::string instanceId;
  std::vector<std::string> hardwareIds;
};
std::vector<DeviceRecord> DevicesOfSetupClass(const ClassId& setupClass);

// CM_Locate_DevNodeW of the instance id (UTF-8), then
// CM_Query_And_Remove_SubTreeW with a veto name of 260 characters and no
// flags. The CONFIGRET; a veto names who refused.
std::uint32_t RemoveDeviceTree(const std::string& instanceId, std::wstring* vetoName);

// A hidden message-only window on a thread of its own, registered
// (RegisterDeviceNotificationW) for the arrival and removal of disks,
// volumes and USB devices; each WM_DEVICECHANGE it receives is handed to
// onEvent (its wParam: DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE,
// DBT_DEVNODES_CHANGED) on that thread. Destroying the watch ends the thread.
class DeviceChangeWatch {
 public:
  explicit DeviceChangeWatch(std::function<void(std::uint32_t)> onEvent);
  ~DeviceChangeWatch();
  DeviceChangeWatch(const DeviceChangeWatch&) = delete;
  DeviceChangeWatch& operator=(const DeviceChangeWatch&) = delete;
  // The window was made and registered: device changes will come.
  bool Watching() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace plat::win32
