// A check of a file by an outside Linux program (fsck.fat, sfdisk, mtools,
// openssl) and what its outcome must be, stated as data so that it can be
// judged now or later. Where the programs can run (the Linux build), the
// check runs at once. Where they cannot (the Windows build under Wine), or
// when KIVO_DEFERRED_CHECKS names a folder, the check and copies of the files
// it reads are written into that folder, one subfolder per check, and
// tests/windows/run-deferred-checks runs them on Linux afterwards: the test
// itself then cannot tell whether the check passes, and the run of the
// deferred checks decides. Without the folder, a check that cannot run fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_host.h"

struct OutsideCheck {
  std::string what;     // what is checked, in the report of a failure
  Program program;      // the tool by its bare name, then its arguments
  // Arguments that are files the tool reads: a deferred check carries copies
  // of them (sparse) and names them by their file names.
  std::vector<std::string> files;
  int status = 0;       // the exit status it must end with; -1: any
  std::vector<std::string> contains;  // texts its output must hold
  std::vector<std::string> lacks;     // texts its output must not hold
  std::vector<std::string> matches;   // ECMAScript patterns some line of it must match
  // When given: patterns of which every line of its output must match one
  // (the notes a checker may print and no other).
  std::vector<std::string> lines;
  // Numbers it must print: the first group of the pattern, on the first
  // line that matches it, within [least, most].
  struct Number {
    std::string pattern;
    std::uint64_t least = 0, most = UINT64_MAX;
  };
  std::vector<Number> numbers;
  // Arguments that are disk images of which the tool reads only the
  // partition table: a deferred check carries their first sector, in a file
  // as long as the image (a drive of gigabytes is not copied for it).
  std::vector<std::string> tables;
};

// What the output and exit status break of the check's rules; empty: none.
std::string OutsideCheckProblems(const OutsideCheck& check, const ToolResult& result);

// The checks run at the same time (or deferred, when the folder is set or
// the tools cannot run here); for each, what failed, empty when it passed or
// was deferred. A check that can neither run nor be deferred fails.
std::vector<std::string> RunOutsideChecks(const std::vector<OutsideCheck>& checks, const std::string& scratch);

// The check must pass. Deferred, it must pass when run later.
void ExpectPasses(const OutsideCheck& check, const std::string& scratch);
// The check must fail (the checker is shown to catch a fault). Deferred, its
// run later must fail.
void ExpectFails(const OutsideCheck& check, const std::string& scratch);

// Whether the checks are written down for later rather than run.
bool ChecksAreDeferred();
