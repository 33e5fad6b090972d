// The system's own loader of resource libraries (a language's "res.dll" of
// string tables), where the system has one. Standard types only, so that
// both the program and the Windows implementation include it.
//
// Windows loads the library as a data file and an image resource (it is
// never run: no code of it is mapped for execution and no entry point is
// called) and reads every string block of it: block id/16 + 1 holds the ids
// from (block - 1) * 16 on, entry id % 16 each, an empty entry no text. A
// system without such a loader answers kErrorNotSupported, and the program
// reads the file itself (app/resource_library.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace plat::os {

inline constexpr std::uint32_t kErrorNotSupported = 50;  // ERROR_NOT_SUPPORTED

// Fills texts with the library's texts by id (UTF-8 path) and answers 0, or
// the system's error code (texts then empty): kErrorNotSupported where the
// system loads no resource libraries; a file that is no library of the
// system's (ERROR_BAD_EXE_FORMAT, ERROR_RESOURCE_TYPE_NOT_FOUND, ...); one
// that cannot be opened. Reads the file; does not block otherwise.
std::uint32_t LoadSystemStringLibrary(const std::string& path, std::map<std::uint32_t, std::wstring>* texts);

}  // namespace plat::os
