#include "platform/linux/udisks.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace plat::linux_devices {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDriveInterface = "org.freedesktop.UDisks2.Drive";
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// Closed without flushing: a bus that stopped reading must not hold us.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class CallError {
 public:
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }

 private:
  sd_bus_error error_{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, a C compound literal
};

std::uint64_t Microseconds(std::chrono::milliseconds duration) {
  return duration.count() <= 0 ? 1 : static_cast<std::uint64_t>(duration.count()) * 1000u;
}

UdisksOutcome Done() { return {UdisksResult::kDone, {}}; }

UdisksOutcome Failed(std::string text) { return {UdisksResult::kFailed, std::move(text)}; }

// A failed call: what its error means, and its text.
UdisksOutcome FromCall(int result, const sd_bus_error* error) {
  const std::string name = error->name != nullptr ? error->name : "";
  std::string text = name.empty() ? std::string("error ") + std::strerror(-result) : name;
  if (error->message != nullptr && error->message[0] != '\0') text += std::string(": ") + error->message;
  // The connection itself went away (the bus stopped or refused us).
  if (result == -ECONNRESET || result == -ENOTCONN || result == -ECONNREFUSED || result == -EPIPE)
    return {UdisksResult::kNoService, text};
  return {name.empty() ? UdisksResult::kFailed : UdisksClient::Classify(name), text};
}

// One connection to the bus, with the timeouts and the permission to ask
// the user set before anything is sent.
class UdisksConnection {
 public:
  UdisksConnection(const std::string& address, std::chrono::milliseconds lookupTimeout) {
    std::string where = address;
    if (where.empty()) {
      const char* fromEnvironment = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
      where = fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : kSystemBusAddress;
    }
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r < 0) {
      opened_ = r;
      return;
    }
    bus_.reset(raw);
    if ((r = sd_bus_set_address(raw, where.c_str())) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0 ||
        (r = sd_bus_set_method_call_timeout(raw, Microseconds(lookupTimeout))) < 0 ||
        (r = sd_bus_set_allow_interactive_authorization(raw, 1)) < 0 || (r = sd_bus_start(raw)) < 0) {
      opened_ = r;
      return;
    }
    opened_ = 0;
  }

  // kDone when connected; otherwise why not.
  UdisksOutcome Opened() const {
    if (opened_ >= 0) return Done();
    return {UdisksResult::kNoService, std::string("no system bus: ") + std::strerror(-opened_)};
  }

  sd_bus* get() const { return bus_.get(); }

 private:
  Bus bus_;
  int opened_ = -EINVAL;
};

// The block object of a device node ("/dev/sdb1").
UdisksOutcome ResolveBlock(const UdisksConnection& bus, const std::string& node, std::string* objectPath) {
  CallError error;
  sd_bus_message* rawReply = nullptr;
  const int r = sd_bus_call_method(bus.get(), kService, kManagerPath, kManagerInterface, "ResolveDevice",
                                   error.get(), &rawReply, "a{sv}a{sv}", 1, "path", "s", node.c_str(), 0);
  Message reply(rawReply);
  if (r < 0) return FromCall(r, error.get());
  if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "o") < 0)
    return Failed("udisks2 answered ResolveDevice with an unexpected reply");
  const char* path = nullptr;
  if (sd_bus_message_read_basic(reply.get(), SD_BUS_TYPE_OBJECT_PATH, &path) <= 0 || path == nullptr)
    return Failed("udisks2 knows no block device " + node);
  *objectPath = path;
  return Done();
}

// The block object of node, on a bus that opened.
UdisksOutcome OpenedBlock(const UdisksConnection& bus, const std::string& node, std::string* objectPath) {
  const UdisksOutcome opened = bus.Opened();
  if (opened.result != UdisksResult::kDone) return opened;
  return ResolveBlock(bus, node, objectPath);
}

UdisksOutcome CallWithEmptyOptions(const UdisksConnection& bus, const std::string& objectPath, const char* interface,
                                   const char* method, std::chrono::milliseconds timeout) {
  sd_bus_message* rawCall = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &rawCall, kService, objectPath.c_str(), interface, method);
  Message call(rawCall);
  if (r < 0 || (r = sd_bus_message_append(call.get(), "a{sv}", 0)) < 0)
    return Failed(std::string("cannot build the call: ") + std::strerror(-r));
  CallError error;
  r = sd_bus_call(bus.get(), call.get(), Microseconds(timeout), error.get(), nullptr);
  if (r < 0) return FromCall(r, error.get());
  return Done();
}

}  // namespace

UdisksClient::UdisksClient(std::string busAddress, std::chrono::milliseconds lookupTimeout,
                           std::chrono::milliseconds actionTimeout)
    : busAddress_(std::move(busAddress)), lookupTimeout_(lookupTimeout), actionTimeout_(actionTimeout) {}

UdisksResult UdisksClient::Classify(const std::string& name) {
  if (name == "org.freedesktop.UDisks2.Error.DeviceBusy") return UdisksResult::kBusy;
  if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized") ||
      name == "org.freedesktop.DBus.Error.AccessDenied" ||
      name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
    return UdisksResult::kNotAuthorized;
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.NoServer" || name == "org.freedesktop.DBus.Error.Disconnected" ||
      name.starts_with("org.freedesktop.DBus.Error.Spawn."))
    return UdisksResult::kNoService;
  return UdisksResult::kFailed;
}

UdisksOutcome UdisksClient::Unmount(const std::string& blockNode) const {
  UdisksConnection bus(busAddress_, lookupTimeout_);
  std::string block;
  UdisksOutcome outcome = OpenedBlock(bus, blockNode, &block);
  if (outcome.result != UdisksResult::kDone) return outcome;
  outcome = CallWithEmptyOptions(bus, block, kFilesystemInterface, "Unmount", actionTimeout_);
  // Unmounted meanwhile by someone else: what was asked for holds (the
  // caller reads the mount table again anyway).
  if (outcome.error.starts_with("org.freedesktop.UDisks2.Error.NotMounted")) return Done();
  return outcome;
}

UdisksOutcome UdisksClient::PowerOff(const std::string& diskNode) const {
  UdisksConnection bus(busAddress_, lookupTimeout_);
  std::string block;
  UdisksOutcome outcome = OpenedBlock(bus, diskNode, &block);
  if (outcome.result != UdisksResult::kDone) return outcome;

  CallError error;
  sd_bus_message* rawReply = nullptr;
  const int r = sd_bus_get_property(bus.get(), kService, block.c_str(), kBlockInterface, "Drive", error.get(),
                                    &rawReply, "o");
  Message reply(rawReply);
  if (r < 0) return FromCall(r, error.get());
  const char* drive = nullptr;
  if (sd_bus_message_read_basic(reply.get(), SD_BUS_TYPE_OBJECT_PATH, &drive) <= 0 || drive == nullptr)
    return Failed("udisks2 answered the Drive property of " + diskNode + " with an unexpected reply");
  if (std::strcmp(drive, "/") == 0) return Failed("udisks2 knows no drive of " + diskNode);
  return CallWithEmptyOptions(bus, drive, kDriveInterface, "PowerOff", actionTimeout_);
}

}  // namespace plat::linux_devices
