// Packs a firmware folder into the zip archive the program carries:
//
//   make-archive ARCHIVE FOLDER FILE...
//
// each FILE of FOLDER becomes a flat entry (deflated, or stored when empty),
// with its modification time.
#include <minizip/zip.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/os/os_file.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make-archive ARCHIVE FOLDER FILE...\n");
    return 2;
  }
  zipFile zip = zipOpen(argv[1], APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    std::fprintf(stderr, "make-archive: cannot create %s\n", argv[1]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const std::string path = std::string(argv[2]) + "/" + argv[i];
    plat::os::File file;
    plat::os::FileInfo source;
    std::string bytes;
    std::size_t done = 0;
    const bool read = plat::os::Open(path, plat::os::OpenOptions{}, &file) == 0 && file.Info(&source) == 0 &&
                      (bytes.resize(static_cast<std::size_t>(source.size)),
                       file.ReadAt(0, bytes.data(), bytes.size(), &done) == 0 && done == bytes.size());
    if (!read) {
      std::fprintf(stderr, "make-archive: cannot read %s\n", path.c_str());
      return 1;
    }
    zip_fileinfo info{};
    {
      const std::tm local = plat::os::LocalTime(static_cast<std::time_t>(source.modifiedNs / 1000000000));
      info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
      info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
      info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
      info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
      info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
      info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    const int method = bytes.empty() ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip(zip, argv[i], &info, nullptr, 0, nullptr, 0, nullptr, method, Z_BEST_COMPRESSION) != ZIP_OK ||
        (!bytes.empty() && zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK) ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      std::fprintf(stderr, "make-archive: cannot add %s\n", argv[i]);
      return 1;
    }
  }
  return zipClose(zip, nullptr) == ZIP_OK ? 0 : 1;
}
