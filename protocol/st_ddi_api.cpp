#include "protocol/st_ddi_api.h"

#include <algorithm>
#include <new>

CStDdiApi::CStDdiApi(std::int32_t blockLength, std::uint32_t dataOutLength, std::string name)
    : CStBase(std::move(name)), blockLength_(blockLength), dataOutLength_(dataOutLength) {
  const std::uint64_t total = static_cast<std::uint64_t>(blockLength) + dataOutLength;
  if (blockLength < 0 || total > 0xFFFFFFFFull) {
    SetStatus(ST_ERR_GENERIC);
    return;
  }
  // The data phase lines up with the buffers it is copied from and to.
  block_.reset(new (std::nothrow) CStByteArray(static_cast<std::uint32_t>(total), "CStByteArray",
                                               CStByteArray::AlignedAt{static_cast<std::uint32_t>(blockLength)}));
  if (block_ == nullptr || block_->GetStatus() != ST_OK) {
    block_.reset();
    SetStatus(ST_ERR_GENERIC);
  }
}

std::uint8_t CStDdiApi::VendorOpcode(std::int32_t variant, bool dataOut) {
  return static_cast<std::uint8_t>(0xC2 + (variant != CStDeviceOwner::kDdiVariantOlder ? 2 : 0) + (dataOut ? 1 : 0));
}

StStatus CStDdiApi::ProcessResponse(const CStByteArray& received) {
  // From here on the length is what arrived, not what was requested.
  dataInLength_ = received.GetCount();
  response_.reset();  // the old response goes before the new one is made
  // Written whole at once: not cleared first.
  response_.reset(new (std::nothrow) CStByteArray(received.GetCount(), "CStByteArray", CStByteArray::kUncleared));
  if (response_ == nullptr || response_->GetStatus() != ST_OK) {
    response_.reset();
    SetStatus(ST_ERR_GENERIC);
    return ST_ERR_GENERIC;
  }
  return response_->WriteBytes(received.Data(), received.GetCount(), 0);
}

StStatus CStDdiApi::TakeResponse(std::unique_ptr<CStByteArray> received) {
  if (received == nullptr) return ST_ERR_GENERIC;
  dataInLength_ = received->GetCount();
  response_ = std::move(received);
  return ST_OK;
}

std::uint8_t* CStDdiApi::DataOutArea() {
  if (block_ == nullptr || dataOutLength_ == 0) return nullptr;
  return block_->Data() + blockLength_;
}

StStatus CStDdiApi::CreateResponse(std::uint32_t count) {
  response_.reset();
  response_.reset(new (std::nothrow) CStByteArray(count, "CStByteArray"));
  if (response_ == nullptr || response_->GetStatus() != ST_OK) {
    response_.reset();
    SetStatus(ST_ERR_GENERIC);
    return ST_ERR_GENERIC;
  }
  return ST_OK;
}

StStatus CStDdiApi::BuildVendorHead(std::uint8_t subCommand) {
  if (block_ == nullptr) return ST_ERR_GENERIC;
  const StStatus s = block_->SetAt(0, VendorOpcode(ddiVariant_, IsDataOut()));
  if (s != ST_OK) return s;
  return block_->SetAt(1, subCommand);
}

StStatus CStDdiApi::CopyResponseTo(CStByteArray& dest) const {
  if (response_ == nullptr) return ST_ERR_FIELD_RANGE;
  // A shorter response leaves the rest of dest untouched.
  const std::uint32_t n = std::min(response_->GetCount(), dest.GetCount());
  return dest.WriteBytes(response_->Data(), n, 0);
}

StStatus CStDdiApi::CopyDataOut(const CStByteArray& source) {
  if (block_ == nullptr) return ST_ERR_GENERIC;
  // A shorter source is accepted; the limit keeps the copy inside the array.
  if (source.GetCount() > dataOutLength_) return ST_ERR_PAYLOAD_SIZE;
  return block_->WriteBytes(source.Data(), source.GetCount(), static_cast<std::uint32_t>(blockLength_));
}
