// Unpacking the firmware archives into private temporary folders, and
// removing those folders again.
//
// Archive entries are untrusted names: an entry whose name is absolute, has
// a drive letter, climbs out with "..", or is a symbolic link is left out,
// so that nothing is ever written outside the destination folder.
#pragma once

#include <string>

// A new folder in the user's private temporary folder
// (plat::GetPrivateTempFolder), named by the current time in seconds (the
// next number when that exists), for the current user only. False when the
// private folder cannot be used or the folder cannot be made.
bool CreateUniqueTempFolder(std::string* path);

// Deletes a folder and all it holds. Only a path whose real location lies
// inside the private temporary folder is accepted (false otherwise, nothing
// touched): the folders above it are resolved, links included, before the
// test, and the deletion walks down from the private folder without
// following links. A symbolic link given or met inside is removed itself,
// never followed. Safe to call from any thread.
bool DeleteFolderTree(const std::string& path);

// Extracts a zip archive into folder (minizip). 0 when every entry was
// extracted; otherwise the code of the first failure (1: not an archive),
// entries before it stay.
int ExtractZipToFolder(const std::string& archive, const std::string& folder);

// Extracts a cabinet into the folder that holds it (libmspack), with the
// entries' times and attributes. False when it is not a cabinet or a file
// cannot be extracted.
bool ExtractCabinet(const std::string& archive);

// The entry name as a safe relative path with '/' separators, or empty when
// the name must not be extracted.
std::string SafeEntryName(const std::string& name);

// The path DeleteFolderTree would delete: every folder above the last part
// resolved to its real path (symbolic links included), the last part kept as
// it is. Empty when that lies outside the private temporary folder
// (plat::GetPrivateTempFolder) or is that folder itself.
std::string CheckedDeletionPath(const std::string& path);
