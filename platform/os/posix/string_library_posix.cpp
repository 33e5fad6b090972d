// A POSIX system has no loader of resource libraries: the program reads
// its libraries itself.
#include "platform/os/os_string_library.h"

namespace plat::os {

std::uint32_t LoadSystemStringLibrary(const std::string&, std::map<std::uint32_t, std::wstring>* texts) {
  texts->clear();
  return kErrorNotSupported;
}

}  // namespace plat::os
