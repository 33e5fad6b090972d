// The base of every request to the player: the command block with the
// outgoing data behind it, the incoming data of the last exchange, and the
// lengths of both phases. One object is one exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/st_base.h"
#include "core/st_byte_array.h"
#include "core/st_device_owner.h"

class CStDdiApi : public CStBase {
 public:
  CStDdiApi(std::int32_t blockLength, std::uint32_t dataOutLength, std::string name);
  ~CStDdiApi() override = default;
  CStDdiApi(const CStDdiApi&) = delete;
  CStDdiApi& operator=(const CStDdiApi&) = delete;

  // Writes the command block into the first block-length bytes of the block
  // array; may be called again and rewrites the same bytes.
  virtual StStatus BuildCdb() = 0;
  // Takes over the incoming data of an exchange.
  virtual StStatus ProcessResponse(const CStByteArray& received);
  // The same with the exchange's own array, which becomes the response as it
  // is instead of being copied (the transport's way). A command that looks
  // at its response when it arrives overrides both.
  virtual StStatus TakeResponse(std::unique_ptr<CStByteArray> received);
  // True for commands that send data or none.
  virtual bool IsDataOut() const = 0;

  CStByteArray* GetBlock() { return block_.get(); }
  const CStByteArray* GetBlock() const { return block_.get(); }
  const CStByteArray* GetResponse() const { return response_.get(); }
  std::int32_t GetBlockLength() const { return blockLength_; }
  std::uint32_t GetDataInLength() const { return dataInLength_; }
  std::uint32_t GetDataOutLength() const { return dataOutLength_; }
  // The data-out area behind the command block (data-out length bytes; null
  // when there is none), for a sender that fills it in place.
  std::uint8_t* DataOutArea();

  // The command-set variant the vendor block is built for: the default one
  // after construction; the transport that sends the command sets its owner's
  // variant before it builds the block.
  std::int32_t GetDdiVariant() const { return ddiVariant_; }
  void SetDdiVariant(std::int32_t variant) { ddiVariant_ = variant; }

  // 0xC2 + 2 × (variant ≠ the older one), plus 1 for a sending command: the vendor opcode
  // of a command of this direction under a command-set variant.
  static std::uint8_t VendorOpcode(std::int32_t variant, bool dataOut);

 protected:
  void SetDataInLength(std::uint32_t length) { dataInLength_ = length; }
  // Replaces the response by a zero-filled array of the given count
  // (commands whose response exists from construction on).
  StStatus CreateResponse(std::uint32_t count);
  // Writes opcode and sub-command of a vendor command.
  StStatus BuildVendorHead(std::uint8_t subCommand);
  // The received bytes, copied to the front of dest (as many as both hold).
  StStatus CopyResponseTo(CStByteArray& dest) const;
  // The outgoing data, copied behind the block; longer than the data area:
  // ST_ERR_PAYLOAD_SIZE.
  StStatus CopyDataOut(const CStByteArray& source);

 private:
  std::unique_ptr<CStByteArray> block_;
  std::unique_ptr<CStByteArray> response_;
  std::int32_t blockLength_;
  std::uint32_t dataInLength_ = 0;
  std::uint32_t dataOutLength_;
  std::int32_t ddiVariant_ = CStDeviceOwner::kDdiVariantDefault;
};
