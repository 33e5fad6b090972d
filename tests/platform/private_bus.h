// A D-Bus daemon of the test's own, on a socket in a private folder: no
// service is activatable on it, and it ends with the object. Its start and
// its end are bounded.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kivo_test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The daemon's program, empty when the machine has none.
  static std::string DaemonProgram();

  // Empty when the daemon did not start; Failure() says why.
  const std::string& Address() const { return address_; }
  const std::string& Failure() const { return failure_; }
  // An address in the same folder where nothing listens.
  std::string DeadAddress() const { return "unix:path=" + (folder_ / "nobody").string(); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string address_;
  std::string failure_;
};

}  // namespace kivo_test
