// Checks of a restored emulated player with tools nobody here wrote: every
// firmware drive holds its file, the data drive passes fsck.fat and carries
// the label that mtools reads.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulated_player.h"
#include "support/fat_check.h"

// The whole of a file (empty when it cannot be read).
inline std::string FileBytes(const std::string& file) {
  std::ifstream in(test_host::PathOf(file), std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The bytes of a firmware file that reach the player: behind the header's
// end marker, or the whole file when it has none.
inline std::vector<std::uint8_t> ImageOf(const std::string& file) {
  const std::string bytes = FileBytes(file);
  const std::string_view marker = "\x1ASTMP";
  const std::size_t at = bytes.find(marker);
  const std::size_t from = at == std::string::npos ? 0 : at + marker.size();
  std::vector<std::uint8_t> image(bytes.size() - from);
  if (!image.empty()) std::memcpy(image.data(), bytes.data() + from, image.size());
  return image;
}

// Where the data drive's partition lies in the player's disk image, as
// sfdisk -d describes it; false when its table cannot be read.
inline bool DataPartition(const ToolResult& table, std::uint64_t* first, std::uint64_t* count) {
  const std::size_t start = table.output.find("start=");
  const std::size_t size = table.output.find("size=");
  if (table.status != 0 || start == std::string::npos || size == std::string::npos) return false;
  *first = std::stoull(table.output.substr(start + 6));
  *count = std::stoull(table.output.substr(size + 5));
  return true;
}

// The first partition of a disk image as its MBR gives it (the bytes at
// 0x1BE), without any tool; false when the image has no boot signature.
inline bool FirstPartitionInMbr(const std::string& disk, std::uint64_t* first, std::uint64_t* count) {
  std::ifstream in(test_host::PathOf(disk), std::ios::binary);
  unsigned char mbr[512] = {};
  if (!in.read(reinterpret_cast<char*>(mbr), sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
  auto le32 = [&](int at) {
    return static_cast<std::uint64_t>(mbr[at]) | static_cast<std::uint64_t>(mbr[at + 1]) << 8 |
           static_cast<std::uint64_t>(mbr[at + 2]) << 16 | static_cast<std::uint64_t>(mbr[at + 3]) << 24;
  };
  *first = le32(0x1BE + 8);
  *count = le32(0x1BE + 12);
  return *count != 0;
}

// The data drive's partition, cut out of the player's disk image as sfdisk
// describes it, into scratch/volume.img (sparse, copying only what was
// written); empty on failure. Where sfdisk cannot run now, the partition is
// taken from the MBR, and sfdisk is asked later (a deferred check on the
// disk's partition table) to describe the same partition.
inline std::string CutDataVolume(emu::EmulatedPlayer& player, const std::string& scratch) {
  const std::string disk = player.Directory() + "/data.img";
  std::uint64_t first = 0, count = 0;
  if (ChecksAreDeferred()) {
    if (!FirstPartitionInMbr(disk, &first, &count)) return {};
    OutsideCheck table;
    table.what = "sfdisk -d of the player's disk";
    table.program = {{"sfdisk", "-d", disk}, {}};
    table.tables = {disk};
    table.matches = {"start= *" + std::to_string(first) + ", size= *" + std::to_string(count) + ","};
    if (!RunOutsideChecks({table}, scratch).front().empty()) return {};
  } else {
    const ToolResult table = RunPrograms({{{Tool("sfdisk"), "-d", disk}, {}}}, scratch).front();
    if (!DataPartition(table, &first, &count)) return {};
  }
  const std::string volume = scratch + "/volume.img";
  return CopySparse(disk, first * 512, count * 512, volume) ? volume : std::string();
}

// firmware: the family folder the restore wrote from (its extra.bin is the
// identity block of the restore). scratch: a folder for the volume image.
// Each firmware file is read once per check, however many drives hold it;
// fsck.fat and mlabel run at the same time on the cut volume.
inline void ExpectRestoredPlayer(emu::EmulatedPlayer& player, const std::string& firmware,
                                 const std::string& scratch, const std::string& label = "KIVO") {
  const std::map<std::uint8_t, std::string> files = {
      {0x50, "bootmanager.sb"}, {0x01, "usbmsc.sb"},    {0x11, "usbmsc.sb"},    {0x00, "stmpsys.sb"},
      {0x10, "stmpsys.sb"},     {0x02, "resource.bin"}, {0x12, "resource.bin"}, {0x03, "extra.bin"},
      {0x13, "extra.bin"}};
  const emu::PlayerState state = player.State();
  ASSERT_TRUE(state.allocated);
  std::map<std::string, std::vector<std::uint8_t>> images;
  int checked = 0;
  for (const emu::Drive& d : state.drives) {
    if (d.type != 1) continue;
    auto file = files.find(d.tag);
    ASSERT_NE(file, files.end());
    auto image = images.find(file->second);
    if (image == images.end()) image = images.emplace(file->second, ImageOf(firmware + "/" + file->second)).first;
    std::vector<std::uint8_t> content;
    ASSERT_TRUE(player.ReadDrive(d.number, &content));
    ASSERT_GE(content.size(), image->second.size());
    EXPECT_TRUE(image->second.empty() || std::memcmp(image->second.data(), content.data(), image->second.size()) == 0)
        << file->second;
    ++checked;
  }
  EXPECT_EQ(checked, 9);

  const std::string volume = CutDataVolume(player, scratch);
  ASSERT_FALSE(volume.empty()) << "the data drive could not be cut out of " << player.Directory();
  const std::vector<std::string> problems = RunOutsideChecks(
      {FsckCheck(volume), MlabelCheck(volume, {"Volume label is " + label})}, scratch);
  EXPECT_EQ(problems[0], "");
  EXPECT_EQ(problems[1], "");
}
