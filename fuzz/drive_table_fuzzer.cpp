// The player's answer to the drive-table request: a count, then eleven bytes
// per drive (number, type, tag, 64-bit size). The first input byte is the
// number of entries asked for; the rest is what the player sent back.
#include <cstdint>

#include "core/st_byte_array.h"
#include "fuzz/fuzz_support.h"
#include "protocol/logical_drive_table.h"
#include "protocol/media_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t asked = data[0];
  CStGetLogicalTable command(asked);
  if (asked > kMaxLogicalDrives) {
    FUZZ_CHECK(command.GetStatus() != ST_OK);
    return 0;
  }
  FUZZ_CHECK(command.GetStatus() == ST_OK);
  FUZZ_CHECK(command.BuildCdb() == ST_OK);

  CStByteArray received(static_cast<std::uint32_t>(size - 1));
  if (size > 1) FUZZ_CHECK(received.WriteBytes(data + 1, static_cast<std::uint32_t>(size - 1), 0) == ST_OK);
  const StStatus s = command.ProcessResponse(received);

  LogicalDriveTable table{};
  FUZZ_CHECK(command.GetTable(table) == ST_OK);
  if (s == ST_OK) {
    // A decoded table has no more entries than the host keeps, and each of
    // them was in the answer.
    FUZZ_CHECK(table.count <= kMaxLogicalDrives);
    FUZZ_CHECK(2u + 11u * table.count <= size - 1);
    for (std::uint32_t i = 0; i < table.count; ++i) FUZZ_CHECK(table.entries[i].driveNumber == data[1 + 2 + 11 * i]);
  }
  return 0;
}
