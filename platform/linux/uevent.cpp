#include "platform/linux/uevent.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace plat::linux_devices {

namespace {

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "sdb", "sdb1", "sdab12": the disks the set lists, and their partitions.
bool IsScsiDiskName(std::string_view name) {
  if (name.size() < 3 || name.substr(0, 2) != "sd") return false;
  std::size_t at = 2;
  while (at < name.size() && name[at] >= 'a' && name[at] <= 'z') ++at;
  if (at == 2) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string Property(const DeviceEvent& event, const std::string& key) {
  auto it = event.properties.find(key);
  return it == event.properties.end() ? std::string() : it->second;
}

// Parses a hexadecimal id of at most four digits; false for anything else.
bool HexId(std::string_view text, std::uint16_t* id) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * 16 + digit;
  }
  *id = static_cast<std::uint16_t>(value);
  return true;
}

// The ids a USB device's event names: udev's ID_VENDOR_ID / ID_MODEL_ID, or
// the kernel's PRODUCT "vendor/product/release" (without leading zeros).
bool EventUsbIds(const DeviceEvent& event, UsbIds* ids) {
  if (HexId(Property(event, "ID_VENDOR_ID"), &ids->vendor) && HexId(Property(event, "ID_MODEL_ID"), &ids->product))
    return true;
  const std::string product = Property(event, "PRODUCT");
  const std::size_t first = product.find('/');
  if (first == std::string::npos) return false;
  const std::size_t second = product.find('/', first + 1);
  if (second == std::string::npos) return false;
  return HexId(std::string_view(product).substr(0, first), &ids->vendor) &&
         HexId(std::string_view(product).substr(first + 1, second - first - 1), &ids->product);
}

DeviceEvent RecordOf(udev_device* device) {
  auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
  DeviceEvent event;
  event.action = text(udev_device_get_action(device));
  event.subsystem = text(udev_device_get_subsystem(device));
  event.devType = text(udev_device_get_devtype(device));
  event.devName = text(udev_device_get_devnode(device));
  event.devPath = text(udev_device_get_devpath(device));
  for (udev_list_entry* entry = udev_device_get_properties_list_entry(device); entry != nullptr;
       entry = udev_list_entry_get_next(entry))
    event.properties[text(udev_list_entry_get_name(entry))] = text(udev_list_entry_get_value(entry));
  return event;
}

}  // namespace

EventReaction ReactionTo(const DeviceEvent& event, const UsbIds& recoveryIds) {
  EventReaction reaction;
  if (event.action.empty() || event.subsystem.empty()) return reaction;
  if (event.subsystem == "block") {
    const std::string_view name = BaseName(event.devName.empty() ? event.devPath : event.devName);
    reaction.disks = (event.devType == "disk" || event.devType == "partition") && IsScsiDiskName(name);
  } else if (event.subsystem == "scsi_generic") {
    reaction.disks = true;
  } else if (event.subsystem == "usb" && event.devType == "usb_device") {
    UsbIds ids;
    reaction.recoveryDevices =
        !EventUsbIds(event, &ids) || (ids.vendor == recoveryIds.vendor && ids.product == recoveryIds.product);
  }
  return reaction;
}

const char* MonitorSource(const std::string& runRoot) {
  return ::access((runRoot + "/udev/control").c_str(), F_OK) == 0 ? "udev" : "kernel";
}

bool StartDeviceMonitor(std::function<void(const DeviceEvent*)> onEvent) {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [&] {
    udev* context = udev_new();
    if (context == nullptr) return;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, MonitorSource());
    const bool ready = monitor != nullptr &&
                       udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) >= 0 &&
                       udev_monitor_filter_add_match_subsystem_devtype(monitor, "scsi_generic", nullptr) >= 0 &&
                       udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") >= 0 &&
                       udev_monitor_enable_receiving(monitor) >= 0;
    if (!ready) {
      if (monitor != nullptr) udev_monitor_unref(monitor);
      udev_unref(context);
      return;
    }
    // A bigger buffer keeps a burst of events (a player's partitions, its
    // restart) from being dropped; refused without the right, which is fine.
    udev_monitor_set_receive_buffer_size(monitor, 1024 * 1024);
    // Lives as long as the process, as the machine it serves does.
    std::thread([context, monitor, onEvent = std::move(onEvent)] {
      pollfd watched{udev_monitor_get_fd(monitor), POLLIN, 0};
      for (;;) {
        watched.revents = 0;
        const int polled = ::poll(&watched, 1, -1);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0 || (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
        errno = 0;
        udev_device* device = udev_monitor_receive_device(monitor);
        if (device == nullptr) {
          // Nothing readable although the socket was ready: an event that
          // did not pass the filter, or events lost (ENOBUFS). Look again.
          if (errno == ENOBUFS) onEvent(nullptr);
          continue;
        }
        const DeviceEvent event = RecordOf(device);
        udev_device_unref(device);
        onEvent(&event);
      }
      udev_monitor_unref(monitor);
      udev_unref(context);
    }).detach();
    started = true;
  });
  return started;
}

}  // namespace plat::linux_devices
