// The bulk-only transport around the emulated player, driven transfer by
// transfer as a USB host drives it: wrappers good and bad, the data phases,
// the stalls and phase errors of the class, and its reset recovery.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/emulated_player.h"
#include "emulator/usb_bulk_only.h"
#include "support/temp_dir.h"

namespace {

using emu::usb::BulkOnlyTransport;
using emu::usb::BulkReply;
using Kind = BulkReply::Kind;

// Builds a 31-byte command block wrapper: signature, tag and length, then direction flag, LUN,
// block length and the command block from byte 15. A block shorter than 16 bytes leaves zeros
// behind it.
std::vector<std::uint8_t> Cbw(std::uint32_t tag, std::uint32_t length, bool in, std::vector<std::uint8_t> cdb,
                              std::uint8_t lun = 0) {
  std::vector<std::uint8_t> w(31, 0);
  const std::uint32_t fields[3] = {emu::usb::kCbwSignature, tag, length};
  // Each field goes out low byte first, whatever the host's byte order: tag 7 becomes 07 00 00 00
  // at bytes 4 to 7.
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 4; ++i) w[4 * f + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
  w[12] = in ? 0x80 : 0x00;
  w[13] = lun;
  w[14] = static_cast<std::uint8_t>(cdb.size());
  // 15 + 16 = 31, so a copy of more than 16 bytes would run past the end of the vector.
  std::memcpy(w.data() + 15, cdb.data(), std::min<std::size_t>(cdb.size(), 16));
  return w;
}

// The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

struct Csw {
  std::uint32_t tag = 0, residue = 0;
  // Stays -1 when no valid CSW was read. A real status is one byte, 0 to 255, so the two cannot be
  // confused.
  int status = -1;
};

class BulkOnly : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }
  // Replaces player and transport with a new pair. The counter gives each call its own directory,
  // so sectors, faults and command counts do not carry over from an earlier player.
  void Make(const emu::Faults& faults) {
    emu::PlayerState state;
    state.faults = faults;
    std::string error;
    const std::string dir = temp.File("p" + std::to_string(++made));
    ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, state, true, &error)) << error;
    player = emu::EmulatedPlayer::Open(dir, &error);
    ASSERT_TRUE(player) << error;
    bot = std::make_unique<BulkOnlyTransport>(*player);
  }
  // One call is one transfer, and the transport judges a wrapper by the size of its transfer, so
  // the vector must hold exactly the bytes meant.
  BulkReply Out(const std::vector<std::uint8_t>& bytes) { return bot->Out(bytes.data(), static_cast<std::uint32_t>(bytes.size())); }
  // Reads the CSW, clearing a stall of the IN endpoint first as a host does.
  Csw Status() {
    BulkReply r = bot->In(13);
    // The halt is cleared once. If the second read is not a good CSW either, the caller gets the
    // default Csw with status -1.
    if (r.kind == Kind::kStall) {
      bot->ClearHalt(true);
      r = bot->In(13);
    }
    Csw c;
    if (r.kind != Kind::kDone || r.data.size() != 13 || Le32(r.data.data()) != emu::usb::kCswSignature) return c;
    c.tag = Le32(r.data.data() + 4);
    c.residue = Le32(r.data.data() + 8);
    c.status = r.data[12];
    return c;
  }
  // A whole data-in command: the data it delivered and its status.
  Csw ReadCommand(std::uint32_t tag, std::uint32_t length, std::vector<std::uint8_t> cdb, std::vector<std::uint8_t>* data) {
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(Out(Cbw(tag, length, true, std::move(cdb))).kind, Kind::kDone);
    BulkReply r = bot->In(length);
    // When the data phase stalls, *data keeps what an earlier command put there. The status is
    // read in either case.
    if (r.kind == Kind::kDone && data) *data = r.data;
    return Status();
  }
  TempDir temp;
  int made = 0;
  // Declared before the transport, which is built on *player, so that on teardown the transport is
  // destroyed first.
  std::shared_ptr<emu::EmulatedPlayer> player;
  std::unique_ptr<BulkOnlyTransport> bot;
};

TEST_F(BulkOnly, AnswersCommandsThroughThePlayersTarget) {
  std::vector<std::uint8_t> data;
  // The allocation length in the command block and the length in the wrapper are both 36, which
  // leaves no residue.
  Csw c = ReadCommand(7, 36, {0x12, 0, 0, 0, 36, 0}, &data);
  EXPECT_EQ(c.status, emu::usb::csw::kPassed);
  EXPECT_EQ(c.tag, 7u);
  EXPECT_EQ(c.residue, 0u);
  ASSERT_EQ(data.size(), 36u);
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "Orvex   ");
  EXPECT_EQ(data[1] & 0x80, 0x80);  // removable

  c = ReadCommand(8, 8, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &data);
  EXPECT_EQ(c.status, emu::usb::csw::kPassed);
  ASSERT_EQ(data.size(), 8u);
  // READ CAPACITY answers big-endian, the last block address first and then the block size: 00 00
  // 02 00 is 512.
  EXPECT_EQ((data[4] << 24) | (data[5] << 16) | (data[6] << 8) | data[7], 512);

  // A vendor command: the chip revision.
  std::vector<std::uint8_t> vendor(16, 0);
  vendor[0] = 0xC4;
  vendor[1] = 0x30;
  c = ReadCommand(9, 2, vendor, &data);
  EXPECT_EQ(c.status, emu::usb::csw::kPassed);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 3}));

  // WRITE(10) of two sectors at 40, then READ(10) gives them back.
  std::vector<std::uint8_t> sectors(1024);
  for (std::size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The block address is big-endian in bytes 2 to 5 and the sector count in bytes 7 and 8. Two
  // sectors of 512 bytes match the 1024 announced in the wrapper.
  ASSERT_EQ(Out(Cbw(10, 1024, false, {0x2A, 0, 0, 0, 0, 40, 0, 0, 2, 0})).kind, Kind::kDone);
  // The data phase arrives in two transfers.
  EXPECT_EQ(bot->Out(sectors.data(), 512).accepted, 512u);
  // The accepted count is per transfer, not a running total, so the second half reports 512 again.
  EXPECT_EQ(bot->Out(sectors.data() + 512, 512).accepted, 512u);
  c = Status();
  EXPECT_EQ(c.status, emu::usb::csw::kPassed);
  EXPECT_EQ(c.tag, 10u);
  c = ReadCommand(11, 1024, {0x28, 0, 0, 0, 0, 40, 0, 0, 2, 0}, &data);
  EXPECT_EQ(c.status, emu::usb::csw::kPassed);
  EXPECT_EQ(data, sectors);
  // INQUIRY, READ CAPACITY, the vendor command, WRITE and READ: the transfers of a data phase do
  // not count as commands.
  EXPECT_EQ(bot->Commands(), 5u);
}

TEST_F(BulkOnly, AFailedCommandLeavesItsSenseForRequestSense) {
  // MODE SENSE is no command of the player's.
  std::vector<std::uint8_t> data;
  Csw c = ReadCommand(1, 4, {0x1A, 0, 0x3F, 0, 4, 0}, &data);
  EXPECT_EQ(c.status, emu::usb::csw::kFailed);
  // None of the 4 bytes asked for was delivered, so the whole length is residue.
  EXPECT_EQ(c.residue, 4u);
  // REQUEST SENSE with more room than sense: 18 bytes, a short transfer, a
  // stall before the status and the rest as residue.
  ASSERT_EQ(Out(Cbw(2, 64, true, {0x03, 0, 0, 0, 64, 0})).kind, Kind::kDone);
  BulkReply r = bot->In(64);
  ASSERT_EQ(r.kind, Kind::kDone);
  ASSERT_EQ(r.data.size(), 18u);
  // The sense key is the low four bits of byte 2; the mask drops the flags above it.
  EXPECT_EQ(r.data[2] & 0x0F, 0x05);  // ILLEGAL REQUEST
  EXPECT_EQ(r.data[12], 0x20);        // invalid command operation code
  // Read directly, since Status() would clear the stall and hide it. The endpoint stays halted, so
  // the Status() below meets the stall again and clears it.
  EXPECT_EQ(bot->In(13).kind, Kind::kStall);
  EXPECT_TRUE(bot->Halted(true));
  c = Status();
  EXPECT_EQ(c.status, emu::usb::csw::kPassed);
  // 46 bytes of the announced 64 were not sent.
  EXPECT_EQ(c.residue, 64u - 18u);
  // The sense was delivered once: the next one is "no sense".
  c = ReadCommand(3, 18, {0x03, 0, 0, 0, 18, 0}, &data);
  ASSERT_EQ(data.size(), 18u);
  EXPECT_EQ(data[2] & 0x0F, 0x00);
}

TEST_F(BulkOnly, RefusesWrappersThatAreNotValidUntilResetRecovery) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> wrapper;
    const char* problem;  // part of the sentence for the log
  };
  // Each bad wrapper starts as a valid one and has one thing changed, so a refusal can be put down
  // to that change.
  std::vector<std::uint8_t> badSignature = Cbw(1, 0, false, {0, 0, 0, 0, 0, 0});
  badSignature[0] = 'X';
  std::vector<std::uint8_t> tooShort = Cbw(1, 0, false, {0, 0, 0, 0, 0, 0});
  tooShort.pop_back();
  std::vector<std::uint8_t> tooLong = Cbw(1, 0, false, {0, 0, 0, 0, 0, 0});
  tooLong.push_back(0);
  std::vector<std::uint8_t> noBlock = Cbw(1, 0, false, {0, 0, 0, 0, 0, 0});
  noBlock[14] = 0;
  std::vector<std::uint8_t> longBlock = Cbw(1, 0, false, {0, 0, 0, 0, 0, 0});
  // One more than the 16 bytes a wrapper has room for. Only the length byte changes; the transfer
  // stays at 31 bytes.
  longBlock[14] = 17;
  const Case cases[] = {
      {"wrong signature", badSignature, "signature"},
      {"30 bytes", tooShort, "30 bytes"},
      {"32 bytes", tooLong, "32 bytes"},
      {"LUN 1", Cbw(1, 0, false, {0, 0, 0, 0, 0, 0}, 1), "LUN 1"},
      {"no command block", noBlock, "block length of 0"},
      {"a block of 17 bytes", longBlock, "block length of 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh player for each case: the command count checked at the end of the loop must start
    // from zero.
    Make({});
    EXPECT_EQ(Out(c.wrapper).kind, Kind::kStall);
    EXPECT_NE(bot->Problem().find(c.problem), std::string::npos) << bot->Problem();
    // An invalid wrapper halts both directions, unlike a phase error, where the tests clear just
    // the endpoint that stalled.
    EXPECT_TRUE(bot->Halted(true));
    EXPECT_TRUE(bot->Halted(false));
    // Clearing the halts alone does not end it: the class needs a reset.
    bot->ClearHalt(true);
    bot->ClearHalt(false);
    // This wrapper is valid in itself; it stalls because the transport is still waiting for the
    // reset.
    EXPECT_EQ(Out(Cbw(2, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kStall);
    EXPECT_EQ(bot->In(13).kind, Kind::kStall);
    // Reset recovery: the reset, then both halts cleared.
    bot->Reset();
    bot->ClearHalt(true);
    bot->ClearHalt(false);
    ASSERT_EQ(Out(Cbw(3, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kDone);
    const Csw s = Status();
    EXPECT_EQ(s.status, emu::usb::csw::kPassed);
    // Tag 3 shows that the status belongs to the new command and not to the refused wrapper with
    // tag 2.
    EXPECT_EQ(s.tag, 3u);
    EXPECT_EQ(player->CommandCount(), 1u);  // no refused wrapper reached the player
  }
}

TEST_F(BulkOnly, ADataPhaseTheCommandDoesNotHaveIsAPhaseError) {
  std::vector<std::uint8_t> revision(16, 0);
  revision[0] = 0xC4;
  revision[1] = 0x30;
  std::vector<std::uint8_t> reset(16, 0);
  reset[0] = 0xC5;
  reset[1] = 0x31;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> cdb;
    bool in;
    std::uint32_t length;
  };
  // In each case the wrapper is valid, but its direction or length disagrees with what the command
  // itself transfers. READ(10) of one sector moves 512 bytes, not 1024, and the chip revision has
  // 2 bytes, not 4.
  const Case cases[] = {
      {"READ CAPACITY with a data-out phase", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 8},
      {"WRITE(10) with a data-in phase", {0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0}, true, 512},
      {"READ(10) of one sector with room for two", {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, true, 1024},
      {"the chip revision with room for 4 bytes", revision, true, 4},
      {"the chip revision without a data phase", revision, false, 0},
      {"a chip reset with a data-out phase", reset, false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make({});
    // The wrapper is accepted all the same; the disagreement shows in the data phase or the
    // status.
    ASSERT_EQ(Out(Cbw(5, c.length, c.in, c.cdb)).kind, Kind::kDone);
    if (!c.in && c.length != 0) {
      std::vector<std::uint8_t> data(c.length, 0);
      // Data sent to the device is taken in full even though the command has no use for it; the
      // error comes with the status.
      EXPECT_EQ(Out(data).accepted, c.length);
    }
    if (c.in && c.length != 0) {
      // In the other direction the stall takes the place of the data. Status() clears it before it
      // reads the CSW.
      EXPECT_EQ(bot->In(c.length).kind, Kind::kStall);
    }
    const Csw s = Status();
    EXPECT_EQ(s.status, emu::usb::csw::kPhaseError);
    EXPECT_EQ(s.tag, 5u);
    EXPECT_FALSE(bot->Problem().empty());
  }
}

TEST_F(BulkOnly, ADataPhaseLongerThanAnyCommandIsRefusedBeforeDataMoves) {
  for (bool in : {true, false}) {
    SCOPED_TRACE(in ? "data in" : "data out");
    Make({});
    // The length is just under 4 GiB while the command block asks for one sector. The tests move
    // 512 bytes at most, so the refusal must come from the announced length alone.
    ASSERT_EQ(Out(Cbw(6, 0xFFFFFFFEu, in, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0})).kind, Kind::kDone);
    if (in) {
      EXPECT_EQ(bot->In(512).kind, Kind::kStall);
    } else {
      EXPECT_EQ(Out(std::vector<std::uint8_t>(512, 0)).kind, Kind::kStall);
      // Status() clears the IN endpoint only, so a halt of the OUT endpoint is cleared here.
      bot->ClearHalt(false);
    }
    const Csw s = Status();
    EXPECT_EQ(s.status, emu::usb::csw::kPhaseError);
    // The residue equals the full announced length: nothing counts as transferred.
    EXPECT_EQ(s.residue, 0xFFFFFFFEu);
    EXPECT_EQ(player->CommandCount(), 0u);
  }
}

TEST_F(BulkOnly, TransfersOutOfTurnStallTheirEndpoint) {
  // A new wrapper while the status is still owed.
  ASSERT_EQ(Out(Cbw(1, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kDone);
  EXPECT_EQ(Out(Cbw(2, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kStall);
  bot->ClearHalt(false);
  Csw s = Status();
  // The early wrapper was refused without displacing the first command, whose status is still
  // delivered.
  EXPECT_EQ(s.tag, 1u);
  // A status read too short for a CSW.
  ASSERT_EQ(Out(Cbw(3, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kDone);
  // A CSW has 13 bytes. The read of 12 stalls but does not use up the status, which the next full
  // read returns.
  EXPECT_EQ(bot->In(12).kind, Kind::kStall);
  s = Status();
  EXPECT_EQ(s.tag, 3u);
  // An IN transfer during a data-out phase, and more data than announced.
  ASSERT_EQ(Out(Cbw(4, 512, false, {0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0})).kind, Kind::kDone);
  EXPECT_EQ(bot->In(512).kind, Kind::kStall);
  bot->ClearHalt(true);
  std::vector<std::uint8_t> tooMuch(1024, 0);
  // 1024 bytes against the 512 announced. The earlier IN stall did not end the data phase; this
  // transfer does, with a phase error.
  EXPECT_EQ(Out(tooMuch).kind, Kind::kStall);
  bot->ClearHalt(false);
  s = Status();
  EXPECT_EQ(s.status, emu::usb::csw::kPhaseError);
  // An IN transfer with no command at all.
  EXPECT_EQ(bot->In(13).kind, Kind::kStall);
}

TEST_F(BulkOnly, AHangingCommandNeverAnswersUntilReset) {
  emu::Faults faults;
  // The fault is chosen by operation code, 0x25 being READ CAPACITY, so the command after the
  // reset, with another code, is answered.
  faults.hangCommand = 0x25;
  Make(faults);
  ASSERT_EQ(Out(Cbw(1, 8, true, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0})).kind, Kind::kDone);
  // Pending is neither data nor a stall: the host sees no completion, for the data or for the
  // status.
  EXPECT_EQ(bot->In(8).kind, Kind::kPending);
  EXPECT_EQ(bot->In(13).kind, Kind::kPending);
  // No halts are cleared after this reset, because the hanging command left transfers pending and
  // stalled no endpoint.
  bot->Reset();
  ASSERT_EQ(Out(Cbw(2, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kDone);
  EXPECT_EQ(Status().status, emu::usb::csw::kPassed);
}

TEST_F(BulkOnly, AVanishedPlayerIsGone) {
  emu::Faults faults;
  // Commands are counted from 1: the first passes and the second makes the player vanish.
  faults.vanishAtCommand = 2;
  Make(faults);
  ASSERT_EQ(Out(Cbw(1, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kDone);
  EXPECT_EQ(Status().status, emu::usb::csw::kPassed);
  // The wrapper transfer still completes; the player is gone once it has been taken, and later
  // transfers stay pending rather than stall.
  ASSERT_EQ(Out(Cbw(2, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kDone);
  EXPECT_TRUE(bot->DeviceGone());
  EXPECT_EQ(bot->In(13).kind, Kind::kPending);
  EXPECT_EQ(Out(Cbw(3, 0, false, {0, 0, 0, 0, 0, 0})).kind, Kind::kPending);
}

}  // namespace
