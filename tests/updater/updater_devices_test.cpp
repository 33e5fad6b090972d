// What the front-ends ask the updater about the devices, instead of making
// transports of their own: a transport of the Windows version's kind, the
// count of the players connected, and the player's removal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "support/session_world.h"
#include "support/world.h"
#include "support/machine_thread.h"
#include "transport/st_scsi.h"
#include "updater/st_updater.h"

namespace {

bool HasLetter(wchar_t letter) { return (plat::GetLogicalDrives() >> (letter - L'A')) & 1u; }

// The player coming back after its chip reset, `after` ms later on the
// machine's clock (INFINITE: never).
struct ComeBack {
  emu::PlayerWorld* player;
  plat::DWORD after;
};

plat::DWORD PlugLater(plat::LPVOID p) {
  const auto* back = static_cast<const ComeBack*>(p);
  if (back->after == plat::INFINITE) return 0;
  plat::HANDLE never = plat::CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
  plat::WaitForSingleObject(never, back->after);
  plat::CloseHandle(never);
  back->player->Plug();
  return 0;
}

// The label step, on a thread of the machine's own: the clock moves only
// while every such thread waits, so what the step sees of it is exact.
struct LabelStep {
  CStUpdater* updater;
  StStatus status = ST_OK;
  plat::ULONGLONG elapsed = 0;
};

plat::DWORD SetLabel(plat::LPVOID p) {
  auto* step = static_cast<LabelStep*>(p);
  const plat::ULONGLONG start = plat::GetTickCount64();
  step->status = step->updater->SetDefaultVolumeLabel();
  step->elapsed = plat::GetTickCount64() - start;
  return 0;
}

}  // namespace

TEST(UpdaterDevices, MakesTheTransportTheWindowsVersionCallsFor) {
  struct Case {
    plat::DWORD major, minor;
    StStatus status;
    const char* transport;  // null: none
  };
  const Case cases[] = {
      {5, 1, ST_OK, "CStScsi_Nt"},     // XP
      {5, 0, ST_OK, "CStScsi_Nt"},     // 2000
      {4, 10, ST_OK, "CStScsi_9x"},    // 98: the ASPI layer
      {4, 90, ST_OK, "CStScsi_9x"},    // Me
      {6, 1, ST_ERR_PLATFORM, nullptr},  // a later Windows: not supported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    World world;
    world.machine.SetVersion(c.major, c.minor);
    std::unique_ptr<CStScsi> transport;
    EXPECT_EQ(world.updater.CreateTransport(transport), c.status);
    if (c.transport == nullptr) {
      EXPECT_EQ(transport, nullptr);
      continue;
    }
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->GetName(), c.transport);
    // The transport finds the player as the restore's own does.
    EXPECT_EQ(transport->FindPlayerDrive(), ST_OK);
    EXPECT_EQ(transport->GetDriveLetter(), L'E');
  }
}

TEST(UpdaterDevices, CountsThePlayersOnEveryWindowsVersion) {
  for (const auto& [major, minor] : {std::pair<plat::DWORD, plat::DWORD>{5, 1}, {4, 10}}) {
    SCOPED_TRACE(testing::Message() << major << "." << minor);
    World world;
    world.machine.SetVersion(major, minor);
    // The player; the sticks and the fixed disk beside it are no players.
    EXPECT_EQ(world.updater.CountPlayers(), 1u);
    // A second one, in recovery mode.
    emu::PlayerState recovery;
    recovery.mode = "recovery";
    std::string error;
    ASSERT_TRUE(emu::EmulatedPlayer::Create(world.dir.File("recovery"), recovery, false, &error)) << error;
    emu::PlayerWorld second(world.machine, emu::EmulatedPlayer::Open(world.dir.File("recovery"), &error), L'G');
    EXPECT_EQ(world.updater.CountPlayers(), 2u);
    world.plugged->Unplug();
    EXPECT_EQ(world.updater.CountPlayers(), 1u);
  }
  World empty({}, true, L'E', false);
  EXPECT_EQ(empty.updater.CountPlayers(), 0u);
}

TEST(UpdaterDevices, EjectsThePlayerAndNothingElse) {
  World world;
  EXPECT_EQ(world.updater.EjectPlayer(), 0u);
  EXPECT_FALSE(world.plugged->Plugged());
  EXPECT_FALSE(HasLetter(L'E'));
  EXPECT_TRUE(HasLetter(L'C') && HasLetter(L'D') && HasLetter(L'F'));
  EXPECT_TRUE(world.OthersUntouched());
  // Nothing left to eject: a failure.
  EXPECT_EQ(world.updater.EjectPlayer(), 1u);
}

// The label waits for the reset player to come back: it is set as soon as
// the player's disk is there again, not at the next whole second, and a
// player that stays away is given up after ten seconds, as before, with
// the label's own status. On the simulated machine's clock.
TEST(UpdaterDevices, LabelsThePlayerAsSoonAsItComesBackAfterItsReset) {
  struct Case {
    const char* what;
    plat::DWORD backAfter;  // INFINITE: never
    StStatus status;
    plat::ULONGLONG elapsed;
  };
  const Case cases[] = {
      {"back at once", 0, ST_OK, 0},
      {"back after 300 ms", 300, ST_OK, 300},
      {"back after 2.3 s", 2300, ST_OK, 2300},
      {"back after 9.7 s", 9700, ST_OK, 9700},
      {"back after the bound", 10500, ST_ERR_VOLUME_LABEL, 10000},
      {"never back", plat::INFINITE, ST_ERR_VOLUME_LABEL, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A restored player (its data drive formatted, labelled at once as its
    // reset is instant here) whose label is cleared again.
    World world;
    UseFirmwareCopy(world);
    const StStatus opened = world.updater.OpenMscDevice();
    ASSERT_TRUE(opened == ST_OK || opened == ST_ERR_MEDIA_TABLE) << opened;
    ASSERT_EQ(world.updater.RestoreMedia(), ST_OK);
    ASSERT_TRUE(plat::SetVolumeLabelA("E:\\", ""));
    // Reset, it has left; it comes back while the label step waits for it.
    world.plugged->Unplug();
    ComeBack back{world.plugged.get(), c.backAfter};
    LabelStep step{&world.updater};
    OnMachineThread([&] {
      plat::HANDLE plugger = plat::CreateThread(nullptr, 0, PlugLater, &back, 0, nullptr);
      plat::HANDLE labeller = plat::CreateThread(nullptr, 0, SetLabel, &step, 0, nullptr);
      ASSERT_NE(plugger, nullptr);
      ASSERT_NE(labeller, nullptr);
      EXPECT_EQ(plat::WaitForSingleObject(labeller, 60000), plat::WAIT_OBJECT_0);
      EXPECT_EQ(plat::WaitForSingleObject(plugger, 60000), plat::WAIT_OBJECT_0);
      plat::CloseHandle(labeller);
      plat::CloseHandle(plugger);
    });
    EXPECT_EQ(step.status, c.status);
    EXPECT_EQ(step.elapsed, c.elapsed);
    if (!world.plugged->Plugged()) world.plugged->Plug();  // to look at what it kept
    char label[32] = {};
    EXPECT_TRUE(plat::GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(label, c.status == ST_OK ? "KIVO" : "");
  }
}
