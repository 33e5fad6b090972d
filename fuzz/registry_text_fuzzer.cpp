// The registry hive as a text file (one "[key]" per section, one
// "name"=value per line), which any editor can change: the lines are read,
// the hive written back reads as it was written, and the file hive answers
// the program's own query and change on it.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/registry_hive.h"

namespace {

// The hive's key table, named through a derived class (it is protected).
struct HiveText : plat::FileHive {
  using Keys = KeyMap;
};

const wchar_t* const kKivoKey = L"SOFTWARE\\Orvex Computer, Inc.\\Kivo";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HiveText::Keys keys;
  plat::FileHive::Parse(fuzz::Text(data, size), &keys);
  const std::string written = plat::FileHive::Serialize(keys);
  HiveText::Keys reread;
  plat::FileHive::Parse(written, &reread);
  FUZZ_CHECK(plat::FileHive::Serialize(reread) == written);

  const std::string path = fuzz::ScratchFolder::WriteFile("user.reg", data, size);
  {
    plat::FileHive hive(path);
    const std::vector<std::wstring> before = hive.KeyPaths();
    FUZZ_CHECK(before.size() == keys.size());
    plat::RegistryValue value;
    hive.QueryValue(kKivoKey, L"KIVOTUMBRAOEMID", &value);
    // The restore's change: the OEM id of the player.
    const std::uint32_t oem = 0x2A;
    FUZZ_CHECK(hive.CreateKey(kKivoKey, nullptr) == plat::ERROR_SUCCESS);
    FUZZ_CHECK(hive.SetValue(kKivoKey, L"KIVOTUMBRAOEMID", plat::REG_DWORD, reinterpret_cast<const plat::BYTE*>(&oem),
                             sizeof oem) == plat::ERROR_SUCCESS);
    plat::FileHive again(path);
    FUZZ_CHECK(again.KeyPaths() == hive.KeyPaths());
    FUZZ_CHECK(again.QueryValue(kKivoKey, L"KIVOTUMBRAOEMID", &value) == plat::ERROR_SUCCESS);
    FUZZ_CHECK(value.type == plat::REG_DWORD && value.data.size() == 4);
  }
  std::remove(path.c_str());
  return 0;
}
