// The buffer of the device protocol: command blocks, data phases, sense data,
// sectors and file images, with big-endian field accessors.
//
// Every accessor first checks that the field lies wholly inside the array (at
// least n bytes from offset; an offset beyond the count leaves none) and
// otherwise returns ST_ERR_FIELD_RANGE without touching anything; then it
// moves the bytes in one copy.
#pragma once

#include <cstdint>
#include <string>

#include "core/st_array.h"

class CStByteArray : public CStArray<std::uint8_t> {
 public:
  CStByteArray(std::uint32_t count, std::string name = "CStByteArray")
      : CStArray<std::uint8_t>(count, std::move(name)) {}
  // A buffer that is written whole right away (a group of sectors from an
  // image, a read-back, an image copy) is not cleared first: its bytes are
  // unspecified until written. The accessors check ranges as always.
  static constexpr Uncleared kUncleared{};
  CStByteArray(std::uint32_t count, std::string name, Uncleared)
      : CStArray<std::uint8_t>(count, std::move(name), Uncleared{}) {}
  // A command block with its data phase behind it: the data phase, at
  // alignedAt, starts a cache line, as every other array's first byte does.
  using AlignedAt = CStArray<std::uint8_t>::AlignedAt;
  CStByteArray(std::uint32_t count, std::string name, AlignedAt aligned)
      : CStArray<std::uint8_t>(count, std::move(name), aligned) {}
  // A data-in phase that a transport may frame with its request in place,
  // so that the device's bytes land where they are kept rather than being
  // copied there: uncleared, with room.before bytes in front of Data() and
  // room.after behind the last element (RoomAround(); none for an empty
  // array). The room holds no element; only the transport writes it.
  using Room = CStArray<std::uint8_t>::Room;
  CStByteArray(std::uint32_t count, std::string name, Uncleared, Room room)
      : CStArray<std::uint8_t>(count, std::move(name), Uncleared{}, room) {}
  using CStArray<std::uint8_t>::RoomAround;

  StStatus ReadU16(std::uint16_t& out, std::uint32_t offset) const;
  StStatus ReadU32(std::uint32_t& out, std::uint32_t offset) const;
  StStatus ReadU64(std::uint64_t& out, std::uint32_t offset) const;
  StStatus ReadBool(std::uint8_t& out, std::uint32_t offset) const;
  StStatus ReadBytes(void* dest, std::uint32_t n, std::uint32_t offset) const;
  StStatus WriteU16(std::uint32_t value, std::uint32_t offset);
  StStatus WriteU32(std::uint32_t value, std::uint32_t offset);
  StStatus WriteU64(std::uint64_t value, std::uint32_t offset);
  StStatus WriteBytes(const void* source, std::uint32_t n, std::uint32_t offset);

  bool Equals(const CStByteArray& other) const;
  bool NotEquals(const CStByteArray& other) const { return !Equals(other); }

  // "0x12, 0xa, 0x0": every byte in lower-case hexadecimal.
  std::wstring ToText() const;

  // The bytes themselves, for the host interface that takes a buffer
  // (null for an empty array).
  std::uint8_t* Data() { return Storage(); }
  const std::uint8_t* Data() const { return Storage(); }

 private:
  bool FieldFits(std::uint32_t offset, std::uint32_t n) const;
  StStatus ReadBig(std::uint64_t& out, std::uint32_t n, std::uint32_t offset) const;
  StStatus WriteBig(std::uint64_t value, std::uint32_t n, std::uint32_t offset);
};
