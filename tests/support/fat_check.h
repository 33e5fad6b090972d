// The outside checkers of a FAT volume: fsck.fat (dosfstools), sfdisk
// (util-linux) and mtools, run on image files the tests cut out of a disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "support/outside_check.h"
#include "support/test_host.h"

// Writes the sectors [first, first + count) of a disk into a sparse image
// file: read(sector, 512 bytes) is called only for the sectors listed.
inline bool CutImage(const std::string& path, std::uint64_t first, std::uint64_t count,
                     const std::vector<std::uint64_t>& sectors,
                     const std::function<bool(std::uint64_t, std::uint8_t*)>& read) {
  bool ok = true;
  {
    std::ofstream out(test_host::PathOf(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::uint8_t sector[512];
    for (std::uint64_t s : sectors) {
      if (s < first || s >= first + count) continue;
      ok = ok && read(s, sector);
      out.seekp(static_cast<std::streamoff>((s - first) * 512));
      out.write(reinterpret_cast<const char*>(sector), 512);
    }
    out.close();
    ok = ok && static_cast<bool>(out);
  }
  // The sectors not listed stay a hole up to the image's end.
  std::error_code error;
  std::filesystem::resize_file(test_host::PathOf(path), count * 512, error);
  return ok && !error;
}

// fsck.fat -n on an image, as a program to run.
inline Program FsckProgram(const std::string& image) { return {{Tool("fsck.fat"), "-n", image}, {}}; }

// What fsck.fat -n said of an image, accepting exactly the one note the
// layout itself causes: the free-cluster count left unknown in FSInfo. The
// volume must pass (exit 0): a boot sector whose label field is not a valid
// label, which fsck.fat would remove, fails. Empty text: the volume passed;
// else what failed.
inline std::string FsckProblemsIn(const ToolResult& r, const std::string& image) {
  std::string problems;
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    start = end + 1;
    const bool expected = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                          line.rfind("Free cluster summary uninitialized (should be ", 0) == 0 ||
                          line == "Leaving filesystem unchanged." ||
                          (line.rfind(image + ": ", 0) == 0 && line.find(" files, ") != std::string::npos);
    if (!expected) problems += line + "\n";
  }
  if (r.status != 0) problems += "fsck.fat exited with " + std::to_string(r.status) + "\n";
  return problems;
}

// fsck.fat -n on an image as a check that can be deferred, judged as
// FsckProblemsIn does. The summary line names the image as it was given, by
// its path or (deferred) by its file name.
inline OutsideCheck FsckCheck(const std::string& image) {
  const std::string name = test_host::Utf8(test_host::PathOf(image).filename());
  const std::string quoted = std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  OutsideCheck check;
  check.what = "fsck.fat -n of " + name;
  check.program = {{"fsck.fat", "-n", image}, {}};
  check.files = {image};
  check.lines = {"^$", "^fsck\\.fat ", "^Free cluster summary uninitialized \\(should be ",
                 "^Leaving filesystem unchanged\\.$", "^(.*/)?" + quoted + ": .* files, "};
  return check;
}

// fsck.fat -n run on an image, judged as FsckProblemsIn does; empty when
// the check was deferred (its later run judges it).
inline std::string FsckProblems(const std::string& image) {
  const std::string folder = test_host::Utf8(test_host::PathOf(image).parent_path());
  return RunOutsideChecks({FsckCheck(image)}, folder.empty() ? "." : folder).front();
}

// mtools' view of a volume image as checks that can be deferred: mdir lists
// its root directory, mlabel -s shows its label; each must say the texts
// given. Neither may fail (mlabel -s exits 0 with or without a label).
inline OutsideCheck MdirCheck(const std::string& volume, std::vector<std::string> says) {
  OutsideCheck check;
  check.what = "mdir of " + test_host::Utf8(test_host::PathOf(volume).filename());
  check.program = {{"mdir", "-i", volume, "::"}, {"MTOOLS_SKIP_CHECK=1"}};
  check.files = {volume};
  check.contains = std::move(says);
  return check;
}
inline OutsideCheck MlabelCheck(const std::string& volume, std::vector<std::string> says) {
  OutsideCheck check;
  check.what = "mlabel -s of " + test_host::Utf8(test_host::PathOf(volume).filename());
  check.program = {{"mlabel", "-s", "-i", volume, "::"}, {"MTOOLS_SKIP_CHECK=1"}};
  check.files = {volume};
  check.status = -1;
  check.contains = std::move(says);
  return check;
}

// sfdisk -J of a disk image as a check that can be deferred: the JSON must
// hold each text given ("\"start\": 63,"). It reads only the partition
// table: a deferred check carries only that of the image.
inline OutsideCheck SfdiskJsonCheck(const std::string& disk, std::vector<std::string> says) {
  OutsideCheck check;
  check.what = "sfdisk -J of " + test_host::Utf8(test_host::PathOf(disk).filename());
  check.program = {{"sfdisk", "-J", disk}, {}};
  check.tables = {disk};
  check.contains = std::move(says);
  return check;
}
