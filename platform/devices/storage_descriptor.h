// The texts of a STORAGE_DEVICE_DESCRIPTOR as the storage stack answers
// IOCTL_STORAGE_QUERY_PROPERTY, read from its bytes, and whether they name
// the player. A backend whose disks are the system's (the Windows one) asks
// this of every disk before it hands the disk out.
#pragma once

#include <cstddef>
#include <string>

namespace plat::devices {

struct StorageTexts {
  std::string vendor, product, revision, serial;  // without their blank padding
};

// Reads the texts the descriptor's offsets point at. A text ends at its NUL
// or at the end of what the answer holds (the smaller of size and the
// descriptor's own Size); an offset of 0 or one outside the answer is no
// text. False when the bytes are too few for the descriptor's fixed part.
// Never reads beyond size bytes.
bool ReadStorageTexts(const void* answer, std::size_t size, StorageTexts* texts);

// Vendor "Orvex" and product "Kivo", as the player's INQUIRY gives them,
// compared exactly and without regard to case once the padding is gone.
bool TextsNamePlayer(const StorageTexts& texts);

}  // namespace plat::devices
