#include "protocol/scsi_commands.h"

namespace {

// The product needs 64 bits: 0x20000 * 0x8000 would wrap to 0 in 32. The limit leaves room for the
// 10-byte block before the data, 0xFFFFFFF0 + 10 = 0xFFFFFFFA.
bool TransferFits(std::uint32_t blockSize, std::uint16_t count) {
  return static_cast<std::uint64_t>(blockSize) * count <= 0xFFFFFFF0ull;
}

StStatus WriteRwBlock(CStByteArray& block, std::uint8_t opcode, std::uint32_t first, std::uint16_t count) {
  StStatus s = block.SetAt(0, opcode);
  if (s == ST_OK) s = block.WriteU32(first, 2);
  if (s == ST_OK) s = block.WriteU16(count, 7);
  return s;
}

}  // namespace

CStScsiInquiry::CStScsiInquiry(std::string name, std::uint8_t length)
    : CStDdiApi(6, 0, std::move(name)), length_(length) {
  if (GetStatus() != ST_OK) return;
  if (length_ == 0) {
    SetStatus(ST_ERR_PARAM_RANGE);
    return;
  }
  SetDataInLength(length_);
  CreateResponse(length_);
}

StStatus CStScsiInquiry::BuildCdb() {
  StStatus s = GetBlock()->SetAt(0, 0x12);
  if (s == ST_OK) s = GetBlock()->SetAt(4, length_);
  return s;
}

StStatus CStScsiInquiry::GetData(std::uint8_t* dest) const {
  if (GetResponse() == nullptr || dest == nullptr) return ST_ERR_FIELD_RANGE;
  return GetResponse()->ReadBytes(dest, length_, 0);
}

CStReadCapacity::CStReadCapacity(std::string name) : CStDdiApi(10, 0, std::move(name)) {
  if (GetStatus() != ST_OK) return;
  SetDataInLength(8);
  CreateResponse(8);
}

StStatus CStReadCapacity::BuildCdb() { return GetBlock()->SetAt(0, 0x25); }

StStatus CStReadCapacity::GetCapacity(std::uint32_t out[2]) const {
  if (GetResponse() == nullptr || out == nullptr) return ST_ERR_FIELD_RANGE;
  // The status of this read is dropped: when bytes 4 to 7 are there, so are 0 to 3.
  GetResponse()->ReadU32(out[0], 0);
  return GetResponse()->ReadU32(out[1], 4);
}

CStRead::CStRead(std::uint32_t first, std::uint16_t count, std::uint32_t blockSize, std::string name)
    : CStDdiApi(10, 0, std::move(name)), first_(first), count_(count) {
  if (GetStatus() != ST_OK) return;
  if (!TransferFits(blockSize, count)) {
    SetStatus(ST_ERR_PARAM_RANGE);
    return;
  }
  // The 32-bit product cannot wrap after the check above.
  SetDataInLength(blockSize * count);
  CreateResponse(blockSize * count);
}

StStatus CStRead::BuildCdb() { return WriteRwBlock(*GetBlock(), 0x28, first_, count_); }

StStatus CStRead::GetData(CStByteArray& dest) const { return CopyResponseTo(dest); }

CStWrite::CStWrite(std::uint32_t first, std::uint16_t count, std::uint32_t blockSize, std::string name)
    : CStDdiApi(10, TransferFits(blockSize, count) ? blockSize * count : 0, std::move(name)),
      first_(first),
      count_(count) {
  // An unfit size gave the base a data length of 0, so the status must mark the command as
  // refused.
  if (GetStatus() == ST_OK && !TransferFits(blockSize, count)) SetStatus(ST_ERR_PARAM_RANGE);
}

StStatus CStWrite::BuildCdb() { return WriteRwBlock(*GetBlock(), 0x2A, first_, count_); }

StStatus CStWrite::SetData(const CStByteArray& source) { return CopyDataOut(source); }

CStSynchronizeCache::CStSynchronizeCache(std::string name) : CStDdiApi(10, 0, std::move(name)) {}

StStatus CStSynchronizeCache::BuildCdb() { return GetBlock()->SetAt(0, 0x35); }
