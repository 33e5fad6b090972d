// What the host machine is on every system; the system's part lies in
// host_machine_linux.cpp or host_machine_windows.cpp and in platform/os/.
#include "platform/host_machine.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "platform/os/os_host.h"

namespace plat {

namespace {

// The steady clock does not jump when the time of day is set, but its starting point is arbitrary,
// so only differences between two readings mean anything. Advance does nothing because real time
// passes by itself.
class SteadyClock : public Clock {
 public:
  ULONGLONG NowMs() override {
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
  }
  bool IsVirtual() const override { return false; }
  void Advance(ULONGLONG) override {}
};

// The system's claim of a name, as the machine hands it out.
class SystemClaim : public NamedObjectClaim {
 public:
  explicit SystemClaim(std::unique_ptr<os::NameClaim> claim) : claim_(std::move(claim)) {}

 private:
  std::unique_ptr<os::NameClaim> claim_;
};

// An unset variable and an empty one both give an empty string, so callers test only for empty.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

// The machine is never deleted, so code that runs while the process exits can still use it.
// Initialising a function's static is thread-safe, so simultaneous first calls get one object.
HostMachine& HostMachine::Instance() {
  static HostMachine* machine = new HostMachine;  // lives to the end of the process
  return *machine;
}

Clock& HostMachine::GetClock() {
  static SteadyClock clock;
  return clock;
}

// Splits at the first dot, so "5.1.2600" fails on the dot in its second part, as do ".1" and "5."
// for a missing number. *major may already be written when the minor part fails: "5.x" stores 5
// and returns false.
bool HostMachine::ParseVersion(std::string_view text, DWORD* major, DWORD* minor) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size()) return false;
  auto number = [](std::string_view digits, DWORD* out) {
    // Five digits reach 99999 at most, so v cannot overflow a DWORD.
    if (digits.empty() || digits.size() > 5) return false;
    DWORD v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<DWORD>(c - '0');
    }
    *out = v;
    return true;
  };
  return number(text.substr(0, dot), major) && number(text.substr(dot + 1), minor);
}

OsVersion HostMachine::Version() {
  OsVersion version;
  os::SystemVersion system;
  if (os::QuerySystemVersion(&system)) {
    version.major = system.major;
    version.minor = system.minor;
    version.build = system.build;
    version.platformId = system.platformId;
    version.servicePack = system.servicePack;
    version.servicePackMajor = system.servicePackMajor;
  }
  // Parsed into locals, so that a half-valid override leaves the system's version untouched. The
  // build and service pack keep the system's values even when the override applies.
  DWORD major = 0;
  DWORD minor = 0;
  if (ParseVersion(Env("KIVO_WINDOWS_VERSION"), &major, &minor)) {
    version.major = major;
    version.minor = minor;
    // 1 is the Windows 9x platform and 2 is NT: "4.10" gives 1, while "4.0" counts as NT 4 and
    // gives 2, as does "5.1".
    version.platformId = major == 4 && minor > 0 ? 1 : 2;
  }
  return version;
}

bool HostMachine::IsAdministrator() { return os::UserMayRestore(); }

LANGID HostMachine::LangIdFromLocale(std::string_view locale) {
  const LANGID id = LocaleLangId(locale);
  return id != 0 ? id : 0x0409;
}

// The first matching entry wins. "de_LU.UTF-8" passes by de_AT and de_CH, then matches "de"
// because '_' follows it, and gives 0x0407. The comparison is case-sensitive.
LANGID HostMachine::LocaleLangId(std::string_view locale) {
  struct Entry {
    const char* prefix;
    LANGID id;
  };
  // Longest prefixes first: regional forms before the language alone.
  static const Entry kTable[] = {
      {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"zh", 0x0804},
      {"da", 0x0406},    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de", 0x0407},    {"en_GB", 0x0809},
      {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en", 0x0409},    {"es_MX", 0x080A}, {"es", 0x0C0A},
      {"fi", 0x040B},    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},
      {"it", 0x0410},    {"ja", 0x0411},    {"ko", 0x0412},    {"nl_BE", 0x0813}, {"nl", 0x0413},
      {"nb", 0x0414},    {"no", 0x0414},    {"nn", 0x0814},    {"ru", 0x0419},    {"sv", 0x041D},
      {"pt_BR", 0x0416}, {"pt", 0x0816},    {"el", 0x0408},    {"pl", 0x0415},    {"cs", 0x0405},
      {"hu", 0x040E},    {"tr", 0x041F},    {"ar", 0x0401},    {"he", 0x040D},    {"th", 0x041E},
  };
  for (const Entry& e : kTable) {
    const std::string_view prefix(e.prefix);
    // substr stops at the end of the text, so a locale shorter than the prefix, even an empty one,
    // simply compares unequal.
    if (locale.substr(0, prefix.size()) != prefix) continue;
    // "de" must not match "dex": the prefix ends the language or region part.
    if (locale.size() == prefix.size()) return e.id;
    const char next = locale[prefix.size()];
    if (next == '_' || next == '.' || next == '@' || next == '-') return e.id;
  }
  return 0;
}

// The program's own choice comes first, then the system's language, then the environment. The
// first variable that is not empty decides, even if the table does not know it: LC_ALL=C gives
// 0x0409 without a look at LANG.
LANGID HostMachine::SystemDefaultLangID() {
  const LANGID chosen = userLanguage_.load();
  if (chosen != 0) return chosen;
  const LANGID system = os::SystemLanguage();
  if (system != 0) return system;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = Env(name);
    if (!value.empty()) return LangIdFromLocale(value);
  }
  return 0x0409;
}

RegistryHive& HostMachine::UserHive() { return *user_; }

RegistryHive& HostMachine::MachineHive() { return *machine_; }

std::string HostMachine::LockFileFor(std::wstring_view name) { return os::NameClaimFile(name); }

// *claim is set only when the call succeeds and a claim was handed over; otherwise it is left as
// it was. The caller owns the claim, and the system's claim is destroyed with it.
DWORD HostMachine::ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                             bool* existed) {
  std::unique_ptr<os::NameClaim> held;
  const DWORD error = os::ClaimName(name, &held, existed);
  if (error == ERROR_SUCCESS && held != nullptr) *claim = std::make_unique<SystemClaim>(std::move(held));
  return error;
}

DWORD HostMachine::StopService(std::string_view name) { return os::StopService(name); }

}  // namespace plat
