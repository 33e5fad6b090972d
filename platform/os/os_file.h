// The host system's files and folders, as the program needs them, with one
// implementation per system (os/posix/, os/windows/). Everything above the
// platform layer that touches a host file directly (the emulator's state and
// media, the unpacking, the registry files, the logs) goes through here, so
// that no code outside platform/ depends on the system it is built for.
//
// Paths are UTF-8. On Windows either separator is taken and the path is
// handed to the wide calls (never to the ANSI ones), so names outside the
// code page survive. Files are always opened in binary mode, and never
// inherited by child processes.
//
// Errors are codes of the interface (ERROR_* of platform/win_types.h, as
// GetLastError would give them); 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace plat::os {

using Error = std::uint32_t;

enum class FileKind : std::uint8_t { kMissing, kFile, kFolder, kLink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  std::uint64_t size = 0;
  // What the medium holds for the file: less than size for a sparse file.
  std::uint64_t allocated = 0;
  // Last change of the content, in nanoseconds since 1970 (UTC).
  std::int64_t modifiedNs = 0;
  // The running user owns it; and nobody but that user may read, write or
  // enter it (POSIX: no group or other bits; Windows: the folder's ACL).
  bool ownedByUser = false;
  bool ownedByAdministrator = false;  // root, or the Administrators group
  bool privateToUser = false;
  // Two infos with equal device and index name the same file.
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  // POSIX permission bits (07777); on Windows 0600/0400 from the read-only
  // attribute.
  std::uint32_t mode = 0;
};

enum class Access : std::uint8_t { kRead, kWrite, kReadWrite };
enum class Create : std::uint8_t {
  kOpenExisting,  // fails with ERROR_FILE_NOT_FOUND when missing
  kCreateNew,     // fails with ERROR_FILE_EXISTS when present
  kOpenOrCreate,
  kTruncateOrCreate,
};

struct OpenOptions {
  Access access = Access::kRead;
  Create create = Create::kOpenExisting;
  // A final link is refused (ERROR_CANT_RESOLVE_FILENAME), never followed.
  bool noFollow = false;
  // Does not wait on a FIFO or a device that blocks in open.
  bool nonBlocking = false;
  // Opens a folder (only as it is: no access but to its info), or fails
  // with ERROR_DIRECTORY on anything else.
  bool folder = false;
  // The POSIX permission bits of a file this open makes (less the creation
  // mask); 0600 makes it the user's alone. Windows: the folder's ACL is
  // inherited, and bits without 0200 make the file read-only.
  std::uint32_t createMode = 0666;
};

// An open host file; closed when destroyed. Positioned reads and writes do
// not move a shared position, so several threads may use one file.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return native_ != kNone; }
  // Reads up to size bytes at offset; *done is short only at the end of the file.
  Error ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const;
  // Writes all of it, or fails.
  Error WriteAt(std::uint64_t offset, const void* data, std::size_t size) const;
  Error Info(FileInfo* info) const;
  Error Size(std::uint64_t* size) const;
  // Grows (with zeros, holding no space where the system can) or shrinks.
  Error Truncate(std::uint64_t size) const;
  // The content (and its size) on the medium.
  Error Sync() const;
  // Makes the file the user's alone (0600 on POSIX; nothing to do on
  // Windows, where the private folder's ACL is inherited).
  Error MakePrivate() const;
  // Sets the permission bits (POSIX; Windows: the read-only attribute).
  Error SetMode(std::uint32_t mode) const;
  // An exclusive advisory lock on the whole file, held until the file is
  // closed or the process ends. *taken false: another open file holds it.
  Error TryLock(bool* taken) const;
  // The ranges of the file that hold data, in order (a sparse file's holes
  // left out); the whole file where the system cannot tell.
  Error DataRanges(std::vector<std::pair<std::uint64_t, std::uint64_t>>* ranges) const;
  void Close();

  // The system's own handle (a descriptor on POSIX, a HANDLE on Windows),
  // for the platform's own implementations only.
  std::intptr_t Native() const { return native_; }
  static File Adopt(std::intptr_t native) { return File(native); }

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit File(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = kNone;
};

Error Open(const std::string& path, const OpenOptions& options, File* file);

// A C stream on a host file, always in binary mode whatever mode says
// ("r", "w", "a", with "+" or "x"), or null with *error set.
std::FILE* OpenStream(const std::string& path, const char* mode, Error* error);

// Info of the file a path names; followLinks false describes a link itself.
// A missing file is kind kMissing with ERROR_FILE_NOT_FOUND (or
// ERROR_PATH_NOT_FOUND when a folder on the way is missing).
Error Stat(const std::string& path, FileInfo* info, bool followLinks = true);

// Makes one folder (its parent must exist). ERROR_ALREADY_EXISTS when
// something of that name is there. mode as createMode above: 0700 makes it
// the user's alone (Windows: an ACL of the user's alone).
Error MakeFolder(const std::string& path, std::uint32_t mode = 0777);
// Removes an empty folder; a link is removed itself, never what it leads to.
Error RemoveFolder(const std::string& path);
// Removes a file, or a link itself.
Error RemoveFile(const std::string& path);
// Renames from over to, replacing a file there in one step.
Error Replace(const std::string& from, const std::string& to);
// The names in a folder, "." and ".." left out, in no particular order.
Error ListFolder(const std::string& path, std::vector<std::string>* names);
// The absolute path with every link resolved.
Error RealPath(const std::string& path, std::string* real);
// Where a link leads, as written in it.
Error ReadLink(const std::string& path, std::string* target);
// Sets the last-change time (seconds since 1970, UTC).
Error SetModifiedTime(const std::string& path, std::time_t when);
// Sets the permission bits of a path (POSIX; Windows: the read-only attribute).
Error SetMode(const std::string& path, std::uint32_t mode);
// True when the user may open the path for reading and writing.
bool MayReadAndWrite(const std::string& path);

// The system's temporary folder (TMPDIR or /tmp; GetTempPathW), without a
// trailing separator.
std::string TempFolder();
// The running program's own file.
std::string ExecutablePath();
// The user's own private folder for the program's temporary files: made when
// missing, refused (ERROR_ACCESS_DENIED) when what is there is not a folder
// of the user's alone. POSIX: "kivo-<uid>" with mode 0700 in XDG_RUNTIME_DIR
// when that is the user's own, else in the temporary folder; Windows:
// "kivo-<user>" in GetTempPathW with an ACL of the user's alone.
Error PrivateFolder(std::string* path);
// The same folder made in base (its links resolved) rather than where
// PrivateFolder chooses.
Error PrivateFolderIn(const std::string& base, std::string* path);

// The local time of a moment.
std::tm LocalTime(std::time_t when);

// This process, and whether another one still runs. instance names the
// process namespace on systems that have them ("" where there are none), so
// a process id written down in another namespace is never taken for one of
// this namespace's processes.
std::uint32_t ProcessId();
std::string ProcessNamespace();
bool ProcessRuns(std::uint32_t id);

// The system's own words for the last failure of a call of this interface
// on this thread (strerror, FormatMessage), for messages that name it.
std::string LastErrorText();

// Whether the running user is the superuser (root; Windows: an elevated
// administrator).
bool UserIsSuperuser();

}  // namespace plat::os
