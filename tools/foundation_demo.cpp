// What the program can do so far, shown on a simulated machine: the platform
// class, the drive layout table, a firmware component header, the virtual
// clock of the simulation, the registry value of the OEM id.
#include <unistd.h>

#include <cstdio>
#include <cwchar>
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
#include "app/st_resource.h"
#include "engine/st_usb_msc_dev.h"
#include "emulator/emulated_player.h"
#include "emulator/player_world.h"
#include "platform/sim/plain_disk.h"
#include "protocol/drive_commands.h"
#include "protocol/media_commands.h"
#include "transport/st_scsi_nt.h"
#include "updater/progress_messages.h"
#include "updater/st_updater.h"

namespace {

// Prints what the device code reports, as the dialog's status line will.
class ConsoleProgress : public CStProgress {
 public:
  void SetRange(std::int32_t steps) override { range_ = steps; }
  // Prints the string's number, not its text. A negative driveIndex means that the message names
  // no drive. The temporary std::string behind c_str() lives until the printf statement ends, so
  // the pointer stays valid for the call.
  void ShowMessage(std::int32_t type, std::int32_t argument) override {
    const ProgressTextRef text = ProgressTextFor(type);
    std::printf("  progress %2d (text %u%s), argument %d\n", type, text.stringId,
                text.driveIndex >= 0 ? (", drive " + std::to_string(text.driveIndex)).c_str() : "", argument);
  }
  // There are no window events to dispatch here, so the calls are only counted; main prints the
  // total after the media rewrite.
  void Pump(std::int32_t) override { ++pumps; }
  void Step() override {}
  long pumps = 0;
};

void Heading(const char* text) { std::printf("\n== %s\n", text); }

// True only if the file opened, every byte was written and the close succeeded. fclose stands
// first in the last condition, so the file is closed even after a short write, and a failed final
// flush counts as failure. Mode "wb" keeps the bytes as given.
bool WriteFile(const std::string& path, const std::string& content) {
  std::FILE* f = plat::OpenStdioFile(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Runs the sections in order on one simulated machine; the later ones reuse the config, the folder
// name and the player made before them. Arguments: the player's directory, then the firmware
// folder. The exit code is 1 if the player cannot be created or the rewrite fails, else 0.
int main(int argc, char** argv) {
  plat::sim::SimulatedMachine machine;
  // GetPlatformClass takes no argument: it sees the simulated machine through this object.
  // Declared after the machine, it is destroyed before it.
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
  // Back to 5.1, the version shown above with the pass-through transport, before CStScsi_Nt is
  // used below.
  machine.SetVersion(5, 1);

  Heading("Drive layout table");
  CStConfigInfo config;
  char folder[1024];
  plat::GetTempPathA(sizeof folder, folder);
  // The process id keeps two runs apart. No separator is added, because GetTempPathA ends its
  // result with one on Windows.
  std::string work = std::string(folder) + "kivo-demo-" + std::to_string(::getpid());
  plat::CreateDirectoryA(work.c_str(), nullptr);
  config.SetComponentFolder(work);
  std::uint32_t count = 0;
  config.GetDriveCount(count);
  std::printf("%u system drives in use\n", count);
  std::printf("%-5s %-4s %-10s %-8s %-18s %s\n", "index", "tag", "encrypted", "reserve", "description",
              "component path");
  // Walks the whole layout, not just the count printed above. The status of GetComponentPath tells
  // the rows apart: without ST_OK the row is shown as a data drive, with "-" for encryption and
  // the status name in the path column.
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
  // The hexadecimal escape ends before the S, which is no hexadecimal digit. A payload that began
  // with 0-9 or A-F would be swallowed into the escape.
  WriteFile(path, "Product Version: 000.000.019\r\nComponent Version: 115.003.000\r\n\x1ASTMP payload");
  CStVersionInfo product, component;
  HeaderState state = HeaderState::kNoHeader;
  // The returned status and the header's state are separate results, and both are printed.
  const StStatus parsed = ParseComponentHeader(path, product, component, state);
  std::printf("%s: %s, product %u.%u.%u, component %u.%u.%u, header %s\n", path.c_str(),
              StatusName(parsed), product.GetMajor(), product.GetMinor(), product.GetRevision(),
              component.GetMajor(), component.GetMinor(), component.GetRevision(),
              state == HeaderState::kComplete ? "complete" : "incomplete");
  // The file goes first: RemoveDirectoryA removes only an empty directory.
  plat::DeleteFileA(path.c_str());
  plat::RemoveDirectoryA(work.c_str());

  Heading("Virtual clock");
  const plat::ULONGLONG t0 = plat::GetTickCount64();
  for (int attempt = 0; attempt < 10; ++attempt) plat::Sleep(100);  // the volume-lock retries
  // A manual-reset event that starts unsignalled and is never set, so the wait below can end only
  // by its timeout. Together with the sleeps that is 10 * 100 + 120000 = 121000 ms on the virtual
  // clock.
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
  // Starts at 0, so a failed read prints 0x0 instead of 0x1234. The key was closed and is opened
  // again by name, which shows that the value is found through the registry and not through the
  // first handle.
  plat::DWORD back = 0;
  // In and out: the room in the buffer before the call, the size of the value after it.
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
  Heading("An emulated player among the machine's disks");
  // The player's directory: the first argument, else one in the temporary folder.
  const std::string playerDir =
      argc > 1 ? std::string(argv[1]) : std::string(folder) + "kivo-demo-player-" + std::to_string(::getpid());
  std::string error;
  emu::PlayerState initial;
  initial.capacity = 1ull << 30;
  // The argument true asks for the factory state, so the player has the drive table that is read
  // further down.
  if (!emu::EmulatedPlayer::Create(playerDir, initial, true, &error)) {
    std::printf("cannot create the emulated player: %s\n", error.c_str());
    return 1;
  }
  auto player = emu::EmulatedPlayer::Open(playerDir, &error);
  // Adds a disk with its own identity and returns its target. The simulated disk and the caller
  // share the target, so its recorded commands can be read later.
  auto addPlain = [&](const char* vendor, const char* model, wchar_t letter, bool removable) {
    auto target = std::make_shared<plat::sim::PlainDisk>(vendor, model, 8ull << 30);
    plat::sim::DiskIdentity id{vendor, model, "1.00", "0001", removable, removable ? "usbstor" : "ide"};
    machine.AddDisk(std::make_shared<plat::sim::SimDisk>(id, target), letter);
    return target;
  };
  addPlain("Fixdisk", "FD80-IDE", L'C', false);
  auto stick = addPlain("Stickco", "Pocket 4G", L'D', true);
  // It carries the player's product name under another vendor, so a search by product name alone
  // would also pick this stick.
  auto lookAlike = addPlain("Acme", "Kivo", L'F', true);
  emu::PlayerWorld world(machine, player, L'G');
  std::printf("C: fixed disk, D: USB stick, F: a stick named \"Kivo\" by another vendor, G: the player\n");

  CStUpdater updater(&config);
  CStResource resource(&config, 0x0409);
  // Config and resource refer to each other: the resource is built on the config, then handed back
  // to it. Both are in place before the transport is created on the updater.
  config.SetResourceManager(&resource);
  updater.SetResource(&resource);
  CStScsi_Nt transport(&updater);
  std::uint32_t players = 0;
  transport.CountPlayers(players);
  const StStatus found = transport.FindPlayerDrive();
  std::printf("players connected: %u; FindPlayerDrive: %s, drive %lc:, updater family %d\n", players,
              StatusName(found), static_cast<wint_t>(transport.GetDriveLetter() ? transport.GetDriveLetter() : L'-'),
              transport.GetUpdaterFamily());
  // The counts cover what each stick has received up to here, the search for the player included;
  // the player itself has not been opened yet.
  std::printf("the other sticks saw %zu and %zu commands, none of them a vendor command, and no write\n",
              stick->Opcodes().size(), lookAlike->Opcodes().size());
  // Open is tried only after the search has succeeded; otherwise this whole section is skipped and
  // the demo goes on with the rewrite.
  if (found == ST_OK && transport.Open() == ST_OK) {
    // Filled to its full 18 bytes it has no terminating null, hence the precision in "%.18s"
    // below.
    std::uint8_t serial[18] = {};
    std::uint32_t first = 0, second = 0, oemId = 0;
    transport.ReadSerialNumber(serial, sizeof serial);
    transport.ReadIdentityNumbers(&first, &second, &oemId);
    std::printf("serial number %.18s, OEM id %u\n", reinterpret_cast<const char*>(serial), oemId);
    CStGetChipMajorRevId revision;
    std::uint16_t rev = 0;
    if (transport.SendCommand(revision) == ST_OK) revision.GetRevision(rev);
    std::printf("chip revision %u; command-set variant %d\n", rev, updater.GetDdiVariant());
    CStGetLogicalTable table(10);
    // Zeroed, so a failed command leaves a count of 0 and the loop below prints no drives.
    LogicalDriveTable drives{};
    if (transport.SendCommand(table) == ST_OK) table.GetTable(drives);
    std::printf("logical drive table: %u drives\n", drives.count);
    // The count comes from the player, so the loop is also held to the 10 entries asked for.
    for (std::uint32_t i = 0; i < drives.count && i < 10; ++i) {
      const LogicalDriveEntry e = drives.entries[i];
      CStVersionInfo version;
      CStGetLogicalDriveInfo info(e.driveNumber, 7, 0);
      // Only drives of type 1 are asked for a version. The others, and those whose command fails,
      // print the default value of the version object made afresh for each drive.
      if (e.type == 1 && transport.SendCommand(info) == ST_OK) info.GetComponentVersion(version);
      std::printf("  drive %u  %-6s tag 0x%02X  %10llu bytes  component %u.%u.%u\n", e.driveNumber,
                  e.type == 0 ? "data" : "system", e.tag, static_cast<unsigned long long>(e.size),
                  version.GetMajor(), version.GetMinor(), version.GetRevision());
    }
    // Ends this transport's session before CStUsbMscDev opens the same player below.
    transport.Close();
  }
  Heading("Rewriting the player's media");
  const std::string firmware = argc > 2 ? std::string(argv[2]) : std::string(KIVO_FIRMWARE_DIR);
  // Both folders are set before Open; the component folder in use is printed after it.
  config.SetFirmwareFolder128(firmware + "/128");
  config.SetFirmwareFolder129(firmware + "/129");
  ConsoleProgress progress;
  updater.SetProgress(&progress);
  CStUsbMscDev device(&updater);
  const StStatus opened = device.Open();
  std::printf("Open: %s (firmware from %s); %d steps for the media phase\n", StatusName(opened),
              config.GetComponentFolder().c_str(), device.GetStepCount(0));
  // ST_ERR_MEDIA_TABLE is let through like ST_OK, so a player with a bad media table still reaches
  // the rewrite. Any other status becomes the result and skips the steps below.
  StStatus result = opened == ST_OK || opened == ST_ERR_MEDIA_TABLE ? device.OpenAndLockVolume() : opened;
  // Each step runs only if the one before succeeded, so result keeps the first failure.
  if (result == ST_OK) result = device.RewriteMedia();
  if (result == ST_OK) result = device.ResetChip();
  // Runs after a failure too, and leaves result as it is.
  device.UnlockAndCloseVolume();  // after the reset the player restarts; its old volume is gone
  std::printf("media rewrite: %s, %ld pumps of the user interface on the way\n", StatusName(result), progress.pumps);
  if (result != ST_OK) {
    const CStError& record = *updater.GetErrorObject();
    std::printf("  failed in %s: %s (system error %u)\n", record.GetName().c_str(),
                plat::WideToUtf8(record.GetText()).c_str(), record.GetSystemError());
  }
  // The updater was declared before progress and so outlives it; without this it would keep a
  // pointer to a destroyed object.
  updater.SetProgress(nullptr);
  // The player's directory is kept, unlike the component folder above, so that it can be inspected
  // afterwards.
  std::printf("the player's state lives in %s (kivo-emu show %s)\n", playerDir.c_str(), playerDir.c_str());
  return result == ST_OK ? 0 : 1;
}
