#include <gtest/gtest.h>

#include "support/world.h"
#include "transport/st_scsi_9x.h"

namespace {

TEST(Scsi9x, Debug) {
  World world;
  world.machine.SetVersion(4, 10);
  CStScsi_9x transport(&world.updater);
  EXPECT_EQ(transport.GetStatus(), ST_OK);
  EXPECT_EQ(transport.FindPlayerDrive(), ST_OK);
  EXPECT_EQ(transport.GetDriveLetter(), L'E');
}

}  // namespace
