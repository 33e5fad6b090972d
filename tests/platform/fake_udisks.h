// A stand-in for the udisks2 service, on a private bus (private_bus.h): it
// owns the name org.freedesktop.UDisks2 and answers the calls the client
// makes, Manager.ResolveDevice, the Block "Drive" property,
// Filesystem.Unmount and Drive.PowerOff, from a table of block devices. It
// records every Unmount and PowerOff it is asked for.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo_test {

class FakeUdisks {
 public:
  enum class Answer {
    kOk,
    kBusy,           // UDisks2.Error.DeviceBusy
    kNotAuthorized,  // UDisks2.Error.NotAuthorizedCanObtain
    kFailed,         // UDisks2.Error.Failed
    kNotMounted,     // UDisks2.Error.NotMounted (someone else unmounted it)
    kSilent,         // never answers
  };
  struct BlockDevice {
    std::string node;    // "/dev/sdb1"
    std::string object;  // its object's last element: "sdb1"
    std::string drive;   // its drive object's last element; empty: none ("/")
    Answer unmount = Answer::kOk;
    Answer powerOff = Answer::kOk;  // of its drive: the first entry with that drive answers
  };
  struct Call {
    std::string method;  // "Unmount" or "PowerOff"
    std::string target;  // Unmount: the block device's node; PowerOff: the drive's name
    int options;         // entries of its options dictionary
  };

  // Serves the table on the bus at address; Failure() is empty once it owns the name.
  FakeUdisks(const std::string& address, std::vector<BlockDevice> devices);
  ~FakeUdisks();
  FakeUdisks(const FakeUdisks&) = delete;
  FakeUdisks& operator=(const FakeUdisks&) = delete;

  const std::string& Failure() const { return failure_; }
  void SetAnswers(const std::string& node, Answer unmount, Answer powerOff);
  // Called with the node when an Unmount is answered kOk or kNotMounted.
  void OnUnmounted(std::function<void(const std::string&)> hook);
  std::vector<Call> Calls();
  void ClearCalls();

 private:
  struct Object {
    FakeUdisks* fake;
    std::size_t index;
  };
  static int ResolveDevice(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int GetDrive(sd_bus* bus, const char* path, const char* interface, const char* property,
                      sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int Unmount(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int PowerOff(sd_bus_message* m, void* userdata, sd_bus_error* error);
  int Respond(sd_bus_message* m, const Object& object, bool unmount);
  void Serve();

  std::mutex mutex_;
  std::vector<BlockDevice> devices_;
  std::vector<Call> calls_;
  std::function<void(const std::string&)> onUnmounted_;
  std::vector<std::unique_ptr<Object>> objects_;
  sd_bus* bus_ = nullptr;
  int stopFd_ = -1;
  std::thread server_;
  std::string failure_;
};

}  // namespace kivo_test
