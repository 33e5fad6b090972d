#include "platform/sim/simulated_machine.h"

#include "platform/host_machine.h"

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

void SimulatedMachine::SetBuildNumber(DWORD build) {
  std::lock_guard guard(mutex_);
  version_.build = build;
}

void SimulatedMachine::VolumeArrived(wchar_t letter) {
  std::string label;
  if (ReadVolumeLabel(letter, &label) != ERROR_SUCCESS) label.clear();
  // FAT keeps labels in the machine's code page; byte by byte is enough for
  // the labels this machine's volumes carry.
  std::wstring wide;
  for (const char c : label) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  shell_.VolumeArrived(std::wstring(1, letter) + L":\\", wide);
}

DWORD SimulatedMachine::ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                                  bool* existed) {
  if (hostNames_) return HostMachine::Instance().ClaimName(name, claim, existed);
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

}  // namespace plat::sim
