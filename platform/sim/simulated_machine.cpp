#include "platform/sim/simulated_machine.h"

#include "platform/text.h"

namespace plat::sim {

class NameClaim : public NamedObjectClaim {
 public:
  NameClaim(SimulatedMachine* machine, std::wstring name) : machine_(machine), name_(std::move(name)) {}
  ~NameClaim() override { machine_->ReleaseName(name_); }

 private:
  SimulatedMachine* machine_;
  std::wstring name_;
};

SimulatedMachine::SimulatedMachine() = default;

OsVersion SimulatedMachine::Version() {
  std::lock_guard guard(mutex_);
  return version_;
}

void SimulatedMachine::SetVersion(DWORD major, DWORD minor) {
  std::lock_guard guard(mutex_);
  version_.major = major;
  version_.minor = minor;
  version_.platformId = (major == 4 && minor > 0) ? 1 : 2;
  version_.servicePack.clear();
  version_.servicePackMajor = 0;
}

DWORD SimulatedMachine::ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                                  bool* existed) {
  std::lock_guard guard(mutex_);
  const std::wstring key(name);
  *existed = !names_.insert(key).second;
  if (!*existed) *claim = std::make_unique<NameClaim>(this, key);
  return ERROR_SUCCESS;
}

void SimulatedMachine::ReleaseName(const std::wstring& name) {
  std::lock_guard guard(mutex_);
  names_.erase(name);
}

std::wstring SimulatedMachine::DeviceKey(std::wstring_view path) {
  std::wstring key = AsciiUpper(path);
  for (wchar_t& c : key) {
    if (c == L'/') c = L'\\';
  }
  return key;
}

void SimulatedMachine::AttachDevice(std::wstring_view path, DeviceOpener opener) {
  std::lock_guard guard(mutex_);
  devices_[DeviceKey(path)] = std::move(opener);
}

void SimulatedMachine::AttachDevice(std::wstring_view path, std::shared_ptr<Device> device) {
  AttachDevice(path, [device](const DeviceOpenRequest&, std::shared_ptr<Device>* out) {
    *out = device;
    return ERROR_SUCCESS;
  });
}

void SimulatedMachine::DetachDevice(std::wstring_view path) {
  std::lock_guard guard(mutex_);
  devices_.erase(DeviceKey(path));
}

bool SimulatedMachine::HasDevice(std::wstring_view path) {
  std::lock_guard guard(mutex_);
  return devices_.count(DeviceKey(path)) != 0;
}

DWORD SimulatedMachine::OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                                   std::shared_ptr<Device>* device) {
  DeviceOpener opener;
  {
    std::lock_guard guard(mutex_);
    auto it = devices_.find(DeviceKey(path));
    if (it == devices_.end()) return ERROR_FILE_NOT_FOUND;
    opener = it->second;
  }
  return opener(request, device);  // outside the lock: an opener may call back
}

}  // namespace plat::sim
