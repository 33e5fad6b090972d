/*
 * Plays the udisks2 service for tests, answering D-Bus calls from a table of block devices on a
 * thread of its own. The constructor connects, registers the objects, takes the service name and
 * only then starts the thread, which runs Serve() until the destructor wakes it through an
 * eventfd. sd-bus hands each callback an Object, which leads back to the fake and to a row of the
 * table. Unmount and PowerOff both end in Respond(), which logs the call and sends the answer set
 * for that row. mutex_ guards the table, the log and the hook, which the test's thread and the
 * server thread share.
 */
#include "platform/fake_udisks.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace kivo_test {

namespace {

constexpr const char* kBlockPrefix = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kDrivePrefix = "/org/freedesktop/UDisks2/drives/";

// Counts the entries of the a{sv} the message is at, and moves past it.
int CountOptions(sd_bus_message* m) {
  int count = 0;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return -1;
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    // An entry has to be read to its end before its container can be left, even though only the
    // number of entries matters here.
    sd_bus_message_skip(m, "sv");
    sd_bus_message_exit_container(m);
    ++count;
  }
  sd_bus_message_exit_container(m);
  return count;
}

}  // namespace

FakeUdisks::FakeUdisks(const std::string& address, std::vector<BlockDevice> devices) : devices_(std::move(devices)) {
  // The tables are static because sd-bus keeps pointers to them after registration. Inside a
  // member function they can also name the private callbacks.
  static const sd_bus_vtable manager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", &FakeUdisks::ResolveDevice, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable block[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Drive", "o", &FakeUdisks::GetDrive, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable filesystem[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Unmount", "a{sv}", "", &FakeUdisks::Unmount, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable drive[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("PowerOff", "a{sv}", "", &FakeUdisks::PowerOff, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  // r carries the first error through the whole constructor: once it is negative, the later bus
  // steps are skipped and the failure is reported at the end.
  int r = sd_bus_new(&bus_);
  if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
  if (r >= 0) r = sd_bus_start(bus_);
  // sd-bus keeps the raw pointer to this Object, so each one is allocated on its own and stays put
  // while the vector grows. The index 0 means nothing for the manager, as ResolveDevice uses only
  // the fake pointer.
  objects_.push_back(std::make_unique<Object>(Object{this, 0}));
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                                 manager, objects_.back().get());
  std::set<std::string> drives;
  for (std::size_t i = 0; i < devices_.size() && r >= 0; ++i) {
    objects_.push_back(std::make_unique<Object>(Object{this, i}));
    const std::string path = kBlockPrefix + devices_[i].object;
    r = sd_bus_add_object_vtable(bus_, nullptr, path.c_str(), "org.freedesktop.UDisks2.Block", block,
                                 objects_.back().get());
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus_, nullptr, path.c_str(), "org.freedesktop.UDisks2.Filesystem", filesystem,
                                   objects_.back().get());
    // Several partitions can share a drive, but its path may be registered only once. With sdb1
    // and sdb2 on one drive, insert() succeeds for sdb1 alone, so PowerOff is answered from the
    // row of sdb1.
    if (r >= 0 && !devices_[i].drive.empty() && drives.insert(devices_[i].drive).second)
      r = sd_bus_add_object_vtable(bus_, nullptr, (kDrivePrefix + devices_[i].drive).c_str(),
                                   "org.freedesktop.UDisks2.Drive", drive, objects_.back().get());
  }
  // The name comes last, so a client that sees the service finds all its objects in place. With
  // flags 0 the request fails if another connection already owns the name.
  if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.UDisks2", 0);
  if (r < 0) {
    failure_ = std::string("the fake udisks2 did not start: ") + std::strerror(-r);
    return;
  }
  // Must exist before the thread starts, since Serve() polls it. From here on only the server
  // thread uses bus_ until the destructor has joined it, as an sd-bus connection is not meant for
  // use by several threads at once.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  server_ = std::thread([this] { Serve(); });
}

FakeUdisks::~FakeUdisks() {
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    // If the wake-up could not be written, join() might wait forever on a thread asleep in poll(),
    // so the program ends instead.
    if (::write(stopFd_, &one, sizeof one) != sizeof one) std::terminate();
    server_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  if (bus_ != nullptr) sd_bus_close_unref(bus_);
}

void FakeUdisks::Serve() {
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return;
    // A positive result means something was processed and more may be queued, so poll() is reached
    // only when the bus has no work left. An interrupted poll() leaves both revents at 0 and the
    // loop simply goes round again.
    if (r > 0) continue;
    pollfd waits[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {stopFd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if (waits[1].revents != 0) return;
  }
}

// An unknown node changes nothing. The powerOff answer counts only on the first row of a drive:
// set on sdb2 when sdb1 comes first, it is stored but not used.
void FakeUdisks::SetAnswers(const std::string& node, Answer unmount, Answer powerOff) {
  std::lock_guard guard(mutex_);
  for (BlockDevice& device : devices_) {
    if (device.node == node) {
      device.unmount = unmount;
      device.powerOff = powerOff;
    }
  }
}

void FakeUdisks::OnUnmounted(std::function<void(const std::string&)> hook) {
  std::lock_guard guard(mutex_);
  onUnmounted_ = std::move(hook);
}

std::vector<FakeUdisks::Call> FakeUdisks::Calls() {
  std::lock_guard guard(mutex_);
  return calls_;
}

void FakeUdisks::ClearCalls() {
  std::lock_guard guard(mutex_);
  calls_.clear();
}

int FakeUdisks::ResolveDevice(sd_bus_message* m, void* userdata, sd_bus_error*) {
  FakeUdisks* fake = static_cast<Object*>(userdata)->fake;
  std::string asked;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return -EINVAL;
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key);
    const char* value = nullptr;
    // The value is a pointer into the message, so it is copied at once. Any other key, or a path
    // that is not a string, is skipped so that the entry can be left.
    if (key != nullptr && std::strcmp(key, "path") == 0 && sd_bus_message_read(m, "v", "s", &value) >= 0 &&
        value != nullptr) {
      asked = value;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  std::string path;
  {
    std::lock_guard guard(fake->mutex_);
    for (const BlockDevice& device : fake->devices_) {
      if (device.node == asked) path = kBlockPrefix + device.object;
    }
  }
  // An unknown device is answered with an empty array of paths, not with an error.
  if (path.empty()) return sd_bus_reply_method_return(m, "ao", 0);
  return sd_bus_reply_method_return(m, "ao", 1, path.c_str());
}

int FakeUdisks::GetDrive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
  const Object* object = static_cast<Object*>(userdata);
  std::string drive;
  {
    std::lock_guard guard(object->fake->mutex_);
    drive = object->fake->devices_[object->index].drive;
  }
  // An object path cannot be empty in D-Bus, so "/" stands for no drive.
  const std::string path = drive.empty() ? "/" : kDrivePrefix + drive;
  return sd_bus_message_append(reply, "o", path.c_str());
}

int FakeUdisks::Unmount(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const Object* object = static_cast<Object*>(userdata);
  return object->fake->Respond(m, *object, true);
}

int FakeUdisks::PowerOff(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const Object* object = static_cast<Object*>(userdata);
  return object->fake->Respond(m, *object, false);
}

int FakeUdisks::Respond(sd_bus_message* m, const Object& object, bool unmount) {
  const int options = CountOptions(m);
  Answer answer;
  std::string node;
  std::function<void(const std::string&)> hook;
  {
    // Everything needed is copied under the lock, and the hook runs after it is released; a hook
    // that calls SetAnswers() or Calls() would otherwise deadlock. The call is logged before the
    // reply goes out, so a client that has its answer finds it in Calls().
    std::lock_guard guard(mutex_);
    const BlockDevice& device = devices_[object.index];
    node = device.node;
    answer = unmount ? device.unmount : device.powerOff;
    calls_.push_back({unmount ? "Unmount" : "PowerOff", unmount ? device.node : device.drive, options});
    hook = onUnmounted_;
  }
  // Runs on the server thread before the reply, so whatever the hook changes is in place when the
  // client learns of the unmount. kNotMounted counts too, as the volume is gone in that case as
  // well.
  if (unmount && hook && (answer == Answer::kOk || answer == Answer::kNotMounted)) hook(node);
  switch (answer) {
    case Answer::kOk: return sd_bus_reply_method_return(m, "");
    case Answer::kBusy:
      return sd_bus_reply_method_errorf(m, "org.freedesktop.UDisks2.Error.DeviceBusy",
                                        "Error unmounting %s: target is busy", node.c_str());
    case Answer::kNotAuthorized:
      return sd_bus_reply_method_errorf(m, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                        "Not authorized to perform operation");
    case Answer::kFailed:
      return sd_bus_reply_method_errorf(m, "org.freedesktop.UDisks2.Error.Failed", "Error on %s: no luck",
                                        node.c_str());
    case Answer::kNotMounted:
      return sd_bus_reply_method_errorf(m, "org.freedesktop.UDisks2.Error.NotMounted", "%s is not mounted",
                                        node.c_str());
    // A positive return tells sd-bus that the message was handled, so it sends no error reply of
    // its own.
    case Answer::kSilent: return 1;  // no reply: the caller's timeout decides
  }
  return -EINVAL;
}

}  // namespace kivo_test
