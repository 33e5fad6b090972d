/*
 * Multi-byte fields pass through ReadBig and WriteBig, which assemble or split a value byte by
 * byte, most significant byte first, so the result does not depend on the host's byte order.
 * ReadBool and the raw copies call FieldFits themselves. A failed check leaves both the array and
 * the caller's output as they were.
 */
#include "core/st_byte_array.h"

#include <cstring>
#include <cwchar>

bool CStByteArray::FieldFits(std::uint32_t offset, std::uint32_t n) const {
  const std::uint32_t count = GetCount();
  // Subtracting, rather than testing offset + n, avoids 32-bit wrap-around: offset 0xFFFFFFFF with
  // n = 2 would sum to 1 and pass, while here remaining is 0. A zero-length field fits at any
  // offset.
  const std::uint32_t remaining = offset <= count ? count - offset : 0;
  return n <= remaining;
}

StStatus CStByteArray::ReadBig(std::uint64_t& out, std::uint32_t n, std::uint32_t offset) const {
  if (!FieldFits(offset, n)) return ST_ERR_FIELD_RANGE;
  const std::uint8_t* p = Storage() + offset;
  std::uint64_t value = 0;
  // Bytes 0x12 0x34 give 0x12 first, then 0x1200 | 0x34 = 0x1234.
  for (std::uint32_t i = 0; i < n; ++i) value = (value << 8) | p[i];
  out = value;
  return ST_OK;
}

StStatus CStByteArray::WriteBig(std::uint64_t value, std::uint32_t n, std::uint32_t offset) {
  if (!FieldFits(offset, n)) return ST_ERR_FIELD_RANGE;
  std::uint8_t* p = Storage() + offset;
  // For n = 2 and value 0x1234 the shifts are 8 and 0, which store 0x12 and then 0x34.
  for (std::uint32_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
  return ST_OK;
}

StStatus CStByteArray::ReadU16(std::uint16_t& out, std::uint32_t offset) const {
  std::uint64_t v = 0;
  const StStatus s = ReadBig(v, 2, offset);
  if (s == ST_OK) out = static_cast<std::uint16_t>(v);
  return s;
}

StStatus CStByteArray::ReadU32(std::uint32_t& out, std::uint32_t offset) const {
  std::uint64_t v = 0;
  const StStatus s = ReadBig(v, 4, offset);
  if (s == ST_OK) out = static_cast<std::uint32_t>(v);
  return s;
}

StStatus CStByteArray::ReadU64(std::uint64_t& out, std::uint32_t offset) const {
  return ReadBig(out, 8, offset);
}

StStatus CStByteArray::ReadBool(std::uint8_t& out, std::uint32_t offset) const {
  if (!FieldFits(offset, 1)) return ST_ERR_FIELD_RANGE;
  out = Storage()[offset] != 0 ? 1 : 0;
  return ST_OK;
}

StStatus CStByteArray::ReadBytes(void* dest, std::uint32_t n, std::uint32_t offset) const {
  if (!FieldFits(offset, n) || (dest == nullptr && n != 0)) return ST_ERR_FIELD_RANGE;
  // With n = 0 the range check accepts any offset and dest may be null, so neither pointer may be
  // used.
  if (n != 0) std::memcpy(dest, Storage() + offset, n);
  return ST_OK;
}

StStatus CStByteArray::WriteU16(std::uint32_t value, std::uint32_t offset) {
  return WriteBig(value & 0xFFFFu, 2, offset);
}

StStatus CStByteArray::WriteU32(std::uint32_t value, std::uint32_t offset) {
  return WriteBig(value, 4, offset);
}

StStatus CStByteArray::WriteU64(std::uint64_t value, std::uint32_t offset) {
  return WriteBig(value, 8, offset);
}

StStatus CStByteArray::WriteBytes(const void* source, std::uint32_t n, std::uint32_t offset) {
  if (!FieldFits(offset, n) || (source == nullptr && n != 0)) return ST_ERR_FIELD_RANGE;
  // memmove: the source may lie inside this very array.
  if (n != 0) std::memmove(Storage() + offset, source, n);
  return ST_OK;
}

bool CStByteArray::Equals(const CStByteArray& other) const {
  if (GetCount() != other.GetCount()) return false;
  // An empty array may have null storage, which must not reach memcmp.
  if (GetCount() == 0) return true;
  return std::memcmp(Storage(), other.Storage(), GetCount()) == 0;
}

std::wstring CStByteArray::ToText() const {
  std::wstring text;
  const std::uint32_t count = GetCount();
  // Six characters hold the longest item, "0xff, ", so appending does not reallocate.
  text.reserve(static_cast<std::size_t>(count) * 6);
  wchar_t item[16];
  for (std::uint32_t i = 0; i < count; ++i) {
    std::swprintf(item, 16, i + 1 < count ? L"0x%x, " : L"0x%x", Storage()[i]);
    text += item;
  }
  return text;
}
