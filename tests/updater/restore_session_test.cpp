// The restore as the front-ends run it, on the emulated player: found in
// recovery mode, sent its firmware, restored, verified, labelled, ejected;
// and every row of the failure table with the code the user sees.
#include "updater/restore_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <tuple>

#include "app/st_logger.h"
#include "app/st_resource.h"
#include "core/st_error.h"
#include "engine/st_usb_msc_dev.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "support/player_check.h"
#include "support/player_snapshot.h"
#include "support/session_world.h"

TEST(RestoreSession, FromRecoveryModeToARestoredLabelledEjectedPlayer) {
  SessionWorld s;
  s.session->Start();
  EXPECT_EQ(s.world.plugged->Restarts(), 1);  // the recovery download made it a disk
  ASSERT_FALSE(s.view.mains.empty());
  EXPECT_EQ(s.view.mains.front(), s.Text(CRestoreSession::kRecoveryFound));
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kReady));
  ASSERT_TRUE(s.session->RestoreEnabled());
  EXPECT_EQ(s.session->Identity().IdentifierText(), "00A1B2C3D4E5F607");

  EXPECT_EQ(s.session->OnRestore(), ST_OK);
  EXPECT_TRUE(s.view.errors.empty());
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kRestored));
  EXPECT_EQ(s.view.range, 39);
  EXPECT_EQ(s.view.position, 39);
  EXPECT_FALSE(s.session->RestoreEnabled());
  EXPECT_FALSE(s.world.plugged->Plugged());  // ejected
  EXPECT_FALSE(s.session->IsActive());
  EXPECT_EQ(s.session->RegistryOemId(), 0x2Au);
  EXPECT_TRUE(s.world.OthersUntouched());
  ExpectRestoredPlayer(*s.world.emulated, s.firmware + "/129", s.world.dir.Path().string());
}

TEST(RestoreSession, ThePlayerStatesOfTheScan) {
  SessionWorld none({}, true);
  none.world.plugged.reset();
  none.session->Start();
  EXPECT_EQ(none.view.mains.back(), none.Text(CRestoreSession::kConnect));
  EXPECT_FALSE(none.session->RestoreEnabled());

  SessionWorld blank({}, false);  // erased media: the table cannot be read, still usable
  blank.session->Start();
  EXPECT_EQ(blank.view.mains.back(), blank.Text(CRestoreSession::kReady));
  EXPECT_TRUE(blank.session->RestoreEnabled());

  SessionWorld two({}, true);
  auto second = two.world.AnotherPlayer("second");
  ASSERT_TRUE(second);
  emu::PlayerWorld plugged(two.world.machine, second, L'G');
  two.session->Start();
  EXPECT_EQ(two.view.mains.back(), two.Text(CRestoreSession::kSeveral));
  EXPECT_FALSE(two.session->RestoreEnabled());
}

TEST(RestoreSession, AnIncompleteIdentityNeverOpensThePlayer) {
  emu::PlayerState state;
  state.serial = "SHORT";
  SessionWorld s(state, true);
  s.session->Start();
  const std::uint32_t commands = s.world.emulated->CommandCount();
  EXPECT_EQ(s.session->OnRestore(), CRestoreSession::kIdentityRefused);
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kIdentityIncomplete));
  EXPECT_FALSE(s.session->RestoreEnabled());
  EXPECT_EQ(s.world.emulated->CommandCount(), commands);
}

TEST(RestoreSession, TheFailureTableRowByRow) {
  struct Row {
    const char* name;
    emu::Faults faults;
    StStatus shown;        // the code of string 641, or the phase-1 error box
    bool phaseOneError;
    bool gone;  // ejected, or left by itself
  };
  auto fail = [](std::uint8_t command, std::uint32_t times = 0, bool qualifier7 = false) {
    emu::Faults f;
    f.failCommand = command;
    f.failTimes = times;
    f.vendorQualifier7 = qualifier7;
    return f;
  };
  emu::Faults vanish;
  vanish.vanishAtCommand = 1;  // counted from the start of the restore below
  emu::Faults veto;
  veto.ejectVeto = true;
  emu::Faults busy;
  busy.volumeBusy = true;
  const Row rows[] = {
      {"vanished in phase 1", vanish, ST_ERR_DEVICE_LOST, true, true},
      {"volume held by another program", busy, ST_ERR_VOLUME_LOCK, false, false},
      {"media erase fails", fail(0x07), ST_ERR_SCSI_COMMAND, false, false},
      {"vendor sense", fail(0x07, 0, true), ST_ERR_SECTOR_WRITE, false, false},
      {"allocation fails ten times", fail(0x06, 10), ST_OK, false, true},
      {"allocation fails eleven times", fail(0x06, 11), ST_ERR_SCSI_COMMAND, false, false},
      {"eject vetoed", veto, ST_ERR_VOLUME_DISMOUNT, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SessionWorld s({}, true);
    s.session->Start();
    ASSERT_TRUE(s.session->RestoreEnabled());
    emu::Faults faults = row.faults;
    if (faults.vanishAtCommand) faults.vanishAtCommand += s.world.emulated->CommandCount();
    s.world.emulated->SetFaults(faults);
    const StStatus r = s.session->OnRestore();
    EXPECT_EQ(r, row.shown);
    if (row.phaseOneError) {
      EXPECT_EQ(s.view.errors, std::vector<StStatus>{row.shown});
      // The message stays, unless the player left meanwhile: then the
      // window says so instead of "ready".
      EXPECT_EQ(s.view.mains.back(), s.Text(row.gone ? CRestoreSession::kConnect : CRestoreSession::kReady));
      EXPECT_FALSE(s.session->RestoreEnabled());
    } else if (row.shown == ST_OK) {
      EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kRestored));
    } else {
      // The outcome stays on screen, whatever the devices did meanwhile.
      EXPECT_TRUE(s.view.errors.empty());
      EXPECT_EQ(s.view.mains.back(), s.Failed(row.shown));
    }
    EXPECT_EQ(s.world.plugged->Plugged(), !row.gone);
    EXPECT_TRUE(s.world.OthersUntouched());
  }
}

namespace {

// Commands the player receives during one full restore from the Restore
// command on (the scan before it excluded).
std::uint32_t CommandsOfARestore() {
  SessionWorld s({}, true);
  s.session->Start();
  const std::uint32_t before = s.world.emulated->CommandCount();
  if (s.session->OnRestore() != ST_OK) return 0;
  return s.world.emulated->CommandCount() - before;
}

}  // namespace

// For every command k of a full restore: a player that fails command k, and
// one that vanishes at command k. The restore ends (a failure with its code,
// or a success when the retry rule recovers), touches no other disk, and a
// second restore of the same player succeeds and verifies. The commands are
// dealt round-robin to kFaultShards cases (k = shard + 1, shard + 1 +
// kFaultShards, ...) that together cover every k, so that they run side by side.
constexpr std::uint32_t kFaultShards = 4;

class FaultMatrix : public ::testing::TestWithParam<std::tuple<bool, std::uint32_t>> {};

TEST_P(FaultMatrix, EveryCommandOfARestore) {
  const bool vanish = std::get<0>(GetParam());
  const std::uint32_t shard = std::get<1>(GetParam());
  const std::uint32_t commands = CommandsOfARestore();
  ASSERT_GT(commands, 50u);
  RecordProperty("commands", static_cast<int>(commands));
  TempDir shared;
  const std::string firmware = shared.File("fw");
  std::filesystem::copy(KIVO_FIRMWARE_DIR, firmware, std::filesystem::copy_options::recursive);
  {
    for (std::uint32_t k = shard + 1; k <= commands; k += kFaultShards) {
      SCOPED_TRACE((vanish ? "vanish at command " : "fail at command ") + std::to_string(k));
      SessionWorld s({}, true, firmware);
      s.session->Start();
      ASSERT_TRUE(s.session->RestoreEnabled());
      emu::Faults faults;
      (vanish ? faults.vanishAtCommand : faults.failAtCommand) = s.world.emulated->CommandCount() + k;
      s.world.emulated->SetFaults(faults);
      const StStatus first = s.session->OnRestore();
      if (vanish) {
        EXPECT_NE(first, ST_OK);
      }
      if (first != ST_OK) {
        // A command failing while the machine's file system sets the
        // label (it reads the volume) leaves a restored player without it,
        // and the window says so.
        const bool withoutLabel =
            first == ST_ERR_VOLUME_LABEL && s.view.mains.back() == s.Text(CRestoreSession::kRestoredWithoutLabel);
        const bool reported = s.view.errors == std::vector<StStatus>{first} || s.view.mains.back() == s.Failed(first) ||
                              withoutLabel;
        EXPECT_TRUE(reported) << "status " << first << ", " << s.view.errors.size() << " error boxes, last text \""
                              << s.view.mains.back() << "\"";
      }
      EXPECT_TRUE(s.world.OthersUntouched());
      if (::testing::Test::HasFailure()) return;

      // The user plugs the player in again and restores once more.
      s.Replug();
      if (!s.session->RestoreEnabled()) s.session->OnDeviceChange(plat::DBT_DEVICEARRIVAL);
      ASSERT_TRUE(s.session->RestoreEnabled());
      ASSERT_EQ(s.session->OnRestore(), ST_OK);
      ExpectRestoredPlayer(*s.world.emulated, s.firmware + "/" + std::to_string(s.world.emulated->State().family),
                           s.world.dir.Path().string());
      EXPECT_TRUE(s.world.OthersUntouched());
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RestoreSession, FaultMatrix,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Range(0u, kFaultShards)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, std::uint32_t>>& param) {
                           return std::string(std::get<0>(param.param) ? "Vanishing" : "Failing") + "Shard" +
                                  std::to_string(std::get<1>(param.param));
                         });

// The data drive's format goes to the player as READ and WRITE(10), counted
// like every other command: each fault that can be armed strikes while the
// volume is written, the restore fails, and a second one mends the player.
TEST(RestoreSession, FaultsStrikeWhileTheDataDriveIsFormatted) {
  // Where the format's writes lie among the restore's commands.
  std::uint32_t firstWrite = 0;
  {
    SessionWorld s({}, true);
    s.session->Start();
    const std::uint32_t before = s.world.emulated->CommandCount();
    s.world.emulated->ClearHistory();
    ASSERT_EQ(s.session->OnRestore(), ST_OK);
    const auto history = s.world.emulated->History();
    const auto write = std::find_if(history.begin(), history.end(), [](const auto& h) { return h.first == 0x2A; });
    ASSERT_NE(write, history.end()) << "the format's writes are no commands of the player";
    firstWrite = static_cast<std::uint32_t>(write - history.begin()) + 1;
    EXPECT_GT(s.world.emulated->CommandCount() - before, firstWrite);
  }
  struct Row {
    const char* what;
    emu::Faults faults;
  };
  emu::Faults failWrite, failRead, hangWrite, vanish, failAt;
  failWrite.failCommand = 0x2A;
  failRead.failCommand = 0x28;
  hangWrite.hangCommand = 0x2A;
  vanish.vanishAtCommand = firstWrite + 3;  // counted from the start of the restore
  failAt.failAtCommand = firstWrite + 3;
  const Row rows[] = {
      {"every WRITE(10) fails", failWrite}, {"every READ(10) fails", failRead},
      {"WRITE(10) never completes", hangWrite}, {"the player leaves during the format", vanish},
      {"one write of the format fails", failAt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SessionWorld s({}, true);
    s.session->Start();
    ASSERT_TRUE(s.session->RestoreEnabled());
    emu::Faults faults = row.faults;
    const std::uint32_t now = s.world.emulated->CommandCount();
    if (faults.vanishAtCommand) faults.vanishAtCommand += now;
    if (faults.failAtCommand) faults.failAtCommand += now;
    ASSERT_TRUE(s.world.emulated->SetFaults(faults));
    EXPECT_NE(s.session->OnRestore(), ST_OK);
    EXPECT_FALSE(s.session->MediaRestored());
    EXPECT_TRUE(s.world.OthersUntouched());
    // The user clears the fault, plugs the player in again and restores once more.
    s.world.emulated->SetFaults(emu::Faults{});
    s.Replug();
    if (!s.session->RestoreEnabled()) s.session->OnDeviceChange(plat::DBT_DEVICEARRIVAL);
    ASSERT_TRUE(s.session->RestoreEnabled());
    ASSERT_EQ(s.session->OnRestore(), ST_OK);
    ExpectRestoredPlayer(*s.world.emulated, s.firmware + "/" + std::to_string(s.world.emulated->State().family),
                         s.world.dir.Path().string());
  }
}

TEST(RestoreSession, AnEmptySerialNumberTakesTheIdentityFromThePropertyList) {
  emu::PlayerState state;
  state.serial = "";
  state.guid = "0011223344556677";
  state.guidExtra = 0x5C;
  SessionWorld s(state, true);
  s.session->Start();
  CIdentity& identity = s.session->Identity();
  const std::array<std::uint8_t, 9> expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x5C};
  EXPECT_EQ(identity.DeviceIdentifier(), expected);
  EXPECT_EQ(identity.IdentifierText(), "0011223344556677");
  EXPECT_EQ(identity.SerialNumberText(), "");  // the list has no other serial number to give
  // Too short a serial number: the restore is refused before the player is opened.
  EXPECT_EQ(s.session->OnRestore(), CRestoreSession::kIdentityRefused);
}

// A label that cannot be set leaves a restored, verified, ejected player
// whose volume is still clean to fsck.fat (the boot sector carries the
// conventional empty label), and the run says only the label failed: it is
// no full success. FAT16 and FAT32 data drives alike (a FAT12 data drive
// needs a player too small to hold the firmware; the formatter's own tests
// run fsck.fat on FAT12).
TEST(RestoreSession, AnUnreadableLabelIsRestoredEjectedCleanButNoFullSuccess) {
  struct Case {
    const char* what;
    std::uint64_t capacity;
    const char* type;  // the boot sector's file system type
  };
  const Case cases[] = {
      {"FAT16", 16ull << 20, "FAT16   "},
      {"FAT32", 64ull << 20, "FAT32   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu::PlayerState state;
    state.capacity = c.capacity;
    SessionWorld s(state, true);
    s.session->Start();
    ASSERT_TRUE(s.session->RestoreEnabled());
    emu::Faults faults;
    faults.labelUnreadable = true;
    s.world.emulated->SetFaults(faults);
    const plat::ULONGLONG before = plat::GetTickCount64();
    EXPECT_EQ(s.session->OnRestore(), ST_ERR_VOLUME_LABEL);
    EXPECT_TRUE(s.session->MediaRestored());
    EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kRestoredWithoutLabel));
    EXPECT_EQ(s.world.updater.GetErrorObject()->GetStatus(), ST_ERR_VOLUME_LABEL);
    EXPECT_EQ(s.world.updater.GetErrorObject()->GetName(), "CStUpdater");
    // Ten tries a second apart (simulated time), then the label is left as
    // the formatter wrote it: none.
    EXPECT_GE(plat::GetTickCount64() - before, 10000u);
    s.world.emulated->SetFaults({});
    EXPECT_FALSE(s.world.plugged->Plugged());  // ejected all the same
    const std::string volume = CutDataVolume(*s.world.emulated, s.world.dir.Path().string());
    ASSERT_FALSE(volume.empty());
    const std::string boot = FileBytes(volume).substr(0, 512);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_NE(boot.find(c.type), std::string::npos);
    const std::vector<std::string> problems =
        RunOutsideChecks({FsckCheck(volume), MlabelCheck(volume, {"has no label"})}, s.world.dir.Path().string());
    EXPECT_EQ(problems[0], "");
    EXPECT_EQ(problems[1], "");
  }
}

// The read-back of every drive checks the flash, not the player's cache:
// a player whose cache does not reach the flash whole fails the restore at
// the verify, naming the drive; one whose cache is flushed soundly, or that
// has none and refuses the command, is restored, and its flash holds the
// firmware, the formatted data drive and the label written last.
TEST(RestoreSession, TheVerifyChecksTheFlashNotTheCache) {
  struct Case {
    const char* what;
    std::string cache;
    bool refuse;
    StStatus shown;
    std::uint8_t drive;  // the drive whose read-back differed (its layout index)
  };
  const Case cases[] = {
      // The first write cached is the first firmware drive's, the last the
      // boot manager's (written after the others).
      {"a flush that damages a byte", std::string(emu::cache_fault::kCorrupt), false, ST_ERR_VERIFY, 2},
      {"a flush that loses a write", std::string(emu::cache_fault::kDrop), false, ST_ERR_VERIFY, 1},
      {"a sound flush", std::string(emu::cache_fault::kSound), false, ST_OK, 0},
      {"no cache, the command refused", "", true, ST_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionWorld s({}, true);
    s.session->Start();
    ASSERT_TRUE(s.session->RestoreEnabled());
    emu::Faults faults;
    faults.volatileCache = c.cache;
    faults.refuseSynchronizeCache = c.refuse;
    s.world.emulated->SetFaults(faults);
    EXPECT_EQ(s.session->OnRestore(), c.shown);
    EXPECT_TRUE(s.world.OthersUntouched());
    if (c.shown != ST_OK) {
      EXPECT_EQ(s.view.mains.back(), s.Failed(c.shown));
      ASSERT_NE(s.world.updater.GetMscDevice(), nullptr);
      EXPECT_EQ(s.world.updater.GetMscDevice()->VerifyFailedDrive(), c.drive);
      EXPECT_TRUE(s.world.plugged->Plugged());  // not ejected
      continue;
    }
    EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kRestored));
    EXPECT_FALSE(s.world.plugged->Plugged());  // ejected, the cache gone with it
    ExpectRestoredPlayer(*s.world.emulated, s.firmware + "/" + std::to_string(s.world.emulated->State().family),
                         s.world.dir.Path().string());
  }
}

namespace {

// The command line of a test: only the FAT16 switch.
class Fat16CommandLine : public CStBaseToCmdLineProcessor {
 public:
  bool IsFat16Forced() const override { return true; }
};

}  // namespace

// Whatever refuses a restore does so before anything on the player is
// erased: the player keeps its table and every byte of its drives, and the
// user reads why.
TEST(RestoreSession, RefusalsLeaveThePlayerAsItWas) {
  struct Case {
    const char* what;
    std::uint64_t capacity;
    bool fat16;
    const char* firmwareChange;  // what happens to the firmware folder before Restore
    bool errorBox;               // shown in a box (phase 1 and before), else in the main message
  };
  const Case cases[] = {
      {"FAT16 asked for a 4 GiB data drive", 4ull << 30, true, "", false},
      {"a firmware component is missing", 64ull << 20, false, "remove stmpsys.sb", true},
      {"the identity file is on a full disk", 64ull << 20, false, "extra.bin on a full disk", true},
      {"the identity file cannot be created", 64ull << 20, false, "extra.bin is a folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu::PlayerState state;
    state.capacity = c.capacity;
    SessionWorld s(state, true);
    Fat16CommandLine fat16;
    if (c.fat16) s.world.updater.SetCmdLineProcessor(&fat16);
    s.session->Start();
    ASSERT_TRUE(s.session->RestoreEnabled());
    const std::string folder = s.firmware + "/129";
    const std::string change = c.firmwareChange;
    std::error_code ec;
    if (change == "remove stmpsys.sb") {
      std::filesystem::remove(folder + "/stmpsys.sb");
    } else if (change == "extra.bin on a full disk") {
      std::filesystem::remove(folder + "/extra.bin", ec);
      // Where the system has no full device to link to (Wine makes no
      // symbolic links, and Windows has no /dev/full), the case cannot be set up.
      std::filesystem::create_symlink("/dev/full", folder + "/extra.bin", ec);
      if (ec) {
        std::cout << "[ NOTE     ] not tried here: " << c.what << " (" << ec.message() << ")\n";
        continue;
      }
    } else if (change == "extra.bin is a folder") {
      std::filesystem::remove(folder + "/extra.bin", ec);
      std::filesystem::create_directory(folder + "/extra.bin");
    }
    const std::string before = PlayerMedia(s.world.directory);
    const std::uint32_t commandsBefore = s.world.emulated->CommandCount();
    const std::size_t mainsBefore = s.view.mains.size();

    const StStatus r = s.session->OnRestore();
    EXPECT_NE(r, ST_OK);
    EXPECT_NE(r, CRestoreSession::kIdentityRefused);
    if (c.errorBox) {
      EXPECT_EQ(s.view.errors, std::vector<StStatus>{r});
      EXPECT_EQ(s.view.mains.size(), mainsBefore);  // the message stays
    } else {
      EXPECT_TRUE(s.view.errors.empty());
      EXPECT_EQ(s.view.mains.back(), s.Failed(r));
    }
    EXPECT_EQ(PlayerMedia(s.world.directory), before);
    EXPECT_TRUE(s.world.plugged->Plugged());  // not reset, not ejected
    EXPECT_EQ(s.world.plugged->Restarts(), 0);
    if (change.rfind("extra.bin", 0) == 0) {
      // Nothing at all reached the player: the file is written first.
      EXPECT_EQ(s.world.emulated->CommandCount(), commandsBefore);
      EXPECT_EQ(r, ST_ERR_FILE_WRITE);
      EXPECT_EQ(s.world.updater.GetErrorObject()->GetText(), plat::Utf8ToWide(folder + "/extra.bin"));
    }
    EXPECT_FALSE(s.session->IsActive());
    EXPECT_TRUE(s.world.OthersUntouched());
  }
}

// When the player restarts after its chip reset, the volume can no longer be
// unlocked; the handles on the device that left are closed all the same.
TEST(RestoreSession, NoHandleStaysOpenOnAPlayerThatRestarted) {
  SessionWorld s({}, true);
  s.session->Start();
  const std::shared_ptr<plat::sim::SimDisk> disk = s.world.plugged->Disk();
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->OpenHandles(), 0);  // the scan closed what it opened
  ASSERT_EQ(s.session->OnRestore(), ST_OK);
  EXPECT_EQ(s.world.plugged->Restarts(), 1);
  EXPECT_EQ(disk->OpenHandles(), 0);
  // The messages keep their order: unlocking (45) is shown, closing (46) is
  // not reached once the unlock has failed.
  EXPECT_NE(std::find(s.view.statuses.begin(), s.view.statuses.end(), s.Progress(45)), s.view.statuses.end());
  EXPECT_EQ(std::find(s.view.statuses.begin(), s.view.statuses.end(), s.Progress(46)), s.view.statuses.end());
}

// Outside a restore the listener keeps only what it was told: the bar, the
// status line and the log stay, while Pump still delivers device changes.
TEST(RestoreSession, TheListenerIsQuietWhileInactive) {
  SessionWorld s({}, true);
  s.session->Start();
  ASSERT_FALSE(s.session->IsActive());
  const std::size_t statuses = s.view.statuses.size();
  s.view.range = 7;
  s.view.position = 3;
  s.session->SetRange(39);
  s.session->ShowMessage(4, 4);
  s.session->ShowDriveMessage(6, 1, 3);
  s.session->ShowMessage(49, 1);
  s.session->Step();
  EXPECT_EQ(s.view.statuses.size(), statuses);
  EXPECT_EQ(s.view.range, 7);
  EXPECT_EQ(s.view.position, 3);

  // The player leaves; the next Pump hands the change to the session.
  const std::size_t mains = s.view.mains.size();
  s.world.plugged->Unplug();
  s.session->Pump(1);
  ASSERT_GT(s.view.mains.size(), mains);
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kConnect));
  EXPECT_FALSE(s.session->RestoreEnabled());
}

// With the English-log option the run log is English, and only the log: the
// user still reads the window in the language of the system.
TEST(RestoreSession, TheEnglishLogOptionChangesOnlyTheLog) {
  SessionWorld s({}, true);
  CStResource german(&s.world.config, 0x0407);
  ASSERT_EQ(german.SetLanguage(9), ST_OK);
  const std::string logFile = s.world.dir.File("run.log");
  std::wstring restoredText, englishStart, englishOpening, germanOpening;
  german.LoadText(CRestoreSession::kRestored, restoredText, false);
  german.LoadText(CRestoreSession::kRestoreStarted, englishStart, true);
  german.ProgressText(2, englishOpening, true);
  german.ProgressText(2, germanOpening, false);
  ASSERT_NE(englishOpening, germanOpening);
  {
    CStLogger logger(plat::Utf8ToWide(logFile));
    CRestoreSession session(s.world.updater, german, s.world.config, s.view, &logger);
    s.view.session = &session;
    s.world.updater.SetProgress(&session);
    session.Start();
    ASSERT_TRUE(session.RestoreEnabled());
    ASSERT_EQ(session.OnRestore(), ST_OK);
    s.world.updater.SetProgress(s.session.get());
    s.view.session = s.session.get();
  }
  EXPECT_EQ(s.view.mains.back(), restoredText);
  EXPECT_NE(std::find(s.view.statuses.begin(), s.view.statuses.end(), germanOpening), s.view.statuses.end());
  EXPECT_EQ(std::find(s.view.statuses.begin(), s.view.statuses.end(), englishOpening), s.view.statuses.end());
  std::string log;
  std::ifstream in(logFile, std::ios::binary);
  for (std::string line; std::getline(in, line);) log += line + "\n";
  EXPECT_NE(log.find(plat::WideToUtf8(englishStart)), std::string::npos) << log;
  EXPECT_NE(log.find(plat::WideToUtf8(englishOpening)), std::string::npos) << log;
  EXPECT_EQ(log.find(plat::WideToUtf8(germanOpening)), std::string::npos) << log;
}

// Consent follows the player: a player in recovery mode beside another one
// is not sent its firmware (the one that restarted could pass for the one
// the user was shown), both stay untouched, and the session says that more
// than one player is connected.
TEST(RestoreSession, ARecoveryPlayerBesideAnotherIsNotSentItsFirmware) {
  SessionWorld s;  // in recovery mode
  auto second = s.world.AnotherPlayer("healthy");
  ASSERT_TRUE(second);
  emu::PlayerWorld plugged(s.world.machine, second, L'G');
  const std::string before = PlayerMedia(s.world.dir.File("healthy"));
  s.session->Start();
  EXPECT_EQ(s.world.plugged->Restarts(), 0);
  EXPECT_TRUE(s.world.plugged->RecoveryWrites().empty());
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kSeveral));
  EXPECT_FALSE(s.session->RestoreEnabled());
  EXPECT_FALSE(s.session->RecoveryFirmwareSent());
  EXPECT_EQ(s.session->MostPlayersSeen(), 2u);
  EXPECT_EQ(PlayerMedia(s.world.dir.File("healthy")), before);
}

// The player shown as ready is the one restored: another plugged in its
// place before the restore opens it (no device change reached the session)
// receives nothing, and the session says it found another player.
TEST(RestoreSession, AnotherPlayerInThePlaceOfTheOneShownGetsNothing) {
  SessionWorld s({}, true);
  s.session->Start();
  ASSERT_TRUE(s.session->RestoreEnabled());
  plat::SetDeviceChangeSink(nullptr);
  s.world.plugged.reset();
  auto swapped = s.world.AnotherPlayer("other");
  ASSERT_TRUE(swapped);
  emu::PlayerWorld plugged(s.world.machine, swapped, L'E');
  const std::string before = PlayerMedia(s.world.dir.File("other"));
  EXPECT_NE(s.session->OnRestore(), ST_OK);
  EXPECT_TRUE(s.session->OtherPlayerFound());
  EXPECT_FALSE(s.session->PlayerWritten());
  EXPECT_EQ(PlayerMedia(s.world.dir.File("other")), before);
}

// The window's ready text ends with the firmware a restore writes; the
// other texts stay as they are.
TEST(RestoreSession, TheReadyTextNamesTheFirmware) {
  SessionWorld s;
  const std::wstring firmware = L"Firmware to write: version 1.1.5 for the families 128, 129, from /packages.";
  s.session->SetFirmwareText(firmware);
  s.session->Start();
  ASSERT_FALSE(s.view.mains.empty());
  EXPECT_EQ(s.view.mains.front(), s.Text(CRestoreSession::kRecoveryFound));
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kReady) + L"\n" + firmware);
}
