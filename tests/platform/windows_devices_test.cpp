// The Windows device backend against the machine it runs on: what it
// refuses without asking the system, and what no machine has. Wine lists
// no disks and refuses the pass-through, so the disks themselves are left
// to the record proofs (platform/windows/record_layouts.cpp) and the shared
// disk code on the simulated machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/machine.h"
#include "platform/storage.h"
#include "platform/windows/windows_device.h"
#include "platform/windows/windows_devices.h"

namespace {

using namespace plat;

class WindowsBackend : public ::testing::Test {
 protected:
  DWORD Open(const std::wstring& path, DWORD access) {
    std::shared_ptr<Device> device;
    const DWORD error = devices->OpenDevice(path, DeviceOpenRequest{access, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
                                            &device);
    EXPECT_EQ(error == ERROR_SUCCESS, device != nullptr) << std::string(path.begin(), path.end());
    return error;
  }
  std::unique_ptr<DeviceNamespace> devices = MakeWindowsDevices();
};

TEST_F(WindowsBackend, NamesThatAreNoPlayerAreNotThere) {
  // Not a device name the program opens: never handed to the system.
  EXPECT_EQ(Open(L"C:\\Windows\\win.ini", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(L"\\\\.\\C:\\Windows", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(L"\\\\.\\PIPE\\anything", 0), ERROR_FILE_NOT_FOUND);
  // The system volume is never the player, whatever the system says of it.
  EXPECT_NE(Open(L"\\\\.\\C:", 0), ERROR_SUCCESS);
  // No recovery-mode driver here.
  EXPECT_NE(Open(L"\\\\.\\StMp3RecDevice0", GENERIC_READ | GENERIC_WRITE), ERROR_SUCCESS);
}

TEST_F(WindowsBackend, NothingIsWrittenToAVolumeThatIsNotThePlayers) {
  EXPECT_EQ(devices->WriteVolumeLabel(L'C', "KIVO"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(devices->WriteVolumeLabel(L'1', "KIVO"), ERROR_PATH_NOT_FOUND);
  std::string label;
  EXPECT_EQ(devices->ReadVolumeLabel(L'?', &label), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(devices->DriveType(L'1'), DRIVE_NO_ROOT_DIR);
}

TEST_F(WindowsBackend, OnlyAUsbDeviceIsRemoved) {
  std::wstring veto;
  EXPECT_EQ(devices->RemoveDeviceSubtree("PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0", &veto), CR_REMOVE_VETOED);
  EXPECT_FALSE(veto.empty());
  EXPECT_EQ(devices->RemoveDeviceSubtree("USB\\ROOT_HUB30\\4&2D4A5B1&0&0", &veto), CR_REMOVE_VETOED);
  EXPECT_NE(devices->RemoveDeviceSubtree("USB\\VID_FFFF&PID_FFFF\\NO_SUCH_DEVICE", &veto), CR_SUCCESS);
  EXPECT_NE(devices->RemoveDeviceSubtree("", &veto), CR_SUCCESS);
}

TEST(WindowsDevice, OnlyTheProgramsControlsReachTheSystem) {
  for (DWORD code : {IOCTL_SCSI_PASS_THROUGH, IOCTL_SCSI_PASS_THROUGH_DIRECT, IOCTL_DISK_GET_DRIVE_GEOMETRY,
                     IOCTL_DISK_GET_DRIVE_LAYOUT, IOCTL_DISK_SET_DRIVE_LAYOUT, IOCTL_DISK_DELETE_DRIVE_LAYOUT,
                     IOCTL_STORAGE_QUERY_PROPERTY, FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME})
    EXPECT_TRUE(windows_devices::WindowsDevice::Forwards(code)) << std::hex << code;
  // IOCTL_DISK_FORMAT_TRACKS, IOCTL_STORAGE_EJECT_MEDIA, FSCTL_SET_COMPRESSION.
  for (DWORD code : {0x7C018u, 0x2D4808u, 0x9C040u})
    EXPECT_FALSE(windows_devices::WindowsDevice::Forwards(code)) << std::hex << code;
}

}  // namespace
