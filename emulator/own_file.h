// A file of the emulated player's folder, opened under its own name: never
// through a link (the player's files must not reach anything outside its
// folder), only a regular file, and without waiting on a FIFO or a device
// that blocks in open. What was found instead is told apart the same way on
// every system (Windows refuses to open a folder as a file; Linux refuses
// one only for writing).
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/os_file.h"

namespace emu {

struct OwnFileFailure {
  enum class What : std::uint8_t {
    kNone,
    kLink,        // a link, not followed
    kFolder,      // a folder
    kNotRegular,  // a FIFO, a device, a socket
    kSystem,      // the system refused it: error says why
  };
  What what = What::kNone;
  plat::os::Error error = 0;  // the interface's code of the failure
  std::string text;           // the system's words for it
};

// Opens path as one of the player's files; false with *failure set.
// nonBlocking false waits on a FIFO, as a plain open does.
bool OpenOwnFile(const std::string& path, plat::os::Access access, plat::os::Create create, plat::os::File* file,
                 OwnFileFailure* failure, bool nonBlocking = true);

}  // namespace emu
