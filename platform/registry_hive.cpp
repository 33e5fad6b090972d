#include "platform/registry_hive.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "platform/os/os_file.h"
#include "platform/text.h"

namespace plat {

// ---- FileHive -------------------------------------------------------------

namespace {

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
      out->push_back(n == 'n' ? '\n' : n);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return false;
}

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
  if (value.type == REG_EXPAND_SZ) return false;
  if (value.data.size() % sizeof(wchar_t) != 0) return false;
  const std::size_t units = value.data.size() / sizeof(wchar_t);
  std::wstring s(units, L'\0');
  if (units) std::memcpy(s.data(), value.data.data(), value.data.size());
  if (!s.empty() && s.back() == L'\0') s.pop_back();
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

// Makes the folders above a file that are missing (the user's alone).
LONG MakeParents(const std::string& file) {
  std::size_t pos = 1;
  while ((pos = file.find('/', pos)) != std::string::npos) {
    const std::string dir = file.substr(0, pos);
    if (const os::Error error = os::MakeFolder(dir, 0700); error != ERROR_SUCCESS) {
      // A folder that is there already (a drive's root, which cannot be
      // made, among them) is fine.
      os::FileInfo info;
      if (error != ERROR_ALREADY_EXISTS && (os::Stat(dir, &info) != ERROR_SUCCESS || info.kind != os::FileKind::kFolder))
        return static_cast<LONG>(error);
    }
    ++pos;
  }
  return ERROR_SUCCESS;
}

}  // namespace

FileHive::FileHive(std::string filePath) : filePath_(std::move(filePath)) {}

std::string FileHive::Serialize(const std::map<std::wstring, Key>& keys) {
  std::ostringstream out;
  out << "; registry hive of the Kivo tumbra Reset Utility\n";
  for (const auto& [folded, key] : keys) {
    out << "\n[" << WideToUtf8(key.path) << "]\n";
    for (const auto& [vfold, value] : key.values) {
      out << (value.name.empty() ? std::string("@") : Quote(WideToUtf8(value.name))) << '=';
      std::wstring text;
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
      current = nullptr;
      if (close == std::string_view::npos || close < 1) continue;
      const std::wstring path = NormalizePath(Utf8ToWide(line.substr(1, close - 1)));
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
      w.push_back(L'\0');
      value.type = REG_SZ;
      value.data.resize(w.size() * sizeof(wchar_t));
      std::memcpy(value.data.data(), w.data(), value.data.size());
    } else if (data.substr(0, 6) == "dword:") {
      const std::string digits(data.substr(6));
      if (digits.empty() || digits.size() > 8 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        continue;
      const DWORD v = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
      value.type = REG_DWORD;
      value.data.resize(4);
      std::memcpy(value.data.data(), &v, 4);
    } else if (data.substr(0, 4) == "hex(") {
      const std::size_t close = data.find("):");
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
    current->values[Fold(value.name)] = std::move(value);
  }
}

namespace {

// A hive file we may read or replace: a regular file of a sane size.
bool Acceptable(const os::FileInfo& info) {
  return info.kind == os::FileKind::kFile && info.size <= static_cast<std::uint64_t>(FileHive::kMaxFileBytes);
}

// Reads at most kMaxFileBytes + 1 bytes of an open file; false on a read
// error or when there is more than kMaxFileBytes.
bool ReadCapped(const os::File& file, std::string* text) {
  text->clear();
  char buffer[8192];
  for (;;) {
    std::size_t done = 0;
    if (file.ReadAt(text->size(), buffer, sizeof buffer, &done) != ERROR_SUCCESS) return false;
    if (done == 0) return true;
    text->append(buffer, done);
    if (text->size() > static_cast<std::size_t>(FileHive::kMaxFileBytes)) return false;
  }
}

// A new file beside base, of a name nobody has used (base + ".new." and six
// letters or digits): made here, so that it is never a file or a link
// someone planted. Its name in *name.
os::Error CreateFresh(const std::string& base, std::string* name, os::File* file) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  os::OpenOptions options;
  options.access = os::Access::kWrite;
  options.create = os::Create::kCreateNew;
  options.noFollow = true;
  options.createMode = 0600;
  os::Error error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 1000 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
    *name = base + ".new.";
    for (int i = 0; i < 6; ++i) name->push_back(kLetters[pick(random)]);
    error = os::Open(*name, options, file);
  }
  return error;
}

}  // namespace

void FileHive::Refuse(KeyMap& keys) {
  keys.clear();
  refused_ = true;
  loaded_ = false;  // looked at again by the next operation
}

bool FileHive::Refresh(KeyMap& keys) {
  os::FileInfo info;
  if (const os::Error error = os::Stat(filePath_, &info); error != ERROR_SUCCESS) {
    os::FileInfo link;
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
        os::Stat(filePath_, &link, false) == ERROR_SUCCESS) {
      Refuse(keys);  // there, but out of reach (a link that leads nowhere, a loop, no permission)
      return false;
    }
    if (!loaded_ || loadedStamp_ != -1) keys.clear();  // the file went away
    refused_ = false;
    loaded_ = true;
    loadedStamp_ = -1;
    loadedSize_ = -1;
    return true;
  }
  // Looked at by name first, so that a device or a FIFO is not even opened.
  if (!Acceptable(info)) {
    Refuse(keys);
    return false;
  }
  if (loaded_ && info.modifiedNs == loadedStamp_ && static_cast<long long>(info.size) == loadedSize_ &&
      info.index == loadedInode_)
    return true;
  // Non-blocking: should a FIFO have taken the file's place since, opening
  // it cannot wait for a writer; what was opened is judged by itself.
  os::OpenOptions options;
  options.nonBlocking = true;
  os::File file;
  if (os::Open(filePath_, options, &file) != ERROR_SUCCESS) {
    Refuse(keys);
    return false;
  }
  std::string content;
  os::FileInfo opened;
  const bool ok = file.Info(&opened) == ERROR_SUCCESS && Acceptable(opened) && ReadCapped(file, &content);
  file.Close();
  if (!ok) {
    Refuse(keys);
    return false;
  }
  Parse(content, &keys);
  refused_ = false;
  loaded_ = true;
  loadedStamp_ = opened.modifiedNs;
  loadedSize_ = static_cast<long long>(opened.size);
  loadedInode_ = opened.index;
  return true;
}

LONG FileHive::Persist(const KeyMap& keys) {
  const std::string text = Serialize(keys);
  auto forget = [this](LONG error) {
    loaded_ = false;  // the change did not reach the file: forget it
    loadedStamp_ = -2;
    return error;
  };
  if (refused_ || text.size() > static_cast<std::size_t>(kMaxFileBytes)) return forget(ERROR_CANTWRITE);
  // A hive reached through a link is replaced where the link leads, and the
  // link stays; but only a link of the user's own (or root's) is followed, so
  // that one planted by someone else cannot aim the write at another file.
  std::string target = filePath_;
  os::FileInfo link;
  if (os::Stat(filePath_, &link, false) == ERROR_SUCCESS && link.kind == os::FileKind::kLink) {
    if (!link.ownedByUser && !link.ownedByAdministrator) return forget(ERROR_CANTWRITE);
    if (os::RealPath(filePath_, &target) != ERROR_SUCCESS) return forget(ERROR_CANTWRITE);
  }
  if (const LONG error = MakeParents(target); error != ERROR_SUCCESS) return forget(error);
  // Whatever stands at the target now must be a hive we may replace.
  os::FileInfo existing;
  const bool exists = os::Stat(target, &existing) == ERROR_SUCCESS;
  if (exists && !Acceptable(existing)) return forget(ERROR_CANTWRITE);
  std::string temp;
  os::File file;
  if (const os::Error error = CreateFresh(target, &temp, &file); error != ERROR_SUCCESS)
    return forget(static_cast<LONG>(error));
  if (exists) file.SetMode(existing.mode & 0777);  // the replaced file's permissions
  LONG error = static_cast<LONG>(file.WriteAt(0, text.data(), text.size()));
  file.Close();
  if (error == ERROR_SUCCESS) error = static_cast<LONG>(os::Replace(temp, target));
  if (error != ERROR_SUCCESS) {
    os::RemoveFile(temp);
    return forget(error);
  }
  os::FileInfo info;
  if (os::Stat(filePath_, &info) == ERROR_SUCCESS) {
    loadedStamp_ = info.modifiedNs;
    loadedSize_ = static_cast<long long>(info.size);
    loadedInode_ = info.index;
  }
  return ERROR_SUCCESS;
}

}  // namespace plat
