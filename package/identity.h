// The player's identity and the identity block "extra.bin" that a restore
// writes to the player's "Extra" drive: 65536 bytes with the GUID, serial
// number, signature and identity numbers in the clear, and a payload area
// encrypted with AES-128-CBC under the MD5 digest of the clear part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exml.h"
#include "platform/win_types.h"

inline constexpr std::size_t kIdentityBlockSize = 65536;
inline constexpr std::size_t kIdentityClearSize = 512;
inline constexpr std::size_t kIdentityPayloadSize = 640;
inline constexpr std::size_t kIdentityNumbersOffset = 4096;
inline constexpr std::size_t kSerialNumberOffset = 9;
inline constexpr std::size_t kSerialNumberMax = 18;
inline constexpr std::size_t kSignatureOffset = 27;
inline constexpr std::size_t kSignatureMax = 484;
inline constexpr const char* kDefaultSignature = "This is not a big Kivo";
inline constexpr const char* kExtraBinName = "extra.bin";

// Pairs of hexadecimal digits into bytes, first digit high, at most
// destinationSize bytes. Stops with ERROR_INVALID_DATA at the first pair that
// is not two digits, keeping the bytes already stored.
plat::DWORD HexToBytes(const std::string& text, std::uint8_t* destination,
                       std::size_t destinationSize);
// Eight bytes as 16 upper-case hexadecimal digits.
std::string BytesToHex(const std::uint8_t* bytes);

class CIdentity : public ExML {
 public:
  CIdentity();

  // Rewrites folder\extra.bin with the current clear fields. An existing
  // block of 80 bytes or more keeps its signature and payload area; a missing
  // or shorter one gets the current signature and a zero payload.
  plat::DWORD RefreshExtraBin(const std::string& folder);
  // 0 when the identity is complete enough to restore, else ERROR_INVALID_DATA.
  plat::DWORD Check();
  // Builds the encrypted block for a restore and writes folder\extra.bin.
  plat::DWORD WriteExtraBin(const std::string& folder);

  std::array<std::uint8_t, 9>& DeviceIdentifier() { return deviceIdentifier_; }
  std::array<std::int32_t, 3>& IdentityNumbers() { return identityNumbers_; }
  const std::string& SerialNumberText() const { return serialNumber_; }
  void SetSerialNumber(std::string serial) { serialNumber_ = std::move(serial); }
  const std::string& IdentifierText() const { return identifierText_; }
  const std::string& Signature() const { return signature_; }

 protected:
  void OnEndElement(const std::string& element) override;

 private:
  void PlaceClearFields(std::uint8_t* block) const;
  void PlaceIdentityNumbers(std::uint8_t* block) const;

  std::string identifierText_;
  std::string signature_ = kDefaultSignature;
  std::array<std::uint8_t, 9> deviceIdentifier_{};
  std::array<std::int32_t, 3> identityNumbers_{};
  std::string familyIdText_;
  std::string updaterFamilyIdText_;
};

// The stored cipher material, unscrambled into the caller's buffers.
void UnscrambleIdentityIv(std::uint8_t (&iv)[16]);
void UnscrambleIdentityPayload(std::uint8_t (&payload)[kIdentityPayloadSize]);
