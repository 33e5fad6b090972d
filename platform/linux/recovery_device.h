// The player in the chip's recovery mode on a Linux machine: a USB device
// without a driver, with the recovery ids (recovery_ids.h), opened through
// its usbfs node with libusb (usb_node.h). Interface 0 is claimed, and each
// write is one bulk transfer to the first bulk OUT endpoint of interface 0
// in its configuration descriptor; a transfer that does not complete within
// the write timeout fails with ERROR_SEM_TIMEOUT, and a device that has
// gone fails with ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/linux/recovery_ids.h"
#include "platform/linux/usb_node.h"

struct libusb_config_descriptor;

namespace plat::linux_devices {

struct SysfsUsbDevice {
  std::string name;  // "1-1"
  int bus = 0;       // busnum
  int address = 0;   // devnum
};

// The USB devices with these ids under sysRoot/bus/usb/devices, sorted by
// name. Reads files only.
std::vector<SysfsUsbDevice> ScanUsbDevices(const std::string& sysRoot, const UsbIds& ids);

class RecoveryDevice : public Device {
 public:
  // Opens the device's usbfs node under devRoot, finds its OUT endpoint and
  // claims interface 0.
  static DWORD Open(const std::string& devRoot, const SysfsUsbDevice& usb, std::shared_ptr<Device>* device);
  ~RecoveryDevice() override;

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override;
  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override;
  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override;

  // The address of the first bulk OUT endpoint of interface 0 (its first
  // alternate setting), -1 when it has none.
  static int FirstBulkOutEndpoint(const libusb_config_descriptor& config);

  static constexpr unsigned kTransferTimeoutMs = 1000;

 private:
  RecoveryDevice(std::unique_ptr<UsbNode> node, int endpoint) : node_(std::move(node)), endpoint_(endpoint) {}
  std::mutex mutex_;
  std::unique_ptr<UsbNode> node_;
  int endpoint_;
};

}  // namespace plat::linux_devices
