#include "emulator/own_file.h"

#include <cerrno>
#include <cstring>

#include "platform/win_types.h"

namespace emu {

namespace os = plat::os;

bool OpenOwnFile(const std::string& path, os::Access access, os::Create create, os::File* file,
                 OwnFileFailure* failure, bool nonBlocking) {
  *failure = OwnFileFailure{};
  os::OpenOptions options;
  options.access = access;
  options.create = create;
  options.noFollow = true;
  // On a regular file the flag changes nothing after the open: transfers
  // block as on any file.
  options.nonBlocking = nonBlocking;
  options.createMode = 0644;
  failure->error = os::Open(path, options, file);
  if (failure->error != plat::ERROR_SUCCESS) {
    failure->text = os::LastErrorText();
    failure->what = OwnFileFailure::What::kSystem;
    if (failure->error == plat::ERROR_CANT_RESOLVE_FILENAME) {
      failure->what = OwnFileFailure::What::kLink;
    } else if (failure->error == plat::ERROR_ACCESS_DENIED) {
      // A folder opened for writing (or, on Windows, at all).
      os::FileInfo info;
      if (os::Stat(path, &info, false) == plat::ERROR_SUCCESS && info.kind == os::FileKind::kFolder)
        failure->what = OwnFileFailure::What::kFolder;
    }
    return false;
  }
  os::FileInfo info;
  const os::Error e = file->Info(&info);
  if (e == plat::ERROR_SUCCESS && info.kind == os::FileKind::kFile) return true;
  if (e != plat::ERROR_SUCCESS) {
    failure->what = OwnFileFailure::What::kSystem;
    failure->error = e;
    failure->text = os::LastErrorText();
  } else if (info.kind == os::FileKind::kFolder) {
    failure->what = OwnFileFailure::What::kFolder;
    failure->error = plat::ERROR_DIRECTORY;
    failure->text = std::strerror(EISDIR);
  } else {
    failure->what = OwnFileFailure::What::kNotRegular;
    failure->error = plat::ERROR_INVALID_PARAMETER;
    failure->text = std::strerror(EINVAL);
  }
  file->Close();
  return false;
}

}  // namespace emu
