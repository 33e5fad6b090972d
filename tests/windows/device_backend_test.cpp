// The Windows device backend against the machine it runs on: what it
// refuses without asking the system, and what no machine has. Wine lists
// no disks and refuses the pass-through, so the disks themselves are left
// to the record proofs (platform/windows/record_layouts.cpp) and the shared
// disk code on the simulated machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/machine.h"
#include "platform/storage.h"
#include "platform/windows/win32_calls.h"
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

// The transfers of a device handle, tried on a file that the system opens as
// it opens a device: overlapped, each transfer at the position it names.
class FileAsDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::filesystem::temp_directory_path() /
           ("kivo-device-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin");
    std::ofstream(path, std::ios::binary) << std::string(8192, '\0');
    win32::RawHandle handle = nullptr;
    ASSERT_EQ(win32::OpenDeviceFile(path.wstring(), GENERIC_READ | GENERIC_WRITE, 0, 0, &handle), 0u);
    device = std::make_unique<windows_devices::WindowsDevice>(handle);
  }
  void TearDown() override {
    device.reset();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::filesystem::path path;
  std::unique_ptr<windows_devices::WindowsDevice> device;
};

TEST_F(FileAsDevice, TransfersGoWhereTheirPositionsSay) {
  const std::string text = "KIVO";
  ASSERT_EQ(device->WriteAt(4096, text.data(), 4).error, ERROR_SUCCESS);
  ASSERT_EQ(device->WriteAt(10, text.data(), 2).error, ERROR_SUCCESS);
  char back[4] = {};
  const DeviceResult r = device->ReadAt(4096, back, 4);
  EXPECT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(r.transferred, 4u);
  EXPECT_EQ(std::string(back, 4), text);
  EXPECT_EQ(device->ReadAt(10, back, 2).transferred, 2u);
  EXPECT_EQ(std::string(back, 2), "KI");
  // A control the program never sends does not reach the system.
  EXPECT_EQ(device->Control(0x7C018, nullptr, 0, nullptr, 0).error, ERROR_INVALID_FUNCTION);
}

TEST_F(FileAsDevice, AnOverlappedWriteReportsOnceFromAnotherThread) {
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<DeviceResult> results;
  std::vector<char> chunk(4096, 'x');
  for (int i = 0; i < 3; ++i) {
    device->WriteAsync(static_cast<ULONGLONG>(i) * 4096 / 2, chunk.data(), 2048, [&](DeviceResult r) {
      std::lock_guard guard(mutex);
      results.push_back(r);
      reported.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(30), [&] { return results.size() == 3; }));
  }
  for (const DeviceResult& r : results) {
    EXPECT_EQ(r.error, ERROR_SUCCESS);
    EXPECT_EQ(r.transferred, 2048u);
  }
  char back[6144] = {};
  ASSERT_EQ(device->ReadAt(0, back, sizeof back).transferred, sizeof back);
  EXPECT_EQ(std::string(back, sizeof back), std::string(sizeof back, 'x'));
  // Closing the device once every write has reported reports none again.
  device->Closed();
  EXPECT_EQ(results.size(), 3u);
}

}  // namespace
