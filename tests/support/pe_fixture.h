// A small Windows program file (PE32 or PE32+) that carries resources and
// nothing else, laid out as the PE/COFF format describes: the MZ stub, the
// PE signature, the file header, the optional header with its sixteen data
// directories, one ".rsrc" section, and in it the resource tree (types,
// names, one language each, data entries, name strings, data). A type or
// name written "#<number>" is a numbered one (string tables: type "#6",
// blocks "#1", "#2", ...), any other is named, as the program's packages
// use them; each directory lists its named entries first, then the
// numbered ones by number, as the resource compiler does. The file offsets
// of a few fields are kept so that a test can damage exactly those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct PeFixtureResource {
  std::string type, name, data;
  std::uint16_t language = 0x0409;  // English (United States)
};

struct PeFixture {
  std::string bytes;
  std::size_t resourceDirectoryField = 0;  // the data directory entry (RVA, size) of the resources
  std::size_t sectionHeader = 0;           // the .rsrc section header
  std::size_t rootDirectory = 0;           // the resource tree's root
  std::size_t firstTypeEntry = 0;          // the root's first entry (name, offset)
  std::size_t firstDataEntry = 0;          // the first data entry (RVA, size, code page, reserved)
  std::size_t firstNameString = 0;         // the first name string (length, UTF-16)
};

namespace pe_fixture {

inline void Put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::size_t Align(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

inline bool Numbered(const std::string& label) {
  return label.size() > 1 && label[0] == '#' && label.find_first_not_of("0123456789", 1) == std::string::npos;
}
// Named labels first (by their text), then numbered ones by number.
struct LabelOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    if (Numbered(a) != Numbered(b)) return Numbered(b);
    if (Numbered(a)) return std::stoul(a.substr(1)) < std::stoul(b.substr(1));
    return a < b;
  }
};
// An entry's label field: the number, or the offset of the name string.
inline std::uint32_t LabelField(const std::string& label, const std::map<std::string, std::size_t>& strings) {
  if (Numbered(label)) return static_cast<std::uint32_t>(std::stoul(label.substr(1)));
  return 0x80000000u | static_cast<std::uint32_t>(strings.at(label));
}
inline std::size_t NamedCount(const std::map<std::string, std::pair<std::string, std::uint16_t>, LabelOrder>& m) {
  std::size_t n = 0;
  for (const auto& [label, value] : m) n += Numbered(label) ? 0 : 1;
  return n;
}

}  // namespace pe_fixture

inline PeFixture MakePeFile(bool sixtyFourBit, const std::vector<PeFixtureResource>& resources) {
  using namespace pe_fixture;
  constexpr std::uint32_t kSectionRva = 0x1000;
  constexpr std::size_t kHeaders = 0x200, kFileAlignment = 0x200;
  PeFixture f;
  // The resource tree, by type then name (the directory lists names sorted).
  using Names = std::map<std::string, std::pair<std::string, std::uint16_t>, LabelOrder>;
  std::map<std::string, Names, LabelOrder> tree;
  for (const PeFixtureResource& r : resources) tree[r.type][r.name] = {r.data, r.language};
  std::size_t names = 0;
  for (const auto& [type, byName] : tree) names += byName.size();
  const std::size_t types = tree.size();
  // Offsets inside the section: directories, data entries, strings, data.
  const std::size_t rootSize = 16 + 8 * types;
  std::size_t at = rootSize;
  std::vector<std::size_t> typeDirs, languageDirs;
  for (const auto& [type, byName] : tree) {
    typeDirs.push_back(at);
    at += 16 + 8 * byName.size();
  }
  for (std::size_t i = 0; i < names; ++i) {
    languageDirs.push_back(at);
    at += 16 + 8;
  }
  const std::size_t dataEntries = at;
  at += 16 * names;
  std::map<std::string, std::size_t> strings;
  for (const auto& [type, byName] : tree) {
    if (!Numbered(type)) strings.emplace(type, 0);
    for (const auto& [name, data] : byName)
      if (!Numbered(name)) strings.emplace(name, 0);
  }
  for (auto& [text, offset] : strings) {
    offset = at;
    at += 2 + 2 * text.size();
  }
  std::vector<std::size_t> blobs;
  for (const auto& [type, byName] : tree)
    for (const auto& [name, data] : byName) {
      at = Align(at, 8);
      blobs.push_back(at);
      at += data.first.size();
    }
  const std::size_t sectionSize = at;
  std::string section(sectionSize, '\0');
  auto directory = [&](std::size_t where, std::size_t namedCount, std::size_t idCount) {
    Put16(section, where + 12, static_cast<std::uint32_t>(namedCount));
    Put16(section, where + 14, static_cast<std::uint32_t>(idCount));
  };
  std::size_t namedTypes = 0;
  for (const auto& [type, byName] : tree) namedTypes += Numbered(type) ? 0 : 1;
  directory(0, namedTypes, types - namedTypes);
  std::size_t t = 0, n = 0;
  for (const auto& [type, byName] : tree) {
    Put32(section, 16 + 8 * t, LabelField(type, strings));
    Put32(section, 16 + 8 * t + 4, 0x80000000u | static_cast<std::uint32_t>(typeDirs[t]));
    directory(typeDirs[t], NamedCount(byName), byName.size() - NamedCount(byName));
    std::size_t k = 0;
    for (const auto& [name, value] : byName) {
      const std::string& data = value.first;
      const std::size_t entry = typeDirs[t] + 16 + 8 * k;
      Put32(section, entry, LabelField(name, strings));
      Put32(section, entry + 4, 0x80000000u | static_cast<std::uint32_t>(languageDirs[n]));
      directory(languageDirs[n], 0, 1);
      Put32(section, languageDirs[n] + 16, value.second);
      Put32(section, languageDirs[n] + 20, static_cast<std::uint32_t>(dataEntries + 16 * n));
      Put32(section, dataEntries + 16 * n, kSectionRva + static_cast<std::uint32_t>(blobs[n]));
      Put32(section, dataEntries + 16 * n + 4, static_cast<std::uint32_t>(data.size()));
      Put32(section, dataEntries + 16 * n + 8, 1252);
      section.replace(blobs[n], data.size(), data);
      ++k;
      ++n;
    }
    ++t;
  }
  for (const auto& [text, offset] : strings) {
    Put16(section, offset, static_cast<std::uint32_t>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) Put16(section, offset + 2 + 2 * i, static_cast<unsigned char>(text[i]));
  }

  // The headers.
  const std::size_t rawSize = Align(sectionSize, kFileAlignment);
  std::string& b = f.bytes;
  b.assign(kHeaders + rawSize, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44;
  const std::size_t optionalSize = sixtyFourBit ? 240 : 224;
  Put16(b, coff, sixtyFourBit ? 0x8664 : 0x014C);
  Put16(b, coff + 2, 1);  // one section
  Put16(b, coff + 16, static_cast<std::uint32_t>(optionalSize));
  Put16(b, coff + 18, sixtyFourBit ? 0x0022 : 0x0102);
  const std::size_t optional = coff + 20;
  Put16(b, optional, sixtyFourBit ? 0x20B : 0x10B);
  Put32(b, optional + 32, 0x1000);  // section alignment
  Put32(b, optional + 36, static_cast<std::uint32_t>(kFileAlignment));
  Put32(b, optional + 56, static_cast<std::uint32_t>(kSectionRva + Align(sectionSize, 0x1000)));  // size of image
  Put32(b, optional + 60, static_cast<std::uint32_t>(kHeaders));
  const std::size_t count = sixtyFourBit ? 108 : 92;
  Put32(b, optional + count, 16);
  f.resourceDirectoryField = optional + count + 4 + 2 * 8;
  Put32(b, f.resourceDirectoryField, kSectionRva);
  Put32(b, f.resourceDirectoryField + 4, static_cast<std::uint32_t>(sectionSize));
  f.sectionHeader = optional + optionalSize;
  b.replace(f.sectionHeader, 8, std::string(".rsrc\0\0\0", 8));
  Put32(b, f.sectionHeader + 8, static_cast<std::uint32_t>(sectionSize));
  Put32(b, f.sectionHeader + 12, kSectionRva);
  Put32(b, f.sectionHeader + 16, static_cast<std::uint32_t>(rawSize));
  Put32(b, f.sectionHeader + 20, static_cast<std::uint32_t>(kHeaders));
  Put32(b, f.sectionHeader + 36, 0x40000040u);  // initialized data, readable
  b.replace(kHeaders, sectionSize, section);
  f.rootDirectory = kHeaders;
  f.firstTypeEntry = kHeaders + 16;
  f.firstDataEntry = kHeaders + dataEntries;
  f.firstNameString = strings.empty() ? 0 : kHeaders + strings.begin()->second;
  return f;
}
