// The players as kivo-restore lists them and names them before a restore:
// every player on the desk described by the read-only identity queries
// alone, so that the survey can run before the user agreed to anything.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "platform/sim/plain_disk.h"
#include "support/player_snapshot.h"
#include "support/world.h"
#include "updater/player_survey.h"

namespace {

// INQUIRY (any page) and the receiving vendor opcode with the media
// information, drive table and drive information sub-commands: nothing that
// writes, erases, resets or moves sectors.
bool OnlyIdentityQueries(emu::EmulatedPlayer& player, std::string* seen) {
  const std::set<std::uint8_t> reads = {0x02, 0x05, 0x12};
  bool only = true;
  for (const auto& [opcode, sub] : player.History()) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x/%02x ", opcode, sub);
    *seen += text;
    // READ(10): the machine reads a disk that arrives (its partition table
    // and label), as it would with any disk; nothing is ever written.
    only = only && (opcode == 0x12 || opcode == 0x28 || (opcode == 0xC4 && reads.count(sub) != 0));
  }
  // A survey that asked nothing would prove nothing.
  return only && !seen->empty();
}

std::uint64_t TableBytes(const emu::PlayerState& state) {
  std::uint64_t bytes = 0;
  for (const emu::Drive& d : state.drives) bytes += d.size;
  return bytes;
}

TEST(PlayerSurvey, DescribesEachPlayerByItsIdentityAndTouchesNothing) {
  struct Case {
    const char* name;
    bool factory;           // a drive table, else blank media
    bool visibleBuild;      // the property list names the build
    bool familyInInquiry;
  };
  const Case cases[] = {
      {"factory state", true, true, true},
      {"no visible build: the player drive's version", true, false, true},
      {"family only in the property list", true, true, false},
      {"blank media", false, true, true},
  };
  for (const Case& c : cases) {
    emu::PlayerState state;
    state.serial = "KT00SURVEY01";
    if (!c.visibleBuild) state.visibleBuild = "";
    state.familyInInquiry = c.familyInInquiry;
    World world(state, c.factory);
    const emu::PlayerState before = world.emulated->State();
    const std::string media = PlayerMedia(world.directory);
    world.emulated->ClearHistory();

    const std::vector<PlayerSummary> players = SurveyPlayers(world.updater);
    ASSERT_EQ(players.size(), 1u) << c.name;
    const PlayerSummary& p = players[0];
    EXPECT_FALSE(p.recovery);
    EXPECT_EQ(p.serial, "KT00SURVEY01") << c.name;
    EXPECT_EQ(p.family, 129) << c.name;
    EXPECT_EQ(p.driveLetter, L'E');
    EXPECT_EQ(p.deviceName, L"\\\\.\\E:");
    EXPECT_EQ(p.blankMedia, !c.factory) << c.name;
    EXPECT_EQ(p.capacityBytes, c.factory ? TableBytes(before) : 0u) << c.name;
    EXPECT_EQ(p.capacityBytes > 0, c.factory) << c.name;
    if (c.visibleBuild) {
      EXPECT_EQ(p.firmwareVersion, "1.1.5") << c.name;
    } else {
      std::string version;
      for (const emu::Drive& d : before.drives)
        if (d.type == emu::Drive::kSystem && d.tag == 0x00)
          version = std::to_string(d.product.major) + "." + std::to_string(d.product.minor) + "." +
                    std::to_string(d.product.revision);
      EXPECT_FALSE(version.empty());
      EXPECT_EQ(p.firmwareVersion, version) << c.name;
    }

    std::string seen;
    EXPECT_TRUE(OnlyIdentityQueries(*world.emulated, &seen)) << c.name << ": " << seen;
    EXPECT_EQ(PlayerMedia(world.directory), media) << c.name;
    EXPECT_EQ(world.emulated->State().mode, before.mode);
    EXPECT_TRUE(world.OthersUntouched()) << c.name;
  }
}

TEST(PlayerSurvey, ListsEveryPlayerAndOneInRecoveryMode) {
  World world;  // a player in the factory state at E:
  emu::PlayerState second;
  second.serial = "KT00SECOND02";
  std::string error;
  const std::string secondDir = world.dir.File("second");
  ASSERT_TRUE(emu::EmulatedPlayer::Create(secondDir, second, true, &error)) << error;
  auto secondPlayer = emu::EmulatedPlayer::Open(secondDir, &error);
  emu::PlayerWorld secondPlugged(world.machine, secondPlayer, L'G');
  emu::PlayerState recovering;
  recovering.mode = emu::player_mode::kRecovery;
  const std::string thirdDir = world.dir.File("third");
  ASSERT_TRUE(emu::EmulatedPlayer::Create(thirdDir, recovering, false, &error)) << error;
  auto thirdPlayer = emu::EmulatedPlayer::Open(thirdDir, &error);
  emu::PlayerWorld thirdPlugged(world.machine, thirdPlayer);

  const std::vector<PlayerSummary> players = SurveyPlayers(world.updater);
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players[0].driveLetter, L'E');
  EXPECT_EQ(players[0].serial, emu::PlayerState{}.serial);
  EXPECT_EQ(players[1].driveLetter, L'G');
  EXPECT_EQ(players[1].serial, "KT00SECOND02");
  EXPECT_TRUE(players[2].recovery);
  EXPECT_EQ(players[2].deviceName, L"\\\\.\\StMp3RecDevice0");
  EXPECT_EQ(players[2].recoveryIndex, 0);
  EXPECT_TRUE(players[2].serial.empty());
  // Asked only whether it is there: no boot image went out.
  EXPECT_TRUE(thirdPlugged.RecoveryWrites().empty());
  EXPECT_EQ(thirdPlayer->State().mode, emu::player_mode::kRecovery);
  std::string seen;
  EXPECT_TRUE(OnlyIdentityQueries(*secondPlayer, &seen)) << seen;
}

// A disk whose INQUIRY copies the player's but that refuses its commands is
// listed as a look-alike, with its letter, and is written nothing.
TEST(PlayerSurvey, ALookAlikeIsListedAsNoPlayer) {
  World world;  // the player at E:
  auto mimic = std::make_shared<plat::sim::PlainDisk>("Orvex", "Kivo", 256ull << 20);
  plat::sim::DiskIdentity id;
  id.vendor = "Orvex";
  id.product = "Kivo";
  id.revision = "1.00";
  id.serial = "MIMIC1";
  id.removable = true;
  id.bus = "usbstor";
  world.machine.AddDisk(std::make_shared<plat::sim::SimDisk>(id, mimic), L'G');
  const std::vector<PlayerSummary> players = SurveyPlayers(world.updater);
  ASSERT_EQ(players.size(), 2u);
  EXPECT_FALSE(players[0].lookAlike);
  EXPECT_EQ(players[0].driveLetter, L'E');
  EXPECT_TRUE(players[1].lookAlike);
  EXPECT_EQ(players[1].driveLetter, L'G');
  EXPECT_EQ(players[1].deviceName, L"\\\\.\\G:");
  EXPECT_TRUE(players[1].serial.empty());
  EXPECT_EQ(mimic->BytesWritten(), 0u);
}

// kivo-restore --player, once the others are out of sight: the chosen
// player, as the survey described it, is known again by its INQUIRY and
// serial number alone; a player swapped in at its letter, one beside it, one
// in recovery mode beside it, or none at all is not the chosen one alone.
TEST(PlayerSurvey, TheRecheckKnowsTheChosenPlayerAgainAndNothingElse) {
  enum class Change { kNone, kSwapped, kBeside, kRecoveryBeside, kGone };
  struct Case {
    const char* what;
    Change change;
    bool same;
    std::uint32_t inSight;
  };
  const Case cases[] = {
      {"nothing changed", Change::kNone, true, 1},
      {"another player swapped in at its letter", Change::kSwapped, false, 1},
      {"another player plugged in beside it", Change::kBeside, false, 2},
      {"a player in recovery mode beside it", Change::kRecoveryBeside, false, 2},
      {"the chosen player gone", Change::kGone, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;  // the chosen player at E:, among the desk's other disks
    const std::vector<PlayerSummary> surveyed = SurveyPlayers(world.updater);
    std::vector<PlayerSummary> players = surveyed;
    std::erase_if(players, [](const PlayerSummary& p) { return p.lookAlike; });
    ASSERT_EQ(players.size(), 1u);
    const PlayerSummary chosen = players[0];
    std::shared_ptr<emu::EmulatedPlayer> other = world.AnotherPlayer("other", "KT00OTHER003");
    ASSERT_NE(other, nullptr);
    std::unique_ptr<emu::PlayerWorld> otherPlugged;
    if (c.change == Change::kSwapped || c.change == Change::kGone) world.plugged.reset();
    if (c.change == Change::kSwapped) otherPlugged = std::make_unique<emu::PlayerWorld>(world.machine, other, L'E');
    if (c.change == Change::kBeside) otherPlugged = std::make_unique<emu::PlayerWorld>(world.machine, other, L'G');
    std::shared_ptr<emu::EmulatedPlayer> recovering;
    if (c.change == Change::kRecoveryBeside) {
      emu::PlayerState state;
      state.mode = emu::player_mode::kRecovery;
      std::string error;
      ASSERT_TRUE(emu::EmulatedPlayer::Create(world.dir.File("recovering"), state, false, &error)) << error;
      recovering = emu::EmulatedPlayer::Open(world.dir.File("recovering"), &error);
      otherPlugged = std::make_unique<emu::PlayerWorld>(world.machine, recovering);
    }
    world.emulated->ClearHistory();
    other->ClearHistory();

    const PlayerRecheck recheck = RecheckPlayer(world.updater, chosen);
    EXPECT_EQ(recheck.same, c.same);
    EXPECT_EQ(recheck.inSight, c.inSight);
    if (c.same) {
      EXPECT_EQ(recheck.player.serial, chosen.serial);
      EXPECT_EQ(recheck.player.driveLetter, L'E');
    }
    // The chosen player is asked its INQUIRY and serial number page, not
    // what the survey asks (drive table, property list, command-set probe).
    for (const auto& [opcode, sub] : world.emulated->History()) EXPECT_EQ(opcode, 0x12) << int{sub};
    if (c.change == Change::kNone) {
      EXPECT_FALSE(world.emulated->History().empty());
      EXPECT_LE(world.emulated->History().size(), 3u);  // the standard INQUIRY (36, then 96 bytes) and the page
    }
    // The player swapped in is only asked who it is.
    std::string seen;
    if (c.change == Change::kSwapped) {
      EXPECT_TRUE(OnlyIdentityQueries(*other, &seen)) << seen;
    }
    EXPECT_TRUE(world.OthersUntouched());
  }
}

// The player chosen in recovery mode is the only device in recovery mode on
// the port kept, whatever number it had among the others.
TEST(PlayerSurvey, TheRecheckKnowsAChosenPlayerInRecoveryModeWhenItIsTheOnlyOne) {
  emu::PlayerState state;
  state.mode = emu::player_mode::kRecovery;
  World world(state, false);
  const std::vector<PlayerSummary> players = SurveyPlayers(world.updater);
  PlayerSummary chosen;
  for (const PlayerSummary& p : players)
    if (p.recovery) chosen = p;
  ASSERT_TRUE(chosen.recovery);
  chosen.recoveryIndex = 1;  // as it was numbered beside another one
  chosen.deviceName = L"\\\\.\\StMp3RecDevice1";
  const PlayerRecheck alone = RecheckPlayer(world.updater, chosen);
  EXPECT_TRUE(alone.same);
  EXPECT_EQ(alone.inSight, 1u);
  EXPECT_EQ(alone.player.recoveryIndex, 0);
  EXPECT_EQ(alone.player.deviceName, L"\\\\.\\StMp3RecDevice0");
  // Beside a player in mass-storage mode: not alone.
  std::shared_ptr<emu::EmulatedPlayer> other = world.AnotherPlayer("other", "KT00OTHER004");
  ASSERT_NE(other, nullptr);
  emu::PlayerWorld otherPlugged(world.machine, other, L'G');
  const PlayerRecheck beside = RecheckPlayer(world.updater, chosen);
  EXPECT_FALSE(beside.same);
  EXPECT_EQ(beside.inSight, 2u);
}

TEST(PlayerSurvey, ByteCountsReadAsAPersonReadsThem) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {16ull << 20, "16.0 MiB"}, {(4ull << 30) - (1ull << 20), "4.0 GiB"},
      {3ull << 40, "3.0 TiB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountText(bytes), text) << bytes;
}

}  // namespace
