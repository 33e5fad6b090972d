// Unpacking the firmware archives into private temporary folders, and
// removing those folders again.
//
// Archive entries are untrusted names: an entry whose name is absolute, has
// a drive letter, climbs out with "..", or is a symbolic link is left out,
// so that nothing is ever written outside the destination folder.
#pragma once

#include <cstddef>
#include <string>

// Why an archive could not be unpacked: the file that failed (an entry, or
// the archive itself), and either the system's error (errno) or, when the
// archive is damaged, the archive library's own word for it.
struct UnpackFailure {
  std::string file;
  int systemError = 0;  // 0: the archive is damaged (see detail)
  std::string detail;
};

// The system's reason for errno value, in the C library's words.
std::string SystemReason(int systemError);

// The file in every unpack folder that names the process owning it (its id
// in decimal, a blank, its process id namespace as /proc/self/ns/pid names
// it, a line feed), written right after the folder is made.
inline constexpr const char* kUnpackOwnerFile = ".owner";

// A new folder in the user's private temporary folder
// (plat::GetPrivateTempFolder), named by the current time in seconds (the
// next number when that exists), for the current user only. False when the
// private folder cannot be used or the folder cannot be made. The folder
// records this process as its owner (kUnpackOwnerFile); errno tells why
// it failed.
bool CreateUniqueTempFolder(std::string* path);

// Removes the unpack folders of the private temporary folder whose owner
// process is gone (a run that was killed), each with DeleteFolderTree. A
// folder whose owner lives, whose owner is not recorded, or is recorded in
// another process id namespace, is kept; nothing
// outside the private folder is looked at. The number of folders removed.
int RemoveAbandonedUnpackFolders();

// Deletes a folder and all it holds. Only a path whose real location lies
// inside the private temporary folder is accepted (false otherwise, nothing
// touched): the folders above it are resolved, links included, before the
// test, and the deletion walks down from the private folder without
// following links. A symbolic link given or met inside is removed itself,
// never followed. Safe to call from any thread.
bool DeleteFolderTree(const std::string& path);

// Writes an archive's bytes to a new file (replacing one of that name).
// False with errno set when it could not be written whole; nothing of it
// then stays.
bool WriteArchiveFile(const std::string& path, const void* bytes, std::size_t size);

// Extracts a zip archive into folder (minizip). 0 when every entry was
// extracted; otherwise the code of the first failure (1: not an archive),
// described in failure. The entry that failed is deleted (nothing half
// written stays); the entries before it stay.
int ExtractZipToFolder(const std::string& archive, const std::string& folder, UnpackFailure* failure = nullptr);

// Extracts a cabinet into the folder that holds it (libmspack), with the
// entries' times and attributes. False when it is not a cabinet or a file
// cannot be extracted, described in failure; the file that failed is
// deleted, those before it stay.
bool ExtractCabinet(const std::string& archive, UnpackFailure* failure = nullptr);

// The entry name as a safe relative path with '/' separators, or empty when
// the name must not be extracted.
std::string SafeEntryName(const std::string& name);

// The path DeleteFolderTree would delete: every folder above the last part
// resolved to its real path (symbolic links included), the last part kept as
// it is. Empty when that lies outside the private temporary folder
// (plat::GetPrivateTempFolder) or is that folder itself.
std::string CheckedDeletionPath(const std::string& path);
