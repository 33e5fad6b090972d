// What the front-ends ask the updater about the devices, instead of making
// transports of their own: a transport of the Windows version's kind, the
// count of the players connected, and the player's removal.
#include <gtest/gtest.h>

#include <memory>

#include "platform/storage.h"
#include "support/world.h"
#include "transport/st_scsi.h"
#include "updater/st_updater.h"

namespace {

bool HasLetter(wchar_t letter) { return (plat::GetLogicalDrives() >> (letter - L'A')) & 1u; }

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
