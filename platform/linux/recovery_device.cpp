/*
 * Finds USB devices by their ids in sysfs and writes to one through usbfs. ScanUsbDevices keeps
 * only devices with a usable bus number, address and bulk OUT endpoint; Open turns the first two
 * into the node path, claims interface 0 and hands the endpoint to the new object for WriteAt. The
 * claim lasts until the object is destroyed. Reads and control requests are refused.
 */
#include "platform/linux/recovery_device.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/last_error.h"
#include "platform/linux/sysfs_disks.h"

namespace plat::linux_devices {

namespace fs = std::filesystem;

namespace {

std::string Attribute(const fs::path& file) { return SysfsAttribute(file.string()); }

int Decimal(const std::string& text) {
  // The six-digit limit and the digit check keep stoi from throwing; -1 stands for anything else,
  // including a missing attribute.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

// The first bulk OUT endpoint of the device's interface 0 ("1-1:1.0/ep_01").
int BulkOutEndpoint(const fs::path& device, const std::string& name) {
  std::error_code ec;
  int best = -1;
  for (const fs::directory_entry& iface : fs::directory_iterator(device, ec)) {
    const std::string iname = iface.path().filename().string();
    // "1-1:1.0" is interface 0 of device "1-1"; "1-1:1.10" ends in "10" and does not match.
    if (iname.rfind(name + ":", 0) != 0 || iname.size() < 2 || iname.compare(iname.size() - 2, 2, ".0") != 0) continue;
    std::error_code ec2;
    for (const fs::directory_entry& ep : fs::directory_iterator(iface.path(), ec2)) {
      if (ep.path().filename().string().rfind("ep_", 0) != 0) continue;
      if (Attribute(ep.path() / "direction") != "out" || Attribute(ep.path() / "type") != "Bulk") continue;
      unsigned address = 0;
      // The attribute is hexadecimal. IN endpoints have bit 0x80 set, so the upper bound leaves
      // them out as well.
      if (std::sscanf(Attribute(ep.path() / "bEndpointAddress").c_str(), "%x", &address) != 1 || address > 0x0F) continue;
      // Directory order is not defined, so the lowest address is taken to give the same endpoint
      // on every scan.
      if (best < 0 || static_cast<int>(address) < best) best = static_cast<int>(address);
    }
  }
  return best;
}

DWORD UsbError(int e) {
  switch (e) {
    case ENODEV:
    case ENOENT:
    case ESHUTDOWN:
    // A transfer cut short by unplugging often ends in this protocol error, so it is reported as a
    // disconnect.
    case EPROTO: return ERROR_DEVICE_NOT_CONNECTED;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    default: return ErrorFromErrno(e);
  }
}

}  // namespace

std::vector<SysfsUsbDevice> ScanUsbDevices(const std::string& sysRoot, const std::string& vendorId,
                                           const std::string& productId) {
  std::vector<SysfsUsbDevice> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(sysRoot) / "bus/usb/devices", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(':') != std::string::npos) continue;  // an interface, not a device
    const fs::path device = entry.path();
    // Compared as text, so the ids must be written as sysfs prints them: four lower-case
    // hexadecimal digits.
    if (Attribute(device / "idVendor") != vendorId || Attribute(device / "idProduct") != productId) continue;
    SysfsUsbDevice usb;
    usb.name = name;
    usb.bus = Decimal(Attribute(device / "busnum"));
    usb.address = Decimal(Attribute(device / "devnum"));
    // A device that goes away during the scan reads as -1 here and is skipped.
    if (usb.bus <= 0 || usb.address <= 0) continue;
    usb.outEndpoint = BulkOutEndpoint(device, name);
    if (usb.outEndpoint < 0) continue;
    found.push_back(usb);
  }
  // The order is that of text: "1-10" comes before "1-2".
  std::sort(found.begin(), found.end(), [](const SysfsUsbDevice& a, const SysfsUsbDevice& b) { return a.name < b.name; });
  return found;
}

DWORD RecoveryDevice::Open(const std::string& devRoot, const SysfsUsbDevice& usb, std::shared_ptr<Device>* device) {
  char node[64];
  // Bus 1 and address 4 give "/bus/usb/001/004"; the zero padding is part of the node's name.
  std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", usb.bus, usb.address);
  const int fd = ::open((devRoot + node).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENODEV ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
  unsigned int iface = 0;
  if (::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &iface) != 0) {
    // Saved first, because close may overwrite errno. EBUSY means that a driver or another program
    // holds the interface.
    const int e = errno;
    ::close(fd);
    return e == EBUSY ? ERROR_ACCESS_DENIED : UsbError(e);
  }
  // The object now owns the descriptor. The caller's pointer is set on this path only.
  device->reset(new RecoveryDevice(fd, usb.outEndpoint));
  return ERROR_SUCCESS;
}

RecoveryDevice::~RecoveryDevice() {
  unsigned int iface = 0;
  ::ioctl(fd_, USBDEVFS_RELEASEINTERFACE, &iface);
  ::close(fd_);
}

DeviceResult RecoveryDevice::ReadAt(ULONGLONG, void*, DWORD) { return {ERROR_INVALID_FUNCTION, 0}; }

DeviceResult RecoveryDevice::Control(DWORD, const void*, DWORD, void*, DWORD) { return {ERROR_INVALID_FUNCTION, 0}; }

// The offset is ignored, since a bulk endpoint is a stream. The lock lets one transfer finish
// before the next starts. The count returned may be smaller than size.
DeviceResult RecoveryDevice::WriteAt(ULONGLONG, const void* data, DWORD size) {
  std::lock_guard guard(mutex_);
  usbdevfs_bulktransfer bulk{};
  bulk.ep = static_cast<unsigned int>(endpoint_);
  bulk.len = size;
  bulk.timeout = kTransferTimeoutMs;
  bulk.data = const_cast<void*>(data);
  const int n = ::ioctl(fd_, USBDEVFS_BULK, &bulk);
  if (n < 0) return {UsbError(errno), 0};
  return {ERROR_SUCCESS, static_cast<DWORD>(n)};
}

}  // namespace plat::linux_devices
