// A per-language resource library ("res.dll" beside the program): a data file
// that anyone can replace, so it is read and checked, never trusted. The
// input is loaded as bytes and as a file; the texts it yields are then used
// as the program uses them, as format texts completed with arguments.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/resource_library.h"
#include "app/safe_format.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::shared_ptr<ResourceLibrary> library = ResourceLibrary::FromBytes(bytes);

  const std::string path = fuzz::ScratchFolder::WriteFile("res.dll", data, size);
  std::uint32_t error = 0;
  const std::shared_ptr<ResourceLibrary> loaded = ResourceLibrary::Load(path, &error);
  std::remove(path.c_str());
  // The file and its bytes are the same library.
  FUZZ_CHECK((library == nullptr) == (loaded == nullptr));
  if (!library) {
    FUZZ_CHECK(error != 0);
    return 0;
  }
  FUZZ_CHECK(library->TextCount() == loaded->TextCount());
  FUZZ_CHECK(library->TextCount() <= ResourceLibrary::kMaxEntries);

  // The ids the input names (each entry starts with one), and a few the
  // program asks for.
  std::vector<std::uint32_t> ids = {0, 198, 205, 239, 635, 641};
  for (std::size_t at = 12; at + 4 <= size && ids.size() < 64; at += 4)
    ids.push_back(static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
                  (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24));
  const std::vector<FormatArg> args = {std::wstring(L"kivo-restore"), std::int64_t{-59}, std::wstring(L"E:"),
                                       std::int64_t{0x1A2B}};
  for (std::uint32_t id : ids) {
    std::wstring text, again;
    const bool found = library->Find(id, &text);
    FUZZ_CHECK(found == loaded->Find(id, &again));
    if (!found) continue;
    FUZZ_CHECK(text == again);
    FUZZ_CHECK(text.size() <= ResourceLibrary::kMaxTextBytes);
    SafeFormat(text, args);
    FormatSignature(text);
  }
  return 0;
}
