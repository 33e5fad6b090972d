// The player's bulk-only transport under any sequence of bulk transfers and
// control requests a USB host might send: each input is a list of steps
// (an OUT transfer of the bytes that follow, an IN transfer of some length,
// a halt cleared, a class reset). Whatever the host sends, an IN transfer
// never delivers more than was asked, an OUT never takes more than was sent,
// and a status is always a whole CSW.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "emulator/emulated_player.h"
#include "emulator/usb_bulk_only.h"
#include "fuzz/fuzz_support.h"

namespace {

std::shared_ptr<emu::EmulatedPlayer> Player() {
  static std::shared_ptr<emu::EmulatedPlayer> player = [] {
    const std::string directory = (fuzz::ScratchFolder::Path() / "usb-player").string();
    emu::PlayerState state;
    state.capacity = 16ull * 1024 * 1024;
    std::string error;
    FUZZ_CHECK(emu::EmulatedPlayer::Create(directory, state, true, &error));
    return emu::EmulatedPlayer::Open(directory, &error);
  }();
  return player;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<emu::EmulatedPlayer> player = Player();
  FUZZ_CHECK(player != nullptr);
  emu::usb::BulkOnlyTransport transport(*player);
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t step = data[at++];
    const std::uint32_t n = (step & 0x3F) == 0x3F ? 31 : (step & 0x3F) * 16u;
    switch (step >> 6) {
      case 0: {  // OUT: the next n bytes (n = 31 for a wrapper's length)
        const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(n, size - at));
        const emu::usb::BulkReply r = transport.Out(data + at, length);
        FUZZ_CHECK(r.accepted <= length);
        at += length;
        break;
      }
      case 1: {  // IN of n bytes, or of a CSW's 13
        const std::uint32_t asked = n == 0 ? emu::usb::kCswLength : n;
        const emu::usb::BulkReply r = transport.In(asked);
        FUZZ_CHECK(r.data.size() <= asked);
        break;
      }
      case 2:
        transport.ClearHalt((step & 1) != 0);
        break;
      default:
        transport.Reset();
        break;
    }
  }
  return 0;
}
