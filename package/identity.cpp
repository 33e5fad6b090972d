#include "package/identity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/factory_log.h"
#include "platform/files.h"
#include "platform/os/os_file.h"
#include "platform/text.h"

namespace {

// Gives -1 for anything but a hexadecimal digit, so callers can test for a negative value; 'c'
// gives 12.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PathIn(const std::string& folder) { return folder + "\\" + kExtraBinName; }

// The text at offset, up to its NUL or limit characters.
std::string TextAt(const std::uint8_t* block, std::size_t offset, std::size_t limit) {
  const char* text = reinterpret_cast<const char*>(block + offset);
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return std::string(text, length);
}

// Clears bytes 27 to 511, which is 485 bytes, and copies at most 484. Byte 511 therefore stays
// zero and ends even the longest signature. The bytes before 27 are not touched.
void PlaceSignature(std::uint8_t* block, const std::string& signature) {
  const std::size_t length = signature.size() < kSignatureMax ? signature.size() : kSignatureMax;
  std::memset(block + kSignatureOffset, 0, kIdentityClearSize - kSignatureOffset);
  std::memcpy(block + kSignatureOffset, signature.data(), length);
}

// The block replaces the file's content. An existing file is written over in
// place and cut to the block's size: a file cut to nothing and written again
// is sent to the disk when it is closed (the file system guards such a
// replacement against a crash), a wait at every restore, whose block has the
// same size each time.
plat::DWORD WriteBlock(const std::string& path, const std::uint8_t* block) {
  namespace os = plat::os;
  const std::string host = plat::HostPath(std::string_view(path));
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  os::File file;
  os::Error error = os::Open(host, options, &file);
  if (error == plat::ERROR_FILE_NOT_FOUND) {
    options.access = os::Access::kWrite;
    options.create = os::Create::kTruncateOrCreate;
    error = os::Open(host, options, &file);
  }
  if (error != plat::ERROR_SUCCESS) return error;
  // A full disk says so at the write (ERROR_DISK_FULL).
  error = file.WriteAt(0, block, kIdentityBlockSize);
  if (error == plat::ERROR_SUCCESS) error = file.Truncate(kIdentityBlockSize);
  return error;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128-CBC over the payload area in place, no padding.
bool EncryptPayloadArea(std::uint8_t* block, const std::uint8_t* key, const std::uint8_t* iv) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) return false;
  // The area is 65536 - 512 = 65024 bytes, exactly 4064 AES blocks. With padding on, the final
  // step would add another 16 bytes and the result would no longer fit the area.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::uint8_t* area = block + kIdentityClearSize;
  const int size = static_cast<int>(kIdentityBlockSize - kIdentityClearSize);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) + EVP_MAX_BLOCK_LENGTH);
  int produced = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(context.get(), out.data(), &produced, area, size) != 1) return false;
  if (EVP_EncryptFinal_ex(context.get(), out.data() + produced, &tail) != 1) return false;
  if (produced + tail != size) return false;
  std::memcpy(area, out.data(), static_cast<std::size_t>(size));
  OPENSSL_cleanse(out.data(), out.size());
  return true;
}

}  // namespace

plat::DWORD HexToBytes(const std::string& text, std::uint8_t* destination,
                       std::size_t destinationSize) {
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    // A text of odd length leaves its last digit without a partner, which counts as invalid: "1F2"
    // stores 31 and then fails.
    const int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    if (high < 0 || low < 0) return plat::ERROR_INVALID_DATA;
    // Tested after the digits, so the first pair beyond the destination must still be valid, while
    // later ones are not looked at.
    if (i / 2 >= destinationSize) break;
    destination[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return plat::ERROR_SUCCESS;
}

std::string BytesToHex(const std::uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%2.2X", bytes[i]);
    text += digits;
  }
  return text;
}

CIdentity::CIdentity() : ExML(std::string()) {}

// Stores the values as text only; Check turns the GUID into bytes later. A key whose value has
// another element type, such as a GUID given as an integer, is ignored.
void CIdentity::OnEndElement(const std::string& element) {
  ExML::OnEndElement(element);
  if (element == "string") {
    if (CurrentKey() == "GUID") {
      identifierText_ = CharacterData();
    } else if (CurrentKey() == "Signature") {
      signature_ = CharacterData();
    }
  } else if (element == "integer") {
    if (CurrentKey() == "FamilyID") {
      familyIdText_ = CharacterData();
    } else if (CurrentKey() == "UpdaterFamilyID") {
      updaterFamilyIdText_ = CharacterData();
    }
  }
}

// Fills bytes 0 to 8 with the identifier and 9 to 26 with the serial number. It stops short of the
// signature at 27, which lets RefreshExtraBin keep the one read from disk.
void CIdentity::PlaceClearFields(std::uint8_t* block) const {
  std::memcpy(block, deviceIdentifier_.data(), deviceIdentifier_.size());
  // Zero-filled behind a shorter text; 18 characters fill the field to the
  // signature without a terminator.
  std::memset(block + kSerialNumberOffset, 0, kSerialNumberMax);
  // The cut is needed here because RefreshExtraBin does not call Check, which would refuse a
  // longer serial number.
  const std::size_t length =
      serialNumber_.size() < kSerialNumberMax ? serialNumber_.size() : kSerialNumberMax;
  std::memcpy(block + kSerialNumberOffset, serialNumber_.data(), length);
}

// Stores the low 24 bits of each number, lowest byte first: 0x123456 becomes 56 34 12. The three
// numbers take bytes 4096 to 4104.
void CIdentity::PlaceIdentityNumbers(std::uint8_t* block) const {
  for (std::size_t n = 0; n < identityNumbers_.size(); ++n) {
    const auto value = static_cast<std::uint32_t>(identityNumbers_[n]);
    for (std::size_t b = 0; b < 3; ++b)
      block[kIdentityNumbersOffset + n * 3 + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
}

plat::DWORD CIdentity::RefreshExtraBin(const std::string& folder) {
  // The trailing parentheses zero the block, so whatever a missing or short file does not supply
  // is zero.
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kIdentityBlockSize]());
  if (!block) return plat::ERROR_OUTOFMEMORY;
  const std::string path = PathIn(folder);

  if (std::FILE* existing = plat::OpenStdioFile(path, "rb")) {
    const std::size_t length = std::fread(block.get(), 1, kIdentityBlockSize, existing);
    std::fclose(existing);
    // Nothing of such a short file survives: this call rewrites bytes 27 to 511 and
    // PlaceClearFields rewrites those before them.
    if (length < 80) PlaceSignature(block.get(), signature_);
  } else {
    PlaceSignature(block.get(), signature_);
  }

  PlaceClearFields(block.get());
  PlaceIdentityNumbers(block.get());
  const plat::DWORD result = WriteBlock(path, block.get());
  if (result != plat::ERROR_SUCCESS) return result;

  // Reached only after a successful write, so a failure leaves both members as they were. Taking
  // the signature from the block means that one kept from disk is also used by a later
  // WriteExtraBin.
  identifierText_ = BytesToHex(block.get());
  signature_ = TextAt(block.get(), kSignatureOffset, kSignatureMax);
  return plat::ERROR_SUCCESS;
}

// Changes the object as well as testing it: it fills the identifier bytes that WriteExtraBin
// places and may lengthen the serial number.
plat::DWORD CIdentity::Check() {
  // Sixteen digits fill eight of the nine identifier bytes; the ninth keeps its value.
  if (identifierText_.size() != 16 ||
      HexToBytes(identifierText_, deviceIdentifier_.data(), deviceIdentifier_.size()) !=
          plat::ERROR_SUCCESS)
    return plat::ERROR_INVALID_DATA;
  // A serial number of 10 characters gets a space and becomes 11 long, so calling Check again does
  // not lengthen it further.
  if (serialNumber_.size() == 10) {
    serialNumber_ += ' ';
  } else if (serialNumber_.size() < 10 || serialNumber_.size() > kSerialNumberMax) {
    return plat::ERROR_INVALID_DATA;
  }
  if (signature_.empty()) return plat::ERROR_INVALID_DATA;
  return plat::ERROR_SUCCESS;
}

plat::DWORD CIdentity::WriteExtraBin(const std::string& folder) {
  NameFactoryLog("FactoryUpdaterLog.txt");
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kIdentityBlockSize]());
  if (!block) return plat::ERROR_OUTOFMEMORY;

  PlaceClearFields(block.get());
  PlaceSignature(block.get(), signature_);

  // The key input: the clear part rotated so that the signature comes first.
  std::uint8_t keyInput[kIdentityClearSize];
  // The first copy takes 512 - 27 = 485 bytes from the signature on, the second the 27 bytes
  // before it, which together fill the 512 exactly. The digest depends on this order, so changing
  // it changes the key.
  std::memcpy(keyInput, block.get() + kSignatureOffset, kIdentityClearSize - kSignatureOffset);
  std::memcpy(keyInput + (kIdentityClearSize - kSignatureOffset), block.get(), kSignatureOffset);
  std::uint8_t key[EVP_MAX_MD_SIZE];
  unsigned int keyLength = 0;
  if (EVP_Digest(keyInput, sizeof keyInput, key, &keyLength, EVP_md5(), nullptr) != 1 ||
      keyLength != 16)
    return plat::ERROR_GEN_FAILURE;

  FactoryLog("First 512 bytes of extra.bin:\r\n");
  FactoryHexDump(keyInput, static_cast<std::int32_t>(sizeof keyInput));

  std::uint8_t iv[16];
  UnscrambleIdentityIv(iv);
  std::uint8_t payload[kIdentityPayloadSize];
  UnscrambleIdentityPayload(payload);
  std::memcpy(block.get() + kIdentityClearSize, payload, sizeof payload);
  OPENSSL_cleanse(payload, sizeof payload);

  const bool encrypted = EncryptPayloadArea(block.get(), key, iv);
  // The key and IV are wiped before the result is tested, so a failed encryption does not leave
  // them on the stack either.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  if (!encrypted) return plat::ERROR_GEN_FAILURE;

  // Must follow the encryption: the numbers replace ciphertext at 4096 and so stay readable.
  // Placed earlier, they would be encrypted with the rest.
  PlaceIdentityNumbers(block.get());
  FactoryLog("\r\n");
  FactoryHexDump(block.get() + kIdentityClearSize, static_cast<std::int32_t>(kIdentityPayloadSize));

  const std::string path = PathIn(folder);
  // Clears a read-only attribute that would stop the file from being opened for writing. The
  // result is not needed, since the file may not exist yet.
  plat::SetFileAttributesA(path.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
  return WriteBlock(path, block.get());
}
