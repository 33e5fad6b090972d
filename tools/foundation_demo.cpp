// What the program can do so far, shown on a simulated machine: the platform
// class, the drive layout table, a firmware component header, the virtual
// clock of the simulation, the registry value of the OEM id.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/component_header.h"
#include "core/platform_class.h"
#include "core/st_config_info.h"
#include "core/st_error.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/sim/simulated_machine.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "updater/progress_messages.h"

namespace {

void Heading(const char* text) { std::printf("\n== %s\n", text); }

bool WriteFile(const std::string& path, const std::string& content) {
  std::FILE* f = plat::OpenStdioFile(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main() {
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);

  Heading("Platform");
  std::printf("simulated Windows version 5.1 -> platform class %d (pass-through transport)\n",
              static_cast<int>(GetPlatformClass()));
  machine.SetVersion(4, 90);
  std::printf("simulated Windows version 4.90 -> platform class %d (ASPI transport)\n",
              static_cast<int>(GetPlatformClass()));
  machine.SetVersion(6, 0);
  std::printf("simulated Windows version 6.0 -> platform class %d (no transport)\n",
              static_cast<int>(GetPlatformClass()));
  machine.SetVersion(5, 1);

  Heading("Drive layout table");
  CStConfigInfo config;
  char folder[1024];
  plat::GetTempPathA(sizeof folder, folder);
  std::string work = std::string(folder) + "kivo-demo-" + std::to_string(::getpid());
  plat::CreateDirectoryA(work.c_str(), nullptr);
  config.SetComponentFolder(work);
  std::uint32_t count = 0;
  config.GetDriveCount(count);
  std::printf("%u system drives in use\n", count);
  std::printf("%-5s %-4s %-10s %-8s %-18s %s\n", "index", "tag", "encrypted", "reserve", "description",
              "component path");
  for (std::uint8_t i = 0; i < kDriveLayoutCount; ++i) {
    std::uint8_t tag = 0;
    std::uint32_t reserve = 0;
    std::int32_t encrypted = 0;
    std::string path;
    std::wstring description;
    config.GetDriveTag(i, tag);
    config.GetDriveReserve(i, reserve);
    const StStatus s = config.GetComponentPath(i, path);
    config.IsEncrypted(i, encrypted);
    config.GetDriveDescription(i, description);
    std::printf("%-5u 0x%02X %-10s %-8u %-18s %s\n", i, tag, s == ST_OK ? (encrypted ? "yes" : "no") : "-",
                reserve, s == ST_OK ? plat::WideToUtf8(description).c_str() : "(data drive)",
                s == ST_OK ? path.c_str() : StatusName(s));
  }

  Heading("Component header");
  std::string path;
  config.GetComponentPath(2, path);
  WriteFile(path, "Product Version: 000.000.019\r\nComponent Version: 115.003.000\r\n\x1ASTMP payload");
  CStVersionInfo product, component;
  HeaderState state = HeaderState::kNoHeader;
  const StStatus parsed = ParseComponentHeader(path, product, component, state);
  std::printf("%s: %s, product %u.%u.%u, component %u.%u.%u, header %s\n", path.c_str(),
              StatusName(parsed), product.GetMajor(), product.GetMinor(), product.GetRevision(),
              component.GetMajor(), component.GetMinor(), component.GetRevision(),
              state == HeaderState::kComplete ? "complete" : "incomplete");
  plat::DeleteFileA(path.c_str());
  plat::RemoveDirectoryA(work.c_str());

  Heading("Virtual clock");
  const plat::ULONGLONG t0 = plat::GetTickCount64();
  for (int attempt = 0; attempt < 10; ++attempt) plat::Sleep(100);  // the volume-lock retries
  plat::HANDLE event = plat::CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
  const plat::DWORD wait = plat::WaitForSingleObjectEx(event, 120000, plat::TRUE);
  plat::CloseHandle(event);
  std::printf("ten 100 ms retries and a 120 s timeout (%s): %llu ms of simulated time, none real\n",
              wait == plat::WAIT_TIMEOUT ? "timed out" : "?",
              static_cast<unsigned long long>(plat::GetTickCount64() - t0));

  Heading("Registry");
  plat::HKEY key = nullptr;
  const wchar_t* kivo = L"SOFTWARE\\Orvex Computer, Inc.\\Kivo";
  const plat::DWORD oem = 0x1234;
  plat::RegCreateKeyExW(plat::HKEY_CURRENT_USER, kivo, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
  plat::RegSetValueExW(key, L"KIVOTUMBRAOEMID", 0, plat::REG_DWORD, reinterpret_cast<const plat::BYTE*>(&oem), 4);
  plat::RegCloseKey(key);
  plat::DWORD back = 0;
  plat::DWORD size = 4;
  plat::RegOpenKeyW(plat::HKEY_CURRENT_USER, kivo, &key);
  plat::RegQueryValueExW(key, L"KIVOTUMBRAOEMID", nullptr, nullptr, reinterpret_cast<plat::BYTE*>(&back), &size);
  plat::RegCloseKey(key);
  std::printf("HKEY_CURRENT_USER\\%s KIVOTUMBRAOEMID = 0x%X\n", plat::WideToUtf8(kivo).c_str(), back);

  Heading("Progress messages");
  for (int type : {2, 3, 4, 9, 20, 29, 44, 49}) {
    const ProgressTextRef ref = ProgressTextFor(type);
    std::printf("type %2d -> string %u%s\n", type, ref.stringId,
                ref.driveIndex >= 0 ? (" with the description of drive " + std::to_string(ref.driveIndex)).c_str()
                                    : "");
  }
  std::printf("\nThe restore itself comes with the device layers; see docs/ARCHITECTURE.md.\n");
  return 0;
}
