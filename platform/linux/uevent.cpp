/*
 * Turns the kernel's netlink device messages into a call that tells the owner to look at its disks
 * again. A detached thread blocks in recv, parses each datagram into an Uevent, filters it and
 * calls the callback on that same thread. Nothing of the event is passed on, so a lost or repeated
 * message costs at most one extra look.
 */
#include "platform/linux/uevent.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace plat::linux_devices {

bool ParseUevent(const char* data, std::size_t size, Uevent* event) {
  *event = Uevent{};
  if (data == nullptr || size == 0) return false;
  const std::string_view message(data, size);
  if (message.substr(0, 7) == "libudev") return false;  // udev's own form, not the kernel's
  std::size_t at = 0;
  bool header = true;
  while (at < message.size()) {
    std::size_t end = message.find('\0', at);
    // The last field may lack its NUL; it then runs to the end of the message.
    if (end == std::string_view::npos) end = message.size();
    const std::string_view field = message.substr(at, end - at);
    at = end + 1;
    if (header) {
      header = false;
      // Only the first field is tested for '@', so a device path with one in a later field is
      // still read.
      if (field.find('@') != std::string_view::npos) continue;  // "ACTION@DEVPATH", repeated below
    }
    // Split at the first '=', so a value may contain more of them.
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, eq);
    const std::string value(field.substr(eq + 1));
    if (key == "ACTION") event->action = value;
    else if (key == "DEVPATH") event->devPath = value;
    else if (key == "SUBSYSTEM") event->subsystem = value;
    else if (key == "DEVTYPE") event->devType = value;
    else if (key == "DEVNAME") event->devName = value;
  }
  return !event->action.empty() && !event->subsystem.empty();
}

bool UeventConcernsDisks(const Uevent& event) {
  if (event.subsystem == "block") return event.devType == "disk" || event.devType == "partition";
  if (event.subsystem == "scsi_generic") return true;
  if (event.subsystem == "usb") return event.devType == "usb_device";
  return false;
}

bool StartUeventMonitor(std::function<void()> changed) {
  static std::once_flag once;
  static bool started = false;
  // A failed first attempt is not repeated: later callers get the same result, and their callback
  // is dropped.
  std::call_once(once, [&] {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's events
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return;
    }
    // Lives as long as the process, as the machine it serves does.
    std::thread([fd, changed = std::move(changed)] {
      std::vector<char> buffer(16 * 1024);
      for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EINTR || errno == ENOBUFS)) {
          if (errno == ENOBUFS) changed();  // events were lost: look again anyway
          continue;
        }
        // Errors other than an interruption or an overrun end the thread.
        if (n < 0) return;
        Uevent event;
        if (ParseUevent(buffer.data(), static_cast<std::size_t>(n), &event) && UeventConcernsDisks(event)) changed();
      }
    }).detach();
    started = true;
  });
  return started;
}

}  // namespace plat::linux_devices
