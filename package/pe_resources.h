// The resources of a Windows program file (PE, 32- or 64-bit), read from
// its bytes: the resource directory's three levels (type, name, language),
// the first language of each name taken. Only the file's bytes are read,
// never executed or mapped; every offset and size is checked against the
// file and against the section that holds it, and the walk is bounded, so a
// damaged or hostile file gets an answer saying what is wrong, never a read
// outside its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PeResource {
  std::string type;   // "FIRM", or "#10" for a numbered type
  std::string name;   // "IDR_FIRMWARE-128.1.1.5", or "#1"
  std::size_t offset = 0;  // of its bytes in the file
  std::size_t size = 0;
};

// At most this many directory entries are looked at in one file.
inline constexpr std::size_t kPeMaxResourceEntries = 65536;

// The resources of the file's bytes, in directory order. False, with why in
// error, when the file is no PE file, has no resource directory, or any of
// its offsets leaves the file.
bool ReadPeResources(const std::uint8_t* data, std::size_t size, std::vector<PeResource>* resources,
                     std::string* error);
