// Unpacking a firmware archive (zip, with minizip): the input is written to
// a file and extracted into a fresh folder; nothing may land outside it,
// whatever the entry names, kinds and sizes claim.
#include <minizip/unzip.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/archive_check.h"
#include "fuzz/fuzz_support.h"
#include "package/unpack.h"

namespace {

// The entry names as the archive's directory gives them.
std::vector<std::string> EntryNames(const std::string& archive) {
  std::vector<std::string> names;
  unzFile zip = unzOpen(archive.c_str());
  if (zip == nullptr) return names;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK && names.size() < 4096; r = unzGoToNextFile(zip)) {
    unz_file_info info{};
    char name[1024];
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    names.emplace_back(name, info.size_filename < sizeof name ? info.size_filename : sizeof name - 1);
  }
  unzClose(zip);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ArchiveSandbox sandbox("zip", {"firmware.zip"});
  const std::string archive = (sandbox.Sandbox() / "firmware.zip").string();
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  sandbox.NoteEntryNames(EntryNames(archive));
  const int result = ExtractZipToFolder(archive, sandbox.Destination().string());
  if (size == 0) FUZZ_CHECK(result != 0);  // no archive at all
  sandbox.Check();
  return 0;
}
