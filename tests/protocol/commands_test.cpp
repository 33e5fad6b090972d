/*
 * Checks the command classes without a device. A command is constructed, given its variant, built,
 * and its block compared byte for byte; hand-made answers are then fed back through
 * ProcessResponse or TakeResponse and read with the accessors. Bad parameters must show in the
 * status right after construction, before a block is built. The last test stands apart and checks
 * the table that turns device error codes into string ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "core/device_errors.h"
#include "protocol/drive_commands.h"
#include "protocol/media_commands.h"
#include "protocol/scsi_commands.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes out, so the result doesn't depend on the command's own array when the command
// is built again.
Bytes BlockOf(const CStDdiApi& command) {
  const CStByteArray& block = *command.GetBlock();
  return Bytes(block.Data(), block.Data() + block.GetCount());
}

// Reads two digits at a time and skips spaces between pairs, so "C4 13" gives C4, 13. A space
// inside a pair would break the parse, and a lone last digit is dropped because the loop needs two
// characters.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Fills with zeros up to size: C5 07 padded to 16 is those two bytes and 14 zeros. A head longer
// than size would be cut, so size must cover it.
Bytes Pad(Bytes head, std::size_t size) {
  head.resize(size, 0);
  return head;
}

// One command with all that must hold once it is built.
struct BlockCase {
  const char* what;
  // Selects the first byte of the device's own commands: in these cases 16 gives C2 or C3 and 17
  // gives C4 or C5. Standard commands such as inquiry (12) keep their code.
  std::int32_t variant;
  // A factory rather than an object, so the loop gets a fresh command and owns it.
  std::function<std::unique_ptr<CStDdiApi>()> make;
  Bytes block;          // the whole block array: command block and outgoing data
  // Bytes the command expects back; 0 where it sends.
  std::uint32_t dataIn;
  // Also true for commands that carry no payload, such as chip reset.
  bool dataOut;
  const char* name;
};

class CommandBlocks : public ::testing::Test {
 protected:
  CStConfigInfo config;
};

TEST_F(CommandBlocks, AreByteExact) {
  // The first field of an entry, 0 in all three, does not go out: the expected payload starts at
  // the type. The sizes differ in width so that a misplaced or dropped byte shows.
  LogicalDriveTable three{};
  three.count = 3;
  three.entries[0] = {0, 1, 0x50, 0x1234};
  three.entries[1] = {0, 1, 0x01, 0x10000};
  three.entries[2] = {0, 0, 0x0A, 0x0102030405060708ull};
  CStVersionInfo v123;
  v123.SetMajor(1);
  v123.SetMinor(2);
  v123.SetRevision(3);

  // Numbers go out high byte first. For the first case: C4 13, drive 02, the address 4096 in eight
  // bytes (00 .. 10 00), the count 32 in four (00 00 00 20), and a zero, 16 bytes in all. The
  // answer length is 32 sectors of 2048 bytes, 65536.
  const BlockCase cases[] = {
      {"read drive sectors, variant 17", 17,
       [] { return std::make_unique<CStReadLogicalDriveSector>(2, 2048, 4096, 32); },
       Hex("C4 13 02 00 00 00 00 00 00 10 00 00 00 00 20 00"), 65536, false, "CStReadLogicalDriveSector"},
      {"write drive sectors, variant 17", 17,
       [] { return std::make_unique<CStWriteLogicalDriveSector>(2, 2048, 4096, 32); },
       Pad(Hex("C5 23 02 00 00 00 00 00 00 10 00 00 00 00 20 00"), 16 + 65536), 0, true,
       "CStWriteLogicalDriveSector"},
      {"allocate three entries", 17, [&] { return std::make_unique<CStAllocateLogicalMedia>(three); },
       Pad(Hex("C5 06 03") , 16) , 0, true, "CStAllocateLogicalMedia"},
      {"chip revision, variant 16", 16, [] { return std::make_unique<CStGetChipMajorRevId>(); },
       Pad(Hex("C2 30"), 16), 2, false, "CStGetChipMajorRevId"},
      {"chip reset, variant 16", 16, [] { return std::make_unique<CStChipReset>(); }, Pad(Hex("C3 31"), 16), 0,
       true, "CStChipReset"},
      {"chip revision, variant 17", 17, [] { return std::make_unique<CStGetChipMajorRevId>(); },
       Pad(Hex("C4 30"), 16), 2, false, "CStGetChipMajorRevId"},
      {"chip reset, variant 17", 17, [] { return std::make_unique<CStChipReset>(); }, Pad(Hex("C5 31"), 16), 0,
       true, "CStChipReset"},
      {"synchronize cache, the whole medium", 17, [] { return std::make_unique<CStSynchronizeCache>(); },
       Hex("35 00 00 00 00 00 00 00 00 00"), 0, true, "CStSynchronizeCache"},
      {"logical table of 10", 17, [] { return std::make_unique<CStGetLogicalTable>(10); },
       Pad(Hex("C4 05 0A"), 16), 112, false, "CStGetLogicalTable"},
      {"media info 9, variant 16", 16, [] { return std::make_unique<CStGetLogicalMediaInfo>(9, 0); },
       Pad(Hex("C2 02 09"), 16), 1, false, "CStGetLogicalMediaInfo"},
      {"media info 8 of variable length", 17, [] { return std::make_unique<CStGetLogicalMediaInfo>(8, 300); },
       Pad(Hex("C4 02 08"), 16), 300, false, "CStGetLogicalMediaInfo"},
      {"erase media", 17, [] { return std::make_unique<CStEraseLogicalMedia>(); }, Pad(Hex("C5 07"), 16), 0,
       true, "CStEraseLogicalMedia"},
      {"drive info size", 17, [] { return std::make_unique<CStGetLogicalDriveInfo>(3, 2, 0); },
       Pad(Hex("C4 12 03 02"), 16), 8, false, "CStGetLogicalDriveInfo"},
      {"drive info component version", 16, [] { return std::make_unique<CStGetLogicalDriveInfo>(1, 7, 0); },
       Pad(Hex("C2 12 01 07"), 16), 48, false, "CStGetLogicalDriveInfo"},
      {"drive info 11 of variable length", 17, [] { return std::make_unique<CStGetLogicalDriveInfo>(1, 11, 5); },
       Pad(Hex("C4 12 01 0B"), 16), 5, false, "CStGetLogicalDriveInfo"},
      {"set version 1.2.3", 17,
       [&] {
         // The version is set after construction, hence the longer factory. 1.2.3 lands in the
         // command itself as three 16-bit numbers at bytes 4, 6 and 8, with no payload behind it.
         auto c = std::make_unique<CStSetLogicalDriveInfo>(1, 7);
         c->SetVersion(v123);
         return c;
       },
       Hex("C5 20 01 07 00 01 00 02 00 03 00 00 00 00 00 00"), 0, true, "CStSetLogicalDriveInfo"},
      {"erase drive", 16, [] { return std::make_unique<CStEraseLogicalDrive>(7); }, Pad(Hex("C3 2F 07"), 16), 0,
       true, "CStEraseLogicalDrive"},
      {"inquiry", 16, [] { return std::make_unique<CStScsiInquiry>(); }, Hex("12 00 00 00 60 00"), 96, false,
       "CStScsiInquiry"},
      {"standard inquiry", 17, [] { return std::make_unique<CStScsiInquiry>("CStScsiInquiry", kStandardInquiryLength); },
       Hex("12 00 00 00 24 00"), 36, false, "CStScsiInquiry"},
      {"read capacity", 16, [] { return std::make_unique<CStReadCapacity>(); }, Pad(Hex("25"), 10), 8, false,
       "CStReadCapacity"},
      {"read(10)", 17, [] { return std::make_unique<CStRead>(100, 4, 512); }, Hex("28 00 00 00 00 64 00 00 04 00"),
       2048, false, "CStRead"},
      {"write(10)", 17, [] { return std::make_unique<CStWrite>(0x01020304, 0x0506, 512); },
       Pad(Hex("2A 00 01 02 03 04 00 05 06 00"), 10 + 0x0506 * 512), 0, true, "CStWrite"},
  };
  for (const BlockCase& c : cases) {
    std::unique_ptr<CStDdiApi> command = c.make();
    // The constructor has already judged the parameters, so a failure here means the case itself
    // is wrong and building would prove nothing.
    ASSERT_EQ(command->GetStatus(), ST_OK) << c.what;
    // Must come before BuildCdb, since the first byte of the block depends on the variant.
    command->SetDdiVariant(c.variant);  // what the sending transport hands it
    ASSERT_EQ(command->BuildCdb(), ST_OK) << c.what;
    Bytes expected = c.block;
    // The table holds just the 16 command bytes for this case; the payload is added here. The
    // match is on the case's text, so renaming the case means changing this line too.
    if (std::string(c.what) == "allocate three entries") {
      // Three entries of type, tag and 64-bit size, then three zero bytes.
      const Bytes data = Hex("01 50 00 00 00 00 00 00 12 34  01 01 00 00 00 00 00 01 00 00"
                             "00 0A 01 02 03 04 05 06 07 08  00 00 00");
      // Three entries of 10 bytes and 3 zeros make 33, so the whole block is 16 + 33 = 49 bytes.
      expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(BlockOf(*command), expected) << c.what;
    EXPECT_EQ(command->GetDataInLength(), c.dataIn) << c.what;
    EXPECT_EQ(command->IsDataOut(), c.dataOut) << c.what;
    EXPECT_EQ(command->GetName(), c.name) << c.what;
    // Building twice gives the same block.
    ASSERT_EQ(command->BuildCdb(), ST_OK);
    // A build that appended to the block instead of rewriting it would fail here.
    EXPECT_EQ(BlockOf(*command), expected) << c.what << " (built twice)";
  }
}

// The constructor must refuse these by itself: BuildCdb is not called. Several values sit just
// past an accepted one, such as a table of 11 where 10 passes above.
TEST_F(CommandBlocks, InvalidParametersNeverBecomeABlock) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<CStDdiApi>()> make;
    StStatus status;
  };
  LogicalDriveTable eleven{};
  eleven.count = 11;
  // In the last two cases 65536 sectors of 65536 bytes make 2^32, one more than 32 bits hold; an
  // unchecked product would wrap to 0 and look like an empty transfer.
  const Case cases[] = {
      {"media info 4", [] { return std::make_unique<CStGetLogicalMediaInfo>(4, 0); }, ST_ERR_INFO_TYPE},
      {"media info 2", [] { return std::make_unique<CStGetLogicalMediaInfo>(2, 0); }, ST_ERR_INFO_TYPE},
      {"media info 10", [] { return std::make_unique<CStGetLogicalMediaInfo>(10, 0); }, ST_ERR_INFO_TYPE},
      {"drive info 12", [] { return std::make_unique<CStGetLogicalDriveInfo>(0, 12, 0); }, ST_ERR_PARAM_RANGE},
      {"drive info 255", [] { return std::make_unique<CStGetLogicalDriveInfo>(0, 255, 0); }, ST_ERR_PARAM_RANGE},
      {"table of 11", [] { return std::make_unique<CStGetLogicalTable>(11); }, ST_ERR_PARAM_RANGE},
      {"allocate 11", [&] { return std::make_unique<CStAllocateLogicalMedia>(eleven); }, ST_ERR_PARAM_RANGE},
      {"read beyond 32 bits", [] { return std::make_unique<CStReadLogicalDriveSector>(1, 65536, 0, 65536); },
       ST_ERR_PARAM_RANGE},
      {"write beyond 32 bits", [] { return std::make_unique<CStWriteLogicalDriveSector>(1, 0x10000, 0, 0x10000); },
       ST_ERR_PARAM_RANGE},
  };
  for (const Case& c : cases) {
    auto command = c.make();
    EXPECT_EQ(command->GetStatus(), c.status) << c.what;
    // A refused command must not ask for incoming data either.
    EXPECT_EQ(command->GetDataInLength(), 0u) << c.what;
  }
}

// Two failures are kept apart: an accessor that doesn't fit the info type gives ST_ERR_INFO_TYPE,
// and a fitting one without an answer gives ST_ERR_FIELD_RANGE.
TEST_F(CommandBlocks, AccessorsDecodeTheirOwnTypeOnly) {
  CStGetLogicalDriveInfo size(1, 2, 0);
  std::uint32_t sectorSize = 0;
  // No answer has come yet, so the type error has to win over the missing data.
  EXPECT_EQ(size.GetSectorSize(sectorSize), ST_ERR_INFO_TYPE);
  CStByteArray answer(8);
  // Bits are set in both halves, so a decoder that kept just 32 bits would return 0x200 and fail.
  answer.WriteU64(0x0000000100000200ull, 0);
  ASSERT_EQ(size.ProcessResponse(answer), ST_OK);
  std::uint64_t bytes = 0;
  EXPECT_EQ(size.GetSize(bytes), ST_OK);
  EXPECT_EQ(bytes, 0x0000000100000200ull);
  CStVersionInfo version;
  EXPECT_EQ(size.GetComponentVersion(version), ST_ERR_INFO_TYPE);

  CStGetLogicalDriveInfo product(1, 8, 0);
  EXPECT_EQ(product.GetProductVersion(version), ST_ERR_FIELD_RANGE);  // no answer yet
  // The version is read from 16-bit numbers at offsets 0, 2 and 4; the 19 at offset 4 is the
  // revision.
  CStByteArray v(48);
  v.WriteU16(0, 0);
  v.WriteU16(0, 2);
  v.WriteU16(19, 4);
  ASSERT_EQ(product.ProcessResponse(v), ST_OK);
  EXPECT_EQ(product.GetProductVersion(version), ST_OK);
  EXPECT_EQ(version.GetRevision(), 19);

  CStGetLogicalMediaInfo info(0, 0);
  std::uint8_t flag = 0;
  EXPECT_EQ(info.GetBool(flag), ST_ERR_INFO_TYPE);

  // One sector of 512 bytes fixes the payload room, so 513 bytes are refused while 100 are
  // accepted.
  CStWriteLogicalDriveSector write(1, 512, 0, 1);
  CStByteArray tooLong(513);
  EXPECT_EQ(write.SetData(tooLong), ST_ERR_PAYLOAD_SIZE);
  CStByteArray shorter(100);
  shorter.SetAt(99, 0xEE);
  EXPECT_EQ(write.SetData(shorter), ST_OK);
  std::uint8_t b = 0;
  // The payload follows the 16 command bytes, so its last byte, index 99, is at 115. BuildCdb has
  // not run: SetData itself must have put it there.
  write.GetBlock()->GetAt(16 + 99, b);
  EXPECT_EQ(b, 0xEE);

  CStReadCapacity capacity;
  CStByteArray cap(8);
  // READ CAPACITY answers with the last block's address, then the block length. GetCapacity hands
  // both on as they are, without adding one to make a block count.
  cap.WriteU32(0x0001FFFF, 0);
  cap.WriteU32(512, 4);
  capacity.ProcessResponse(cap);
  std::uint32_t out[2] = {};
  EXPECT_EQ(capacity.GetCapacity(out), ST_OK);
  EXPECT_EQ(out[0], 0x1FFFFu);
  EXPECT_EQ(out[1], 512u);
}

TEST_F(CommandBlocks, LogicalTableAnswers) {
  CStGetLogicalTable command(10);
  CStByteArray empty(112);
  ASSERT_EQ(command.ProcessResponse(empty), ST_OK);
  LogicalDriveTable table{};
  // A stale count, to prove that GetTable overwrites it even when the answer has no entries.
  table.count = 7;
  command.GetTable(table);
  EXPECT_EQ(table.count, 0);

  CStByteArray two(112);
  // The layout is a 16-bit count, then 11 bytes per entry: drive number, type, tag and a 64-bit
  // size. The second entry therefore starts at 2 + 11 = 13 and its size at 16; ten entries fill 2
  // + 110 = 112 bytes.
  two.WriteU16(2, 0);
  // The length is passed because the text contains zero bytes.
  two.WriteBytes("\x00\x00\x0A", 3, 2);
  two.WriteU64(1000, 5);
  two.WriteBytes("\x01\x01\x50", 3, 13);
  two.WriteU64(0x20000, 16);
  ASSERT_EQ(command.ProcessResponse(two), ST_OK);
  command.GetTable(table);
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(table.entries[0].tag, 0x0A);
  EXPECT_EQ(std::uint64_t{table.entries[0].size}, 1000u);
  EXPECT_EQ(table.entries[1].driveNumber, 1);
  EXPECT_EQ(table.entries[1].tag, 0x50);
  EXPECT_EQ(std::uint64_t{table.entries[1].size}, 0x20000u);

  // An answer announcing more entries than it carries.
  CStGetLogicalTable small(2);
  // Room for two entries against an announced 60000. The count still comes through GetTable as
  // announced, so a caller must check the status before using it as a loop bound.
  CStByteArray lying(2 + 22);
  lying.WriteU16(60000, 0);
  EXPECT_EQ(small.ProcessResponse(lying), ST_ERR_FIELD_RANGE);
  LogicalDriveTable out{};
  small.GetTable(out);  // never more than ten entries are copied
  EXPECT_EQ(out.count, 60000);
  CStGetLogicalTable full(10);
  // All twelve announced entries fit in these 134 bytes, so the refusal comes from the table's
  // limit and not from the end of the answer, hence the different status.
  CStByteArray huge(2 + 11 * 12);  // more room than a table holds
  huge.WriteU16(12, 0);
  EXPECT_EQ(full.ProcessResponse(huge), ST_ERR_INDEX_RANGE);
}

// The transport hands a command the array the answer landed in: the
// command keeps that very array, and a command that decodes its answer
// decodes it the same way as from a copy.
TEST_F(CommandBlocks, ATakenAnswerIsKeptAsItIsAndDecodedAsACopyIs) {
  // Writes the announced count unchanged but just the entries that fit. With room 24 and count
  // 60000, entries end at 13 and 24, the third would end at 35, and the loop stops after two.
  auto answer = [](std::uint32_t room, std::uint16_t count) {
    auto a = std::make_unique<CStByteArray>(room);
    a->WriteU16(count, 0);
    for (std::uint16_t i = 0; i < count && 2u + 11u * (i + 1u) <= room; ++i) {
      const std::uint8_t head[3] = {static_cast<std::uint8_t>(i), 1, static_cast<std::uint8_t>(0x50 + i)};
      a->WriteBytes(head, 3, 2 + 11 * i);
      a->WriteU64(0x10000ull * (i + 1), 5 + 11 * i);
    }
    return a;
  };
  struct Case {
    const char* what;
    std::uint8_t entries;
    std::uint32_t room;
    std::uint16_t count;
  };
  const Case cases[] = {{"empty", 10, 112, 0},           {"two", 10, 112, 2},
                        {"more than it carries", 2, 24, 60000}, {"more than a table holds", 10, 2 + 11 * 12, 12}};
  for (const Case& c : cases) {
    CStGetLogicalTable copied(c.entries), taken(c.entries);
    const StStatus fromCopy = copied.ProcessResponse(*answer(c.room, c.count));
    std::unique_ptr<CStByteArray> own = answer(c.room, c.count);
    // Remembered before the move, which leaves own empty; comparing addresses then shows that the
    // array was not copied.
    const CStByteArray* kept = own.get();
    EXPECT_EQ(taken.TakeResponse(std::move(own)), fromCopy) << c.what;
    EXPECT_EQ(taken.GetResponse(), kept) << c.what;
    // The length follows the array taken, not the request: in the last case ten entries ask for
    // 112 bytes, but 134 are expected here.
    EXPECT_EQ(taken.GetDataInLength(), c.room) << c.what;
    LogicalDriveTable a{}, b{};
    copied.GetTable(a);
    taken.GetTable(b);
    ASSERT_EQ(a.count, b.count) << c.what;
    // The count may be 12 or 60000 while the table ends at kMaxLogicalDrives, so the bound keeps
    // the loop inside the arrays.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(a.count, kMaxLogicalDrives); ++i) {
      EXPECT_EQ(a.entries[i].tag, b.entries[i].tag) << c.what;
      EXPECT_EQ(std::uint64_t{a.entries[i].size}, std::uint64_t{b.entries[i].size}) << c.what;
    }
  }
  CStReadCapacity plain;
  EXPECT_EQ(plain.TakeResponse(nullptr), ST_ERR_GENERIC);
}

// Ids follow a code's place in the list, not its value: 0x515, 0x000 and 0x516 take 317, 318 and
// 319. A code that is not listed, such as 0x211, gives 0.
TEST(DeviceErrorMap, CodesTakeConsecutiveIds) {
  struct Case {
    std::uint16_t code;
    std::uint32_t id;
  };
  const Case cases[] = {{0x101, 223}, {0x10F, 237}, {0x200, 238}, {0x210, 252}, {0x301, 253},
                        {0x515, 317}, {0x000, 318}, {0x516, 319}, {0x885, 421}, {0x211, 0},
                        {0x001, 0},   {0x10E, 236}, {0x886, 0},   {0xFFFF, 0}, {0x100, 0}};
  for (const Case& c : cases) EXPECT_EQ(DeviceErrorStringId(c.code), c.id) << std::hex << c.code;
  const std::uint16_t* codes = DeviceErrorCodes();
  // The first code must map to 223 and the ids rise by one from there. Inserting a code in the
  // middle shifts the later ids, and a code listed twice would fail at one of its places.
  for (std::uint32_t i = 0; i < kDeviceErrorCount; ++i)
    EXPECT_EQ(DeviceErrorStringId(codes[i]), 223 + i) << i;
}

}  // namespace
