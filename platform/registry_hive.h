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
  LONG CreateKey(std::wstring_view path, bool* created);
  LONG OpenKey(std::wstring_view path);  // ERROR_FILE_NOT_FOUND when absent
  LONG SetValue(std::wstring_view path, std::wstring_view name, DWORD type, const BYTE* data,
                DWORD size);
  LONG QueryValue(std::wstring_view path, std::wstring_view name, RegistryValue* value);
  LONG DeleteValue(std::wstring_view path, std::wstring_view name);
  // Deletes a key that has no subkeys.
  LONG DeleteKey(std::wstring_view path);

  // Every key path, for inspection and tests.
  std::vector<std::wstring> KeyPaths();

  // "A\\B\\" and "a/b" name the same key: separators are '\' (or '/'),
  // empty parts are dropped.
  static std::wstring NormalizePath(std::wstring_view path);

 protected:
  struct Key {
    std::wstring path;                               // as created
    std::map<std::wstring, RegistryValue> values;   // by lower-case name
  };
  using KeyMap = std::map<std::wstring, Key>;  // by lower-case path

  // Hooks for a persistent hive; called with the hive's lock held.
  virtual void Refresh(KeyMap&) {}
  virtual LONG Persist(const KeyMap&) { return ERROR_SUCCESS; }

  static std::wstring Fold(std::wstring_view text);

 private:
  std::mutex mutex_;
  KeyMap keys_;
};

class MemoryHive : public RegistryHive {};

class FileHive : public RegistryHive {
 public:
  explicit FileHive(std::string filePath);
  const std::string& FilePath() const { return filePath_; }

  static std::string Serialize(const std::map<std::wstring, Key>& keys);
  static void Parse(std::string_view text, std::map<std::wstring, Key>* keys);

 protected:
  void Refresh(KeyMap& keys) override;
  LONG Persist(const KeyMap& keys) override;

 private:
  std::string filePath_;
  bool loaded_ = false;
  // What the content was read from: a rewrite replaces the file (a new
  // inode), so the inode tells a change even within one timestamp tick.
  long long loadedStamp_ = -1;
  long long loadedSize_ = -1;
  unsigned long long loadedInode_ = 0;
};

}  // namespace plat
