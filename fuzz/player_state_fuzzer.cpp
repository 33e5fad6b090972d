// The emulated player's state file (player.txt, "key = value" lines that a
// person may edit): it is read, written back and read again to the same
// state, and a player opened from it answers the host's identification
// requests (INQUIRY and its pages, READ CAPACITY, the drive table, a read of
// the first sector) without harm, whatever the file says.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "emulator/player_state.h"
#include "fuzz/fuzz_support.h"

namespace {

using plat::sim::ScsiCommand;

void Send(emu::EmulatedPlayer& player, std::initializer_list<std::uint8_t> cdb, std::uint32_t dataIn) {
  const std::vector<std::uint8_t> block(cdb);
  std::vector<std::uint8_t> data(dataIn);
  ScsiCommand command;
  command.cdb = block.data();
  command.cdbLength = static_cast<std::uint32_t>(block.size());
  command.dataIn = true;
  command.data = data.data();
  command.dataLength = dataIn;
  command.timeoutSeconds = 10;
  const plat::sim::ScsiOutcome outcome = player.Execute(command);
  FUZZ_CHECK(outcome.transferred <= dataIn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::Text(data, size);
  emu::PlayerState state;
  std::string error;
  if (!emu::PlayerState::FromText(text, &state, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const std::string written = state.ToText();
  emu::PlayerState reread;
  FUZZ_CHECK(emu::PlayerState::FromText(written, &reread, &error));
  FUZZ_CHECK(reread.ToText() == written);

  // A player directory holding only this state file.
  const std::filesystem::path directory = fuzz::ScratchFolder::Path() / "player";
  std::filesystem::create_directory(directory);
  fuzz::ScratchFolder::WriteFile("player/player.txt", data, size);
  {
    const std::shared_ptr<emu::EmulatedPlayer> player = emu::EmulatedPlayer::Open(directory.string(), &error);
    FUZZ_CHECK(player != nullptr);
    const std::uint8_t vendorIn = state.variant == 16 ? 0xC2 : 0xC4;
    Send(*player, {0x12, 0, 0, 0, 96, 0}, 96);
    for (std::uint8_t page : {0x00, 0x80, 0x81, 0x83, 0xC0}) Send(*player, {0x12, 1, page, 0, 255, 0}, 255);
    for (int page = 0xC1; page <= 0xFF; ++page)
      Send(*player, {0x12, 1, static_cast<std::uint8_t>(page), 0, 255, 0}, 255);
    Send(*player, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    Send(*player, {vendorIn, 0x05, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2 + 11 * 10);
    Send(*player, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
    player->MediaBytes();
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}
