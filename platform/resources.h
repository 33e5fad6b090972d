// Resources carried by a module (the program itself, or a loaded library):
// found by type and name, loaded and locked, sized. A module's resources are
// a bundle built into it at build time and installed with
// SetModuleResources (the program's own: module null).
//
// Bundle format: "KRESBNDL", entry count (4 bytes, little-endian), then per
// entry: type length (2), type, name length (2), name, data length (4), data.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace plat {

using HRSRC = struct ResourceEntryTag*;
using HGLOBAL = void*;

// Exact names and types, as the resource compiler stored them.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Installs (or, with a null bundle, removes) the resources of a module; the
// bundle's bytes must outlive their use. False for a malformed bundle.
bool SetModuleResources(HMODULE module, const void* bundle, std::size_t size);

}  // namespace plat
