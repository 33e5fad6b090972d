// The raw player of the emulator's tests: a player made in a fresh folder,
// sent raw command blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "support/temp_dir.h"

namespace emu_test {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

// Sends raw command blocks, bypassing the host's command classes: the
// player's own decoding is what is tested here.
class RawPlayer : public ::testing::Test {
 protected:
  void SetUp() override { Make(17, true); }
  void Make(std::int32_t variant, bool factory) {
    emu::PlayerState state;
    state.variant = variant;
    state.capacity = 1ull << 30;
    std::string error;
    const std::string dir = temp.File("p" + std::to_string(++made));
    ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, state, factory, &error)) << error;
    player = emu::EmulatedPlayer::Open(dir, &error);
    ASSERT_TRUE(player) << error;
  }
  ScsiOutcome Send(std::vector<std::uint8_t> cdb, bool dataIn, std::vector<std::uint8_t>* data) {
    ScsiCommand c;
    // Vendor blocks are written short and padded to 16 bytes; a block of 6
    // bytes is sent as it is.
    if (!cdb.empty() && cdb[0] >= 0xC0 && cdb.size() != 6 && cdb.size() < 16) cdb.resize(16, 0);
    c.cdb = cdb.data();
    c.cdbLength = static_cast<std::uint32_t>(cdb.size());
    c.dataIn = dataIn;
    c.data = data ? data->data() : nullptr;
    c.dataLength = data ? static_cast<std::uint32_t>(data->size()) : 0;
    return player->Execute(c);
  }
  static std::uint16_t Code(const ScsiOutcome& o) {
    return o.sense.size() >= 14 ? static_cast<std::uint16_t>((o.sense[12] << 8) | o.sense[13]) : 0xFFFF;
  }
  TempDir temp;
  int made = 0;
  std::shared_ptr<emu::EmulatedPlayer> player;
};

}  // namespace emu_test
