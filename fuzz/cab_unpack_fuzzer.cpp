// Unpacking a cabinet (libmspack), which extracts into the folder that holds
// it: the input is written to a file in a fresh folder and extracted there;
// nothing may land outside that folder, whatever the entry names claim.
#include <mspack.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/archive_check.h"
#include "fuzz/fuzz_support.h"
#include "package/unpack.h"

namespace {

std::vector<std::string> EntryNames(const std::string& archive) {
  std::vector<std::string> names;
  mscab_decompressor* cabd = mspack_create_cab_decompressor(nullptr);
  if (cabd == nullptr) return names;
  if (mscabd_cabinet* cabinet = cabd->open(cabd, archive.c_str())) {
    for (mscabd_file* file = cabinet->files; file != nullptr && names.size() < 4096; file = file->next)
      names.emplace_back(file->filename ? file->filename : "");
    cabd->close(cabd, cabinet);
  }
  mspack_destroy_cab_decompressor(cabd);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ArchiveSandbox sandbox("cab", {});
  const std::string archive = (sandbox.Destination() / "firmware.cab").string();
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  sandbox.NoteEntryNames(EntryNames(archive));
  ExtractCabinet(archive);
  sandbox.Check();
  return 0;
}
