#include "package/unpack.h"

#include <minizip/unzip.h>
#include <mspack.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/os/os_error.h"
#include "platform/os/os_file.h"
#include "platform/text.h"

namespace {

namespace os = plat::os;

// The user's private temporary folder, or empty when it cannot be used.
std::string UnpackRoot() {
  std::string root;
  if (plat::GetPrivateTempFolder(&root) != plat::ERROR_SUCCESS) return {};
  return root;
}

bool IsFolder(const std::string& path) {
  os::FileInfo info;
  return os::Stat(path, &info, false) == plat::ERROR_SUCCESS && info.kind == os::FileKind::kFolder;
}

// Creates every folder of a relative path below root; 0, or the errno value
// of what failed.
int MakeFolders(const std::string& root, const std::string& relative) {
  std::string path = root;
  std::size_t at = 0;
  while (at < relative.size()) {
    const std::size_t slash = relative.find('/', at);
    if (slash == std::string::npos) break;
    path += "/" + relative.substr(at, slash - at);
    const os::Error made = os::MakeFolder(path, 0755);
    if (made != plat::ERROR_SUCCESS && made != plat::ERROR_ALREADY_EXISTS) return os::LastErrorNumber();
    if (!IsFolder(path)) return EEXIST;  // never through a link
    at = slash + 1;
  }
  return 0;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Opens a file to be written whole, never through a link where it lies.
os::Error OpenForWriting(const std::string& path, std::uint32_t mode, os::File* file) {
  os::OpenOptions options;
  options.access = os::Access::kWrite;
  options.create = os::Create::kTruncateOrCreate;
  options.noFollow = true;
  options.createMode = mode;
  return os::Open(path, options, file);
}

void Fail(UnpackFailure* failure, const std::string& file, int systemError, const std::string& detail = "") {
  if (failure == nullptr) return;
  failure->file = file;
  failure->systemError = systemError;
  failure->detail = detail;
}

// Records this process as the folder's owner, so that a later run can tell
// a folder of a run that was killed from one of a run that goes on. An id
// means a process only within its process id namespace, which is recorded
// with it. 0, or the errno value of what failed.
int WriteOwner(const std::string& folder) {
  os::OpenOptions options;
  options.access = os::Access::kWrite;
  options.create = os::Create::kCreateNew;
  options.noFollow = true;
  options.createMode = 0600;
  os::File file;
  if (os::Open(folder + "/" + kUnpackOwnerFile, options, &file) != plat::ERROR_SUCCESS) return os::LastErrorNumber();
  const std::string owner = std::to_string(os::ProcessId()) + " " + os::ProcessNamespace() + "\n";
  return file.WriteAt(0, owner.data(), owner.size()) == plat::ERROR_SUCCESS ? 0 : os::LastErrorNumber();
}

// The owner recorded in a folder of the private one (looked at as it is:
// the caller has seen a folder, not a link); 0 when none is recorded.
std::uint32_t RecordedOwner(const std::string& folder) {
  os::OpenOptions options;
  options.noFollow = true;
  options.nonBlocking = true;  // a FIFO in its place is never waited on
  os::File file;
  if (os::Open(folder + "/" + kUnpackOwnerFile, options, &file) != plat::ERROR_SUCCESS) return 0;
  char text[160] = {};
  std::size_t done = 0;
  if (file.ReadAt(0, text, sizeof text - 1, &done) != plat::ERROR_SUCCESS || done == 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || *end != ' ' || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  // An id of another namespace (another container sharing the folder) says
  // nothing about the processes here.
  const std::string space = os::ProcessNamespace();
  if (space.empty() || std::string(end + 1) != space + "\n") return 0;
  return static_cast<std::uint32_t>(pid);
}

// A name CreateUniqueTempFolder gives: a signed decimal number.
bool IsUnpackFolderName(const std::string& name) {
  const std::size_t digits = name.size() > 1 && name[0] == '-' ? 1 : 0;
  return name.size() > digits && name.find_first_not_of("0123456789", digits) == std::string::npos;
}

}  // namespace

std::string SystemReason(int systemError) { return os::ErrorNumberText(systemError); }

std::string SafeEntryName(const std::string& name) {
  std::string n = plat::HostPath(std::string_view(name));
  if (n.empty() || n[0] == '/') return {};
  if (n.size() >= 2 && n[1] == ':') return {};  // a drive letter
  std::string out;
  std::size_t at = 0;
  while (at <= n.size()) {
    std::size_t slash = n.find('/', at);
    if (slash == std::string::npos) slash = n.size();
    const std::string part = n.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    if (part.find('\0') != std::string::npos) return {};
    if (!out.empty()) out += "/";
    out += part;
  }
  if (!out.empty() && (n.back() == '/')) out += "/";  // a folder entry
  return out;
}

bool CreateUniqueTempFolder(std::string* path) {
  const std::string root = UnpackRoot();
  if (root.empty()) return false;
  long long n = static_cast<long long>(std::time(nullptr));
  // Only the user can create names in the private folder, so a name that
  // exists is one of the user's own: the next number is tried.
  for (int attempt = 0; attempt < 100000; ++attempt, ++n) {
    const std::string candidate = root + "/" + std::to_string(static_cast<std::int32_t>(n & 0xFFFFFFFF));
    if (plat::CreateDirectoryA(candidate.c_str(), plat::OwnerOnlySecurity()) != plat::FALSE) {
      if (const int error = WriteOwner(candidate); error != 0) {
        DeleteFolderTree(candidate);
        errno = error;
        return false;
      }
      *path = candidate;
      return true;
    }
    const plat::DWORD error = plat::GetLastError();
    if (error != plat::ERROR_ALREADY_EXISTS && error != plat::ERROR_FILE_EXISTS) {
      errno = error == plat::ERROR_DISK_FULL ? ENOSPC : (error == plat::ERROR_ACCESS_DENIED ? EACCES : EIO);
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

int RemoveAbandonedUnpackFolders() {
  const std::string root = UnpackRoot();
  if (root.empty() || !IsFolder(root)) return 0;
  std::vector<std::string> names;
  if (os::ListFolder(root, &names) != plat::ERROR_SUCCESS) return 0;
  std::vector<std::string> abandoned;
  for (const std::string& name : names) {
    if (!IsUnpackFolderName(name) || !IsFolder(root + "/" + name)) continue;
    const std::uint32_t owner = RecordedOwner(root + "/" + name);
    // Only a process that is surely gone gives up its folder: one that
    // lives (or that this user may not signal) keeps it.
    if (owner > 0 && owner != os::ProcessId() && !os::ProcessRuns(owner)) abandoned.push_back(name);
  }
  int removed = 0;
  for (const std::string& name : abandoned) removed += DeleteFolderTree(root + "/" + name) ? 1 : 0;
  return removed;
}

namespace {

// Removes path and everything below it, never following a symbolic link:
// each entry is looked at as it is before it is entered, so a link planted
// anywhere in the tree is removed itself. Only the user can make anything
// in the private folder, so nobody else can swap a folder for a link
// between the look and the removal.
bool RemoveTree(const std::string& path, int depth) {
  if (depth > 256) return false;
  os::FileInfo info;
  if (os::Stat(path, &info, false) != plat::ERROR_SUCCESS) return false;
  // A file, a link or a FIFO (never opened, so never waited on).
  if (info.kind != os::FileKind::kFolder) return os::RemoveFile(path) == plat::ERROR_SUCCESS;
  // A folder of ours that lost its write permission (read-only attribute) is
  // made writable so that its entries can go.
  if (info.ownedByUser && (info.mode & 0700) != 0700) os::SetMode(path, info.mode | 0700);
  std::vector<std::string> names;
  if (os::ListFolder(path, &names) != plat::ERROR_SUCCESS) return false;
  for (const std::string& name : names) RemoveTree(path + "/" + name, depth + 1);
  return os::RemoveFolder(path) == plat::ERROR_SUCCESS;
}

// path with every folder above its last part resolved (links included), when
// that lies inside root (and is not root itself); else empty. Both are
// compared with '/' separators.
std::string ResolveInside(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return {};
  // The last part is kept as it is (a link there is removed, not followed).
  std::string host = plat::HostPath(std::string_view(path));
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string name = host.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  std::string parent;
  if (os::RealPath(slash == 0 ? "/" : host.substr(0, slash), &parent) != plat::ERROR_SUCCESS) return {};
  std::string resolved = plat::HostPath(std::string_view(parent));
  resolved += (resolved == "/" ? "" : "/") + name;
  const std::string inside = plat::HostPath(std::string_view(root)) + "/";
  if (resolved.size() <= inside.size() || resolved.compare(0, inside.size(), inside) != 0) return {};
  return resolved;
}

}  // namespace

std::string CheckedDeletionPath(const std::string& path) { return ResolveInside(UnpackRoot(), path); }

bool DeleteFolderTree(const std::string& path) {
  const std::string root = plat::HostPath(std::string_view(UnpackRoot()));
  const std::string resolved = ResolveInside(root, path);
  if (resolved.empty() || !IsFolder(root)) return false;
  // Walk down from the private folder one level at a time, never through a
  // link, so that nothing changed since the check can lead outside it.
  std::size_t slash = root.size();
  while ((slash = resolved.find('/', slash + 1)) != std::string::npos) {
    if (!IsFolder(resolved.substr(0, slash))) return false;
  }
  os::FileInfo info;
  if (os::Stat(resolved, &info, false) != plat::ERROR_SUCCESS) return false;
  // A link is removed itself, not what it points to.
  if (info.kind == os::FileKind::kLink) return os::RemoveFile(resolved) == plat::ERROR_SUCCESS;
  return info.kind == os::FileKind::kFolder && RemoveTree(resolved, 0);
}

bool WriteArchiveFile(const std::string& path, const void* bytes, std::size_t size) {
  const std::string host = plat::HostPath(std::string_view(path));
  os::File file;
  if (OpenForWriting(host, 0600, &file) != plat::ERROR_SUCCESS) {
    errno = os::LastErrorNumber();
    return false;
  }
  if (file.WriteAt(0, bytes, size) == plat::ERROR_SUCCESS) return true;
  const int error = os::LastErrorNumber();
  file.Close();
  os::RemoveFile(host);
  errno = error;
  return false;
}

// ---- zip --------------------------------------------------------------------

namespace {

// minizip's code for a damaged entry, in words.
std::string ZipDamage(int code) {
  switch (code) {
    case UNZ_CRCERROR: return "its checksum does not match";
    case UNZ_BADZIPFILE: return "the archive's structure is broken";
    case Z_DATA_ERROR: return "its compressed data is broken";
    case Z_BUF_ERROR: return "its compressed data ends too early";
    case UNZ_ERRNO: return "the archive cannot be read to its end";
    default: return "error " + std::to_string(code);
  }
}

int ExtractEntry(unzFile zip, const std::string& folder, UnpackFailure* failure) {
  unz_file_info info{};
  char name[1024];
  int r = unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
  if (r != UNZ_OK) {
    Fail(failure, "", 0, ZipDamage(r));
    return r;
  }
  if (info.size_filename >= sizeof name) return UNZ_OK;  // a name too long to be one of ours: left out
  // A symbolic link made on a Unix system (the file type bits of its Unix
  // mode, in the high half of the external attributes): left out.
  constexpr unsigned long kUnixHost = 3, kUnixFileType = 0170000, kUnixLink = 0120000;
  const unsigned long host = info.version >> 8;
  if (host == kUnixHost && ((info.external_fa >> 16) & kUnixFileType) == kUnixLink) return UNZ_OK;
  const std::string relative = SafeEntryName(std::string(name, info.size_filename));
  if (relative.empty()) return UNZ_OK;  // outside the folder: never written
  if (relative.back() == '/') {
    const int made = MakeFolders(folder, relative);
    if (made == 0) return UNZ_OK;
    Fail(failure, relative, made);
    return UNZ_ERRNO;
  }

  std::vector<char> buffer(8192);
  r = unzOpenCurrentFilePassword(zip, nullptr);
  if (r != UNZ_OK) {
    Fail(failure, relative, 0, ZipDamage(r));
    return r;
  }
  const std::string path = folder + "/" + relative;
  os::File file;
  int opened = OpenForWriting(path, 0644, &file) == plat::ERROR_SUCCESS ? 0 : os::LastErrorNumber();
  if (opened != 0 && relative.find('/') != std::string::npos) {
    opened = MakeFolders(folder, relative);
    if (opened == 0) opened = OpenForWriting(path, 0644, &file) == plat::ERROR_SUCCESS ? 0 : os::LastErrorNumber();
  }
  if (opened != 0) {
    Fail(failure, relative, opened);
    unzCloseCurrentFile(zip);
    return UNZ_ERRNO;
  }
  int error = UNZ_OK;
  std::uint64_t written = 0;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      error = n;
      Fail(failure, relative, 0, ZipDamage(n));
      break;
    }
    if (n == 0) break;
    if (file.WriteAt(written, buffer.data(), static_cast<std::size_t>(n)) != plat::ERROR_SUCCESS) {
      error = UNZ_ERRNO;
      Fail(failure, relative, os::LastErrorNumber());
      break;
    }
    written += static_cast<std::uint64_t>(n);
  }
  file.Close();
  const int closed = unzCloseCurrentFile(zip);  // also checks the entry's CRC
  if (error == UNZ_OK && closed != UNZ_OK) {
    error = closed;
    Fail(failure, relative, 0, ZipDamage(closed));
  }
  if (error != UNZ_OK) {
    // Nothing half written stays for the device code to find.
    os::RemoveFile(path);
    return error;
  }
  const tm_unz& d = info.tmu_date;
  os::SetModifiedTime(path, LocalTime(static_cast<int>(d.tm_year), static_cast<int>(d.tm_mon) + 1, static_cast<int>(d.tm_mday),
                           static_cast<int>(d.tm_hour), static_cast<int>(d.tm_min), static_cast<int>(d.tm_sec)));
  return UNZ_OK;
}

// minizip's own file calls, but for the opening, which takes the name as
// UTF-8 through the host files interface (names outside the code page survive
// on Windows).
voidpf OpenZip(voidpf, const void* name, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;  // read only
  os::Error error = plat::ERROR_SUCCESS;
  std::FILE* stream = os::OpenStream(static_cast<const char*>(name), "rb", &error);
  if (stream == nullptr) errno = os::LastErrorNumber();
  return stream;
}

}  // namespace

int ExtractZipToFolder(const std::string& archive, const std::string& folder, UnpackFailure* failure) {
  // Paths are built from the folder; the process's current folder is left alone.
  const std::string archivePath = plat::HostPath(std::string_view(archive));
  const std::string archiveName = archivePath.substr(archivePath.rfind('/') + 1);
  zlib_filefunc64_def calls{};
  fill_fopen64_filefunc(&calls);
  calls.zopen64_file = OpenZip;
  errno = 0;
  unzFile zip = unzOpen2_64(archivePath.c_str(), &calls);
  if (zip == nullptr) {
    Fail(failure, archiveName, errno, errno == 0 ? "it is not a zip archive" : "");
    return 1;
  }
  const std::string destination = plat::HostPath(std::string_view(folder));
  unz_global_info global{};
  int result = unzGetGlobalInfo(zip, &global);
  if (result == UNZ_OK) result = unzGoToFirstFile(zip);
  if (result != UNZ_OK) Fail(failure, archiveName, 0, ZipDamage(result));
  for (unsigned long i = 0; result == UNZ_OK && i < global.number_entry; ++i) {
    result = ExtractEntry(zip, destination, failure);
    if (result != UNZ_OK) break;
    if (i + 1 < global.number_entry) {
      result = unzGoToNextFile(zip);
      if (result != UNZ_OK) Fail(failure, archiveName, 0, ZipDamage(result));
    }
  }
  unzClose(zip);
  return result == UNZ_OK ? 0 : result;
}

// ---- cabinet ------------------------------------------------------------------

namespace {

// libmspack's code for a damaged cabinet, in words.
std::string CabinetDamage(int code) {
  switch (code) {
    case MSPACK_ERR_SIGNATURE: return "it is not a cabinet";
    case MSPACK_ERR_DATAFORMAT: return "its structure is broken";
    case MSPACK_ERR_CHECKSUM: return "its checksum does not match";
    case MSPACK_ERR_DECRUNCH: return "its compressed data is broken";
    case MSPACK_ERR_READ: return "the archive ends too early";
    default: return "error " + std::to_string(code);
  }
}

// libmspack's file calls on C streams opened through the host files
// interface (so that names outside the code page survive on Windows), as the
// library's own do; a failed open leaves its reason in errno.
struct CabinetFile {
  std::FILE* stream;
  const char* name;
};

CabinetFile* Of(mspack_file* file) { return reinterpret_cast<CabinetFile*>(file); }

mspack_file* CabinetOpen(mspack_system*, const char* name, int mode) {
  const char* how = mode == MSPACK_SYS_OPEN_READ     ? "rb"
                    : mode == MSPACK_SYS_OPEN_WRITE  ? "wb"
                    : mode == MSPACK_SYS_OPEN_UPDATE ? "r+b"
                    : mode == MSPACK_SYS_OPEN_APPEND ? "ab"
                                                     : nullptr;
  if (how == nullptr) return nullptr;
  auto* file = static_cast<CabinetFile*>(std::malloc(sizeof(CabinetFile)));
  if (file == nullptr) return nullptr;
  os::Error error = plat::ERROR_SUCCESS;
  file->stream = os::OpenStream(name, how, &error);
  file->name = name;
  if (file->stream == nullptr) {
    errno = os::LastErrorNumber();
    std::free(file);
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(file);
}

void CabinetClose(mspack_file* file) {
  if (file == nullptr) return;
  std::fclose(Of(file)->stream);
  std::free(file);
}

int CabinetRead(mspack_file* file, void* buffer, int bytes) {
  if (file == nullptr || buffer == nullptr || bytes < 0) return -1;
  const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(bytes), Of(file)->stream);
  return std::ferror(Of(file)->stream) ? -1 : static_cast<int>(count);
}

int CabinetWrite(mspack_file* file, void* buffer, int bytes) {
  if (file == nullptr || buffer == nullptr || bytes < 0) return -1;
  const std::size_t count = std::fwrite(buffer, 1, static_cast<std::size_t>(bytes), Of(file)->stream);
  return std::ferror(Of(file)->stream) ? -1 : static_cast<int>(count);
}

int CabinetSeek(mspack_file* file, off_t offset, int mode) {
  const int origin = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                     : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                     : mode == MSPACK_SYS_SEEK_END ? SEEK_END
                                                   : -1;
  if (file == nullptr || origin < 0) return -1;
  return std::fseek(Of(file)->stream, static_cast<long>(offset), origin);
}

off_t CabinetTell(mspack_file* file) { return file != nullptr ? static_cast<off_t>(std::ftell(Of(file)->stream)) : -1; }

// The library's warnings (a cabinet with bytes after its end, say), on the
// standard error as its own calls print them.
__attribute__((format(printf, 2, 3))) void CabinetMessage(mspack_file* file, const char* format, ...) {
  if (file != nullptr) std::fprintf(stderr, "%s: ", Of(file)->name);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void* CabinetAlloc(mspack_system*, std::size_t bytes) { return std::malloc(bytes); }
void CabinetFree(void* memory) { std::free(memory); }
void CabinetCopy(void* from, void* to, std::size_t bytes) { std::memcpy(to, from, bytes); }

}  // namespace

bool ExtractCabinet(const std::string& archive, UnpackFailure* failure) {
  const std::string host = plat::HostPath(std::string_view(archive));
  const std::size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (folder.size() > 255 || name.size() > 255) {
    Fail(failure, name, ENAMETOOLONG);
    return false;
  }
  mspack_system calls{CabinetOpen,  CabinetClose, CabinetRead,  CabinetWrite, CabinetSeek, CabinetTell,
                      CabinetMessage, CabinetAlloc, CabinetFree, CabinetCopy, nullptr};
  mscab_decompressor* cabd = mspack_create_cab_decompressor(&calls);
  if (cabd == nullptr) {
    Fail(failure, name, ENOMEM);
    return false;
  }
  errno = 0;
  mscabd_cabinet* cabinet = cabd->open(cabd, host.c_str());
  if (cabinet == nullptr) {
    const int code = cabd->last_error(cabd);
    if (code == MSPACK_ERR_OPEN || code == MSPACK_ERR_NOMEMORY)
      Fail(failure, name, errno != 0 ? errno : (code == MSPACK_ERR_OPEN ? ENOENT : ENOMEM));
    else
      Fail(failure, name, 0, CabinetDamage(code));
    mspack_destroy_cab_decompressor(cabd);
    return false;
  }
  bool ok = true;
  for (mscabd_file* file = cabinet->files; file != nullptr && ok; file = file->next) {
    const std::string relative = SafeEntryName(file->filename ? file->filename : "");
    if (relative.empty() || relative.back() == '/') continue;  // outside the folder: never written
    if (const int made = relative.find('/') != std::string::npos ? MakeFolders(folder, relative) : 0; made != 0) {
      Fail(failure, relative, made);
      ok = false;
      break;
    }
    const std::string path = folder + "/" + relative;
    os::FileInfo info;
    if (os::Stat(path, &info, false) == plat::ERROR_SUCCESS && info.kind == os::FileKind::kLink)
      os::RemoveFile(path);  // never through a link
    errno = 0;
    const int code = cabd->extract(cabd, file, path.c_str());
    if (code != MSPACK_ERR_OK) {
      if (code == MSPACK_ERR_OPEN || code == MSPACK_ERR_WRITE || code == MSPACK_ERR_NOMEMORY)
        Fail(failure, relative, errno != 0 ? errno : (code == MSPACK_ERR_NOMEMORY ? ENOMEM : EIO));
      else
        Fail(failure, relative, 0, CabinetDamage(code));
      os::RemoveFile(path);  // nothing half written stays
      ok = false;
      break;
    }
    // The library's buffered writes can fail unseen at the close: the
    // size tells.
    if (os::Stat(path, &info, false) != plat::ERROR_SUCCESS || info.size != file->length) {
      Fail(failure, relative, ENOSPC);
      os::RemoveFile(path);
      ok = false;
      break;
    }
    os::SetModifiedTime(path, LocalTime(file->date_y, file->date_m, file->date_d, file->time_h, file->time_m, file->time_s));
    // The entry's attributes masked to read-only, hidden, system and archive:
    // of these only read-only is kept.
    if ((file->attribs & 0x27) & MSCAB_ATTRIB_RDONLY) os::SetMode(path, 0444);
  }
  cabd->close(cabd, cabinet);
  mspack_destroy_cab_decompressor(cabd);
  return ok;
}
