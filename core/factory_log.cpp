#include "core/factory_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/files.h"
#include "platform/registry.h"

namespace {

struct FactoryLogState {
  std::mutex mutex;
  std::string path;      // at most 260 characters
  bool written = false;  // the file has been written in this run
};

// Allocated once and never deleted, so code running during static destruction still finds a live
// mutex.
FactoryLogState& State() {
  static FactoryLogState* state = new FactoryLogState;
  return *state;
}

bool PreferenceOn() {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "Software\\Orvex Computer, Inc.\\Kivo", 0, plat::KEY_READ,
                          &key) != plat::ERROR_SUCCESS)
    return false;
  plat::DWORD value = 0;
  plat::DWORD size = sizeof value;
  plat::DWORD type = 0;
  const plat::LONG r = plat::RegQueryValueExA(key, "EnablePerformanceLogging", nullptr, &type,
                                              reinterpret_cast<plat::BYTE*>(&value), &size);
  plat::RegCloseKey(key);
  // A missing value, another type or a zero all count as off.
  return r == plat::ERROR_SUCCESS && type == plat::REG_DWORD && size == 4 && value != 0;
}

// The user's state folder, as the XDG base directories name it
// ($XDG_STATE_HOME, else ~/.local/state), and in it the program's own,
// made (mode 0700) when missing; empty when there is no such place.
std::string StateFolder() {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Only an absolute path is accepted; a relative one falls through to HOME.
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return "";
  }
  const std::string folder = base + "/kivotumbra-reset";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "";
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  return folder;
}

void WriteEntry(const std::string& entry) {
  FactoryLogState& state = State();
  std::lock_guard guard(state.mutex);
  // Checked again because ResetFactoryLog may have run since FactoryLog looked.
  if (state.path.empty()) return;
  std::FILE* file = plat::OpenStdioFile(state.path, state.written ? "ab" : "wb");
  if (file == nullptr) return;  // dropped; the next entry tries again
  std::fwrite(entry.data(), 1, entry.size(), file);
  std::fclose(file);
  // Set only after a successful open, so a failed first entry leaves the next one to start the
  // file anew.
  state.written = true;
}

}  // namespace

void NameFactoryLog(const std::string& fileName) {
  if (!PreferenceOn()) return;
  FactoryLogState& state = State();
  std::lock_guard guard(state.mutex);
  if (!state.path.empty()) return;  // named once per run
  const std::string folder = StateFolder();
  if (folder.empty()) return;
  std::string path = folder + "/pref_" + fileName;
  // The log stays unnamed here, so a later call may try another name.
  if (path.size() > 260) return;
  state.path = path;
}

void FactoryLog(const char* format, ...) {
  {
    // This guard must end before WriteEntry locks the same mutex, which is not recursive.
    std::lock_guard guard(State().mutex);
    if (State().path.empty()) return;
  }
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  WriteEntry(std::string(buffer) + "\r\n");
}

void FactoryHexDump(const std::uint8_t* bytes, std::int32_t count) {
  if (bytes == nullptr || count <= 0) return;
  {
    // Formatting each byte costs more than the rest of the identity block's
    // making: only a log that is kept is written.
    std::lock_guard guard(State().mutex);
    if (State().path.empty()) return;
  }
  std::string group;
  for (std::int32_t i = 0; i < count; ++i) {
    char item[8];
    std::snprintf(item, sizeof item, "0x%2.2X, ", bytes[i]);
    group += item;
    if ((i + 1) % 16 == 0) {
      FactoryLog("%s", group.c_str());
      group.clear();
    }
  }
  if (!group.empty()) FactoryLog("%s", group.c_str());
}

std::string FactoryLogPath() {
  std::lock_guard guard(State().mutex);
  return State().path;
}

void ResetFactoryLog() {
  std::lock_guard guard(State().mutex);
  State().path.clear();
  State().written = false;
}
