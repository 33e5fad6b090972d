// The command-set variant belongs to the transport's owner: the transport
// hands it to every command it sends, whatever other updater the process
// holds.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "protocol/drive_commands.h"
#include "support/world.h"
#include "transport/st_scsi_nt.h"

namespace {

using History = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// An older player, whose family only the command-set probe can tell.
emu::PlayerState OlderPlayer() {
  emu::PlayerState state;
  state.variant = 16;
  state.familyInInquiry = false;
  state.familyInPlist = false;
  return state;
}

TEST(OwnerVariant, TheProbeSetsTheOwnersVariantAndEveryCommandFollowsIt) {
  World world(OlderPlayer());
  // A second updater, made later: the most recent one of the process. The
  // transport must not take its variant.
  CStUpdater newer(&world.config);
  ASSERT_EQ(CStUpdater::GetUpdater(), &newer);
  CStScsi_Nt transport(&world.updater);

  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  EXPECT_EQ(world.updater.GetDdiVariant(), 16);
  EXPECT_EQ(newer.GetDdiVariant(), 17);
  ASSERT_EQ(transport.Open(), ST_OK);

  world.emulated->ClearHistory();
  CStGetChipMajorRevId revision;
  EXPECT_EQ(transport.SendCommand(revision), ST_OK);
  EXPECT_EQ(revision.GetDdiVariant(), 16);
  CStEraseLogicalDrive erase(0xFF);  // no such drive: refused, but sent in the owner's form
  transport.SendCommand(erase);
  EXPECT_EQ(world.emulated->History(), (History{{0xC2, 0x30}, {0xC3, 0x2F}}));
}

TEST(OwnerVariant, EachSendTakesTheOwnersVariantOfThatMoment) {
  World world(OlderPlayer());
  CStScsi_Nt transport(&world.updater);
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  ASSERT_EQ(transport.Open(), ST_OK);
  struct Case {
    std::int32_t variant;
    std::uint8_t opcode;  // what the player receives
    bool answered;        // the older player answers only the 16 form
  };
  const Case cases[] = {{17, 0xC4, false}, {16, 0xC2, true}, {17, 0xC4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    world.updater.SetDdiVariant(c.variant);
    world.emulated->ClearHistory();
    CStGetChipMajorRevId revision;
    EXPECT_EQ(transport.SendCommand(revision) == ST_OK, c.answered);
    EXPECT_EQ(world.emulated->History(), (History{{c.opcode, 0x30}}));
  }
}

TEST(OwnerVariant, ATransportWithoutOwnerSendsTheNewerForm) {
  World world;
  world.updater.SetDdiVariant(16);  // the process's updater asks for the older form
  CStScsi_Nt transport(nullptr);
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  ASSERT_EQ(transport.Open(), ST_OK);
  world.emulated->ClearHistory();
  CStGetChipMajorRevId revision;
  EXPECT_EQ(transport.SendCommand(revision), ST_OK);
  EXPECT_EQ(world.emulated->History(), (History{{0xC4, 0x30}}));
}

}  // namespace
