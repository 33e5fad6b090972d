/*
 * Finds USB devices by their ids in sysfs and writes to one of them through libusb. ScanUsbDevices
 * gives the bus and address that Open needs; Open finds a bulk OUT endpoint, claims interface 0
 * and only then builds the device. WriteAt sends its buffer to that endpoint, while ReadAt and
 * Control refuse every call. The interface stays claimed for the life of the object.
 */
#include "platform/linux/recovery_device.h"

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/last_error.h"
#include "platform/linux/sysfs_disks.h"

namespace plat::linux_devices {

namespace fs = std::filesystem;

namespace {

std::string Attribute(const fs::path& file) { return SysfsAttribute(file.string()); }

// Six digits at most keep std::stoi within range, so it cannot throw; empty, longer or non-numeric
// text such as "1.2" gives -1.
int Decimal(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

}  // namespace

std::vector<SysfsUsbDevice> ScanUsbDevices(const std::string& sysRoot, const UsbIds& ids) {
  const std::string vendor = UsbIdText(ids.vendor);
  const std::string product = UsbIdText(ids.product);
  std::vector<SysfsUsbDevice> found;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(sysRoot) / "bus/usb/devices", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(':') != std::string::npos) continue;  // an interface, not a device
    const fs::path device = entry.path();
    if (Attribute(device / "idVendor") != vendor || Attribute(device / "idProduct") != product) continue;
    SysfsUsbDevice usb;
    usb.name = name;
    usb.bus = Decimal(Attribute(device / "busnum"));
    usb.address = Decimal(Attribute(device / "devnum"));
    // Without both numbers the device's node cannot be named, so the entry is left out.
    if (usb.bus <= 0 || usb.address <= 0) continue;
    found.push_back(usb);
  }
  // The order is that of text, not of port numbers: "1-10" comes before "1-2".
  std::sort(found.begin(), found.end(), [](const SysfsUsbDevice& a, const SysfsUsbDevice& b) { return a.name < b.name; });
  return found;
}

// Looks only at interface 0 in its first alternate setting, the interface that Open claims. The
// direction is the top bit of the address: 0x02 is an OUT endpoint, 0x82 an IN endpoint.
int RecoveryDevice::FirstBulkOutEndpoint(const libusb_config_descriptor& config) {
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& iface = config.interface[i];
    if (iface.num_altsetting < 1 || iface.altsetting == nullptr) continue;
    const libusb_interface_descriptor& setting = iface.altsetting[0];
    if (setting.bInterfaceNumber != 0) continue;
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
      const bool out = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
      const bool bulk = (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
      if (out && bulk) return endpoint.bEndpointAddress;
    }
  }
  return -1;
}

DWORD RecoveryDevice::Open(const std::string& devRoot, const SysfsUsbDevice& usb, std::shared_ptr<Device>* device) {
  std::unique_ptr<UsbNode> node;
  const DWORD opened = UsbNode::Open(devRoot, usb.bus, usb.address, &node);
  if (opened != ERROR_SUCCESS) return opened;
  libusb_config_descriptor* config = nullptr;
  const int r = libusb_get_active_config_descriptor(libusb_get_device(node->Handle()), &config);
  if (r != LIBUSB_SUCCESS) return ErrorFromLibusb(r);
  const int endpoint = FirstBulkOutEndpoint(*config);
  // The descriptor is freed before any later return; only the endpoint's number is kept.
  libusb_free_config_descriptor(config);
  // Not the device the recovery mode shows: nothing to write the image to.
  if (endpoint < 0) return ERROR_FILE_NOT_FOUND;
  const int claimed = libusb_claim_interface(node->Handle(), 0);
  if (claimed != LIBUSB_SUCCESS) return ErrorFromLibusb(claimed);
  // *device is set only here, so a failed Open leaves the caller's pointer as it was.
  device->reset(new RecoveryDevice(std::move(node), endpoint));
  return ERROR_SUCCESS;
}

// The destructor body runs before the members are destroyed, so the handle is still there for the
// release.
RecoveryDevice::~RecoveryDevice() { libusb_release_interface(node_->Handle(), 0); }

DeviceResult RecoveryDevice::ReadAt(ULONGLONG, void*, DWORD) { return {ERROR_INVALID_FUNCTION, 0}; }

DeviceResult RecoveryDevice::Control(DWORD, const void*, DWORD, void*, DWORD) { return {ERROR_INVALID_FUNCTION, 0}; }

// The offset is ignored: the endpoint takes a stream, so callers must write the bytes in order.
// The lock allows one transfer at a time.
DeviceResult RecoveryDevice::WriteAt(ULONGLONG, const void* data, DWORD size) {
  // libusb takes the length as an int, and a larger size would turn negative in the cast.
  if (size > static_cast<DWORD>(INT32_MAX)) return {ERROR_INVALID_PARAMETER, 0};
  std::lock_guard guard(mutex_);
  int transferred = 0;
  // libusb takes a non-const buffer for both directions; an OUT transfer
  // only reads it.
  const int r = libusb_bulk_transfer(node_->Handle(), static_cast<unsigned char>(endpoint_),
                                     static_cast<unsigned char*>(const_cast<void*>(data)), static_cast<int>(size),
                                     &transferred, kTransferTimeoutMs);
  // A failed transfer reports 0 bytes, whatever count libusb gave.
  if (r != LIBUSB_SUCCESS) return {ErrorFromLibusb(r), 0};
  return {ERROR_SUCCESS, static_cast<DWORD>(transferred)};
}

}  // namespace plat::linux_devices
