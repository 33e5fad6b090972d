// The command line of kivo-restore, parsed with the C library's
// getopt_long_only: the Linux options (-h/--help, -V/--version, --emulate, --firmware,
// --list, --yes, --json, --quiet, --lang, --windows, --wait, --record,
// --player, --all) and the program's own
// option words (-log FILE [english], -fat16, -unattended, ...), which the
// user may type in the current language or in English. Every argument is
// either one of these or the file name of the log option, or the English
// word after it: anything else (a typo, an unknown option, a stray word) is
// a usage error, found before anything is touched.
//
// The option words reach the command-line processor in the current
// language, one argument per word, so that the processor sees the same
// options whichever language the user typed them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One option word of the program: its string id (0 for the literal "fat16")
// and its text, lower-cased.
struct RestoreOptionWord {
  std::uint32_t id;
  std::string word;
};

// The words a command line may use: those of the current language (which
// the processor understands) and those of English.
struct RestoreOptionWords {
  std::vector<RestoreOptionWord> current;
  std::vector<RestoreOptionWord> english;
};

// What is wrong with a command line: the text that says it (a string id,
// translated where it is shown) and what fills its %s, in order (the
// option or the value as typed).
struct UsageError {
  std::uint32_t id = 0;  // 0: nothing is wrong
  std::vector<std::string> values;
  bool empty() const { return id == 0; }
};

struct RestoreOptions {
  bool help = false;
  // The help was asked for with the program's own word (not -h or --help):
  // the window shows its usage box for it.
  bool helpWord = false;
  bool version = false;
  bool list = false;
  bool yes = false;
  bool json = false;
  bool quiet = false;
  bool emulateGiven = false;
  std::string emulate;  // the first emulated player's folder
  // --emulate may be given once per emulated player, each in its own folder.
  std::vector<std::string> emulates;
  // --player: the one player to restore among several, by its serial
  // number, its device node or "recovery" (the one in recovery mode).
  bool playerGiven = false;
  // --all: every player connected, each restored by a process of its own.
  bool all = false;
  std::string player;
  // --firmware PATH: the user's firmware packages (a folder, or a Windows
  // program file that carries them) instead of those the program carries.
  bool firmwareGiven = false;
  std::string firmware;
  std::string lang;     // the language of the texts, as a locale name ("de", "fr_FR.UTF-8"); empty: the user's
  // The Windows version the emulated world reports ("4.10", "4.90"); empty
  // when not given. The emulated world takes it.
  std::string windowsVersion;
  // --wait SECONDS: how long to wait for a player when none is connected at
  // the start (0 to kMaxWaitSeconds).
  bool waitGiven = false;
  std::uint32_t waitSeconds = 0;
  // --record FILE: every exchange with the machine's disks is written to
  // FILE, a trace a bug report can carry (platform/device_trace.h).
  bool recordGiven = false;
  std::string record;
  // The program's option words for the command-line processor, in the
  // current language: "-word" arguments, the log file name after the log
  // word, then the English word when it was given.
  std::vector<std::string> words;
  bool logRequested = false;
  // Not empty: the command line is wrong, and this says why.
  UsageError error;
};

// Only the --lang option (or nothing), so that the words of that language
// can be loaded before the whole command line is parsed. Never fails.
std::string FindLangOption(const std::vector<std::string>& arguments);

// A --lang value this program has texts for: one of its languages ("de",
// "zh_CN", ...), alone or as a locale name ("de_AT.UTF-8").
bool IsKnownLanguage(const std::string& lang);

// The languages --lang takes, blank-separated: "da de en ... zh_TW".
std::string KnownLanguages();

// arguments: without the program's name.
RestoreOptions ParseRestoreOptions(const std::vector<std::string>& arguments, const RestoreOptionWords& words);

// The longest wait --wait accepts: a day.
inline constexpr std::uint32_t kMaxWaitSeconds = 86400;

// A --wait value: decimal digits only, at most kMaxWaitSeconds.
bool ParseWaitSeconds(const std::string& text, std::uint32_t* seconds);

// What comes before a restore. automatic: --yes or the program's word for
// an automatic restore; terminal: standard input and output are both
// terminals; emulated: --emulate, a demonstration on the emulated player,
// which goes ahead without a terminal as it always has. On the real machine
// a run nobody can be asked in (no terminal, or JSON for a script) restores
// only with --yes: everything on the player is erased.
enum class Confirmation { kGoAhead, kAsk, kRefuse };
Confirmation DecideConfirmation(bool automatic, bool json, bool terminal, bool emulated);

// Unicode lower-casing of UTF-8 text.
std::string LowerUtf8(const std::string& text);
