// Which machine is in use: the host machine, unless one has been installed.
#include "platform/machine.h"

#include <atomic>

#include "platform/host_machine.h"

namespace plat {

namespace {
std::atomic<Machine*> gInstalled{nullptr};
}

// The acquire load pairs with the release in ScopedMachine, so a thread that sees an installed
// machine also sees its construction finished.
Machine& CurrentMachine() {
  Machine* machine = gInstalled.load(std::memory_order_acquire);
  return machine ? *machine : HostMachine::Instance();
}

// Scopes nest and must end in reverse order: with A then B installed, ending B restores A, and
// ending A restores null, hence the host machine.
ScopedMachine::ScopedMachine(Machine& machine)
    : previous_(gInstalled.exchange(&machine, std::memory_order_acq_rel)) {}

ScopedMachine::~ScopedMachine() { gInstalled.store(previous_, std::memory_order_release); }

}  // namespace plat

namespace plat {

// With no devices, each request fails and leaves its output argument untouched.
DWORD NullDevices::OpenDevice(std::wstring_view, const DeviceOpenRequest&, std::shared_ptr<Device>*) {
  return ERROR_FILE_NOT_FOUND;
}
DWORD NullDevices::RemoveDeviceSubtree(const std::string&, std::wstring*) { return 0x0D; }  // CR_NO_SUCH_DEVNODE
DWORD NullDevices::ReadVolumeLabel(wchar_t, std::string*) { return ERROR_NOT_READY; }
DWORD NullDevices::WriteVolumeLabel(wchar_t, const std::string&) { return ERROR_NOT_READY; }

}  // namespace plat
