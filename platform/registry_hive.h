// A registry hive: a tree of keys with named, typed values. Key paths and
// value names compare without regard to ASCII case, as on Windows, and keep
// the spelling they were created with. The hive is safe to use from several
// threads.
//
// MemoryHive lives only in the process (the simulated machine). FileHive keeps
// its content in a text file that it re-reads when the file has changed and
// rewrites (atomically) after every change, so that other processes and
// outside tools see it:
//
//   ; comment
//   [SOFTWARE\Orvex Computer, Inc.\Kivo]
//   "KIVOTUMBRAOEMID"=dword:0000002a
//   "Label"="text, with \" and \\ escaped"
//   "Blob"=hex(3):01,02,ff
//
// A damaged file never fails an operation: lines that cannot be read are
// skipped (and dropped when the hive is next written).
//
// A file that cannot be read as a hive is refused, never waited on or read
// whole: one that is not a regular file (a FIFO, a device such as /dev/zero,
// a folder, a link that leads nowhere), one larger than kMaxFileBytes, or one
// that cannot be opened or read. While it is refused every query answers
// ERROR_CANTREAD and every change ERROR_CANTWRITE, and the file is left
// exactly as it is: it is never replaced by an empty or partial hive. The
// program's own callers take a failed query as "not set" (as with a missing
// file) and go on when a change fails. Each operation looks at the file
// again, so a hive that is put right is read at once. A missing file is an
// empty hive, made on the first change. A change is written under a fresh
// temporary name beside the file and renamed over it; a hive that is a link
// of the user's (or root's) is written where the link leads, the link kept,
// and one of anybody else's is not written at all.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace plat {

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// "The configuration registry key could not be read / written."
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;

struct RegistryValue {
  std::wstring name;  // as created
  DWORD type = REG_NONE;
  // The data as the program stored it. REG_SZ holds wchar_t units (with the
  // terminator the caller included).
  std::vector<BYTE> data;
};

class RegistryHive {
 public:
  virtual ~RegistryHive() = default;

  // Each returns an error code of the interface (ERROR_SUCCESS on success).
  // A hive kept elsewhere (the system's own registry, system_hive.h)
  // overrides them all; the others keep their keys in the map below.
  virtual LONG CreateKey(std::wstring_view path, bool* created);
  virtual LONG OpenKey(std::wstring_view path);  // ERROR_FILE_NOT_FOUND when absent
  // ERROR_BADKEY when the key is not there.
  virtual LONG SetValue(std::wstring_view path, std::wstring_view name, DWORD type, const BYTE* data,
                        DWORD size);
  virtual LONG QueryValue(std::wstring_view path, std::wstring_view name, RegistryValue* value);
  virtual LONG DeleteValue(std::wstring_view path, std::wstring_view name);
  // Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some,
  // or is the root).
  virtual LONG DeleteKey(std::wstring_view path);

  // Every key path, for inspection and tests.
  virtual std::vector<std::wstring> KeyPaths();
  // The names of a key's direct subkeys as created, in the order of their
  // lower-case names (none for a missing key).
  virtual std::vector<std::wstring> SubKeys(std::wstring_view path);
  // The names of a key's values as created (none for a missing key).
  virtual std::vector<std::wstring> ValueNames(std::wstring_view path);

  // "A\\B\\" and "a/b" name the same key: separators are '\' (or '/'),
  // empty parts are dropped.
  static std::wstring NormalizePath(std::wstring_view path);

 protected:
  struct Key {
    std::wstring path;                               // as created
    std::map<std::wstring, RegistryValue> values;   // by lower-case name
  };
  using KeyMap = std::map<std::wstring, Key>;  // by lower-case path

  // Hooks for a persistent hive; called with the hive's lock held. Refresh
  // answers false when the hive's file is refused: the operation then fails
  // (ERROR_CANTREAD or ERROR_CANTWRITE) and changes nothing.
  virtual bool Refresh(KeyMap&) { return true; }
  virtual LONG Persist(const KeyMap&) { return ERROR_SUCCESS; }

  static std::wstring Fold(std::wstring_view text);

 private:
  std::mutex mutex_;
  KeyMap keys_;
};

class MemoryHive : public RegistryHive {};

class FileHive : public RegistryHive {
 public:
  // Larger files are refused; our hives hold a handful of values.
  static constexpr long long kMaxFileBytes = 1 << 20;

  explicit FileHive(std::string filePath);
  const std::string& FilePath() const { return filePath_; }

  static std::string Serialize(const std::map<std::wstring, Key>& keys);
  static void Parse(std::string_view text, std::map<std::wstring, Key>* keys);

 protected:
  bool Refresh(KeyMap& keys) override;
  LONG Persist(const KeyMap& keys) override;

 private:
  void Refuse(KeyMap& keys);

  std::string filePath_;
  bool loaded_ = false;
  bool refused_ = false;  // the file is there but cannot be read as a hive
  // What the content was read from: a rewrite replaces the file (a new
  // inode), so the inode tells a change even within one timestamp tick.
  long long loadedStamp_ = -1;
  long long loadedSize_ = -1;
  unsigned long long loadedInode_ = 0;
};

}  // namespace plat
