// The host machine's Linux part: hives in text files, and the Linux device
// backend of removable SCSI disks.
#include <cstdlib>

#include "platform/host_machine.h"
#include "platform/linux/linux_devices.h"

namespace plat {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

HostMachine::HostMachine()
    : user_(std::make_unique<FileHive>(UserHivePath())), machine_(std::make_unique<FileHive>(MachineHivePath())) {
  // Watching the machine's device events, and walking sysfs only when it changed.
  auto devices = std::make_unique<linux_devices::LinuxDevices>("/sys", "/dev", "/proc/self/mountinfo", true, true);
  linux_ = devices.get();
  devices_ = std::move(devices);
}

void HostMachine::KeepOnlyUsbPort(const std::string& port) { linux_->KeepOnlyUsbPort(port); }

void HostMachine::LeaveOutUsbPorts(const std::set<std::string>& ports) { linux_->LeaveOutUsbPorts(ports); }

bool HostMachine::UsbPortLeftOut(const std::string& port) { return linux_->LeftOut(port); }

bool HostMachine::DiskOfLetter(wchar_t letter, linux_devices::SysfsDisk* disk) {
  return linux_->DiskOfLetter(letter, disk);
}

std::string HostMachine::UserHivePath() {
  const std::string over = Env("KIVO_USER_REGISTRY");
  if (!over.empty()) return over;
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = Env("HOME");
    base = (home.empty() ? std::string("/tmp") : home) + "/.config";
  }
  return base + "/kivotumbra-reset/user.reg";
}

std::string HostMachine::MachineHivePath() {
  const std::string over = Env("KIVO_MACHINE_REGISTRY");
  if (!over.empty()) return over;
  return "/etc/kivotumbra-reset/machine.reg";
}

}  // namespace plat
