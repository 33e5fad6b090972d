// Unpacking the firmware archives into private temporary folders, and
// removing those folders again.
//
// Archive entries are untrusted names: an entry whose name is absolute, has
// a drive letter, climbs out with "..", or is a symbolic link is left out,
// so that nothing is ever written outside the destination folder.
#pragma once

#include <string>

// A new folder under the temporary folder, named by the current time in
// seconds (the next number when that exists), for the current user only.
bool CreateUniqueTempFolder(std::string* path);

// Deletes a folder and all it holds. Only a path that lies inside the
// temporary folder is accepted (false otherwise, nothing touched); symbolic
// links inside are removed themselves, never followed.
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

// The path with '/' separators, "." and ".." resolved and no trailing separator.
std::string NormalizePath(const std::string& path);
