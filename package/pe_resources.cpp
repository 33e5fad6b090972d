#include "package/pe_resources.h"

#include <string_view>

namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;

// A read-only view of the file with checked little-endian reads.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Has(std::size_t at, std::size_t length) const { return at <= size_ && length <= size_ - at; }
  std::size_t Size() const { return size_; }
  bool U16(std::size_t at, std::uint16_t* v) const {
    if (!Has(at, 2)) return false;
    *v = static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    return true;
  }
  bool U32(std::size_t at, std::uint32_t* v) const {
    if (!Has(at, 4)) return false;
    *v = static_cast<std::uint32_t>(data_[at]) | (static_cast<std::uint32_t>(data_[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data_[at + 2]) << 16) | (static_cast<std::uint32_t>(data_[at + 3]) << 24);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

struct Section {
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;  // the bytes the file holds for it
  std::uint32_t rawOffset = 0;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, std::vector<PeResource>* out, std::string* error)
      : bytes_(data, size), out_(out), error_(error) {}

  bool Read() {
    std::uint16_t mz = 0;
    if (!bytes_.U16(0, &mz) || mz != 0x5A4D) return Fail("it does not begin as a Windows program file (MZ)");
    std::uint32_t peAt = 0, signature = 0;
    if (!bytes_.U32(0x3C, &peAt) || !bytes_.U32(peAt, &signature)) return Fail("it is cut short before its PE header");
    if (signature != 0x00004550) return Fail("it has no PE header");
    const std::size_t coff = static_cast<std::size_t>(peAt) + 4;
    std::uint16_t sections = 0, optionalSize = 0, magic = 0;
    if (!bytes_.U16(coff + 2, &sections) || !bytes_.U16(coff + 16, &optionalSize))
      return Fail("it is cut short in its file header");
    const std::size_t optional = coff + 20;
    if (!bytes_.U16(optional, &magic)) return Fail("it is cut short before its optional header");
    std::size_t countAt = 0;
    if (magic == kPe32Magic) {
      countAt = 92;
    } else if (magic == kPe32PlusMagic) {
      countAt = 108;
    } else {
      return Fail("its optional header is neither 32- nor 64-bit");
    }
    std::uint32_t directories = 0;
    if (optionalSize < countAt + 4 || !bytes_.U32(optional + countAt, &directories))
      return Fail("its optional header is cut short");
    const std::size_t directoryAt = optional + countAt + 4 + kResourceDirectoryIndex * 8;
    if (directories <= kResourceDirectoryIndex || directoryAt + 8 > optional + optionalSize)
      return Fail("it has no resource directory");
    std::uint32_t resourceRva = 0, resourceSize = 0;
    if (!bytes_.U32(directoryAt, &resourceRva) || !bytes_.U32(directoryAt + 4, &resourceSize))
      return Fail("its optional header is cut short");
    if (resourceRva == 0 || resourceSize == 0) return Fail("it carries no resources");
    const std::size_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sections; ++i) {
      const std::size_t at = table + static_cast<std::size_t>(i) * kSectionHeaderSize;
      Section s;
      std::uint32_t virtualSize = 0;
      if (!bytes_.U32(at + 8, &virtualSize) || !bytes_.U32(at + 12, &s.virtualAddress) ||
          !bytes_.U32(at + 16, &s.rawSize) || !bytes_.U32(at + 20, &s.rawOffset))
        return Fail("its section table is cut short");
      // Bytes beyond the section's virtual size are padding, not content.
      if (virtualSize != 0 && virtualSize < s.rawSize) s.rawSize = virtualSize;
      sections_.push_back(s);
    }
    // The resource directory: the bytes of one section, from its start.
    if (!Locate(resourceRva, kDirectoryHeaderSize, &root_, &rootEnd_))
      return Fail("its resource directory lies outside the file");
    return Directory(0, 0, "", "");
  }

 private:
  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  // The file offset of rva and the end of the bytes its section holds there;
  // false unless length bytes from it lie in the file and in one section.
  bool Locate(std::uint32_t rva, std::size_t length, std::size_t* offset, std::size_t* end) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
      const std::size_t into = rva - s.virtualAddress;
      const std::size_t start = static_cast<std::size_t>(s.rawOffset) + into;
      const std::size_t available = s.rawSize - into;
      if (length > available || !bytes_.Has(start, length)) return false;
      *offset = start;
      // A section may claim more bytes than the file holds: the rest is not there.
      *end = bytes_.Has(start, available) ? start + available : bytes_.Size();
      return true;
    }
    return false;
  }

  // An offset inside the resource directory's bytes.
  bool InDirectory(std::uint32_t relative, std::size_t length, std::size_t* at) const {
    if (relative > rootEnd_ - root_) return false;
    const std::size_t start = root_ + relative;
    if (length > rootEnd_ - start) return false;
    *at = start;
    return true;
  }

  bool Label(std::uint32_t field, std::string* label) {
    if ((field & kHighBit) == 0) {
      *label = "#" + std::to_string(field & 0xFFFFu);
      return true;
    }
    std::size_t at = 0;
    std::uint16_t length = 0;
    if (!InDirectory(field & ~kHighBit, 2, &at) || !bytes_.U16(at, &length) ||
        !InDirectory((field & ~kHighBit) + 2, static_cast<std::size_t>(length) * 2, &at))
      return Fail("a resource name lies outside the resource directory");
    if (length == 0) return Fail("a resource name is empty");
    label->clear();
    for (std::uint16_t i = 0; i < length; ++i) {
      std::uint16_t c = 0;
      bytes_.U16(at + 2u * i, &c);
      // The names the program looks up are plain ASCII; anything else stays
      // visible but never matches.
      label->push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return true;
  }

  // level 0: types, 1: names, 2: languages (the first one is taken).
  bool Directory(std::uint32_t relative, int level, const std::string& type, const std::string& name) {
    std::size_t at = 0;
    std::uint16_t named = 0, numbered = 0;
    if (!InDirectory(relative, kDirectoryHeaderSize, &at) || !bytes_.U16(at + 12, &named) ||
        !bytes_.U16(at + 14, &numbered))
      return Fail("a resource directory lies outside the resource section");
    const std::size_t count = static_cast<std::size_t>(named) + numbered;
    std::size_t entries = 0;
    if (!InDirectory(relative + static_cast<std::uint32_t>(kDirectoryHeaderSize), count * kDirectoryEntrySize,
                     &entries))
      return Fail("a resource directory's entries lie outside the resource section");
    for (std::size_t i = 0; i < count; ++i) {
      if (++visited_ > kPeMaxResourceEntries) return Fail("its resource directory has too many entries");
      std::uint32_t label = 0, target = 0;
      bytes_.U32(entries + i * kDirectoryEntrySize, &label);
      bytes_.U32(entries + i * kDirectoryEntrySize + 4, &target);
      std::string text;
      if (level < 2 && !Label(label, &text)) return false;
      const bool subdirectory = (target & kHighBit) != 0;
      if (level < 2) {
        // A type or a name leads to a directory; the tree has three levels.
        if (!subdirectory) return Fail("a resource directory entry leads to data too early");
        if (!Directory(target & ~kHighBit, level + 1, level == 0 ? text : type, level == 1 ? text : name))
          return false;
        continue;
      }
      if (subdirectory) return Fail("a resource directory is nested deeper than three levels");
      return Data(target, type, name);
    }
    return true;
  }

  bool Data(std::uint32_t relative, const std::string& type, const std::string& name) {
    std::size_t at = 0;
    std::uint32_t rva = 0, length = 0;
    if (!InDirectory(relative, kDataEntrySize, &at) || !bytes_.U32(at, &rva) || !bytes_.U32(at + 4, &length))
      return Fail("the entry of resource " + type + "/" + name + " lies outside the resource section");
    PeResource r{type, name, 0, length};
    std::size_t end = 0;
    if (!Locate(rva, length, &r.offset, &end))
      return Fail("the bytes of resource " + type + "/" + name + " lie outside the file");
    out_->push_back(r);
    return true;
  }

  Bytes bytes_;
  std::vector<PeResource>* out_;
  std::string* error_;
  std::vector<Section> sections_;
  std::size_t root_ = 0, rootEnd_ = 0;
  std::size_t visited_ = 0;
};

}  // namespace

bool ReadPeResources(const std::uint8_t* data, std::size_t size, std::vector<PeResource>* resources,
                     std::string* error) {
  resources->clear();
  error->clear();
  if (data == nullptr) size = 0;
  Reader reader(data, size, resources, error);
  if (reader.Read()) return true;
  resources->clear();
  return false;
}
