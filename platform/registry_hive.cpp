#include "platform/registry_hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/last_error.h"
#include "platform/text.h"

namespace plat {

// ---- FileHive -------------------------------------------------------------

namespace {

// Writes a text on a single line, as Parse works line by line: a quote or backslash gets a
// backslash before it, and a line feed becomes a backslash and n.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the
// closing quote. False when the quote is not closed.
bool Unquote(std::string_view text, std::size_t* pos, std::string* out) {
  std::size_t i = *pos + 1;
  out->clear();
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < text.size()) {
      const char n = text[i + 1];
      // Undoes Quote: n after a backslash is a line feed, any other character stands for itself.
      out->push_back(n == 'n' ? '\n' : n);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return false;
}

// Bytes 0x4b and 0x56 give "4b,56".
std::string HexList(const std::vector<BYTE>& data) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    if (i) out.push_back(',');
    out += buf;
  }
  return out;
}

// Takes pairs of hex digits with any blanks or commas between them, so "4b,56" and "4b56" both
// give two bytes. An odd digit left over fails; an empty text succeeds with no bytes, which is how
// empty values come back.
bool ParseHexList(std::string_view text, std::vector<BYTE>* out) {
  out->clear();
  std::size_t i = 0;
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    if (i + 1 >= text.size()) return false;
    const int hi = hexval(text[i]);
    const int lo = hexval(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// A REG_SZ value that is wide text with (at most) one terminator at its end
// is written as text; anything else as hex.
bool AsText(const RegistryValue& value, std::wstring* text) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return false;
  // Quoted text is read back as REG_SZ, so the expandable type has to go the hex way, which
  // records its type.
  if (value.type == REG_EXPAND_SZ) return false;
  if (value.data.size() % sizeof(wchar_t) != 0) return false;
  const std::size_t units = value.data.size() / sizeof(wchar_t);
  std::wstring s(units, L'\0');
  if (units) std::memcpy(s.data(), value.data.data(), value.data.size());
  if (!s.empty() && s.back() == L'\0') s.pop_back();
  // A NUL still inside after one terminator was taken off (two terminators, or several strings in
  // one) would not survive as text.
  if (s.find(L'\0') != std::wstring::npos) return false;
  if (units == 0) return false;  // no terminator at all: keep the bytes exact
  *text = s;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Creates the missing folders above the file, for its user alone. For "/a/b/hive" these are "/a"
// and "/a/b"; the search starts at 1 to pass the leading slash. On failure errno is still mkdir's,
// and Persist reports it.
bool MakeParents(const std::string& file) {
  std::size_t pos = 1;
  while ((pos = file.find('/', pos)) != std::string::npos) {
    const std::string dir = file.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    ++pos;
  }
  return true;
}

}  // namespace

FileHive::FileHive(std::string filePath) : filePath_(std::move(filePath)) {}

std::string FileHive::Serialize(const std::map<std::wstring, Key>& keys) {
  std::ostringstream out;
  out << "; registry hive of the Kivo tumbra Reset Utility\n";
  for (const auto& [folded, key] : keys) {
    out << "\n[" << WideToUtf8(key.path) << "]\n";
    for (const auto& [vfold, value] : key.values) {
      // The unnamed value is written as a bare @; a value really named "@" is quoted, so the two
      // stay apart.
      out << (value.name.empty() ? std::string("@") : Quote(WideToUtf8(value.name))) << '=';
      std::wstring text;
      // A REG_DWORD whose data is not 4 bytes long falls through to the hex form, which keeps its
      // bytes. A value of 10 is written as dword:0000000a.
      if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD v = 0;
        std::memcpy(&v, value.data.data(), 4);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        out << buf;
      } else if (AsText(value, &text)) {
        out << Quote(WideToUtf8(text));
      } else {
        out << "hex(" << value.type << "):" << HexList(value.data);
      }
      out << '\n';
    }
  }
  return out.str();
}

// Rebuilds the map from the file's text. Lines it cannot use are skipped without failing the rest,
// and since Serialize writes only what is in the map, they and any comments are gone after the
// next write.
void FileHive::Parse(std::string_view text, std::map<std::wstring, Key>* keys) {
  keys->clear();
  Key* current = nullptr;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      // Cleared first, so that values below a malformed heading are not added to the key before
      // it.
      current = nullptr;
      if (close == std::string_view::npos || close < 1) continue;
      const std::wstring path = NormalizePath(Utf8ToWide(line.substr(1, close - 1)));
      // A heading that appears twice continues the same key. The pointer kept in current stays
      // good because std::map does not move its elements when others are added. "[]" gives the
      // empty path, the root.
      Key& key = (*keys)[Fold(path)];
      key.path = path;
      current = &key;
      continue;
    }
    if (current == nullptr) continue;
    std::string name;
    std::size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (line.front() == '"') {
      if (!Unquote(line, &pos, &name)) continue;
    } else {
      continue;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    const std::string_view data = line.substr(pos + 1);
    RegistryValue value;
    value.name = Utf8ToWide(name);
    if (!data.empty() && data.front() == '"') {
      std::size_t p = 0;
      std::string s;
      if (!Unquote(data, &p, &s)) continue;
      std::wstring w = Utf8ToWide(s);
      // The file holds the text without its terminator; the stored data has it.
      w.push_back(L'\0');
      value.type = REG_SZ;
      value.data.resize(w.size() * sizeof(wchar_t));
      std::memcpy(value.data.data(), w.data(), value.data.size());
    } else if (data.substr(0, 6) == "dword:") {
      const std::string digits(data.substr(6));
      // One to eight hex digits fit in 32 bits, so stoul below can neither throw nor lose bits.
      if (digits.empty() || digits.size() > 8 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        continue;
      const DWORD v = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
      value.type = REG_DWORD;
      value.data.resize(4);
      std::memcpy(value.data.data(), &v, 4);
    } else if (data.substr(0, 4) == "hex(") {
      const std::size_t close = data.find("):");
      // "hex():" has its closing mark at 4 and is skipped here, so stoul is not given an empty
      // text.
      if (close == std::string_view::npos || close <= 4) continue;
      const std::string digits(data.substr(4, close - 4));
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const unsigned long type = std::stoul(digits);
      if (type > 0xFFFFFFFFul) continue;
      value.type = static_cast<DWORD>(type);
      if (!ParseHexList(data.substr(close + 2), &value.data)) continue;
    } else if (data.substr(0, 4) == "hex:") {
      value.type = REG_BINARY;
      if (!ParseHexList(data.substr(4), &value.data)) continue;
    } else {
      continue;
    }
    // The later of two lines with the same name wins.
    current->values[Fold(value.name)] = std::move(value);
  }
}

namespace {

// Modification time in nanoseconds as one number: 2 s and 5 ns give 2000000005.
long long Stamp(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A hive file we may read or replace: a regular file of a sane size.
bool Acceptable(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_size <= FileHive::kMaxFileBytes; }

// Reads at most kMaxFileBytes + 1 bytes of an open file; false on a read
// error or when there is more than kMaxFileBytes.
bool ReadCapped(int fd, std::string* text) {
  text->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text->append(buffer, static_cast<std::size_t>(n));
    // Checked while reading, as the file can grow after its size was looked at.
    if (text->size() > static_cast<std::size_t>(FileHive::kMaxFileBytes)) return false;
  }
}

}  // namespace

// Empties the map so that old contents are not served for a file that is there but unusable, and
// blocks Persist so that such a file is not overwritten.
void FileHive::Refuse(KeyMap& keys) {
  keys.clear();
  refused_ = true;
  loaded_ = false;  // looked at again by the next operation
}

// Returns true when the map matches the file, a missing file counting as an empty hive, and false
// when the file is there but cannot be used.
bool FileHive::Refresh(KeyMap& keys) {
  struct stat st {};
  if (::stat(filePath_.c_str(), &st) != 0) {
    struct stat link {};
    // The tests run left to right for a reason: errno belongs to stat and must be read before
    // lstat can change it. A name that stat cannot find but lstat can is a dangling link, not a
    // missing file.
    if ((errno != ENOENT && errno != ENOTDIR) || ::lstat(filePath_.c_str(), &link) == 0) {
      Refuse(keys);  // there, but out of reach (a link that leads nowhere, a loop, no permission)
      return false;
    }
    if (!loaded_ || loadedStamp_ != -1) keys.clear();  // the file went away
    refused_ = false;
    loaded_ = true;
    // -1 marks "no file", so a file that appears later is noticed and read.
    loadedStamp_ = -1;
    loadedSize_ = -1;
    return true;
  }
  // Looked at by name first, so that a device or a FIFO is not even opened.
  if (!Acceptable(st)) {
    Refuse(keys);
    return false;
  }
  // The inode is compared too, because a file renamed into place can have the same size and time
  // as the old one.
  if (loaded_ && Stamp(st) == loadedStamp_ && st.st_size == loadedSize_ && st.st_ino == loadedInode_) return true;
  // O_NONBLOCK: should a FIFO have taken the file's place since, opening it
  // cannot wait for a writer; what was opened is judged by its descriptor.
  const int fd = ::open(filePath_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Refuse(keys);
    return false;
  }
  std::string content;
  struct stat opened {};
  // The checks are repeated on the descriptor, since the name may lead to another file than the
  // one stat saw.
  const bool ok = ::fstat(fd, &opened) == 0 && Acceptable(opened) && ReadCapped(fd, &content);
  ::close(fd);
  if (!ok) {
    Refuse(keys);
    return false;
  }
  Parse(content, &keys);
  refused_ = false;
  loaded_ = true;
  // Taken from the fstat made before reading: a write during the read gives the file a later time,
  // and the next Refresh reads it again.
  loadedStamp_ = Stamp(opened);
  loadedSize_ = opened.st_size;
  loadedInode_ = opened.st_ino;
  return true;
}

// Writes the whole map to a temporary file and renames it over the hive. On any failure the old
// file stays in place and the map is marked stale, so the next Refresh discards the change that
// was not saved.
LONG FileHive::Persist(const KeyMap& keys) {
  const std::string text = Serialize(keys);
  auto forget = [this](LONG error) {
    loaded_ = false;  // the change did not reach the file: forget it
    loadedStamp_ = -2;
    return error;
  };
  // The same limit as for reading, so that no file is written that Refresh would then refuse.
  if (refused_ || text.size() > static_cast<std::size_t>(kMaxFileBytes)) return forget(ERROR_CANTWRITE);
  // A hive reached through a link is replaced where the link leads, and the
  // link stays; but only a link of the user's own (or root's) is followed, so
  // that one planted by someone else cannot aim the write at another file.
  std::string target = filePath_;
  struct stat link {};
  if (::lstat(filePath_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (link.st_uid != ::geteuid() && link.st_uid != 0) return forget(ERROR_CANTWRITE);
    // realpath allocates its result with malloc, hence the free below.
    char* real = ::realpath(filePath_.c_str(), nullptr);
    if (real == nullptr) return forget(ERROR_CANTWRITE);
    target = real;
    std::free(real);
  }
  if (!MakeParents(target)) return forget(static_cast<LONG>(ErrorFromErrno(errno)));
  // Whatever stands at the target now must be a hive we may replace.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !Acceptable(existing)) return forget(ERROR_CANTWRITE);
  // In the target's own folder, because rename works only within one file system. mkostemp fills
  // in the X's and opens the file with mode 0600, which a new hive keeps.
  std::string temp = target + ".new.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // a fresh name, never a planted file or link
  if (fd < 0) return forget(static_cast<LONG>(ErrorFromErrno(errno)));
  LONG error = ERROR_SUCCESS;
  if (exists) ::fchmod(fd, existing.st_mode & 0777);  // the replaced file's permissions
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than offered; done moves on by what was taken and the loop offers
    // the rest.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = static_cast<LONG>(ErrorFromErrno(errno));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late; an earlier error is kept in preference.
  if (::close(fd) != 0 && error == ERROR_SUCCESS) error = static_cast<LONG>(ErrorFromErrno(errno));
  // The step that makes the change visible: other processes opening the hive find either the old
  // contents or the complete new ones.
  if (error == ERROR_SUCCESS && ::rename(temp.c_str(), target.c_str()) != 0)
    error = static_cast<LONG>(ErrorFromErrno(errno));
  if (error != ERROR_SUCCESS) {
    ::unlink(temp.c_str());
    return forget(error);
  }
  struct stat st {};
  // Looks by the same name as Refresh does, through a link if there is one, so that our own write
  // is not taken for a foreign change and parsed again. Should stat fail, the old stamp stays and
  // the next Refresh decides.
  if (::stat(filePath_.c_str(), &st) == 0) {
    loadedStamp_ = Stamp(st);
    loadedSize_ = st.st_size;
    loadedInode_ = st.st_ino;
  }
  return ERROR_SUCCESS;
}

}  // namespace plat
