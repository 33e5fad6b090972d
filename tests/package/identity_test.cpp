// The identity block: the clear fields, the validation, and the encrypted
// block checked with the openssl command rather than with our own code.
#include "package/identity.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/win_types.h"
#include "support/fat_check.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace {

// A file that cannot be opened gives an empty vector, so callers check the size before they index.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// Digits are lower case with leading zeros kept, two for each byte, the form in which openssl is
// given the IV.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// A player's identity as ReadDeviceIdentity leaves it.
void Fill(CIdentity& identity, const std::string& serial) {
  // The first eight bytes appear in the identifier text; the ninth, 0x42, is stored in the block
  // but not shown there.
  const std::uint8_t guid[9] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x42};
  std::memcpy(identity.DeviceIdentifier().data(), guid, 9);
  identity.SetSerialNumber(serial);
  identity.IdentityNumbers() = {0x010203, 0x0A0B0C, 0x7FFFFF};
}

// The three numbers from Fill as they lie in the block, three bytes each with the lowest first:
// 0x010203 becomes 03 02 01.
const std::uint8_t kNumbers[9] = {0x03, 0x02, 0x01, 0x0C, 0x0B, 0x0A, 0xFF, 0xFF, 0x7F};

}  // namespace

TEST(HexConversion, PairsOfDigitsAndTheirFaults) {
  std::uint8_t bytes[9] = {};
  EXPECT_EQ(HexToBytes("0011223344556677", bytes, 9), plat::ERROR_SUCCESS);
  const std::uint8_t expected[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  // Sixteen digits come from the first eight bytes; the ninth byte of the array is left out.
  EXPECT_EQ(BytesToHex(bytes), "0011223344556677");

  // The 0xEE filler shows which bytes were written: "ab" is stored as 0xAB, then "Xd" fails and
  // the second byte stays as it was.
  std::uint8_t partial[2] = {0xEE, 0xEE};
  EXPECT_EQ(HexToBytes("abXd", partial, 2), plat::ERROR_INVALID_DATA);
  EXPECT_EQ(partial[0], 0xAB);  // stored before the fault
  EXPECT_EQ(partial[1], 0xEE);
  EXPECT_EQ(HexToBytes("abc", partial, 2), plat::ERROR_INVALID_DATA);  // lone last digit

  // Never more bytes than the destination holds.
  std::uint8_t small[3] = {0, 0, 0x5A};
  // Five pairs for two bytes still succeed. The surplus digits are dropped, and the third byte
  // guards the end.
  EXPECT_EQ(HexToBytes("0102030405", small, 2), plat::ERROR_SUCCESS);
  EXPECT_EQ(small[2], 0x5A);
}

TEST(IdentityCheck, SerialNumberGuidAndSignatureRules) {
  TempDir dir;
  struct Case {
    std::string serial;
    bool valid;
    std::string serialAfter;
  };
  // Lengths from 10 to 18 pass, 9 and 19 fail. A serial number of exactly 10 characters gains a
  // trailing blank and becomes 11 long; the others keep their text.
  const Case cases[] = {
      {"123456789", false, "123456789"},
      {"1234567890", true, "1234567890 "},
      {"12345678901", true, "12345678901"},
      {"123456789012345678", true, "123456789012345678"},
      {"1234567890123456789", false, "1234567890123456789"},
  };
  for (const Case& c : cases) {
    CIdentity identity;
    Fill(identity, c.serial);
    // The folder starts without an extra.bin, so the first refresh creates one and the later cases
    // refresh the block left by the case before. Check needs the refresh, which sets the
    // identifier text and the signature.
    ASSERT_EQ(identity.RefreshExtraBin(dir.Path().string()), plat::ERROR_SUCCESS);
    EXPECT_EQ(identity.Check() == plat::ERROR_SUCCESS, c.valid) << c.serial;
    EXPECT_EQ(identity.SerialNumberText(), c.serialAfter);
  }

  CIdentity unread;  // never refreshed: no identifier text
  unread.SetSerialNumber("1234567890");
  EXPECT_EQ(unread.Check(), plat::ERROR_INVALID_DATA);

  // A block whose signature field is empty leaves an empty signature.
  std::vector<std::uint8_t> block(kIdentityBlockSize, 0);
  WriteAll(dir.File("extra.bin"), block.data(), block.size());
  CIdentity unsigned_;
  // Serial number and identifier are in order here, so the empty signature alone makes Check fail.
  // A block that is already there keeps its own signature field and does not get the standard
  // text.
  Fill(unsigned_, "1234567890");
  ASSERT_EQ(unsigned_.RefreshExtraBin(dir.Path().string()), plat::ERROR_SUCCESS);
  EXPECT_EQ(unsigned_.Signature(), "");
  EXPECT_EQ(unsigned_.Check(), plat::ERROR_INVALID_DATA);
}

TEST(IdentityBlock, RefreshOfTheEmptyPackageFile) {
  TempDir dir;
  dir.Write("extra.bin", "");  // the package carries a 0-byte file
  CIdentity identity;
  Fill(identity, "ABCDEFGHIJKLMNOPQR");  // 18 characters: fills 9..26
  ASSERT_EQ(identity.RefreshExtraBin(dir.Path().string()), plat::ERROR_SUCCESS);

  const std::vector<std::uint8_t> block = ReadAll(dir.File("extra.bin"));
  ASSERT_EQ(block.size(), kIdentityBlockSize);
  EXPECT_EQ(Hex(block.data(), 9), "123456789abcdef042");
  // Eighteen characters fill the field with no terminating zero, and the signature follows
  // directly. The text is therefore taken by range and not as a C string.
  EXPECT_EQ(std::string(block.begin() + 9, block.begin() + 27), "ABCDEFGHIJKLMNOPQR");
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 27), "This is not a big Kivo");
  EXPECT_EQ(std::memcmp(block.data() + 4096, kNumbers, 9), 0);
  // Refresh only prepares the clear fields. Everything from 512 on stays zero, apart from the nine
  // number bytes at 4096, until WriteExtraBin encrypts it.
  for (std::size_t i = 512; i < kIdentityBlockSize; ++i) {
    if (i >= 4096 && i < 4105) continue;
    ASSERT_EQ(block[i], 0) << "payload byte " << i;
  }
  EXPECT_EQ(identity.IdentifierText(), "123456789ABCDEF0");
  EXPECT_EQ(identity.Signature(), "This is not a big Kivo");
}

namespace {

// Where openssl cannot run now: the key is the test's own MD5 of the key
// input, which openssl is asked later to digest to the same; and openssl is
// asked to encrypt, under that key, what the block's clean stretches must
// decrypt to, into exactly their ciphertext. Left out, as the decryption
// leaves them out: the 16-byte block at 4096, over which the clear identity
// numbers lie, and the one behind it, which that block disturbs.
void DeferOpensslChecks(const TempDir& dir, const std::vector<std::uint8_t>& block,
                        const std::vector<std::uint8_t>& keyInput) {
  const std::array<std::uint8_t, 16> digest = Md5(keyInput);
  const std::string key = Hex(digest.data(), digest.size());
  OutsideCheck md5;
  md5.what = "openssl's MD5 of the key input";
  md5.program = {{"openssl", "dgst", "-md5", "-r", dir.File("key-input")}, {}};
  md5.files = {dir.File("key-input")};
  md5.contains = {key + " "};
  std::uint8_t iv[16];
  UnscrambleIdentityIv(iv);
  std::uint8_t payload[kIdentityPayloadSize];
  UnscrambleIdentityPayload(payload);
  std::vector<OutsideCheck> checks = {md5};
  const std::pair<std::size_t, std::size_t> stretches[] = {{512, 4096}, {4096 + 32, kIdentityBlockSize}};
  for (const auto& [from, to] : stretches) {
    std::vector<std::uint8_t> plain;
    for (std::size_t offset = from; offset < to; ++offset)
      plain.push_back(offset < 512 + kIdentityPayloadSize ? payload[offset - 512] : 0);
    const std::string name = "plain-" + std::to_string(from);
    WriteAll(dir.File(name), plain.data(), plain.size());
    const std::string chain = from == 512 ? Hex(iv, 16) : Hex(block.data() + from - 16, 16);
    OutsideCheck encrypt;
    encrypt.what = "openssl's AES-128-CBC of the block's bytes from " + std::to_string(from);
    encrypt.program = {{"openssl", "enc", "-e", "-aes-128-cbc", "-nopad", "-K", key, "-iv", chain, "-a", "-A", "-in",
                        dir.File(name)},
                       {}};
    encrypt.files = {dir.File(name)};
    encrypt.contains = {Base64(block.data() + from, to - from)};
    checks.push_back(encrypt);
  }
  for (const std::string& problems : RunOutsideChecks(checks, dir.Path().string())) EXPECT_EQ(problems, "");
}

}  // namespace

TEST(IdentityBlock, EncryptedBlockDecryptsWithOpenssl) {
  TempDir dir;
  CIdentity identity;
  Fill(identity, "SN-0123456789ABCDE");  // 18 characters
  ASSERT_EQ(identity.RefreshExtraBin(dir.Path().string()), plat::ERROR_SUCCESS);
  ASSERT_EQ(identity.Check(), plat::ERROR_SUCCESS);
  ASSERT_EQ(identity.WriteExtraBin(dir.Path().string()), plat::ERROR_SUCCESS);
  const std::vector<std::uint8_t> block = ReadAll(dir.File("extra.bin"));
  ASSERT_EQ(block.size(), kIdentityBlockSize);
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 27), "This is not a big Kivo");
  EXPECT_EQ(std::string(block.begin() + 9, block.begin() + 27), "SN-0123456789ABCDE");
  EXPECT_EQ(std::memcmp(block.data() + 4096, kNumbers, 9), 0);

  // Key: the MD5 of bytes 27..511 followed by 0..26, digested by openssl.
  std::vector<std::uint8_t> keyInput(block.begin() + 27, block.begin() + 512);
  keyInput.insert(keyInput.end(), block.begin(), block.begin() + 27);
  WriteAll(dir.File("key-input"), keyInput.data(), keyInput.size());
  if (ChecksAreDeferred()) {
    DeferOpensslChecks(dir, block, keyInput);
    return;
  }
  const ToolResult digest = RunTool("openssl dgst -md5 -r " + dir.File("key-input"));
  ASSERT_EQ(digest.status, 0) << digest.output;
  const std::string key = digest.output.substr(0, 32);

  std::uint8_t iv[16];
  UnscrambleIdentityIv(iv);
  std::uint8_t payload[kIdentityPayloadSize];
  UnscrambleIdentityPayload(payload);
  WriteAll(dir.File("cipher"), block.data() + 512, kIdentityBlockSize - 512);
  const ToolResult decrypt =
      RunTool("openssl enc -d -aes-128-cbc -nopad -K " + key + " -iv " + Hex(iv, 16) + " -in " +
              dir.File("cipher") + " -out " + dir.File("plain"));
  ASSERT_EQ(decrypt.status, 0) << decrypt.output;
  const std::vector<std::uint8_t> plain = ReadAll(dir.File("plain"));
  ASSERT_EQ(plain.size(), kIdentityBlockSize - 512);

  // The clear identity numbers over the ciphertext at 4096..4104 disturb the
  // block at 4096 and the first 9 bytes of the next one; nothing else.
  for (std::size_t offset = 512; offset < kIdentityBlockSize; ++offset) {
    if (offset >= 4096 && offset < 4096 + 16 + 9) continue;
    const std::uint8_t expected = offset < 512 + kIdentityPayloadSize ? payload[offset - 512] : 0;
    ASSERT_EQ(plain[offset - 512], expected) << "offset " << offset;
  }
  EXPECT_NE(std::memcmp(block.data() + 512, payload, kIdentityPayloadSize), 0);
}

TEST(IdentityBlock, SameClearPartSameBlockAndRefreshKeepsCiphertext) {
  TempDir first, second;
  CIdentity a, b;
  for (auto [identity, dir] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
    Fill(*identity, "1234567890");
    ASSERT_EQ(identity->RefreshExtraBin(dir->Path().string()), plat::ERROR_SUCCESS);
    ASSERT_EQ(identity->Check(), plat::ERROR_SUCCESS);
    ASSERT_EQ(identity->WriteExtraBin(dir->Path().string()), plat::ERROR_SUCCESS);
  }
  const std::vector<std::uint8_t> block = ReadAll(first.File("extra.bin"));
  // Nothing random goes into the block: two players with the same clear fields get identical
  // files, which the comparison below relies on too.
  EXPECT_EQ(block, ReadAll(second.File("extra.bin")));

  // A later arrival of another player: the signature and ciphertext stay,
  // only the GUID, serial number and identity numbers change.
  CIdentity next;
  next.DeviceIdentifier() = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  next.SetSerialNumber("ZZZZ");
  next.IdentityNumbers() = {5, 0, 0};
  // No Check here: four characters would be too short for it, but refreshing does not apply that
  // rule.
  ASSERT_EQ(next.RefreshExtraBin(first.Path().string()), plat::ERROR_SUCCESS);
  const std::vector<std::uint8_t> refreshed = ReadAll(first.File("extra.bin"));
  ASSERT_EQ(refreshed.size(), kIdentityBlockSize);
  EXPECT_EQ(Hex(refreshed.data(), 9), "010203040506070809");
  // The 14 zeros show that the rest of the 18-byte field is cleared and nothing of the longer old
  // serial number remains.
  EXPECT_EQ(std::string(refreshed.begin() + 9, refreshed.begin() + 27),
            std::string("ZZZZ") + std::string(14, '\0'));
  // The ciphertext still belongs to the key of the old clear fields; only WriteExtraBin encrypts
  // it anew.
  for (std::size_t i = 27; i < kIdentityBlockSize; ++i) {
    if (i >= 4096 && i < 4105) continue;
    ASSERT_EQ(refreshed[i], block[i]) << "offset " << i;
  }
  EXPECT_EQ(refreshed[4096], 5);
  EXPECT_EQ(next.IdentifierText(), "0102030405060708");
}

// The block written over a file that holds more leaves nothing of it behind:
// the same bytes as in a folder that had no such file.
TEST(IdentityBlock, ALongerFileIsCutToTheBlock) {
  TempDir fresh, longer;
  CIdentity identity;
  Fill(identity, "1234567890");
  ASSERT_EQ(identity.RefreshExtraBin(fresh.Path().string()), plat::ERROR_SUCCESS);
  ASSERT_EQ(identity.Check(), plat::ERROR_SUCCESS);
  ASSERT_EQ(identity.WriteExtraBin(fresh.Path().string()), plat::ERROR_SUCCESS);
  const std::vector<std::uint8_t> block = ReadAll(fresh.File("extra.bin"));
  ASSERT_EQ(block.size(), kIdentityBlockSize);

  longer.Write("extra.bin", std::string(block.size() + 4097, '\x77'));
  ASSERT_EQ(identity.WriteExtraBin(longer.Path().string()), plat::ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(longer.File("extra.bin")), block);
}

TEST(IdentityBlock, ReadOnlyBlockIsReplacedAndMissingFolderFails) {
  TempDir dir;
  CIdentity identity;
  Fill(identity, "1234567890");
  ASSERT_EQ(identity.RefreshExtraBin(dir.Path().string()), plat::ERROR_SUCCESS);
  ASSERT_EQ(identity.Check(), plat::ERROR_SUCCESS);
  // Without write permission the file cannot simply be opened and overwritten by an ordinary user,
  // yet WriteExtraBin has to succeed.
  std::filesystem::permissions(dir.File("extra.bin"), std::filesystem::perms::owner_read);
  EXPECT_EQ(identity.WriteExtraBin(dir.Path().string()), plat::ERROR_SUCCESS);
  // Refresh creates a file that is not there, but not the folder for it.
  EXPECT_NE(identity.RefreshExtraBin(dir.File("missing")), plat::ERROR_SUCCESS);
}
