#include "app/st_logger.h"

#include <cerrno>
#include <ctime>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/os/os_file.h"
#include "platform/text.h"

CStLogger::CStLogger(const std::wstring& fileName, std::string name) : CStBase(std::move(name)) {
  // Read and write, created when missing, kept when present.
  errno = 0;
  file_ = plat::OpenStdioFile(fileName, "a+b");
  if (file_ == nullptr) {
    reason_ = errno != 0 ? errno : EIO;
    SetSystemError(plat::GetLastError());
    SetStatus(ST_ERR_FILE_OPEN);
    return;
  }
  std::fseek(file_, 0, SEEK_END);
}

CStLogger::~CStLogger() {
  if (file_) {
    std::fflush(file_);
    std::fclose(file_);
  }
}

StStatus CStLogger::Write(const std::wstring& text) {
  if (GetStatus() == ST_ERR_FILE_OPEN || file_ == nullptr) return ST_ERR_FILE_OPEN;
  const std::tm local = plat::os::LocalTime(std::time(nullptr));
  char stamp[128];
  // The C library's full date and time of the current locale, as the log
  // format asks for, whatever the locale does with the year.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  if (std::strftime(stamp, sizeof stamp, "%c: ", &local) == 0) stamp[0] = '\0';
#pragma GCC diagnostic pop
  const std::string line = std::string(stamp) + plat::WideToUtf8(text) + plat::WideToUtf8(kLogLineEnd);
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
  if (!written) {
    reason_ = errno != 0 ? errno : EIO;
    std::clearerr(file_);
    return ST_ERR_FILE_WRITE;
  }
  return ST_OK;
}
