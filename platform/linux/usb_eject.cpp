#include "platform/linux/usb_eject.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/linux/sysfs_disks.h"
#include "platform/linux/usb_node.h"

namespace plat::linux_devices {

namespace fs = std::filesystem;

namespace {

int Number(const std::string& text, int base) {
  if (text.empty() || text.size() > 6) return -1;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, base);
  return end != nullptr && *end == '\0' && value >= 0 ? static_cast<int>(value) : -1;
}

}  // namespace

std::vector<int> StorageInterfaces(const std::string& usbDevicePath) {
  std::vector<int> numbers;
  const fs::path device(usbDevicePath);
  const std::string name = device.filename().string();
  const std::string configuration = SysfsAttribute(usbDevicePath + "/bConfigurationValue");
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(device, ec)) {
    // "1-1:1.0": configuration 1, interface 0 of device 1-1.
    const std::string child = entry.path().filename().string();
    if (child.rfind(name + ":", 0) != 0) continue;
    const std::size_t dot = child.find('.', name.size() + 1);
    if (dot == std::string::npos) continue;
    if (!configuration.empty() && child.substr(name.size() + 1, dot - name.size() - 1) != configuration) continue;
    std::error_code linkError;
    const std::string driver = fs::read_symlink(entry.path() / "driver", linkError).filename().string();
    if (linkError || (driver != "usb-storage" && driver != "uas")) continue;
    const int number = Number(SysfsAttribute((entry.path() / "bInterfaceNumber").string()), 16);
    if (number >= 0 && number <= 255) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

RemovalStep DetachStorageDriver(const std::string& usbDevicePath, const std::string& devRoot) {
  const std::vector<int> interfaces = StorageInterfaces(usbDevicePath);
  if (interfaces.empty()) return {RemovalResult::kFailed, usbDevicePath + ": no storage driver is bound to it"};
  const int bus = Number(SysfsAttribute(usbDevicePath + "/busnum"), 10);
  const int address = Number(SysfsAttribute(usbDevicePath + "/devnum"), 10);
  std::unique_ptr<UsbNode> node;
  const DWORD opened = UsbNode::Open(devRoot, bus, address, &node);
  if (opened == ERROR_ACCESS_DENIED) return {RemovalResult::kDenied, "no right to open the USB device's node"};
  if (opened != ERROR_SUCCESS) return {RemovalResult::kFailed, "its USB device node cannot be opened"};
  for (int number : interfaces) {
    const int r = libusb_detach_kernel_driver(node->Handle(), number);
    if (r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_NOT_FOUND) continue;  // detached, or none bound any more
    if (r == LIBUSB_ERROR_ACCESS) return {RemovalResult::kDenied, libusb_error_name(r)};
    return {RemovalResult::kFailed, libusb_error_name(r)};
  }
  return {RemovalResult::kRemoved, {}};
}

}  // namespace plat::linux_devices
