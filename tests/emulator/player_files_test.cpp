// The emulated player's files on the host, as every system must keep them:
// byte for byte (no line ends rewritten, no byte taken for an end of file),
// replaced whole, appended in order, under names outside ASCII.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/emulated_desk.h"
#include "emulator/emulated_player.h"
#include "emulator/host_path.h"
#include "support/temp_dir.h"

namespace {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

std::string Bytes(const std::string& utf8Path) { return ReadWholeFile(emu::HostPath(utf8Path)); }

bool Exists(const std::string& utf8Path) { return std::filesystem::exists(emu::HostPath(utf8Path)); }

void Put(const std::string& utf8Path, const std::string& bytes) {
  std::ofstream(emu::HostPath(utf8Path), std::ios::binary | std::ios::trunc) << bytes;
}

ScsiOutcome SetVersion(emu::EmulatedPlayer& player, std::uint8_t drive, std::uint8_t revision) {
  // Sets a system drive's component version to 1.2.revision.
  std::uint8_t cdb[16] = {0xC5, 0x20, drive, 7, 0, 1, 0, 2, 0, revision};
  ScsiCommand c;
  c.cdb = cdb;
  c.cdbLength = sizeof cdb;
  return player.Execute(c);
}

// A save replaces the state whole, over an old one and over what a save
// killed halfway left beside it: the file holds the new text exactly (its
// line ends as written), nothing of the old or of the leftover, and no
// temporary file stays.
TEST(PlayerStateFile, ASaveReplacesTheOldStateWholeAndExactly) {
  TempDir temp;
  const std::string dir = emu::Utf8Path(temp.Path() / "player");
  std::string error;
  ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, emu::PlayerState{}, true, &error)) << error;
  struct Case {
    const char* what;
    std::string leftover;  // player.txt.new as a killed save left it
  };
  const Case cases[] = {
      {"over the old state", ""},
      {"over a longer leftover of a killed save", std::string(64 * 1024, 'x')},
      {"over a leftover holding line ends and an end-of-file byte", "serial = \r\n\x1A\x1A\r\n" + std::string(999, 'y')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.leftover.empty()) Put(dir + "/player.txt.new", c.leftover);
    emu::PlayerState state;
    ASSERT_TRUE(emu::PlayerState::Load(dir, &state, &error)) << error;
    state.serial = "KT00000000000" + std::to_string(++n);
    ASSERT_TRUE(state.Save(dir, &error)) << error;
    EXPECT_EQ(Bytes(dir + "/player.txt"), state.ToText());
    EXPECT_FALSE(Exists(dir + "/player.txt.new"));
    emu::PlayerState loaded;
    ASSERT_TRUE(emu::PlayerState::Load(dir, &loaded, &error)) << error;
    EXPECT_EQ(loaded.serial, state.serial);
  }
}

// A state is read whole whatever bytes it holds: a comment with a
// carriage return and the byte that ends a text file on Windows (0x1A) is
// followed by lines that count.
TEST(PlayerStateFile, AStateIsReadWholeWhateverBytesItHolds) {
  TempDir temp;
  const std::string dir = emu::Utf8Path(temp.Path() / "player");
  std::string error;
  emu::PlayerState state;
  state.serial = "KT0000000000ZZ";
  ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, state, true, &error)) << error;
  const std::string text = Bytes(dir + "/player.txt");
  Put(dir + "/player.txt", "# a note \x1A\r that stops no reader\n" + text);
  emu::PlayerState loaded;
  ASSERT_TRUE(emu::PlayerState::Load(dir, &loaded, &error)) << error;
  EXPECT_EQ(loaded.serial, "KT0000000000ZZ");
  EXPECT_TRUE(loaded.allocated);
  EXPECT_EQ(loaded.drives.size(), emu::EmulatedPlayer::FactoryLayout(state.capacity).size());
}

// Changes of several drives go to the journal one after the other: each is
// read back, none written over another.
TEST(PlayerStateFile, TheJournalKeepsEveryChangeInOrder) {
  TempDir temp;
  const std::string dir = emu::Utf8Path(temp.Path() / "player");
  std::string error;
  ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, emu::PlayerState{}, true, &error)) << error;
  auto player = emu::EmulatedPlayer::Open(dir, &error);
  ASSERT_TRUE(player) << error;
  for (std::uint8_t drive = 1; drive <= 4; ++drive) ASSERT_EQ(SetVersion(*player, drive, drive).status, 0);
  ASSERT_EQ(SetVersion(*player, 2, 9).status, 0);  // a later change of the same drive wins
  ASSERT_TRUE(Exists(dir + "/" + emu::kJournalFile));
  emu::PlayerState loaded;
  ASSERT_TRUE(emu::PlayerState::Load(dir, &loaded, &error)) << error;
  const std::uint16_t revisions[] = {1, 9, 3, 4};
  for (std::uint8_t drive = 1; drive <= 4; ++drive) {
    SCOPED_TRACE(static_cast<int>(drive));
    EXPECT_EQ(emu::VersionText(loaded.drives[drive].component), "1.2." + std::to_string(revisions[drive - 1]));
  }
  EXPECT_EQ(loaded.ToText(), player->State().ToText());
}

// A player's folder may have a name outside ASCII (and outside any code
// page): it is made, opened, driven and opened again under that very name.
TEST(PlayerFolder, ANameOutsideAsciiHoldsThePlayer) {
  TempDir temp;
  const std::string name = "pl\xC3\xA5yer-\xD0\xBA\xD1\x96\xD0\xB2\xD0\xBE-\xE9\x9F\xB3";  // "plåyer-ківо-音"
  const std::string dir = emu::Utf8Path(temp.Path()) + "/" + name;
  std::string error;
  {
    EmulatedDesk desk;
    desk.announce = false;
    ASSERT_TRUE(desk.Open(dir, &error)) << error;
    ASSERT_TRUE(desk.player);
    EXPECT_EQ(desk.player->State().mode, emu::player_mode::kRecovery);
  }
  emu::PlayerState state;
  ASSERT_TRUE(emu::PlayerState::Load(dir, &state, &error)) << error;
  state.mode = emu::player_mode::kMassStorage;
  state.allocated = true;
  state.drives = emu::EmulatedPlayer::FactoryLayout(state.capacity);
  ASSERT_TRUE(state.Save(dir, &error)) << error;
  {
    auto player = emu::EmulatedPlayer::Open(dir, &error);
    ASSERT_TRUE(player) << error;
    const std::vector<std::uint8_t> sector(emu::kDataSectorSize, 0xA5);
    ASSERT_EQ(player->WriteMedia(0, sector.data(), static_cast<std::uint32_t>(sector.size())), plat::ERROR_SUCCESS);
    ASSERT_EQ(SetVersion(*player, 1, 7).status, 0);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
    names.push_back(emu::Utf8Path(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_EQ(Bytes(dir + "/data.img").substr(0, emu::kDataSectorSize), std::string(emu::kDataSectorSize, '\xA5'));
  {
    EmulatedDesk desk;
    desk.announce = false;
    ASSERT_TRUE(desk.Open(dir, &error)) << error;
    ASSERT_TRUE(desk.player);
    const emu::PlayerState again = desk.player->State();
    EXPECT_EQ(emu::VersionText(again.drives[1].component), "1.2.7");
  }
}

}  // namespace
