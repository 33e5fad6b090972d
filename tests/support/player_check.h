// Checks of a restored emulated player with tools nobody here wrote: every
// firmware drive holds its file, the data drive passes fsck.fat and carries
// the label that mtools reads.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "support/fat_check.h"

// The bytes of a firmware file that reach the player: behind the header's
// end marker, or the whole file when it has none.
inline std::vector<std::uint8_t> ImageOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string marker = "\x1ASTMP";
  auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  if (at == bytes.end()) return bytes;
  return {at + static_cast<std::ptrdiff_t>(marker.size()), bytes.end()};
}

// The data drive's partition, cut out of the player's disk image as sfdisk
// describes it, into scratch/volume.img (sparse, copying only what was
// written); empty on failure.
inline std::string CutDataVolume(emu::EmulatedPlayer& player, const std::string& scratch) {
  const std::string disk = player.Directory() + "/data.img";
  const ToolResult table = RunTool(Tool("sfdisk") + " -d " + disk);
  const std::size_t start = table.output.find("start=");
  const std::size_t size = table.output.find("size=");
  if (table.status != 0 || start == std::string::npos || size == std::string::npos) return {};
  const std::uint64_t first = std::stoull(table.output.substr(start + 6));
  const std::uint64_t count = std::stoull(table.output.substr(size + 5));
  const std::string volume = scratch + "/volume.img";
  return CopySparse(disk, first * 512, count * 512, volume) ? volume : std::string();
}

// firmware: the family folder the restore wrote from (its extra.bin is the
// identity block of the restore). scratch: a folder for the volume image.
inline void ExpectRestoredPlayer(emu::EmulatedPlayer& player, const std::string& firmware,
                                 const std::string& scratch, const std::string& label = "KIVO") {
  const std::map<std::uint8_t, std::string> files = {
      {0x50, "bootmanager.sb"}, {0x01, "usbmsc.sb"},    {0x11, "usbmsc.sb"},    {0x00, "stmpsys.sb"},
      {0x10, "stmpsys.sb"},     {0x02, "resource.bin"}, {0x12, "resource.bin"}, {0x03, "extra.bin"},
      {0x13, "extra.bin"}};
  const emu::PlayerState state = player.State();
  ASSERT_TRUE(state.allocated);
  int checked = 0;
  for (const emu::Drive& d : state.drives) {
    if (d.type != 1) continue;
    auto file = files.find(d.tag);
    ASSERT_NE(file, files.end());
    const std::vector<std::uint8_t> image = ImageOf(firmware + "/" + file->second);
    std::vector<std::uint8_t> content;
    ASSERT_TRUE(player.ReadDrive(d.number, &content));
    ASSERT_GE(content.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin())) << file->second;
    ++checked;
  }
  EXPECT_EQ(checked, 9);

  const std::string volume = CutDataVolume(player, scratch);
  ASSERT_FALSE(volume.empty()) << "the data drive could not be cut out of " << player.Directory();
  EXPECT_EQ(FsckProblems(volume), "");
  const ToolResult shown = RunTool("MTOOLS_SKIP_CHECK=1 " + Tool("mlabel") + " -s -i " + volume + " ::");
  EXPECT_NE(shown.output.find("Volume label is " + label), std::string::npos) << shown.output;
}
