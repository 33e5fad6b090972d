// Writes the resource bundle a module carries (see platform/resources.h):
//
//   make-resource-bundle OUTPUT TYPE NAME FILE [TYPE NAME FILE]...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Low byte first whatever the host's byte order: 0x0102 is written as 02 01. Only the low 16 bits
// of v are kept.
void Put16(std::string& out, std::size_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

int main(int argc, char** argv) {
  // The program name and OUTPUT take two places, so the rest must be whole triples: argc 5 is one
  // entry, argc 8 is two, and argc 6 is refused.
  if (argc < 5 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: make-resource-bundle OUTPUT TYPE NAME FILE [TYPE NAME FILE]...\n");
    return 2;
  }
  std::string bundle = "KRESBNDL";
  Put32(bundle, static_cast<std::size_t>((argc - 2) / 3));
  for (int i = 2; i < argc; i += 3) {
    std::ifstream in(argv[i + 2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "make-resource-bundle: cannot read %s\n", argv[i + 2]);
      return 1;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string type = argv[i], name = argv[i + 1], data = content.str();
    Put16(bundle, type.size());
    bundle += type;
    Put16(bundle, name.size());
    bundle += name;
    Put32(bundle, data.size());
    bundle += data;
  }
  // Opened only after every input has been read, so an unreadable FILE ends the run with an
  // existing OUTPUT untouched.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bundle.data(), static_cast<std::streamsize>(bundle.size()));
  return out ? 0 : 1;
}
