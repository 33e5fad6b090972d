// The Windows 9x transport on the simulated Windows 98 and Me machines: the
// ASPI layer's loading and its requests, the VWIN32 block-device calls, and
// the search for the player among host adapters and drive letters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/st_error.h"
#include "platform/aspi.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/library.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/storage.h"
#include "platform/sim/plain_disk.h"
#include "protocol/scsi_commands.h"
#include "support/descriptor_sense_player.h"
#include "support/recording_progress.h"
#include "support/world.h"
#include "transport/st_scsi_9x.h"

namespace {

using Call = plat::sim::SimVwin32::Call;

// The desk of World (C: fixed, D: stick, F: look-alike) and the player,
// on Windows 98 or Me. The player is the fourth disk: host adapter 3.
class World9x : public World {
 public:
  // The minor number goes behind major version 4: 10 is Windows 98 and 90 is Windows Me. With plug
  // false the player stays out of the machine, so a test can put another disk on an earlier
  // adapter first, or attach the player through a disk of its own.
  explicit World9x(emu::PlayerState player = {}, bool factory = true, wchar_t letter = L'E',
                   plat::DWORD minor = 10, bool plug = true)
      : World(player, factory, letter, plug) {
    // World's constructor has already attached its disks when the version changes, so the
    // enumeration keys and VWIN32 have to follow the version and not only the plugging of disks.
    machine.SetVersion(4, minor);
  }
};

// This holds only while World's three disks are attached before the player. With a twin ahead of
// it the player is on adapter 4, and alone on a machine it is on adapter 0.
constexpr std::uint8_t kPlayerAdapter = 3;

// Reducing the calls to their minor codes lets one comparison check the order and the number of
// calls together.
std::vector<std::uint8_t> Minors(const std::vector<Call>& calls) {
  std::vector<std::uint8_t> minors;
  for (const Call& c : calls) minors.push_back(c.minor);
  return minors;
}

// The order of the steps matters: the first load runs before a simulated machine is installed and
// so reaches the host machine, and the inner block ends the Windows XP machine before the Windows
// 98 one takes its place.
TEST(Aspi9x, TheLibraryIsTheMachinesAndOnlyOnWindows9x) {
  // The host machine provides no library at all.
  EXPECT_EQ(plat::LoadLibraryA("WNASPI32.DLL"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND);
  {
    World world;  // Windows XP
    EXPECT_EQ(plat::LoadLibraryA("WNASPI32.DLL"), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    CStScsi_9x transport(&world.updater);
    EXPECT_EQ(transport.GetStatus(), ST_ERR_ASPI_LOAD);
    EXPECT_EQ(transport.GetSystemError(), plat::ERROR_MOD_NOT_FOUND);
    // The search does not repeat the constructor's code. A layer that is not ready gives
    // ST_ERR_ASPI_STATUS, here after a failed load and in the next test after a missing entry.
    EXPECT_EQ(transport.FindPlayerDrive(), ST_ERR_ASPI_STATUS);
  }
  World9x world;
  plat::HMODULE module = plat::LoadLibraryA("wnaspi32.dll");  // names compare without regard to case
  ASSERT_NE(module, nullptr);
  // A second load gives the same handle and one more reference, which is why two of the three
  // frees below succeed.
  EXPECT_EQ(plat::LoadLibraryA("WNASPI32.DLL"), module);
  EXPECT_NE(plat::GetProcAddress(module, "SendASPI32Command"), nullptr);
  EXPECT_EQ(plat::GetProcAddress(module, "SendASPI32CommandEx"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(plat::LoadLibraryA("KERNEL32.DLL"), nullptr);
  EXPECT_TRUE(plat::FreeLibrary(module));
  EXPECT_TRUE(plat::FreeLibrary(module));  // two loads, two references
  EXPECT_FALSE(plat::FreeLibrary(module));
  // Once the references are used up the handle is no longer a module, so the lookup fails with
  // ERROR_INVALID_HANDLE, where a live module without the entry gave ERROR_PROC_NOT_FOUND.
  EXPECT_EQ(plat::GetProcAddress(module, "SendASPI32Command"), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

// A null hiddenEntry hides nothing, and an empty support leaves the layer to give its own answer.
struct ConstructionCase {
  const char* what;
  bool installed;
  const char* hiddenEntry;
  // The answer holds the status in bits 8 to 15 and the number of adapters in the low byte. 0x0103
  // is status 1, completed, with three adapters; 0x0203 is status 2 and 0x0003 is status 0, both
  // refused; 0xABCD01FF passes because the bits above 15 are not looked at.
  std::optional<plat::DWORD> support;
  StStatus expected;
};

TEST(Aspi9x, ConstructionChecksTheLayer) {
  const ConstructionCase cases[] = {
      {"a ready layer", true, nullptr, std::nullopt, ST_OK},
      {"no layer installed", false, nullptr, std::nullopt, ST_ERR_ASPI_LOAD},
      {"no command entry", true, "SendASPI32Command", std::nullopt, ST_ERR_ASPI_ENTRY},
      {"no support entry", true, "GetASPI32SupportInfo", std::nullopt, ST_ERR_ASPI_ENTRY},
      {"completed, three adapters", true, nullptr, 0x0103, ST_OK},
      {"completed, high bits set", true, nullptr, 0xABCD01FF, ST_OK},
      {"another status", true, nullptr, 0x0203, ST_ERR_ASPI_STATUS},
      {"pending", true, nullptr, 0x0003, ST_ERR_ASPI_STATUS},
  };
  for (const ConstructionCase& c : cases) {
    World9x world;
    // The layer is arranged before the transport exists, because the constructor is what loads the
    // library, looks up its entries and judges the support answer.
    world.machine.SetAspiInstalled(c.installed);
    if (c.hiddenEntry) world.machine.Aspi().HideEntry(c.hiddenEntry);
    world.machine.Aspi().SetSupportAnswer(c.support);
    CStScsi_9x transport(&world.updater);
    EXPECT_EQ(transport.GetStatus(), c.expected) << c.what;
    // This holds for the ready layers too: construction only checks the layer, and an adapter is
    // chosen by FindPlayerDrive.
    EXPECT_EQ(transport.GetHostAdapter(), CStScsi_9x::kNoHostAdapter) << c.what;
    if (c.expected == ST_ERR_ASPI_ENTRY) {
      // A half-present layer is never called.
      EXPECT_EQ(transport.FindPlayerDrive(), ST_ERR_ASPI_STATUS) << c.what;
      CStByteArray block(6, "block"), in(0, "in");
      // ExecuteCdb gives back the constructor's own code, unlike the search. The empty request log
      // shows that neither call sent anything, even in the row where only the support entry is
      // hidden and the command entry is there to be called.
      EXPECT_EQ(transport.ExecuteCdb(block, 6, false, in), ST_ERR_ASPI_ENTRY) << c.what;
      EXPECT_TRUE(world.machine.Aspi().Requests().empty()) << c.what;
    }
  }
}

TEST(Aspi9x, FindsOnlyThePlayerOnWindows98AndMe) {
  for (plat::DWORD minor : {10u, 90u}) {
    // E: comes before the look-alike's F:, G: comes after it, and Z: is the last letter there is.
    // The adapter stays 3 throughout, since it follows the order of attachment and not the letter.
    for (wchar_t letter : {L'E', L'G', L'Z'}) {
      World9x world({}, true, letter, minor);
      CStScsi_9x transport(&world.updater);
      ASSERT_EQ(transport.GetStatus(), ST_OK);
      ASSERT_EQ(transport.FindPlayerDrive(), ST_OK) << minor;
      EXPECT_EQ(transport.GetDriveLetter(), letter);
      EXPECT_EQ(transport.GetHostAdapter(), kPlayerAdapter);
      EXPECT_EQ(transport.GetUpdaterFamily(), 129);
      // Every other disk, the look-alike included, saw one INQUIRY and nothing else.
      for (const OtherDisk* d : {&world.fixed, &world.stick, &world.lookAlike})
        EXPECT_EQ(d->target->Opcodes(), std::vector<std::uint8_t>{0x12});
      EXPECT_TRUE(world.OthersUntouched());
      // The player has no BIOS drive: its letter came from its one
      // enumeration key, without a drive map query.
      EXPECT_TRUE(world.machine.Vwin32().Calls().empty());
      // Finding this player took only the ASPI layer and the registry, so the VWIN32 handle is
      // still closed; it opens with the first call that needs it, such as a lock.
      EXPECT_EQ(transport.GetHandle(), plat::INVALID_HANDLE_VALUE);
    }
  }
}

// The family in the order the pass-through transport reads it: INQUIRY
// bytes 44-45, then the property list, then the probe's 129. A family-128
// player that names its family only in its property list is of family 128
// on Windows 98 and Me too.
TEST(Aspi9x, TheFamilyComesFromInquiryThenThePropertyList) {
  struct Case {
    const char* what;
    bool inInquiry, inPlist;
    std::int32_t family;
    const char* plistText;  // the list's text of the family, or null for the number
    std::int32_t expectFamily;
  };
  // The line-break row shows that white space around the list's text does not hide the number. A
  // listed 130 is not taken as a family, so the result is the probe's 129. In the last row the
  // player is of family 128 but says so nowhere, and the transport can only arrive at 129.
  const Case cases[] = {
      {"INQUIRY says 128", true, true, 128, nullptr, 128},
      {"only the property list says 128", false, true, 128, nullptr, 128},
      {"the property list says 128 after a line break", false, true, 128, "\n128\n", 128},
      {"only the property list says 129", false, true, 129, nullptr, 129},
      {"the property list says 130", false, true, 130, nullptr, 129},
      {"no family anywhere", false, false, 128, nullptr, 129},
  };
  for (plat::DWORD minor : {10u, 90u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (minor == 10 ? ", Windows 98" : ", Windows Me"));
      emu::PlayerState state;
      state.familyInInquiry = c.inInquiry;
      state.familyInPlist = c.inPlist;
      state.family = c.family;
      if (c.plistText != nullptr) state.plistFamily = c.plistText;
      World9x world(state, true, L'E', minor);
      CStScsi_9x transport(&world.updater);
      ASSERT_EQ(transport.GetStatus(), ST_OK);
      ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
      EXPECT_EQ(transport.GetUpdaterFamily(), c.expectFamily);
      EXPECT_EQ(transport.GetDriveLetter(), L'E');
      EXPECT_TRUE(world.OthersUntouched());
    }
  }
}

TEST(Aspi9x, NoPlayerAndAPlayerThatAnswersNo) {
  {
    World9x world({}, true, L'E');
    // The other three disks stay attached, so the search still has adapters to go through and must
    // turn each of them down.
    world.plugged->Unplug();
    CStScsi_9x transport(&world.updater);
    EXPECT_EQ(transport.FindPlayerDrive(), ST_ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(transport.GetDriveLetter(), 0);
    EXPECT_EQ(transport.GetHostAdapter(), CStScsi_9x::kNoHostAdapter);
    EXPECT_TRUE(world.OthersUntouched());
  }
  // An erased player answers the command-set probe with false: it is passed
  // over, and no adapter stays chosen.
  World9x world({}, false, L'E');
  CStScsi_9x transport(&world.updater);
  EXPECT_EQ(transport.FindPlayerDrive(), ST_ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(transport.GetHostAdapter(), CStScsi_9x::kNoHostAdapter);
  // The failed search alone could also mean that the player was dropped at its INQUIRY. The
  // history has to show the probe, 0xC4 with 0x02, to prove that the player was asked and ruled
  // out by its answer.
  bool probed = false;
  for (const auto& [op, sub] : world.emulated->History()) probed = probed || (op == 0xC4 && sub == 0x02);
  EXPECT_TRUE(probed);
}

TEST(Aspi9x, ABiosDriveIsFoundThroughTheDriveMap) {
  World9x world({}, true, L'G');
  // The serial number selects which disk gets the unit. With a BIOS unit the letter is sought by
  // asking drive after drive for its map until one reports the same unit, instead of going to the
  // registry first.
  world.machine.Aspi().SetBiosUnit(world.emulated->State().serial, 0x81);  // C: is 0x80
  CStScsi_9x transport(&world.updater);
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  EXPECT_EQ(transport.GetDriveLetter(), L'G');
  // A, B, ... G in turn, each with the FAT32-aware category first; the
  // letters without a drive fail and are tried again with 08h.
  const std::vector<Call> calls = world.machine.Vwin32().Calls();
  ASSERT_FALSE(calls.empty());
  for (const Call& c : calls) EXPECT_EQ(c.minor, plat::kIoctlGetDriveMapInfo);
  // Drives are numbered from 1 for A:, so 7 is G:. As this is the last call, the walk stopped at
  // the first drive that matched and did not go on to H:.
  EXPECT_EQ(calls.back().drive, 7);
  EXPECT_EQ(calls.back().category, plat::kIoctlCategoryFat32);
  EXPECT_FALSE(calls.back().carry);
  EXPECT_EQ(calls.front().drive, 1);
  EXPECT_EQ(calls[1].drive, 1);
  EXPECT_EQ(calls[1].category, plat::kIoctlCategoryDisk);

  // Without the drive map, the registry still names the letter.
  world.machine.Vwin32().FailMinor(plat::kIoctlGetDriveMapInfo, true);
  // A second transport starts with no letter, so the G: it reports cannot be left over from the
  // first search.
  CStScsi_9x again(&world.updater);
  ASSERT_EQ(again.FindPlayerDrive(), ST_OK);
  EXPECT_EQ(again.GetDriveLetter(), L'G');
}

// A machine with the player alone, at C: with BIOS unit 0x80.
TEST(Aspi9x, DriveCWithBiosUnit80MatchesTheDiskInformation) {
  // World is not used here because its fixed disk already holds C:. With no other disk attached,
  // the player also lands on adapter 0.
  plat::sim::SimulatedMachine machine;
  // This is declared after the machine and so is destroyed before it: the machine outlives its own
  // installation.
  plat::ScopedMachine installed(machine);
  machine.SetVersion(4, 10);
  TempDir dir;
  std::string error;
  ASSERT_TRUE(emu::EmulatedPlayer::Create(dir.File("player"), {}, true, &error)) << error;
  auto player = emu::EmulatedPlayer::Open(dir.File("player"), &error);
  emu::PlayerWorld plugged(machine, player, L'C');
  machine.Aspi().SetBiosUnit(player->State().serial, 0x80);
  CStConfigInfo config;
  CStUpdater updater(&config);
  CStScsi_9x transport(&updater);
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  EXPECT_EQ(transport.GetDriveLetter(), L'C');
  EXPECT_EQ(transport.GetHostAdapter(), 0);
  const std::vector<Call> calls = machine.Vwin32().Calls();
  ASSERT_FALSE(calls.empty());
  // C: is drive 3, and the walk ends there once its map reports unit 80h.
  EXPECT_EQ(calls.back().drive, 3);
}

// With the player's vendor, product and revision, this disk falls under the same device key in the
// registry and passes the same INQUIRY check. It differs in serial number, adapter, letter and
// perhaps BIOS unit, so only the command-set probe and the drive map can tell the two apart.
class PlainTwin {
 public:
  // A disk that calls itself what the player calls itself (vendor, product
  // and revision), at another letter.
  PlainTwin(World& world, wchar_t letter, std::uint8_t biosUnit) {
    // A local copy keeps the strings alive while c_str() hands their pointers to the disk's
    // constructor.
    const emu::PlayerState state = world.emulated->State();
    target = std::make_shared<plat::sim::PlainDisk>(state.vendor.c_str(), state.product.c_str(), 16ull << 20);
    plat::sim::DiskIdentity id;
    id.vendor = state.vendor;
    id.product = state.product;
    id.revision = state.revision;
    // SetBiosUnit finds a disk by its serial number, so this one must differ from the player's or
    // the unit could go to the wrong disk.
    id.serial = "TWIN0001";
    disk = std::make_shared<plat::sim::SimDisk>(id, target);
    world.machine.AddDisk(disk, letter);
    // Zero stands for no BIOS unit. The twin is then like the player in this respect too.
    if (biosUnit) world.machine.Aspi().SetBiosUnit(id.serial, biosUnit);
  }
  // The same object sits behind the attached disk, so a test can read here what reached the twin.
  std::shared_ptr<plat::sim::PlainDisk> target;
  std::shared_ptr<plat::sim::SimDisk> disk;
};

TEST(Aspi9x, SeveralRegistryLettersAreToldApartByTheDriveMap) {
  // A disk that names itself as the player does, on the adapter before the
  // player's and first among the enumeration keys, but a BIOS drive.
  World9x world({}, true, L'H', 10, false);
  PlainTwin twin(world, L'E', 0x81);
  world.plugged = std::make_unique<emu::PlayerWorld>(world.machine, world.emulated, L'H');
  CStScsi_9x transport(&world.updater);
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  EXPECT_EQ(transport.GetDriveLetter(), L'H');
  // Adapters 0 to 2 are World's disks and 3 is the twin. The search had to turn the twin down and
  // go on to reach 4.
  EXPECT_EQ(transport.GetHostAdapter(), 4);
  // E: (flags 03h, unit 81h) is passed over, H: (0Fh, FFh) taken.
  const std::vector<Call> calls = world.machine.Vwin32().Calls();
  // Only the letters named by the matching keys are asked, not A: onwards: E: is drive 5 and H: is
  // drive 8. One call each also means that the first category answered and no second try was
  // needed.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].drive, 5);
  EXPECT_EQ(calls[1].drive, 8);
  EXPECT_EQ(Minors(calls), (std::vector<std::uint8_t>{plat::kIoctlGetDriveMapInfo, plat::kIoctlGetDriveMapInfo}));
  // The twin refused the probe and was never written to.
  EXPECT_EQ(twin.target->BytesWritten(), 0u);

  // When no drive map tells, there is no letter, and the scan ends there.
  world.machine.Vwin32().FailMinor(plat::kIoctlGetDriveMapInfo, true);
  CStScsi_9x again(&world.updater);
  // With a single key the registry could name the letter even without the drive map. Here two keys
  // match and nothing decides between them, so the search ends with a code of its own instead of
  // reporting a letter that may be the twin's, and it gives up the adapter it had reached.
  EXPECT_EQ(again.FindPlayerDrive(), ST_ERR_NO_DRIVE_LETTER);
  EXPECT_EQ(again.GetDriveLetter(), 0);
  EXPECT_EQ(again.GetHostAdapter(), CStScsi_9x::kNoHostAdapter);
}

TEST(Aspi9x, TheRegistryRouteReadsOnlyWellFormedKeys) {
  struct Case {
    const char* what;
    const wchar_t* lun;     // null: the value is removed
    const wchar_t* letter;  // null: the value is removed
    StStatus expected;
  };
  // The lower-case letter is accepted and reported as E. C: and Q: are proper letters and are
  // refused for what stands there, a fixed disk and no drive at all, while "1" is refused as no
  // letter. The LUN value must be present and agree with the player's LUN 0.
  const Case cases[] = {
      {"as the machine wrote it", L"0", L"E", ST_OK},
      {"a lower-case letter", L"0", L"e", ST_OK},
      {"another LUN", L"1", L"E", ST_ERR_NO_DRIVE_LETTER},
      {"no LUN", nullptr, L"E", ST_ERR_NO_DRIVE_LETTER},
      {"no letter", L"0", nullptr, ST_ERR_NO_DRIVE_LETTER},
      {"a fixed disk's letter", L"0", L"C", ST_ERR_NO_DRIVE_LETTER},
      {"a letter without a drive", L"0", L"Q", ST_ERR_NO_DRIVE_LETTER},
      {"not a letter", L"0", L"1", ST_ERR_NO_DRIVE_LETTER},
  };
  for (const Case& c : cases) {
    World9x world;
    plat::RegistryHive& hive = world.machine.MachineHive();
    std::wstring instance;
    for (const std::wstring& path : hive.KeyPaths()) {
      // Key names carry the vendor and product padded with underscores, so "Orvex" fills eight
      // characters as "Orvex___". Asking for the LUN part as well picks the instance key, where
      // the values are, and not the device key above it.
      if (path.find(L"Orvex___Kivo____") != std::wstring::npos && path.find(L"&LUN_0") != std::wstring::npos)
        instance = path;
    }
    // Without the instance key, the rows that expect no letter could pass for the wrong reason.
    ASSERT_FALSE(instance.empty());
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // path begins with the prefix.
    EXPECT_EQ(instance.rfind(L"Enum\\SCSI\\", 0), 0u);
    auto set = [&](const wchar_t* name, const wchar_t* value) {
      if (value == nullptr) {
        hive.DeleteValue(instance, name);
        return;
      }
      const std::wstring text(value);
      // The size of a registry string is in bytes and includes the terminator: L"0" takes (1 + 1)
      // * sizeof(wchar_t), which is 8 bytes where wchar_t has four.
      hive.SetValue(instance, name, plat::REG_SZ, reinterpret_cast<const plat::BYTE*>(text.c_str()),
                    static_cast<plat::DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(L"SCSILUN", c.lun);
    set(L"CurrentDriveLetterAssignment", c.letter);
    CStScsi_9x transport(&world.updater);
    // A refused key is not a missing player. The player was already recognised through the layer,
    // so the code is ST_ERR_NO_DRIVE_LETTER and not the ST_ERR_DEVICE_NOT_FOUND that an unplugged
    // player gives.
    EXPECT_EQ(transport.FindPlayerDrive(), c.expected) << c.what;
    if (c.expected == ST_OK) {
      EXPECT_EQ(transport.GetDriveLetter(), L'E') << c.what;
    }
    EXPECT_TRUE(world.OthersUntouched()) << c.what;
  }
}

TEST(Aspi9x, SubkeysAreListedOneByOne) {
  World9x world;
  PlainTwin twin(world, L'G', 0);  // a second instance under the player's device key
  plat::HKEY device = nullptr;
  // The path is in capitals although the hive stores "Enum\SCSI\Orvex___Kivo", so this open also
  // shows that key names compare without regard to case.
  ASSERT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "ENUM\\SCSI\\ORVEX___KIVO____________1", 0,
                                plat::KEY_READ, &device),
            plat::ERROR_SUCCESS);
  std::vector<std::string> names;
  for (plat::DWORD index = 0;; ++index) {
    char name[64];
    // The size goes in as the room in the buffer and comes out as the length of the name without
    // its terminator, so it has to be set again for each call.
    plat::DWORD size = sizeof name;
    const plat::LONG r = plat::RegEnumKeyExA(device, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r == plat::ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, plat::ERROR_SUCCESS);
    EXPECT_EQ(size, std::strlen(name));
    names.emplace_back(name);
  }
  // The number after HA is the host adapter: 3 for the player and 4 for the twin, which was
  // attached after it.
  EXPECT_EQ(names, (std::vector<std::string>{"HA3&TARGET_0&LUN_0", "HA4&TARGET_0&LUN_0"}));
  char small[4];
  plat::DWORD size = sizeof small;
  // When the buffer is too small the size comes back as the room needed. The name has 18
  // characters, so that is 19 with the terminator, which a successful call would leave out of the
  // count.
  EXPECT_EQ(plat::RegEnumKeyExA(device, 0, small, &size, nullptr, nullptr, nullptr, nullptr), plat::ERROR_MORE_DATA);
  EXPECT_EQ(size, 19u);  // the name and its terminator
  plat::HKEY valuesOnly = nullptr;
  // KEY_QUERY_VALUE allows reading values but not listing subkeys, a right that the KEY_READ used
  // above includes.
  ASSERT_EQ(plat::RegOpenKeyExA(device, "HA3&TARGET_0&LUN_0", 0, plat::KEY_QUERY_VALUE, &valuesOnly),
            plat::ERROR_SUCCESS);
  // The failed call left 19 here, more than the four bytes that small can hold.
  size = sizeof small;
  EXPECT_EQ(plat::RegEnumKeyExA(valuesOnly, 0, small, &size, nullptr, nullptr, nullptr, nullptr),
            plat::ERROR_ACCESS_DENIED);
  plat::RegCloseKey(valuesOnly);
  plat::RegCloseKey(device);
  EXPECT_EQ(plat::GetDriveTypeA("G:\\"), plat::DRIVE_REMOVABLE);
  EXPECT_EQ(plat::GetDriveTypeA("C:\\"), plat::DRIVE_FIXED);
  EXPECT_EQ(plat::GetDriveTypeA("Q:\\"), plat::DRIVE_NO_ROOT_DIR);
}

TEST(Aspi9x, TheEnumerationKeysFollowTheDisks) {
  World9x world({}, true, L'E');
  // The hive is read anew at each call, so each count shows the keys as the last change left them.
  // Both parts must be in the same path, which counts the player's instance key and leaves out the
  // device key above it.
  auto count = [&] {
    int n = 0;
    for (const std::wstring& path : world.machine.MachineHive().KeyPaths())
      n += path.find(L"Orvex___Kivo") != std::wstring::npos && path.find(L"&LUN_0") != std::wstring::npos;
    return n;
  };
  EXPECT_EQ(count(), 1);
  world.plugged->Unplug();
  EXPECT_EQ(count(), 0);
  world.plugged->Plug();
  EXPECT_EQ(count(), 1);
  world.machine.SetVersion(5, 1);  // on Windows XP there are none, and no VWIN32
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(world.machine.HasDevice(plat::kVwin32DeviceName));
}

// A transport that found the player, with the request log cleared.
class Found9x : public ::testing::Test {
 protected:
  // Fatal gtest assertions cannot be used in a constructor, so a failed search is reported and the
  // test body still runs. The logs are cleared after the search, so a test sees only the requests
  // and calls it causes itself.
  Found9x() {
    world.updater.SetProgress(&progress);
    EXPECT_EQ(transport.FindPlayerDrive(), ST_OK);
    world.machine.Aspi().ClearRequests();
    world.machine.Vwin32().ClearCalls();
  }
  // The world is declared before the transport because the transport's constructor needs the
  // installed machine and the updater, and because the world must still be there when the
  // transport is destroyed.
  World9x world;
  RecordingProgress progress;
  CStScsi_9x transport{&world.updater};
};

TEST_F(Found9x, RequestsCarryTheirFlagsLengthsAndEvent) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> cdb;
    std::uint32_t outgoing;  // data bytes behind the command block
    std::uint32_t incoming;
    bool isWrite;
    // In the ASPI flags 40h asks for notification by event, 08h means data in and 10h data out,
    // which makes 48h for a read and 50h for a write. The row without data has isWrite false and
    // goes out as 48h.
    std::uint8_t flags;
    // In each row this is the length in the direction of the request, which is also the larger of
    // the two.
    std::uint32_t bufferLength;
  };
  const Case cases[] = {
      {"a read", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 512, false, 0x48, 512},
      {"a write", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 0, true, 0x50, 512},
      {"no data", {0x00, 0, 0, 0, 0, 0}, 0, 0, false, 0x48, 0},
      {"more out than in", {0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 1024, 8, true, 0x50, 1024},
      {"more in than out", {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 8, 1024, false, 0x48, 1024},
  };
  for (const Case& c : cases) {
    world.machine.Aspi().ClearRequests();
    // The command block and the outgoing data share one array, the data directly behind the block:
    // a write of one sector is 10 + 512 = 522 bytes. ExecuteCdb gets the length of the command
    // block separately so that it can divide the two.
    CStByteArray block(static_cast<std::uint32_t>(c.cdb.size()) + c.outgoing, "block");
    block.WriteBytes(c.cdb.data(), static_cast<std::uint32_t>(c.cdb.size()), 0);
    CStByteArray in(c.incoming, "in");
    // The result is not checked, because only the request as the layer logged it matters here,
    // also for the rows whose two lengths differ.
    transport.ExecuteCdb(block, static_cast<std::int32_t>(c.cdb.size()), c.isWrite, in);
    const auto requests = world.machine.Aspi().Requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    const auto& r = requests[0];
    EXPECT_EQ(r.adapter, kPlayerAdapter) << c.what;
    EXPECT_EQ(r.flags, c.flags) << c.what;
    EXPECT_EQ(r.bufferLength, c.bufferLength) << c.what;
    EXPECT_EQ(r.senseLength, 14) << c.what;
    EXPECT_EQ(r.cdbLength, c.cdb.size()) << c.what;
    EXPECT_EQ(r.cdb, c.cdb) << c.what;
    EXPECT_TRUE(r.hasEvent) << c.what;
    EXPECT_EQ(r.target, 0) << c.what;
    EXPECT_EQ(r.lun, 0) << c.what;
  }
  EXPECT_EQ(world.machine.Aspi().RequestsRunning(), 0);
}

TEST_F(Found9x, SectorsMoveAsReadAndWriteCommands) {
  std::vector<std::uint8_t> pattern(3 * 512);
  // The bytes run 1, 8, 15 and so on, wrapping at 256, so data shifted by a few bytes would not
  // compare equal.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
  CStByteArray data(static_cast<std::uint32_t>(pattern.size()), "data");
  data.WriteBytes(pattern.data(), static_cast<std::uint32_t>(pattern.size()), 0);
  ASSERT_EQ(transport.WriteSectors(data, 3, 100, 512), ST_OK);
  std::vector<std::uint8_t> media(pattern.size());
  // Sector 100 begins at byte 51200. Reading the media directly checks the write without relying
  // on ReadSectors, which is tested after it.
  ASSERT_EQ(world.emulated->ReadMedia(100 * 512, media.data(), static_cast<std::uint32_t>(media.size())),
            plat::ERROR_SUCCESS);
  EXPECT_EQ(media, pattern);
  CStByteArray back(static_cast<std::uint32_t>(pattern.size()), "back");
  ASSERT_EQ(transport.ReadSectors(back, 3, 100, 512), ST_OK);
  EXPECT_EQ(std::memcmp(back.Data(), pattern.data(), pattern.size()), 0);
  const auto requests = world.machine.Aspi().Requests();
  // One request for the write and one for the read: the three sectors travel in a single command
  // each way.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].cdb[0], 0x2A);
  EXPECT_EQ(requests[1].cdb[0], 0x28);
  // No volume handle is involved: the disk's own handles wrote nothing.
  EXPECT_EQ(world.plugged->Disk()->Stats().bytesWritten, 0u);
}

TEST_F(Found9x, AFailedRequestKeepsItsSenseAndRecordsIt) {
  struct Case {
    const char* what;
    bool qualifier7;
  };
  for (const Case& c : {Case{"a device error", false}, Case{"vendor sense with qualifier 7", true}}) {
    emu::Faults faults;
    faults.failCommand = 0x28;
    faults.failCode = 0x010F;
    faults.vendorQualifier7 = c.qualifier7;
    // Each row replaces the whole set of faults, so nothing carries over from the row before.
    world.emulated->SetFaults(faults);
    CStByteArray data(512, "data");
    // A failed SCSI command; vendor sense, as on the pass-through, is its
    // own code and stays in the transport's status.
    EXPECT_EQ(transport.ReadSectors(data, 1, 0, 512), c.qualifier7 ? ST_ERR_VENDOR_SENSE : ST_ERR_SCSI_COMMAND)
        << c.what;
    EXPECT_EQ(transport.GetStatus(), c.qualifier7 ? ST_ERR_VENDOR_SENSE : ST_OK) << c.what;
    EXPECT_EQ(transport.GetSystemError(), 0u) << c.what;
    ASSERT_NE(transport.GetSenseData(), nullptr) << c.what;
    ASSERT_EQ(transport.GetSenseData()->GetCount(), 14u) << c.what;
    std::uint8_t sense[14];
    transport.GetSenseData()->ReadBytes(sense, 14, 0);
    // In SCSI sense data 70h means fixed format and a current error. The low four bits of byte 2
    // are the sense key, and 9 is the vendor-specific one.
    EXPECT_EQ(sense[0], 0x70) << c.what;
    EXPECT_EQ(sense[2] & 0x0F, 9) << c.what;
    const CStError* error = world.updater.GetErrorObject();
    // The error object records the failed SCSI command in both rows, also in the one where
    // ReadSectors itself returned ST_ERR_VENDOR_SENSE.
    EXPECT_EQ(error->GetStatus(), ST_ERR_SCSI_COMMAND) << c.what;
    EXPECT_EQ(error->GetSystemError(), plat::SS_ERR) << c.what;  // the request block's status
    EXPECT_EQ(error->GetName(), "CStScsi_9x") << c.what;
    EXPECT_EQ(error->GetText(), transport.SenseText()) << c.what;
    EXPECT_FALSE(error->GetText().empty()) << c.what;
  }
}

// A player whose disk reports its sense in descriptor format is read as one
// that reports it in fixed format: its vendor sense is a refusal, and its
// device errors have their texts.
TEST(DescriptorSense, TheAspiTransportReadsItAsItReadsFixedSense) {
  // World leaves the player unattached because its disk goes in through DescriptorSensePlayer: the
  // same emulated player, with its sense reported in the other format.
  World9x world({}, true, L'E', 10, false);
  const auto disk = DescriptorSensePlayer::Plug(world.machine, world.emulated, L'E');
  CStScsi_9x transport{&world.updater};
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  struct Case {
    std::uint16_t code;
    bool qualifier7;
    StStatus status;
    // The bracketed numbers are text references that ExpandTexts fills in from the resource before
    // the comparison.
    std::wstring text;
  };
  // The third row's text ends with the raw sense, 14 bytes long. It begins with 72h for descriptor
  // format and the sense key 9, and then come the two halves of the code 0x0211 as 0x2 and 0x11.
  const Case cases[] = {
      {0x0500, true, ST_ERR_VENDOR_SENSE, L"[text 303]"},
      {0x010F, false, ST_ERR_SCSI_COMMAND, L"[text 237]"},
      {0x0211, false, ST_ERR_SCSI_COMMAND,
       L"[text 621]\n0x72, 0x9, 0x2, 0x11, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0"},
  };
  for (const Case& c : cases) {
    emu::Faults faults;
    faults.failCommand = 0x28;
    faults.failCode = c.code;
    faults.vendorQualifier7 = c.qualifier7;
    world.emulated->SetFaults(faults);
    CStByteArray data(512, "data");
    EXPECT_EQ(transport.ReadSectors(data, 1, 0, 512), c.status) << std::hex << c.code;
    EXPECT_EQ(transport.GetStatus(), c.qualifier7 ? ST_ERR_VENDOR_SENSE : ST_OK) << std::hex << c.code;
    EXPECT_EQ(world.updater.GetErrorObject()->GetText(), ExpandTexts(world.resource, c.text)) << std::hex << c.code;
  }
  world.emulated->SetFaults({});
  // The disk was attached outside World's own plugging, so the test detaches it itself.
  world.machine.RemoveDisk(disk);
}

TEST_F(Found9x, RequestsNotAcceptedAsPendingFail) {
  // A known pattern on the media makes it visible below whether the data of a failed request still
  // arrived.
  std::vector<std::uint8_t> pattern(512, 0x5A);
  ASSERT_EQ(world.emulated->WriteMedia(0, pattern.data(), 512), plat::ERROR_SUCCESS);
  // Completed before the call returned: a failure all the same, though its
  // data were taken.
  world.machine.Aspi().SetCompleteAtOnce(true);
  CStByteArray block(10, "block"), data(512, "data");
  const std::uint8_t read10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  block.WriteBytes(read10, 10, 0);
  EXPECT_EQ(transport.ExecuteCdb(block, 10, false, data), ST_ERR_SCSI_COMMAND);
  EXPECT_EQ(std::memcmp(data.Data(), pattern.data(), 512), 0);
  world.machine.Aspi().SetCompleteAtOnce(false);
  // Refused by the layer.
  world.machine.Aspi().SetRefuseWith(plat::SS_NO_DEVICE);
  EXPECT_EQ(transport.ReadSectors(data, 1, 0, 512), ST_ERR_SCSI_COMMAND);
  // The status with which the layer refused the request is passed on as the system error.
  EXPECT_EQ(world.updater.GetErrorObject()->GetSystemError(), plat::SS_NO_DEVICE);
  world.machine.Aspi().SetRefuseWith(std::nullopt);
  // A new buffer is needed: data already holds the pattern from the first request, and the
  // comparison would succeed even if nothing were read.
  CStByteArray fresh(512, "fresh");
  EXPECT_EQ(transport.ReadSectors(fresh, 1, 0, 512), ST_OK);
  EXPECT_EQ(std::memcmp(fresh.Data(), pattern.data(), 512), 0);
}

TEST_F(Found9x, AHungRequestIsGivenUpAfterTheAdaptersTimeoutInVirtualTime) {
  emu::Faults faults;
  faults.hangCommand = 0x28;
  world.emulated->SetFaults(faults);
  const plat::ULONGLONG before = world.machine.Time().NowMs();
  CStByteArray data(512, "data");
  EXPECT_EQ(transport.ReadSectors(data, 1, 0, 512), ST_ERR_SCSI_COMMAND);
  // The adapter gave up after its two minutes, which cost no real time.
  // (Whether the window is pumped meanwhile depends on whether the adapter's
  // give-up, which the virtual clock makes instant, comes before the first
  // poll, so it is not asserted here.)
  EXPECT_GE(world.machine.Time().NowMs() - before, 120000u);
  EXPECT_EQ(world.updater.GetErrorObject()->GetSystemError(), plat::SS_ABORTED);
  // The request has really ended, so nothing is left that could still write into the buffer after
  // the call has returned.
  EXPECT_EQ(world.machine.Aspi().RequestsRunning(), 0);
}

TEST_F(Found9x, LocksUnlocksAndTheirCategories) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which lets the table hold
    // the calls themselves.
    StStatus (*call)(CStScsi_9x&);
    std::uint8_t minor;
    plat::DWORD_PTR edx;
  };
  // The argument selects the kind of lock: 0 gives the minor codes 4Ah and 6Ah, 1 the physical
  // ones 4Bh and 6Bh. Only the locks for format carry 4 in EDX; their unlocks carry 0 like the
  // others.
  const Case cases[] = {
      {"lock", [](CStScsi_9x& t) { return t.LockVolume(0); }, 0x4A, 0},
      {"lock for format", [](CStScsi_9x& t) { return t.LockForFormat(0); }, 0x4A, 4},
      {"physical lock", [](CStScsi_9x& t) { return t.LockVolume(1); }, 0x4B, 0},
      {"physical lock for format", [](CStScsi_9x& t) { return t.LockForFormat(1); }, 0x4B, 4},
      {"unlock", [](CStScsi_9x& t) { return t.UnlockVolume(0); }, 0x6A, 0},
      {"unlock for format", [](CStScsi_9x& t) { return t.UnlockForFormat(0); }, 0x6A, 0},
      {"physical unlock", [](CStScsi_9x& t) { return t.UnlockVolume(1); }, 0x6B, 0},
      {"physical unlock for format", [](CStScsi_9x& t) { return t.UnlockForFormat(1); }, 0x6B, 0},
  };
  // In the second pass category 48h is refused and the call is repeated with 08h. The refusal is
  // not remembered, since every case there is expected to make two calls and to begin with 48h
  // again.
  for (const bool fat32Refused : {false, true}) {
    world.machine.Vwin32().RefuseCategory(0x48, fat32Refused);
    for (const Case& c : cases) {
      world.machine.Vwin32().ClearCalls();
      EXPECT_EQ(c.call(transport), ST_OK) << c.what;
      const std::vector<Call> calls = world.machine.Vwin32().Calls();
      ASSERT_EQ(calls.size(), fat32Refused ? 2u : 1u) << c.what;
      EXPECT_EQ(calls[0].category, 0x48) << c.what;
      EXPECT_EQ(calls.back().category, fat32Refused ? 0x08 : 0x48) << c.what;
      for (const Call& call : calls) {
        EXPECT_EQ(call.drive, 5) << c.what;  // E:
        EXPECT_EQ(call.minor, c.minor) << c.what;
        EXPECT_EQ(call.edx, c.edx) << c.what;
      }
    }
  }
  // The table has as many unlocks as locks, so after both passes nothing may still be held.
  EXPECT_EQ(world.machine.Vwin32().LockDepth(L'E'), 0);
  // Both categories refused.
  world.machine.Vwin32().RefuseCategory(0x08, true);
  EXPECT_EQ(transport.LockVolume(0), ST_ERR_VOLUME_LOCK);
  EXPECT_EQ(transport.UnlockVolume(0), ST_ERR_VOLUME_UNLOCK);
}

TEST_F(Found9x, LocksNestAndABusyVolumeRefuses) {
  ASSERT_EQ(transport.LockVolume(0), ST_OK);
  ASSERT_EQ(transport.LockForFormat(0), ST_OK);
  // The plain lock and the lock for format count on the same depth, and each unlock takes one
  // away.
  EXPECT_EQ(world.machine.Vwin32().LockDepth(L'E'), 2);
  ASSERT_EQ(transport.UnlockForFormat(0), ST_OK);
  ASSERT_EQ(transport.UnlockVolume(0), ST_OK);
  EXPECT_EQ(world.machine.Vwin32().LockDepth(L'E'), 0);
  EXPECT_EQ(transport.UnlockVolume(0), ST_ERR_VOLUME_UNLOCK);  // nothing left to unlock
  world.plugged->Disk()->SetVolumeBusy(true);
  EXPECT_EQ(transport.LockVolume(0), ST_ERR_VOLUME_LOCK);
  world.plugged->Disk()->SetVolumeBusy(false);
  // Without a letter nothing is asked of VWIN32 (drive 0 would be DOS's
  // current drive).
  CStScsi_9x unfound(&world.updater);
  world.machine.Vwin32().ClearCalls();
  EXPECT_EQ(unfound.LockVolume(0), ST_ERR_VOLUME_LOCK);
  EXPECT_EQ(unfound.UnlockVolume(0), ST_ERR_VOLUME_UNLOCK);
  EXPECT_TRUE(world.machine.Vwin32().Calls().empty());
}

TEST_F(Found9x, GeometryFromTheDeviceParameters) {
  plat::DISK_GEOMETRY geometry{};
  ASSERT_EQ(transport.GetGeometry(geometry), ST_OK);
  const plat::DISK_GEOMETRY expected = world.plugged->Disk()->Geometry();
  EXPECT_EQ(geometry.Cylinders.QuadPart, expected.Cylinders.QuadPart);
  EXPECT_EQ(geometry.TracksPerCylinder, expected.TracksPerCylinder);
  EXPECT_EQ(geometry.SectorsPerTrack, expected.SectorsPerTrack);
  EXPECT_EQ(geometry.BytesPerSector, 512u);
  EXPECT_EQ(geometry.MediaType, plat::RemovableMedia);
  const std::vector<Call> calls = world.machine.Vwin32().Calls();
  ASSERT_EQ(calls.size(), 1u);  // category 08h only, with the carry preset
  EXPECT_EQ(calls[0].category, 0x08);
  EXPECT_EQ(calls[0].minor, 0x60);
  // The carry flag is the sign of failure, so setting it beforehand makes a call that nothing
  // handled come back as failed.
  EXPECT_TRUE(calls[0].carryIn);

  world.machine.Vwin32().FailMinor(0x60, true);
  EXPECT_EQ(transport.GetGeometry(geometry), ST_ERR_DEVICE_CONTROL);
  EXPECT_EQ(world.updater.GetErrorObject()->GetStatus(), ST_ERR_DEVICE_CONTROL);
  // The failure is recorded in the updater's error object but does not stay in the transport's own
  // status.
  EXPECT_EQ(transport.GetStatus(), ST_OK);
  world.machine.Vwin32().FailMinor(0x60, false);
  // The refusal of function 60h has been lifted, so this failure comes from the control calls
  // themselves and still gives the same code.
  world.machine.Vwin32().FailControls(true);
  EXPECT_EQ(transport.GetGeometry(geometry), ST_ERR_DEVICE_CONTROL);
}

TEST_F(Found9x, TheVwin32HandleOpensOnDemandAndCloses) {
  EXPECT_EQ(transport.GetHandle(), plat::INVALID_HANDLE_VALUE);
  ASSERT_EQ(transport.LockVolume(0), ST_OK);
  EXPECT_NE(transport.GetHandle(), plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(transport.Close(), ST_OK);
  EXPECT_EQ(transport.GetHandle(), plat::INVALID_HANDLE_VALUE);
  // This call and the three after it succeed although the handle has just been closed. The count
  // starts at 7 so that the 0 proves it was written, even with a player attached.
  EXPECT_EQ(transport.DismountVolume(), ST_OK);
  plat::DISK_GEOMETRY geometry{};
  EXPECT_EQ(transport.WritePartitionTable(geometry, 32), ST_OK);
  EXPECT_EQ(transport.OpenPhysicalDrive(), ST_OK);
  std::uint32_t count = 7;
  EXPECT_EQ(transport.CountPlayers(count), ST_OK);
  EXPECT_EQ(count, 0u);
  // The lock was taken before Close and is still held. Unlocking opens the handle again on demand;
  // without a lock it would fail.
  ASSERT_EQ(transport.UnlockVolume(0), ST_OK);
  // On a machine without VWIN32 the open fails and says why.
  world.machine.SetVersion(5, 1);
  // The unlock has left the handle open, so it is closed first to make Open turn to the machine
  // again.
  transport.Close();
  EXPECT_EQ(transport.Open(), ST_ERR_DEVICE_OPEN);
  EXPECT_EQ(transport.GetSystemError(), plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(Found9x, TheIdentificationPagesComeThroughTheLayer) {
  const emu::PlayerState state = world.emulated->State();
  std::uint8_t serial[18] = {};
  ASSERT_TRUE(transport.ReadSerialNumber(serial, sizeof serial));
  // The serial number may fill all 18 bytes without a terminator, so the length is bounded by the
  // buffer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(serial), strnlen(reinterpret_cast<const char*>(serial), 18)),
            state.serial);
  std::uint8_t identifier[9] = {};
  EXPECT_TRUE(transport.ReadDeviceIdentifier(identifier, sizeof identifier));
  // The identifier needs a buffer of nine bytes, and one byte less is refused.
  EXPECT_FALSE(transport.ReadDeviceIdentifier(identifier, 8));
  std::uint32_t first = 1, second = 1, third = 1;
  EXPECT_TRUE(transport.ReadIdentityNumbers(&first, &second, &third));
  std::unique_ptr<std::uint8_t[]> list;
  std::uint32_t length = 0;
  EXPECT_EQ(transport.ReadIdentityPlist(list, length), ST_OK);
  ASSERT_NE(list, nullptr);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(list.get()), length).find("SerialNumber"), std::string::npos);
  for (const auto& r : world.machine.Aspi().Requests()) {
    EXPECT_EQ(r.cdb[0], 0x12);  // INQUIRY with EVPD, nothing else
    EXPECT_EQ(r.cdb[1], 1);
    EXPECT_EQ(r.adapter, kPlayerAdapter);
  }
  // Before the player is found, no page is asked of any adapter.
  CStScsi_9x unfound(&world.updater);
  world.machine.Aspi().ClearRequests();
  EXPECT_FALSE(unfound.ReadSerialNumber(serial, sizeof serial));
  EXPECT_FALSE(unfound.ReadIdentityNumbers(&first, &second, &third));
  // The failed read still sets the number to 0, so a caller does not go on with the value from an
  // earlier read.
  EXPECT_EQ(first, 0u);
  EXPECT_TRUE(world.machine.Aspi().Requests().empty());
}

}  // namespace
