/*
 * Judges the output of outside programs against rules held as data, or writes those rules to disk
 * so that they can be judged later. Both public entry paths, the batch call and the two
 * expectations, go through Run, which picks one mode for the whole batch. When running now, it
 * starts the programs together and hands each result to OutsideCheckProblems. When deferring, it
 * calls Defer for each check, which builds a folder with file copies and a tab-separated
 * description. Problems travel as text throughout, and an empty string means there is nothing to
 * report.
 */
#include "support/outside_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderVariable = "KIVO_DEFERRED_CHECKS";

// A variable set to nothing counts the same as one not set. It is read afresh on each call, so a
// test can change it between checks.
std::string DeferredFolder() {
  const char* folder = std::getenv(kFolderVariable);
  return folder == nullptr ? std::string() : std::string(folder);
}

// Splits at line feeds and drops one carriage return before each, so patterns ending in $ match
// CRLF output too. "a\r\n\nb\n" gives "a", "" and "b": blank lines inside are kept, but the final
// line feed adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A field of the check file holds no tab or line end: they separate fields
// and checks.
bool Writable(const std::string& field) { return field.find_first_of("\t\r\n") == std::string::npos; }

// Copies of a check's files share one folder under these names, so the files of one check need
// distinct file names.
std::string FileName(const std::string& path) { return test_host::Utf8(test_host::PathOf(path).filename()); }

// The name of the running test, for the deferred check's folder and report.
std::string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // GoogleTest has no current test outside a running one, so a fixed name stands in.
  if (info == nullptr) return "outside-check";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have slashes in their names, which would otherwise make nested folders:
  // "Sizes/Disk.Fits/0" becomes "Sizes_Disk.Fits_0".
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == ' ') c = '_';
  }
  return name;
}

// Writes the check into its own folder under the deferred folder: the files
// it reads first, then check.txt by a rename, so that a folder without it is
// a check that was never finished (and the run of the checks fails on it).
std::string Defer(const OutsideCheck& check, bool mustPass, const std::string& folder) {
  // Shared by all checks of the process, and atomic so that threads deferring at once get
  // different numbers.
  static std::atomic<unsigned> counter{0};
  if (check.program.arguments.empty()) return "a check without a program";
  std::error_code error;
  fs::path dir;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    dir = test_host::PathOf(folder) / (TestName() + "-" + std::to_string(counter++));
    // create_directories returns false without an error when the folder already exists, for
    // instance from an earlier process whose counter also began at 0. The loop then tries the next
    // number, so an existing check is not written over.
    if (fs::create_directories(dir, error)) break;
    if (error) return "cannot make " + test_host::Utf8(dir) + ": " + error.message();
  }
  std::ofstream text(dir / "check.tmp", std::ios::binary);
  text << "test\t" << TestName() << "\n";
  if (!Writable(check.what)) return "the check's description holds a tab or a line end";
  text << "what\t" << check.what << "\n";
  text << "run";
  for (const std::string& argument : check.program.arguments) {
    std::string written = argument;
    // Only an argument equal to the whole path is replaced by the file name, so a path must be
    // spelled the same in the arguments and in the list. A path embedded in a longer argument
    // stays as it is.
    for (const std::string& file : check.files) {
      if (argument == file) written = FileName(file);
    }
    for (const std::string& file : check.tables) {
      if (argument == file) written = FileName(file);
    }
    if (!Writable(written)) return "argument '" + written + "' holds a tab or a line end";
    text << "\t" << written;
  }
  text << "\n";
  for (const std::string& file : check.files) {
    const std::string name = FileName(file);
    std::error_code sizeError;
    const auto size = fs::file_size(test_host::PathOf(file), sizeError);
    if (sizeError) return "cannot read " + file + ": " + sizeError.message();
    if (!CopySparse(file, 0, size, test_host::Utf8(dir / test_host::PathOf(name)))) return "cannot copy " + file;
    text << "file\t" << name << "\n";
  }
  for (const std::string& file : check.tables) {
    const std::string name = FileName(file);
    std::error_code sizeError;
    const auto size = fs::file_size(test_host::PathOf(file), sizeError);
    const fs::path copy = dir / test_host::PathOf(name);
    // Copies at most the first 512 bytes; the minimum keeps a shorter image from being read past
    // its end.
    if (sizeError || !CopySparse(file, 0, std::min<std::uintmax_t>(size, 512), test_host::Utf8(copy)))
      return "cannot copy the partition table of " + file;
    // Extends the copy with zeros to the image's length, so a tool still sees the true size: for a
    // 1 MiB image, 512 bytes are copied and the file then grows to 1048576.
    fs::resize_file(copy, size, sizeError);
    if (sizeError) return "cannot size the copy of " + file + ": " + sizeError.message();
    text << "file\t" << name << "\n";
  }
  for (const std::string& v : check.program.extraEnvironment) text << "env\t" << v << "\n";
  text << "status\t" << check.status << "\n";
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"contains", &check.contains}, {"lacks", &check.lacks}, {"matches", &check.matches}, {"lines", &check.lines}};
  for (const auto& [key, values] : lists) {
    for (const std::string& v : *values) {
      if (!Writable(v)) return std::string(key) + " '" + v + "' holds a tab or a line end";
      text << key << "\t" << v << "\n";
    }
  }
  for (const OutsideCheck::Number& n : check.numbers) {
    if (!Writable(n.pattern)) return "number pattern '" + n.pattern + "' holds a tab or a line end";
    text << "number\t" << n.pattern << "\t" << n.least << "\t" << n.most << "\n";
  }
  text << "expect\t" << (mustPass ? "pass" : "fail") << "\n";
  // Closing flushes what is still buffered, so the test that follows catches a late write error as
  // well as a failed open. It must come before the rename, which declares the check complete.
  text.close();
  if (!text) return "cannot write " + test_host::Utf8(dir / "check.tmp");
  fs::rename(dir / "check.tmp", dir / "check.txt", error);
  return error ? "cannot finish " + test_host::Utf8(dir / "check.txt") + ": " + error.message() : std::string();
}

// The checks run now, or deferred; for each: what failed. mustPass: whether
// the deferred run must pass (else fail); a check run now is judged by the
// caller.
std::vector<std::string> Run(const std::vector<OutsideCheck>& checks, bool mustPass, const std::string& scratch,
                             std::vector<bool>* deferred) {
  std::vector<std::string> problems(checks.size());
  deferred->assign(checks.size(), false);
  const std::string folder = DeferredFolder();
  // A set folder wins even where the tools could run. Without a folder the checks are still
  // flagged as deferred, but each carries a problem, so none can pass unnoticed.
  if (!folder.empty() || !test_host::CanRunTools()) {
    for (std::size_t i = 0; i < checks.size(); ++i) {
      (*deferred)[i] = true;
      if (folder.empty()) {
        problems[i] = std::string("the outside checkers cannot run here and ") + kFolderVariable +
                      " names no folder to defer " + checks[i].what + " to";
      } else {
        problems[i] = Defer(checks[i], mustPass, folder);
      }
    }
    return problems;
  }
  std::vector<Program> programs;
  for (const OutsideCheck& check : checks) {
    Program program = check.program;
    // Only a check run here has its tool name resolved; a deferred one keeps the bare name, as it
    // runs elsewhere.
    if (!program.arguments.empty()) program.arguments[0] = Tool(program.arguments[0]);
    programs.push_back(program);
  }
  const std::vector<ToolResult> results = RunPrograms(programs, scratch);
  // Results are paired with checks by index, so the programs must be built one per check and in
  // the same order.
  for (std::size_t i = 0; i < checks.size(); ++i) problems[i] = OutsideCheckProblems(checks[i], results[i]);
  return problems;
}

}  // namespace

// Uses the same condition as Run; keep the two in step.
bool ChecksAreDeferred() { return !DeferredFolder().empty() || !test_host::CanRunTools(); }

// Gathers every broken rule instead of stopping at the first, so one report shows them all. A
// malformed pattern makes std::regex throw.
std::string OutsideCheckProblems(const OutsideCheck& check, const ToolResult& result) {
  std::string problems;
  if (check.status >= 0 && result.status != check.status) {
    problems += "exited with " + std::to_string(result.status) + ", not " + std::to_string(check.status) + "\n";
  }
  for (const std::string& text : check.contains) {
    if (result.output.find(text) == std::string::npos) problems += "does not say '" + text + "'\n";
  }
  for (const std::string& text : check.lacks) {
    if (result.output.find(text) != std::string::npos) problems += "says '" + text + "'\n";
  }
  const std::vector<std::string> lines = Lines(result.output);
  for (const std::string& pattern : check.matches) {
    const std::regex expression(pattern);
    bool found = false;
    for (const std::string& line : lines) found = found || std::regex_search(line, expression);
    if (!found) problems += "has no line matching '" + pattern + "'\n";
  }
  for (const OutsideCheck::Number& n : check.numbers) {
    const std::regex expression(n.pattern);
    std::smatch found;
    bool seen = false;
    for (const std::string& line : lines) {
      // A pattern without a group can't supply a number, so it ends up reported as not matching.
      if (std::regex_search(line, found, expression) && found.size() > 1) {
        seen = true;
        break;
      }
    }
    if (!seen) {
      problems += "has no number matching '" + n.pattern + "'\n";
      continue;
    }
    // The match holds iterators into the line it was found in, which is valid here because the
    // loop walks the stored lines by reference, not by copy.
    const std::string digits = found[1].str();
    // Nineteen digits always fit in 64 bits, so stoull can't throw; longer, empty or non-digit
    // text is reported as a failure. With bounds 4085 and 65524, "40000" passes and "99999" does
    // not.
    const bool number = !digits.empty() && digits.size() <= 19 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    const std::uint64_t value = number ? std::stoull(digits) : 0;
    if (!number || value < n.least || value > n.most) {
      problems += "prints " + digits + " for '" + n.pattern + "', not within [" + std::to_string(n.least) + ", " +
                  std::to_string(n.most) + "]\n";
    }
  }
  // An empty list sets no limit. Otherwise blank lines count too and need a pattern such as "^$".
  if (!check.lines.empty()) {
    std::vector<std::regex> allowed;
    for (const std::string& pattern : check.lines) allowed.emplace_back(pattern);
    for (const std::string& line : lines) {
      bool known = false;
      for (const std::regex& expression : allowed) known = known || std::regex_search(line, expression);
      if (!known) problems += line + "\n";
    }
  }
  if (!problems.empty()) problems = check.what + ":\n" + problems + "(its output:\n" + result.output + ")\n";
  return problems;
}

std::vector<std::string> RunOutsideChecks(const std::vector<OutsideCheck>& checks, const std::string& scratch) {
  std::vector<bool> deferred;
  return Run(checks, true, scratch, &deferred);
}

void ExpectPasses(const OutsideCheck& check, const std::string& scratch) {
  EXPECT_EQ(RunOutsideChecks({check}, scratch).front(), "");
}

void ExpectFails(const OutsideCheck& check, const std::string& scratch) {
  std::vector<bool> deferred;
  const std::string problems = Run({check}, false, scratch, &deferred).front();
  // A deferred check has no outcome yet, so text here means it could not be written down. Without
  // this branch, that would be taken for the failure the test hopes for.
  if (deferred.front()) {
    EXPECT_EQ(problems, "") << "could not defer " << check.what;
  } else {
    EXPECT_NE(problems, "") << check.what << " passed, but must fail";
  }
}
