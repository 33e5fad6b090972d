// Where the USB face is not built (Windows: no usbredir, no UNIX socket a
// virtual machine connects to), kivo-emu serves nothing and says so.
#include "emulator/usb_serve.h"

namespace emu::usb {

namespace {
constexpr const char* kUnavailable =
    "the USB face is not available on this system: serve runs on Linux, for a virtual machine's usb-redir device";
}  // namespace

bool ServingAvailable() { return false; }

std::string SocketPathProblem(const std::string&) { return kUnavailable; }

bool ServeOnSocket(const std::shared_ptr<EmulatedPlayer>&, const std::string&, const ServeEvents&, std::string* why) {
  *why = kUnavailable;
  return false;
}

}  // namespace emu::usb
