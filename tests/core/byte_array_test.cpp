#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/st_byte_array.h"
#include "core/st_version_info.h"

namespace {

// The status of GetAt is dropped because i stays below GetCount. An empty array gives an empty
// vector.
std::vector<std::uint8_t> Bytes(const CStByteArray& a) {
  std::vector<std::uint8_t> out(a.GetCount());
  for (std::uint32_t i = 0; i < a.GetCount(); ++i) a.GetAt(i, out[i]);
  return out;
}

TEST(CStArrayTest, NewArrayIsZeroFilledAndNamed) {
  CStByteArray a(5);
  EXPECT_EQ(a.GetStatus(), ST_OK);
  EXPECT_EQ(a.GetName(), "CStByteArray");
  EXPECT_EQ(Bytes(a), std::vector<std::uint8_t>(5, 0));
}

TEST(CStArrayTest, IndexAtCountIsRefusedAndOutputUntouched) {
  CStIntArray a(3, "CStIntArray");
  // 77 is a marker: a refused GetAt must leave the caller's variable alone, so the value has to
  // survive the call.
  std::int32_t out = 77;
  EXPECT_EQ(a.GetAt(3, out), ST_ERR_INDEX_RANGE);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(a.GetPtr(3), nullptr);
  EXPECT_NE(a.GetPtr(2), nullptr);
  EXPECT_EQ(a.SetAt(3, 1), ST_ERR_INDEX_RANGE);
  EXPECT_EQ(a.SetAt(2, -9), ST_OK);
  EXPECT_EQ(a.GetAt(2, out), ST_OK);
  EXPECT_EQ(out, -9);
}

TEST(CStArrayTest, EmptyArrayIsValid) {
  CStByteArray a(0);
  EXPECT_EQ(a.GetStatus(), ST_OK);
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_EQ(a.ToText(), L"");
  std::uint8_t b = 0;
  // With a count of 0 even index 0 equals the count, so it is refused like index 3 of a
  // three-element array.
  EXPECT_EQ(a.GetAt(0, b), ST_ERR_INDEX_RANGE);
  EXPECT_EQ(a.ReadBool(b, 0), ST_ERR_FIELD_RANGE);
}

TEST(CStArrayTest, StorageBeyond32BitsIsRefused) {
  // 0x40000000 * 4 is 0x100000000, which is 0 in 32 bits. A byte size computed in 32 bits would
  // pass as an empty allocation, so the constructor has to refuse it and leave the count at 0.
  CStIntArray a(0x40000000u, "CStIntArray");  // 4 GiB of 32-bit elements
  EXPECT_EQ(a.GetStatus(), ST_ERR_GENERIC);
  EXPECT_EQ(a.GetCount(), 0u);
}

// A bulk copy between buffers whose addresses differ by a few bytes within a
// cache line is many times slower on some processors: every byte array
// starts a line, and a command block's data phase (behind the block) does.
TEST(CStByteArrayTest, BytesAndDataPhasesStartACacheLine) {
  auto line = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p) % 64; };
  for (std::uint32_t count : {1u, 71u, 4096u, 65536u, 65536u + 16u}) {
    CStByteArray cleared(count), uncleared(count, "CStByteArray", CStByteArray::kUncleared);
    EXPECT_EQ(line(cleared.Data()), 0u) << count;
    EXPECT_EQ(line(uncleared.Data()), 0u) << count;
    EXPECT_EQ(cleared.Reallocate(count + 1), ST_OK);
    EXPECT_EQ(line(cleared.Data()), 0u) << count;
  }
  for (std::uint32_t block : {6u, 10u, 16u}) {
    CStByteArray command(block + 65536, "CStByteArray", CStByteArray::AlignedAt{block});
    ASSERT_EQ(command.GetStatus(), ST_OK);
    EXPECT_EQ(command.GetCount(), block + 65536);
    EXPECT_EQ(line(command.Data() + block), 0u) << block;
    EXPECT_EQ(Bytes(command), std::vector<std::uint8_t>(block + 65536, 0)) << block;
  }
}

// The room around a data phase belongs to no element: the accessors stop at
// the count, writing the room changes no element, and the room goes with
// the storage.
TEST(CStByteArrayTest, RoomAroundADataPhaseHoldsNoElement) {
  CStByteArray a(100, "CStByteArray", CStByteArray::kUncleared, CStByteArray::Room{70, 1});
  ASSERT_EQ(a.GetStatus(), ST_OK);
  EXPECT_EQ(a.GetCount(), 100u);
  EXPECT_EQ(a.RoomAround().before, 70u);
  EXPECT_EQ(a.RoomAround().after, 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.Data()) % 64, 0u);
  ASSERT_EQ(a.WriteBytes(std::vector<std::uint8_t>(100, 0x11).data(), 100, 0), ST_OK);
  std::memset(a.Data() - 70, 0xEE, 70);  // as a transport writes its header there
  a.Data()[100] = 0xEE;
  EXPECT_EQ(Bytes(a), std::vector<std::uint8_t>(100, 0x11));
  std::uint8_t out = 0;
  EXPECT_EQ(a.ReadBytes(&out, 1, 100), ST_ERR_FIELD_RANGE);
  EXPECT_EQ(a.SetAt(100, 1), ST_ERR_INDEX_RANGE);
  EXPECT_EQ(a.Reallocate(8), ST_OK);
  EXPECT_EQ(a.RoomAround().before, 0u);
  EXPECT_EQ(a.RoomAround().after, 0u);
  CStByteArray empty(0, "CStByteArray", CStByteArray::kUncleared, CStByteArray::Room{70, 1});
  EXPECT_EQ(empty.GetStatus(), ST_OK);
  EXPECT_EQ(empty.RoomAround().before, 0u);
  EXPECT_EQ(empty.Data(), nullptr);
}

TEST(CStArrayTest, ReallocateReverseAndFree) {
  CStByteArray a(3);
  a.WriteBytes("\x01\x02\x03", 3, 0);
  EXPECT_EQ(a.Reverse(), ST_OK);
  EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{3, 2, 1}));
  // Reallocate keeps nothing of the old content: 3, 2, 1 becomes four zeros, not 3, 2, 1, 0.
  EXPECT_EQ(a.Reallocate(4), ST_OK);
  EXPECT_EQ(Bytes(a), std::vector<std::uint8_t>(4, 0));
  // Sets all four bytes to 0xFF first, since Reallocate has just zeroed them and ZeroAll would
  // otherwise have nothing to clear.
  a.WriteU32(0xFFFFFFFFu, 0);
  EXPECT_EQ(a.ZeroAll(), ST_OK);
  EXPECT_EQ(Bytes(a), std::vector<std::uint8_t>(4, 0));
  a.FreeAll();
  EXPECT_EQ(a.GetCount(), 0u);
}

// One row of the range table: an array of count bytes is accessed at offset, and width picks the
// accessor pair. The same status is expected from the read and the write.
struct FieldCase {
  const char* what;
  std::uint32_t count;
  std::uint32_t width;
  std::uint32_t offset;
  StStatus expected;
};

class FieldRange : public ::testing::TestWithParam<FieldCase> {};

// The one range rule of every accessor: at least width bytes from offset.
TEST_P(FieldRange, ReadAndWriteAgree) {
  const FieldCase& c = GetParam();
  CStByteArray a(c.count);
  // The bytes run from 0xA0 upwards, nonzero and all different for the counts used here, so a
  // stray write shows up in the later comparison.
  for (std::uint32_t i = 0; i < c.count; ++i) a.SetAt(i, static_cast<std::uint8_t>(0xA0 + i));
  const std::vector<std::uint8_t> before = Bytes(a);
  // Each output starts with its own marker value, which must still be there after a refused read.
  std::uint64_t out64 = 0x1111;
  std::uint32_t out32 = 0x2222;
  std::uint16_t out16 = 0x3333;
  std::uint8_t outBool = 0x44;
  std::uint8_t raw[8] = {};
  StStatus read = ST_OK;
  StStatus write = ST_OK;
  // The read comes before the write so that it still sees the 0xA0 pattern. Widths without a typed
  // accessor fall to the default branch, which uses raw as the buffer; a new row must therefore
  // keep its width within the 8 bytes of raw.
  switch (c.width) {
    case 1:
      read = a.ReadBool(outBool, c.offset);
      write = a.WriteBytes("\x01", 1, c.offset);
      break;
    case 2:
      read = a.ReadU16(out16, c.offset);
      write = a.WriteU16(0xBEEF, c.offset);
      break;
    case 4:
      read = a.ReadU32(out32, c.offset);
      write = a.WriteU32(0xDEADBEEF, c.offset);
      break;
    case 8:
      read = a.ReadU64(out64, c.offset);
      write = a.WriteU64(1, c.offset);
      break;
    default:
      read = a.ReadBytes(raw, c.width, c.offset);
      write = a.WriteBytes(raw, c.width, c.offset);
  }
  EXPECT_EQ(read, c.expected) << c.what;
  EXPECT_EQ(write, c.expected) << c.what;
  if (c.expected != ST_OK) {
    // Comparing the whole array also catches a partial write. For a u16 at offset 9 of 10 the
    // first byte would fit, yet it must not be stored.
    EXPECT_EQ(Bytes(a), before) << c.what << ": a refused write changed the array";
    EXPECT_EQ(out64, 0x1111u);
    EXPECT_EQ(out32, 0x2222u);
    EXPECT_EQ(out16, 0x3333u);
    EXPECT_EQ(outBool, 0x44u);
  }
}

// The rows sit on both sides of offset + width <= count: 8 + 2 = 10 passes for ten bytes, 9 + 2 =
// 11 does not. For the offset 0xFFFFFFFE, adding 4 in 32 bits wraps to 2, which would look valid
// in 16 bytes, so the check must not rely on a wrapped sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRange,
    ::testing::Values(FieldCase{"u16 at count-2", 10, 2, 8, ST_OK},
                      FieldCase{"u16 at count-1", 10, 2, 9, ST_ERR_FIELD_RANGE},
                      FieldCase{"u16 at count+5", 10, 2, 15, ST_ERR_FIELD_RANGE},
                      FieldCase{"bool at count", 10, 1, 10, ST_ERR_FIELD_RANGE},
                      FieldCase{"bool at last", 10, 1, 9, ST_OK},
                      FieldCase{"u32 whole array", 4, 4, 0, ST_OK},
                      FieldCase{"u32 one short", 3, 4, 0, ST_ERR_FIELD_RANGE},
                      FieldCase{"u64 at count-8", 16, 8, 8, ST_OK},
                      FieldCase{"u64 at count-7", 16, 8, 9, ST_ERR_FIELD_RANGE},
                      FieldCase{"u32 offset near 2^32", 16, 4, 0xFFFFFFFEu, ST_ERR_FIELD_RANGE},
                      FieldCase{"bytes 3 at count-3", 8, 3, 5, ST_OK},
                      FieldCase{"bytes 3 at count-2", 8, 3, 6, ST_ERR_FIELD_RANGE},
                      FieldCase{"bytes on empty", 0, 3, 0, ST_ERR_FIELD_RANGE}));

TEST(CStByteArrayTest, BigEndianFields) {
  CStByteArray a(4);
  // 258 is 0x0102, stored with the highest byte first as 0, 0, 1, 2. The u16 read at offset 2
  // below therefore sees just the low half and gives 258 again.
  EXPECT_EQ(a.WriteU32(258, 0), ST_OK);
  EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0, 0, 1, 2}));
  std::uint32_t v32 = 0;
  EXPECT_EQ(a.ReadU32(v32, 0), ST_OK);
  EXPECT_EQ(v32, 258u);
  std::uint16_t v16 = 0;
  EXPECT_EQ(a.ReadU16(v16, 2), ST_OK);
  EXPECT_EQ(v16, 258u);

  CStByteArray b(8);
  EXPECT_EQ(b.WriteU64((std::uint64_t{1} << 32) + 2, 0), ST_OK);
  EXPECT_EQ(Bytes(b), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}));
  std::uint64_t v64 = 0;
  EXPECT_EQ(b.ReadU64(v64, 0), ST_OK);
  EXPECT_EQ(v64, (std::uint64_t{1} << 32) + 2);

  CStByteArray c(2);
  EXPECT_EQ(c.WriteU16(0x12345, 0), ST_OK);  // only the low 16 bits
  EXPECT_EQ(Bytes(c), (std::vector<std::uint8_t>{0x23, 0x45}));
  std::uint8_t flag = 9;
  c.SetAt(1, 0);
  // Byte 0 holds 0x23 from the write above, and ReadBool turns it into 1 instead of passing the
  // raw byte on.
  EXPECT_EQ(c.ReadBool(flag, 0), ST_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(c.ReadBool(flag, 1), ST_OK);
  EXPECT_EQ(flag, 0);
}

TEST(CStByteArrayTest, BulkBytesMoveExactly) {
  // A 64 KiB transfer: the shape of every sector command.
  CStByteArray a(65536 + 10);
  std::vector<std::uint8_t> source(65536);
  // The factor 7 is odd, so the pattern passes through all 256 byte values before it repeats, and
  // a copy shifted by fewer than 256 bytes cannot match.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ASSERT_EQ(a.WriteBytes(source.data(), 65536, 10), ST_OK);
  std::vector<std::uint8_t> back(65536);
  ASSERT_EQ(a.ReadBytes(back.data(), 65536, 10), ST_OK);
  EXPECT_EQ(back, source);
  std::uint8_t before = 1;
  // Index 9 lies directly below the destination, so it must still be zero from the construction.
  a.GetAt(9, before);
  EXPECT_EQ(before, 0);
  // Overlapping copy within the array itself.
  ASSERT_EQ(a.WriteBytes(a.Data() + 10, 100, 0), ST_OK);
  std::uint8_t first = 0;
  a.GetAt(0, first);
  EXPECT_EQ(first, source[0]);
}

// A buffer that its creator fills whole at once is not cleared first; it
// keeps its count, name, status and every range check.
TEST(CStByteArrayTest, AnUnclearedBufferIsSizedAndCheckedLikeAnyOther) {
  // Nothing reads the content before WriteBytes has filled all 65536 bytes, because an uncleared
  // buffer promises no particular values.
  CStByteArray a(65536, "CStByteArray", CStByteArray::kUncleared);
  ASSERT_EQ(a.GetStatus(), ST_OK);
  EXPECT_EQ(a.GetCount(), 65536u);
  EXPECT_EQ(a.GetName(), "CStByteArray");
  std::vector<std::uint8_t> source(65536);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13 + 5);
  ASSERT_EQ(a.WriteBytes(source.data(), 65536, 0), ST_OK);
  EXPECT_EQ(Bytes(a), source);
  std::uint16_t v = 0;
  EXPECT_EQ(a.ReadU16(v, 65535), ST_ERR_FIELD_RANGE);
  EXPECT_EQ(a.WriteBytes(source.data(), 2, 65535), ST_ERR_FIELD_RANGE);
  std::uint8_t b = 0;
  EXPECT_EQ(a.GetAt(65536, b), ST_ERR_INDEX_RANGE);
  // An ordinary zero-filled array given the same bytes must compare equal: how the buffer was
  // created plays no part in equality.
  CStByteArray same(65536);
  same.WriteBytes(source.data(), 65536, 0);
  EXPECT_TRUE(a.Equals(same));

  CStByteArray empty(0, "CStByteArray", CStByteArray::kUncleared);
  EXPECT_EQ(empty.GetStatus(), ST_OK);
  // A null Data with ST_OK is the normal state of an empty array, so callers have to judge failure
  // by the status, not by the pointer.
  EXPECT_EQ(empty.Data(), nullptr);
}

TEST(CStByteArrayTest, EqualityComparesCountAndEveryByte) {
  CStByteArray e1(0), e2(0);
  EXPECT_TRUE(e1.Equals(e2));
  // Both arrays hold only zeros, so the count alone makes them differ.
  CStByteArray a(3), b(4);
  EXPECT_FALSE(a.Equals(b));
  EXPECT_TRUE(a.NotEquals(b));
  CStByteArray c(3);
  EXPECT_TRUE(a.Equals(c));
  c.SetAt(2, 1);  // one differing byte, at the end
  EXPECT_FALSE(a.Equals(c));
}

TEST(CStByteArrayTest, TextDump) {
  CStByteArray a(3);
  a.WriteBytes("\x12\x0A\x00", 3, 0);
  // Bytes are printed in lower-case hex without padding, so 0x0A becomes 0xa, and the separator
  // stands only between elements.
  EXPECT_EQ(a.ToText(), L"0x12, 0xa, 0x0");
  CStByteArray one(1);
  one.SetAt(0, 0xFF);
  EXPECT_EQ(one.ToText(), L"0xff");
}

// Counts destructions to prove what an owning array deletes.
struct Tracked : CStVersionInfo {
  explicit Tracked(int* counter) : counter_(counter) {}
  // The array deletes through a CStVersionInfo pointer, so this runs only because the base
  // destructor is virtual; the override keyword makes the compiler insist on that.
  ~Tracked() override { ++*counter_; }
  int* counter_;
};

TEST(OwningPtrArray, DeletesOnlyNonNullElements) {
  int deleted = 0;
  {
    // The inner block ends the array's life before the counter is checked. Slots 1 and 3 are never
    // set and stay null, so exactly two deletions are expected.
    CStOwningPtrArray<CStVersionInfo> a(4, "CStVersionInfoPtrArray");
    a.SetAt(0, new Tracked(&deleted));
    a.SetAt(2, new Tracked(&deleted));
  }
  EXPECT_EQ(deleted, 2);
}

TEST(OwningPtrArray, ReallocateAndFreeDeleteTheOldElements) {
  int deleted = 0;
  CStOwningPtrArray<CStVersionInfo> a(2, "CStVersionInfoPtrArray");
  a.SetAt(0, new Tracked(&deleted));
  EXPECT_EQ(a.Reallocate(3), ST_OK);
  EXPECT_EQ(deleted, 1);
  // A non-null marker that is never dereferenced. Reading back null proves that GetAt wrote the
  // slot and that Reallocate left no stale pointer to the deleted element.
  CStVersionInfo* slot = reinterpret_cast<CStVersionInfo*>(1);
  a.GetAt(0, slot);
  EXPECT_EQ(slot, nullptr);
  a.SetAt(1, new Tracked(&deleted));
  a.FreeAll();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(a.GetCount(), 0u);
}

// Unlike the plain owning array, whose slots start out null, this one creates an object for each
// slot during construction.
TEST(VersionInfoPtrArray, FillsEverySlotWithANamedVersion) {
  CStVersionInfoPtrArray versions(9);
  ASSERT_EQ(versions.GetStatus(), ST_OK);
  EXPECT_EQ(versions.GetName(), "CStVersionInfoPtrArray");
  for (std::uint32_t i = 0; i < 9; ++i) {
    CStVersionInfo* v = nullptr;
    ASSERT_EQ(versions.GetAt(i, v), ST_OK);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetName(), "CStVersionInfo");
    EXPECT_EQ(v->GetMajor() + v->GetMinor() + v->GetRevision(), 0);
  }
}

TEST(VersionInfo, CopiesCarryNumbersStatusAndName) {
  CStVersionInfo v("CStVersionInfo");
  // The numbers keep only their low 16 bits: 70000 - 65536 = 4464, and 0x1FFFF becomes 0xFFFF.
  v.SetMajor(70000);
  v.SetMinor(3);
  v.SetRevision(0x1FFFF);
  EXPECT_EQ(v.GetMajor(), 4464);
  EXPECT_EQ(v.GetRevision(), 0xFFFF);
  CStVersionInfo copy(v);
  EXPECT_EQ(copy.GetMajor(), 4464);
  EXPECT_EQ(copy.GetMinor(), 3);
  EXPECT_EQ(copy.GetName(), "CStVersionInfo");
  CStVersionInfo other("Other");
  // Assignment replaces the name along with the numbers, so "Other" is gone afterwards.
  other = v;
  EXPECT_EQ(other.GetName(), "CStVersionInfo");
  EXPECT_EQ(other.GetRevision(), 0xFFFF);
}

}  // namespace
