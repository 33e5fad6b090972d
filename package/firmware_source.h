// The firmware packages a user gives the program (--firmware PATH), read
// into resources of their own module, so that the start-up reads their
// descriptor, finds, unpacks and checks their archives exactly as it does
// the ones the program carries. PATH is either
//
//   a folder: "desc.plist" (the package descriptor) and one archive per
//   family, named as the resource is ("IDR_FIRMWARE-128.1.1.5.zip", or
//   ".cab" for a cabinet);
//
//   a Windows program file that carries them as resources, as this
//   program's own Windows build does: "DESC"/"IDR_DESC" and
//   "FIRM"/"IDR_FIRMWARE-<family>.<version>" (package/pe_resources.h).
//
// Only the bytes are read: nothing of the given file runs.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/win_types.h"

// The marker resource the generated test firmware travels with: a program
// (or a program file given) that carries it holds test firmware only, good
// for emulated players and never for a real one.
inline constexpr const char* kTestFirmwareMarkerType = "KIVO";
inline constexpr const char* kTestFirmwareMarkerName = "IDR_TEST_FIRMWARE";

// The descriptor's file name in a folder of packages.
inline constexpr const char* kPackageDescriptorFile = "desc.plist";

// A file of packages larger than this is refused unread, and so are a
// folder's files larger than this together.
inline constexpr std::size_t kMaxPackageFileBytes = std::size_t{256} << 20;

class CFirmwareSource {
 public:
  CFirmwareSource() = default;
  ~CFirmwareSource();
  CFirmwareSource(const CFirmwareSource&) = delete;
  CFirmwareSource& operator=(const CFirmwareSource&) = delete;

  // Reads the packages at path and installs them as Module()'s resources.
  // False, with ErrorFile() and Error() saying what is wrong, when path is
  // neither form, a file cannot be read, or the descriptor is missing.
  bool Load(const std::string& path);
  plat::HMODULE Module() const { return loaded_ ? const_cast<CFirmwareSource*>(this) : nullptr; }
  const std::string& Path() const { return path_; }
  const std::string& ErrorFile() const { return errorFile_; }
  const std::string& Error() const { return error_; }
  // The file a resource came from, for the texts: the archive in the
  // folder, or the program file and the resource's name.
  std::string Origin(const std::string& type, const std::string& name) const;

 private:
  bool LoadFolder(const std::string& folder);
  bool LoadProgramFile(const std::string& file);
  void Add(const std::string& type, const std::string& name, const std::string& bytes, const std::string& origin);
  bool Fail(const std::string& file, const std::string& why);

  std::string path_;
  std::string errorFile_;
  std::string error_;
  std::string bundle_;  // the module's resources, alive as long as it is
  std::size_t count_ = 0;
  std::map<std::string, std::string> origins_;  // "TYPE/NAME" → file
  bool loaded_ = false;
};
