// The host machine's Windows part: the system's registry, and the device
// namespace of the Windows storage stack.
#include "platform/host_machine.h"
#include "platform/windows/windows_devices.h"
#include "platform/system_hive.h"

namespace plat {

namespace {

// The devices of the Windows host: its storage stack, SetupAPI and the
// configuration manager (windows/windows_devices.h).
std::unique_ptr<DeviceNamespace> WindowsHostDevices() { return MakeWindowsDevices(); }

}  // namespace

HostMachine::HostMachine()
    : user_(std::make_unique<SystemHive>(os::RegistryRoot::kCurrentUser)),
      machine_(std::make_unique<SystemHive>(os::RegistryRoot::kLocalMachine)),
      devices_(WindowsHostDevices()) {}

// Windows tells players apart by their device paths, not by USB ports.
void HostMachine::KeepOnlyUsbPort(const std::string&) {}
void HostMachine::LeaveOutUsbPorts(const std::set<std::string>&) {}
bool HostMachine::UsbPortLeftOut(const std::string&) { return false; }
bool HostMachine::DiskOfLetter(wchar_t, linux_devices::SysfsDisk*) { return false; }

std::string HostMachine::UserHivePath() { return {}; }
std::string HostMachine::MachineHivePath() { return {}; }

}  // namespace plat
