// The player in the chip's recovery mode on a Linux machine: a USB device
// (by default 4b56:0102, the ids the player shows in that mode) without a
// driver, reached through usbfs (/dev/bus/usb/BBB/DDD). Each write is one
// bulk transfer to its OUT endpoint; a transfer that does not complete
// within the write timeout fails, and a device that has gone fails with
// ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"

namespace plat::linux_devices {

inline constexpr const char* kRecoveryVendorId = "4b56";
inline constexpr const char* kRecoveryProductId = "0102";

struct SysfsUsbDevice {
  std::string name;       // "1-1"
  int bus = 0;            // busnum
  int address = 0;        // devnum
  int outEndpoint = -1;   // the first bulk OUT endpoint of interface 0, -1: none
};

// The USB devices with these ids under sysRoot/bus/usb/devices, sorted by
// name. Reads files only.
std::vector<SysfsUsbDevice> ScanUsbDevices(const std::string& sysRoot, const std::string& vendorId,
                                           const std::string& productId);

class RecoveryDevice : public Device {
 public:
  // Opens the device's usbfs node under devRoot and claims interface 0.
  static DWORD Open(const std::string& devRoot, const SysfsUsbDevice& usb, std::shared_ptr<Device>* device);
  ~RecoveryDevice() override;

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override;
  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override;
  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override;

  static constexpr unsigned kTransferTimeoutMs = 1000;

 private:
  RecoveryDevice(int fd, int endpoint) : fd_(fd), endpoint_(endpoint) {}
  std::mutex mutex_;
  int fd_;
  int endpoint_;
};

}  // namespace plat::linux_devices
