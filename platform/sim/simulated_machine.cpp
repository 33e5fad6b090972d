#include "platform/sim/simulated_machine.h"

#include "platform/host_machine.h"
#include "platform/text.h"

#include <string>
#include <vector>

namespace plat::sim {

// Holds a name for as long as the object lives; the destructor gives it back. The machine is kept
// as a plain pointer and must outlive its claims.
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
  {
    // Released before SyncWindows9x runs, because that reads the platform id under the same mutex.
    std::lock_guard guard(mutex_);
    version_.major = major;
    version_.minor = minor;
    // 4.10 and 4.90 become platform 1, the Windows 9x family; 4.0 is taken as NT and gets 2, as
    // does 5.1.
    version_.platformId = (major == 4 && minor > 0) ? 1 : 2;
    version_.servicePack.clear();
    version_.servicePackMajor = 0;
  }
  SyncWindows9x();
}

bool SimulatedMachine::Windows9x() {
  std::lock_guard guard(mutex_);
  return version_.platformId == 1;
}

void SimulatedMachine::SetAspiInstalled(bool installed) { aspiInstalled_ = installed; }

DWORD SimulatedMachine::LoadDeviceLibrary(std::string_view name, std::shared_ptr<Library>* library) {
  // The name is matched without regard to ASCII case. Outside Windows 9x the library is reported
  // missing even when it is set as installed.
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper != kAspiLibraryName || !Windows9x() || !aspiInstalled_) return ERROR_MOD_NOT_FOUND;
  *library = aspi_.MakeLibrary();
  return ERROR_SUCCESS;
}

std::wstring SimulatedMachine::ScsiEnumName(const devices::DiskIdentity& identity) {
  // Pads short fields and cuts long ones to the width: "ACME" in 8 characters becomes "ACME____".
  // The cast through unsigned char keeps bytes above 0x7F from turning into negative values.
  auto field = [](const std::string& text, std::size_t width) {
    std::wstring out;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = i < text.size() ? text[i] : ' ';
      out += c == ' ' ? L'_' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return out;
  };
  return field(identity.vendor, 8) + field(identity.product, 16) + field(identity.revision, 1);
}

void SimulatedMachine::SyncWindows9x() {
  const bool win9x = Windows9x();
  if (win9x) {
    // This runs at each change of the disks, so the device may be there already.
    if (!HasDevice(L"\\\\.\\VWIN32")) AttachDevice(L"\\\\.\\VWIN32", vwin32_);
  } else {
    DetachDevice(L"\\\\.\\VWIN32");
  }
  std::lock_guard guard(enumMutex_);
  // Deletes what the previous run made, each key after its values and instances before their
  // parents, then starts from nothing. Keys made by others are not in the list and stay.
  for (const std::wstring& path : enumKeys_) {
    for (const std::wstring& value : machine_.ValueNames(path)) machine_.DeleteValue(path, value);
    machine_.DeleteKey(path);
  }
  enumKeys_.clear();
  if (!win9x) return;
  // REG_SZ data includes the terminating null, hence the one extra character.
  auto text = [](const std::wstring& value) {
    return std::vector<BYTE>(reinterpret_cast<const BYTE*>(value.c_str()),
                             reinterpret_cast<const BYTE*>(value.c_str() + value.size() + 1));
  };
  std::vector<std::wstring> devicesMade;
  for (const PresentDisk& slot : PresentDisks()) {
    if (slot.letter == 0) continue;
    const devices::DiskIdentity& identity = slot.disk->Identity();
    const std::wstring device = std::wstring(kScsiEnumKey) + L"\\" + ScsiEnumName(identity);
    // The slot number keeps two disks of the same model apart: slot 1 ends in HA1&TARGET_0&LUN_0.
    const std::wstring instance = device + L"\\HA" + std::to_wstring(slot.number) + L"&TARGET_0&LUN_0";
    bool created = false;
    machine_.CreateKey(instance, &created);
    const std::pair<const wchar_t*, std::wstring> values[] = {
        {L"Class", L"DiskDrive"},
        {L"SCSITargetID", L"0"},
        {L"SCSILUN", L"0"},
        {L"Removable", identity.removable ? L"1" : L"0"},
        {L"CurrentDriveLetterAssignment", std::wstring(1, slot.letter)},
    };
    for (const auto& [name, value] : values) {
      const std::vector<BYTE> data = text(value);
      machine_.SetValue(instance, name, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    }
    enumKeys_.push_back(instance);
    devicesMade.push_back(device);
  }
  // The device keys after their instances, so that each is empty when deleted.
  for (const std::wstring& device : devicesMade) {
    // Disks with the same identity share one device key, which must be listed once.
    bool listed = false;
    for (const std::wstring& known : enumKeys_) listed = listed || known == device;
    if (!listed) enumKeys_.push_back(device);
  }
}

void SimulatedMachine::DiskLeft() { SyncWindows9x(); }

void SimulatedMachine::SetBuildNumber(DWORD build) {
  std::lock_guard guard(mutex_);
  version_.build = build;
}

void SimulatedMachine::VolumeArrived(wchar_t letter) {
  // The registry comes first, so that a canceller asked by the shell already finds the new disk's
  // key there.
  SyncWindows9x();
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
  // A name already taken leaves claim as it was and still returns success; callers tell the cases
  // apart by existed.
  if (!*existed) *claim = std::make_unique<NameClaim>(this, key);
  return ERROR_SUCCESS;
}

DWORD SimulatedMachine::StopService(std::string_view name) {
  std::lock_guard guard(mutex_);
  stopsAsked_.emplace_back(name);
  const auto service = services_.find(AsciiLower(name));
  return service != services_.end() ? service->second : ERROR_SERVICE_DOES_NOT_EXIST;
}

void SimulatedMachine::AddService(const std::string& name, DWORD stopAnswer) {
  std::lock_guard guard(mutex_);
  services_[AsciiLower(name)] = stopAnswer;
}

std::vector<std::string> SimulatedMachine::ServiceStopsAsked() {
  std::lock_guard guard(mutex_);
  return stopsAsked_;
}

void SimulatedMachine::ReleaseName(const std::wstring& name) {
  std::lock_guard guard(mutex_);
  names_.erase(name);
}

}  // namespace plat::sim
