// The restore as the front-ends run it, on the emulated player: found in
// recovery mode, sent its firmware, restored, verified, labelled, ejected;
// and every row of the failure table with the code the user sees.
#include "app/restore_session.h"

#include <gtest/gtest.h>

#include "platform/sync.h"
#include "support/player_check.h"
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
  emu::PlayerState other;
  other.serial = "KT9999999999ZZ";
  std::string error;
  ASSERT_TRUE(emu::EmulatedPlayer::Create(two.world.dir.File("second"), other, true, &error));
  auto second = emu::EmulatedPlayer::Open(two.world.dir.File("second"), &error);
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
      EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kReady));  // unchanged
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
// second restore of the same player succeeds and verifies.
class FaultMatrix : public ::testing::TestWithParam<bool> {};

TEST_P(FaultMatrix, EveryCommandOfARestore) {
  const bool vanish = GetParam();
  const std::uint32_t commands = CommandsOfARestore();
  ASSERT_GT(commands, 50u);
  RecordProperty("commands", static_cast<int>(commands));
  TempDir shared;
  const std::string firmware = shared.File("fw");
  std::filesystem::copy(KIVO_FIRMWARE_DIR, firmware, std::filesystem::copy_options::recursive);
  {
    for (std::uint32_t k = 1; k <= commands; ++k) {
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
        const bool reported = s.view.errors == std::vector<StStatus>{first} || s.view.mains.back() == s.Failed(first);
        EXPECT_TRUE(reported);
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

INSTANTIATE_TEST_SUITE_P(RestoreSession, FaultMatrix, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Vanishing") : std::string("Failing");
                         });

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

TEST(RestoreSession, AnUnreadableLabelStillCountsAsARestore) {
  SessionWorld s({}, true);
  s.session->Start();
  emu::Faults faults;
  faults.labelUnreadable = true;
  s.world.emulated->SetFaults(faults);
  const plat::ULONGLONG before = plat::GetTickCount64();
  EXPECT_EQ(s.session->OnRestore(), ST_OK);
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kRestored));
  // Ten tries a second apart (simulated time), then the label is left as the
  // formatter wrote it: none.
  EXPECT_GE(plat::GetTickCount64() - before, 10000u);
  s.world.emulated->SetFaults({});
  EXPECT_FALSE(s.world.plugged->Plugged());  // ejected
  const std::string volume = CutDataVolume(*s.world.emulated, s.world.dir.Path().string());
  ASSERT_FALSE(volume.empty());
  const ToolResult shown = RunTool("MTOOLS_SKIP_CHECK=1 " + Tool("mlabel") + " -s -i " + volume + " ::");
  EXPECT_NE(shown.output.find("has no label"), std::string::npos) << shown.output;
}
