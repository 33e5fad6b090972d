// The check of the unpacking targets: after an archive was extracted into a
// fresh destination folder inside a sandbox folder, nothing may have landed
// beside the destination or anywhere an entry name points outside it, and
// the destination holds only plain files and folders.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace fuzz {

class ArchiveSandbox {
 public:
  // sandbox/ and sandbox/destination/ (fresh); kept: names of the sandbox
  // (beside the destination) that the run itself put there, the archive.
  ArchiveSandbox(std::string_view name, std::vector<std::string> kept)
      : sandbox_(ScratchFolder::Path() / name), destination_(sandbox_ / "destination"), kept_(std::move(kept)) {
    std::error_code ignored;
    std::filesystem::remove_all(sandbox_, ignored);
    FUZZ_CHECK(std::filesystem::create_directories(destination_));
    cwd_ = std::filesystem::current_path();
  }
  ~ArchiveSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(sandbox_, ignored);
    for (const std::filesystem::path& p : strays_) std::filesystem::remove_all(p, ignored);
  }
  ArchiveSandbox(const ArchiveSandbox&) = delete;
  ArchiveSandbox& operator=(const ArchiveSandbox&) = delete;

  const std::filesystem::path& Sandbox() const { return sandbox_; }
  const std::filesystem::path& Destination() const { return destination_; }

  // Before the extraction: the places the entry names would reach if taken
  // as they stand (absolute, or joined to the destination), which are not
  // inside the destination and do not exist yet.
  void NoteEntryNames(const std::vector<std::string>& names) {
    for (std::string name : names) {
      for (char& c : name) {
        if (c == '\\') c = '/';
      }
      if (name.empty() || name.find('\0') != std::string::npos) continue;
      const std::filesystem::path naive =
          (name[0] == '/' ? std::filesystem::path(name) : destination_ / name).lexically_normal();
      if (Inside(naive, destination_)) continue;
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(naive, ec))) outside_.insert(naive);
    }
  }

  // After the extraction.
  void Check() {
    FUZZ_CHECK(std::filesystem::current_path() == cwd_);
    for (const std::filesystem::path& p : outside_) {
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
        strays_.push_back(p);
        std::fprintf(stderr, "an entry landed outside the destination: %s\n", p.c_str());
        FUZZ_CHECK(!"an entry landed outside the destination");
      }
    }
    // Beside the destination: only what the run put there.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_)) {
      const std::string name = entry.path().filename().string();
      bool known = name == "destination";
      for (const std::string& k : kept_) known = known || name == k;
      if (!known) std::fprintf(stderr, "an entry landed beside the destination: %s\n", name.c_str());
      FUZZ_CHECK(known);
    }
    // Inside: plain files and folders only, never a link.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination_)) {
      const std::filesystem::file_status status = entry.symlink_status();
      FUZZ_CHECK(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status));
    }
  }

 private:
  static bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
  }

  std::filesystem::path sandbox_;
  std::filesystem::path destination_;
  std::vector<std::string> kept_;
  std::filesystem::path cwd_;
  std::set<std::filesystem::path> outside_;
  std::vector<std::filesystem::path> strays_;
};

}  // namespace fuzz
