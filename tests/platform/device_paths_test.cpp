#include <gtest/gtest.h>

#include <string>

#include "platform/devices/device_paths.h"

namespace {

using plat::devices::DevicePathKind;
using plat::devices::KindOfDevicePath;

// The Windows backend opens exactly these shapes of name, and no other.
TEST(DevicePaths, OnlyTheNamesTheProgramOpensHaveAKind) {
  struct Case {
    std::wstring path;
    DevicePathKind kind;
  };
  const Case cases[] = {
      {L"\\\\.\\E:", DevicePathKind::kVolume},
      {L"\\\\.\\e:", DevicePathKind::kVolume},
      {L"//./E:", DevicePathKind::kVolume},
      {L"\\\\.\\PhysicalDrive0", DevicePathKind::kPhysicalDrive},
      {L"\\\\.\\PHYSICALDRIVE99", DevicePathKind::kPhysicalDrive},
      {L"\\\\.\\StMp3RecDevice0", DevicePathKind::kRecovery},
      {L"\\\\.\\stmp3recdevice12", DevicePathKind::kRecovery},
      {L"\\\\?\\usbstor#disk&ven_orvex&prod_kivo&rev_0100#kt0123456789ab&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       DevicePathKind::kInterface},
      // Not a device the program opens: a file, a folder, another device.
      {L"", DevicePathKind::kNone},
      {L"C:\\Windows\\win.ini", DevicePathKind::kNone},
      {L"\\\\.\\E", DevicePathKind::kNone},
      {L"\\\\.\\E:\\", DevicePathKind::kNone},
      {L"\\\\.\\E:\\file.txt", DevicePathKind::kNone},
      {L"\\\\.\\1:", DevicePathKind::kNone},
      {L"\\\\.\\PhysicalDrive", DevicePathKind::kNone},
      {L"\\\\.\\PhysicalDrive1000", DevicePathKind::kNone},
      {L"\\\\.\\PhysicalDrive0x", DevicePathKind::kNone},
      {L"\\\\.\\PhysicalDrive-1", DevicePathKind::kNone},
      {L"\\\\.\\StMp3RecDevice", DevicePathKind::kNone},
      {L"\\\\.\\vwin32", DevicePathKind::kNone},
      {L"\\\\.\\PIPE\\name", DevicePathKind::kNone},
      {L"\\\\?\\C:\\Windows", DevicePathKind::kNone},
      {L"\\\\?\\C:", DevicePathKind::kNone},
      {L"\\\\?\\", DevicePathKind::kNone},
      {L"\\\\?\\..", DevicePathKind::kNone},
      {L"\\\\?\\usbstor#disk\\..\\..\\C:", DevicePathKind::kNone},
      {L"\\\\server\\share", DevicePathKind::kNone},
      {std::wstring(L"\\\\.\\E:\0x", 8), DevicePathKind::kNone},
  };
  for (const Case& c : cases) {
    std::wstring normalized;
    EXPECT_EQ(KindOfDevicePath(c.path, &normalized), c.kind) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(DevicePaths, TheSystemIsGivenBackslashes) {
  std::wstring normalized;
  ASSERT_EQ(KindOfDevicePath(L"//./PhysicalDrive3", &normalized), DevicePathKind::kPhysicalDrive);
  EXPECT_EQ(normalized, L"\\\\.\\PhysicalDrive3");
}

}  // namespace
