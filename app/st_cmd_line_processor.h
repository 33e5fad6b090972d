// The command line: unattended restore, quieter error reporting, a run log
// (optionally in English), the usage box and FAT16 for the data drive. The
// option words (but "fat16") are texts of the resource library, so the words
// a user types follow the user interface language.
//
// On this system "/" begins a path, so only "-" begins an option word, and
// the run log's file name (a path) never counts as options: "-log
// /srv/help/x-fat16.log" asks for a run log and nothing else. The file name
// keeps the case it was typed in. Option words compare after Unicode
// lower-casing, so "-ЖУРНАЛ" is the Russian log word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/st_base.h"
#include "core/st_config_info.h"

class CStCmdLineProcessor : public CStBaseToCmdLineProcessor {
 public:
  // Parses at once; status ST_ERR_COMMAND_LINE when the log option has no
  // file name. commandLine: the arguments, without the program's name.
  CStCmdLineProcessor(CStConfigInfo* config, const std::wstring& commandLine);
  // The arguments as the shell split them: each is one token, blanks and
  // all, so the log file name is the whole argument after the log option
  // (or what follows the log word and one character inside its own
  // argument, "-log=FILE").
  CStCmdLineProcessor(CStConfigInfo* config, const std::vector<std::wstring>& arguments);

  bool IsFat16Forced() const override { return fat16_; }
  bool MediaTableMessageSuppressed() const { return mediaTable_; }
  bool AutomaticRestore() const { return automatic_; }
  bool ThirdFlag() const { return third_; }
  bool FourthFlag() const { return fourth_; }
  bool Logging() const { return logging_; }
  bool EnglishLog() const { return english_; }
  bool Usage() const { return usage_; }
  const std::wstring& LogFileName() const { return logFile_; }

  // String 205 completed with the program's name and the option words.
  // program: the name to show instead of the configuration's.
  StStatus UsageText(std::wstring& text, const std::wstring& program = L"") const;

 private:
  struct Token {
    std::size_t start;  // in the command line
    std::wstring text;  // lower-cased
  };

  std::wstring Word(std::uint32_t id) const;
  // The part of a token that may hold options: all of it, or what stands
  // before the log file name.
  std::wstring OptionPart(const Token& token) const;
  bool HasOption(std::uint32_t id) const;  // "-word" inside a token's option part
  StStatus ParseLogging(const std::wstring& commandLine);
  // The log file name among arguments that are tokens already.
  void FindLogFileInArguments(const std::wstring& commandLine, const std::wstring& englishWord, bool english);
  void LoadWords();
  void EvaluateOptions(const std::wstring& commandLine);

  CStConfigInfo* config_;  // not owned
  std::vector<std::pair<std::uint32_t, std::wstring>> words_;
  std::wstring line_;  // the command line, lower-cased (same length)
  std::vector<Token> tokens_;
  std::size_t logFileStart_ = std::wstring::npos;
  bool fromArguments_ = false;  // each token an argument as the shell split them
  bool mediaTable_ = false;
  bool automatic_ = false;
  bool third_ = false;
  bool fourth_ = false;
  bool logging_ = false;
  bool english_ = false;
  bool usage_ = false;
  bool fat16_ = false;
  std::wstring logFile_;
};
