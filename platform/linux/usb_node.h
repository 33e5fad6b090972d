// A USB device of the Linux machine opened through its usbfs node
// (devRoot/bus/usb/BBB/DDD, the node the udev rule gives the user) and
// handed to libusb, which then speaks to that device only: the program's
// libusb context never enumerates the bus, so what it opens is exactly the
// device sysfs named.
#pragma once

#include <memory>
#include <string>

#include "platform/win_types.h"

struct libusb_device_handle;

namespace plat::linux_devices {

class UsbNode {
 public:
  // ERROR_FILE_NOT_FOUND when there is no such node (the device has gone),
  // ERROR_ACCESS_DENIED when the user may not open it, ERROR_GEN_FAILURE
  // when libusb cannot be used.
  static DWORD Open(const std::string& devRoot, int bus, int address, std::unique_ptr<UsbNode>* node);
  ~UsbNode();
  UsbNode(const UsbNode&) = delete;
  UsbNode& operator=(const UsbNode&) = delete;

  libusb_device_handle* Handle() const { return handle_; }

  // "devRoot/bus/usb/001/005".
  static std::string NodePath(const std::string& devRoot, int bus, int address);

 private:
  UsbNode(int fd, libusb_device_handle* handle) : fd_(fd), handle_(handle) {}
  int fd_;
  libusb_device_handle* handle_;
};

// A libusb result as the system error the transports expect: a device that
// has gone (or whose link failed under a transfer) is
// ERROR_DEVICE_NOT_CONNECTED, a transfer that did not complete in time
// ERROR_SEM_TIMEOUT, a device another program holds ERROR_ACCESS_DENIED.
DWORD ErrorFromLibusb(int code);

}  // namespace plat::linux_devices
