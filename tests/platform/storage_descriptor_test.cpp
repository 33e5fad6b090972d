#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/disk_set.h"
#include "platform/devices/storage_descriptor.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/sim/plain_disk.h"
#include "platform/storage.h"

namespace {

using namespace plat;
using devices::ReadStorageTexts;
using devices::StorageTexts;
using devices::TextsNamePlayer;

// The descriptor a disk's storage property query answers with, read back.
TEST(StorageDescriptor, TheTextsOfADisksAnswerAreRead) {
  class DisksOnly : public Machine {
   public:
    HostServices& Host() override { return HostMachine::Instance(); }
    DeviceNamespace& Devices() override { return disks; }
    devices::DiskSet disks;
  } machine;
  auto target = std::make_shared<sim::PlainDisk>("Orvex", "Kivo", 64ull << 20);
  machine.disks.AddDisk(std::make_shared<devices::Disk>(
                            devices::DiskIdentity{"Orvex   ", "Kivo            ", "0100", "KT01", true, "usbstor"},
                            target),
                        L'E');
  ScopedMachine installed(machine);
  HANDLE h = CreateFileW(L"\\\\.\\E:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  STORAGE_PROPERTY_QUERY query{};
  std::vector<BYTE> answer(512, 0);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer.data(),
                              static_cast<DWORD>(answer.size()), &returned, nullptr));
  CloseHandle(h);
  StorageTexts texts;
  ASSERT_TRUE(ReadStorageTexts(answer.data(), returned, &texts));
  EXPECT_EQ(texts.vendor, "Orvex");
  EXPECT_EQ(texts.product, "Kivo");
  EXPECT_EQ(texts.revision, "0100");
  EXPECT_EQ(texts.serial, "KT01");
  EXPECT_TRUE(TextsNamePlayer(texts));
  EXPECT_TRUE(target->Opcodes().empty());  // the disk itself was asked nothing
}

// A descriptor laid out by hand: the fixed part (36 bytes), then texts.
std::vector<std::uint8_t> Descriptor(std::uint32_t declaredSize, std::uint32_t vendorAt, std::uint32_t productAt,
                                     const std::string& tail, std::size_t bufferSize) {
  std::vector<std::uint8_t> d(bufferSize, 0);
  auto put = [&d](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4 && at + i < d.size(); ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 40);
  put(4, declaredSize);
  put(12, vendorAt);
  put(16, productAt);
  std::memcpy(d.data() + 36, tail.data(), std::min(tail.size(), d.size() > 36 ? d.size() - 36 : 0));
  return d;
}

// What a broken or hostile answer holds never leads a read outside it, and
// only the player's own texts name the player.
TEST(StorageDescriptor, AnAnswerIsReadOnlyWithinItself) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool readable;
    std::string vendor, product;
    bool player;
  };
  const std::string both("Orvex\0Kivo\0", 11);
  const Case cases[] = {
      {"the player", Descriptor(47, 36, 42, both, 47), true, "Orvex", "Kivo", true},
      {"padded and upper case", Descriptor(64, 36, 45, std::string("ORVEX   \0KIVO    \0", 18), 64), true, "ORVEX",
       "KIVO", true},
      {"too short for the fixed part", Descriptor(47, 36, 42, both, 35), false, "", "", false},
      {"offsets outside the answer", Descriptor(47, 400, 4000, both, 47), true, "", "", false},
      {"an offset inside the fixed part", Descriptor(47, 12, 42, both, 47), true, "", "Kivo", false},
      {"no offsets", Descriptor(47, 0, 0, both, 47), true, "", "", false},
      // The last text has no NUL: it ends where the answer ends.
      {"a text without its end", Descriptor(46, 36, 42, std::string("Orvex\0Kivo", 10), 46), true, "Orvex", "Kivo",
       true},
      // The descriptor says it is shorter than the buffer: the rest is not its.
      {"a declared size cutting a text", Descriptor(44, 36, 42, both, 64), true, "Orvex", "Ki", false},
      {"a declared size beyond the buffer", Descriptor(100000, 36, 42, both, 47), true, "Orvex", "Kivo", true},
      {"another vendor", Descriptor(47, 36, 42, std::string("Orvey\0Kivo\0", 11), 47), true, "Orvey", "Kivo", false},
      {"a longer product", Descriptor(51, 36, 42, std::string("Orvex\0Kivo X\0", 13), 51), true, "Orvex", "Kivo X",
       false},
  };
  for (const Case& c : cases) {
    // The answer alone, in a buffer of its own size, so that a read beyond
    // it is caught by the address sanitizer.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    StorageTexts texts;
    EXPECT_EQ(ReadStorageTexts(exact.get(), c.bytes.size(), &texts), c.readable) << c.what;
    EXPECT_EQ(texts.vendor, c.vendor) << c.what;
    EXPECT_EQ(texts.product, c.product) << c.what;
    EXPECT_EQ(TextsNamePlayer(texts), c.player) << c.what;
  }
  StorageTexts none;
  EXPECT_FALSE(ReadStorageTexts(nullptr, 512, &none));
}

}  // namespace
