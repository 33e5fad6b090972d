/*
 * Runs the command-line programs as child processes and checks their exit status and printed text,
 * then looks at what they left on disk. Two views of a player are compared: the output of `show`,
 * and the state read back here through PlayerState::Load or EmulatedPlayer::Open, so a value that
 * is printed but not saved is noticed. A player must be made with `create` before `show` or
 * `fault` can use it, and the tests work in temporary folders of their own. A refusal is exit
 * status 2 from kivo-emu, 5 from kivo-restore and 1 from the resource builder, together with a
 * message that names the cause.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "emulator/emulated_player.h"
#include "emulator/player_lock.h"
#include "support/fat_check.h"
#include "support/temp_dir.h"

namespace {

// The arguments are pasted into a shell command line as they stand, so the shell splits them at
// blanks. A value that holds blanks needs its own quotes, as the --rule texts below have.
ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

// Follows one player through create, show and fault. The options given to create must come back in
// show, and the armed faults must be found by a reader in this process, which proves they went
// through the disk and not just through the memory of the command that set them.
TEST(KivoEmu, CreateShowAndArmFaults) {
  TempDir dir;
  const std::string player = dir.File("player");
  ToolResult r = Emu("create " + player + " --capacity 2G --family 128 --variant 16 --oem-id 77 --serial SER1234567");
  ASSERT_EQ(r.status, 0) << r.output;
  r = Emu("show " + player);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("family      128"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("command set variant 16"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("OEM id 77"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("drive table 10 drives"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("115.3.0"), std::string::npos) << r.output;

  r = Emu("fault " + player + " --fail-command 0x23 --code 0x0516 --times 1 --volume-busy");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string error;
  auto opened = emu::EmulatedPlayer::Open(player, &error);
  ASSERT_TRUE(opened) << error;
  const emu::Faults faults = opened->State().faults;
  ASSERT_TRUE(faults.failCommand.has_value());
  // The command line gave 0x23 and 0x0516 as text, so these comparisons also show that the 0x
  // prefix is read as hexadecimal.
  EXPECT_EQ(*faults.failCommand, 0x23);
  EXPECT_EQ(faults.failCode, 0x0516);
  EXPECT_EQ(faults.failTimes, 1u);
  EXPECT_TRUE(faults.volumeBusy);
  // The medium is a little smaller than the flash. 2G is 2048 MiB and the bound is 2000 MiB, so up
  // to 48 MiB may go to other uses before this fails.
  EXPECT_EQ(opened->MediaBytes() > (2000ull << 20), true);
  // Lets go of the player before the next command changes it from another process. The checks
  // after this read the state file afresh instead of asking an object opened earlier.
  opened.reset();

  // The volatile cache and the refused cache command, kept in player.txt
  // and shown.
  r = Emu("fault " + player + " --volatile-cache corrupt --refuse-synchronize-cache");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("volatile-cache corrupt; refuse-synchronize-cache;"), std::string::npos) << r.output;
  emu::PlayerState state;
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  EXPECT_EQ(state.faults.volatileCache, "corrupt");
  EXPECT_TRUE(state.faults.refuseSynchronizeCache);
  // The first mode, corrupt, was checked above. Arming another one replaces the mode already
  // stored, so the loop needs no --clear between its rounds.
  for (const char* mode : {"sound", "drop"}) {
    ASSERT_EQ(Emu("fault " + player + " --volatile-cache " + std::string(mode)).status, 0);
    ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
    EXPECT_EQ(state.faults.volatileCache, mode);
  }
  // One --clear must undo both kinds of setting, the mode, which goes back to empty, and the
  // refusal flag.
  EXPECT_EQ(Emu("fault " + player + " --clear").status, 0);
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  EXPECT_TRUE(state.faults.volatileCache.empty());
  EXPECT_FALSE(state.faults.refuseSynchronizeCache);
}

// Checks the two unusual starting states first, then a table of command lines that must be
// refused. The table relies on the "blank" player made here: its first row expects create to find
// that folder taken, and the fault rows name it so that their options are what is wrong.
TEST(KivoEmu, StatesAndRefusals) {
  TempDir dir;
  ASSERT_EQ(Emu("create " + dir.File("blank") + " --state erased").status, 0);
  EXPECT_NE(Emu("show " + dir.File("blank")).output.find("drive table none"), std::string::npos);
  ASSERT_EQ(Emu("create " + dir.File("rec") + " --state recovery").status, 0);
  EXPECT_NE(Emu("show " + dir.File("rec")).output.find("mode        recovery"), std::string::npos);

  struct Case {
    std::string arguments;
    std::string message;
  };
  // The rows differ in what is wrong: a folder already in use, a value out of range, an unknown
  // option, an option whose value is missing, one that needs a companion option, and an unknown
  // command. The expected text names the option at fault, so a refusal for some other reason does
  // not pass.
  const Case cases[] = {
      {"create " + dir.File("blank"), "already holds a player"},
      {"create " + dir.File("x") + " --capacity 1K", "--capacity"},
      {"create " + dir.File("x") + " --variant 18", "--variant: 16 or 17"},
      {"create " + dir.File("x") + " --guid 123", "--guid"},
      {"create " + dir.File("x") + " --bogus 1", "unknown option --bogus"},
      {"show " + dir.File("none"), "cannot be read"},
      {"fault " + dir.File("blank") + " --code", "--code needs a value"},
      {"fault " + dir.File("blank") + " --qualifier-7", "--qualifier-7 goes with --fail-command"},
      {"fault " + dir.File("blank") + " --volatile-cache", "--volatile-cache needs a value"},
      {"fault " + dir.File("blank") + " --volatile-cache often", "--volatile-cache: sound, corrupt or drop"},
      {"frobnicate " + dir.File("blank"), "unknown command"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Emu(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
  // Help that was asked for is a success, so it exits with 0 where the refusals above exit with 2.
  const ToolResult help = Emu("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("kivo-emu create DIR"), std::string::npos);
}

// Fault rules armed from the command line are kept in player.txt as its
// "fault" lines and shown; a text that is no rule is refused saying why.
TEST(KivoEmu, ArmsAndShowsFaultRules) {
  TempDir dir;
  const std::string player = dir.File("p");
  ASSERT_EQ(Emu("create " + player).status, 0);
  // The single quotes keep each rule together as one argument. --rule may be repeated, and the
  // rules keep the order they were given in, both in the output and in player.txt.
  ToolResult r = Emu("fault " + player + " --rule 'sub-command 0x23 after 1 fail 0x0516 once' --rule 'from 40 vanish always'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" sub-command 0x23 after 1 fail 0x0516 once; from 40 vanish always;"), std::string::npos)
      << r.output;
  const std::string text = ReadWholeFile(player + "/player.txt");
  // Both lines are searched for as one string, so they must stand next to each other and in this
  // order. Two separate searches would miss a swap.
  EXPECT_NE(text.find("fault = sub-command 0x23 after 1 fail 0x0516 once\nfault = from 40 vanish always\n"),
            std::string::npos)
      << text;
  emu::PlayerState state;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  ASSERT_EQ(state.faults.rules.size(), 2u);
  EXPECT_EQ(state.faults.rules[1].action, emu::FaultRule::Action::kVanish);

  // This rule says what to match and what to do but leaves out how often, which the accepted rules
  // state with "once" or "always".
  r = Emu("fault " + player + " --rule 'opcode 0x28 fail'");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("--rule: how often"), std::string::npos) << r.output;
  ASSERT_EQ(Emu("fault " + player + " --clear").status, 0);
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  EXPECT_TRUE(state.faults.rules.empty());
}

// The report must give the file, the line and the key, so that a state file edited by hand can be
// mended.
TEST(KivoEmu, ADamagedStateFileIsReportedWithItsLine) {
  TempDir dir;
  ASSERT_EQ(Emu("create " + dir.File("p")).status, 0);
  // Replaces the whole file with one line. A size with a suffix is what the --capacity option
  // takes, but here it must be refused as the value of capacity.
  dir.Write("p/player.txt", "capacity = 64M\n");
  const ToolResult r = Emu("show " + dir.File("p"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("player.txt line 1: capacity"), std::string::npos) << r.output;
}

// Flash for data drives of 64 and 128 GiB and more, up to 2 TiB, kept as a
// sparse image; sizes that would wrap around 64 bits are refused.
TEST(KivoEmu, CapacitiesUpToTwoTiB) {
  TempDir dir;
  for (const char* size : {"64G", "130G", "2T"}) {
    const std::string player = dir.File(std::string("p") + size);
    const ToolResult r = Emu("create " + player + " --capacity " + size);
    ASSERT_EQ(r.status, 0) << size << "\n" << r.output;
    std::string error;
    auto opened = emu::EmulatedPlayer::Open(player, &error);
    ASSERT_TRUE(opened) << error;
    // The medium may fall short of the capacity by less than 16 MiB, whatever the size, so the
    // space set aside must not grow with the drive.
    EXPECT_GT(opened->MediaBytes(), opened->State().capacity - (16ull << 20)) << size;
    struct stat st {};
    ASSERT_EQ(::stat((player + "/data.img").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), opened->MediaBytes()) << size;
    // st_size is the length the file claims, while st_blocks counts the 512-byte units really
    // allocated. Fewer than 2048 units, or 1 MiB, may be in use even for the 2T image; a filled
    // image would also exhaust the disk of the machine running the test.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1ull << 20) << size << ": data.img is not sparse";
  }
  // 2049G is just one step over the limit. 17179869185G is 2^64 + 2^30 bytes, which cut to 64 bits
  // would look like an acceptable 1 GiB, so the overflow has to be caught before the range is
  // checked.
  for (const char* size : {"3T", "2049G", "17179869185G", "99999999999999999", "1P"}) {
    const ToolResult r = Emu("create " + dir.File("x") + " --capacity " + size);
    EXPECT_EQ(r.status, 2) << size;
    EXPECT_NE(r.output.find("--capacity: a size from 16M to 2T"), std::string::npos) << size << "\n" << r.output;
  }
}

// What show prints from player.txt and data.img cannot drive the terminal:
// control characters, C1 controls and stray bytes come out as \xNN.
TEST(KivoEmu, ShowEscapesControlCharacters) {
  TempDir dir;
  const std::string player = dir.File("p");
  ASSERT_EQ(Emu("create " + player).status, 0);
  std::string error;
  emu::PlayerState state;
  // The strings are put in through Load and Save, which bypasses the checks that create makes on
  // its options. Starting from a loaded state keeps all other fields valid.
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  state.vendor = "\x1b[2J";          // clears the screen
  // The literal is split because a hexadecimal escape takes in as many hex digits as follow:
  // "\x9b31" would be read as one escape. The revision below is split for the same reason.
  state.product = "K\xc2\x9b" "31m";  // CSI as a UTF-8 C1 control
  state.revision = "\x9b" "1";        // CSI as a lone byte
  state.serial = "KT\x07\x08\x7f" "\xc3\xa9";  // bell, backspace, delete, then an e with an accent
  ASSERT_TRUE(state.Save(player, &error)) << error;
  const ToolResult r = Emu("show " + player);
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char c : r.output) {
    // Plain char may be signed, in which case bytes from 0x80 up would compare as negative and
    // fail the range test.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << "byte " << int(byte) << " in\n" << r.output;
  }
  // The loop lets bytes from 0x80 up through because accented letters need them, so a C1 control
  // in its UTF-8 form has to be looked for separately.
  EXPECT_EQ(r.output.find("\xc2\x9b"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("vendor \"\\x1b[2J\""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("product \"K\\xc2\\x9b31m\""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("revision \"\\x9b1\""), std::string::npos) << r.output;
  // The three control characters are escaped, but the two bytes of the accented letter come out
  // unchanged: escaping must not spoil ordinary UTF-8 text.
  EXPECT_NE(r.output.find("serial KT\\x07\\x08\\x7f\xc3\xa9,"), std::string::npos) << r.output;

  // A damaged state file is reported with its text escaped too.
  dir.Write("p/player.txt", "\x1b]0;owned\x07 = 1\n");
  // The unknown key is itself quoted in the error message, so the error path needs the same
  // escaping as the normal output.
  const ToolResult damaged = Emu("show " + player);
  EXPECT_EQ(damaged.status, 2);
  EXPECT_EQ(damaged.output.find('\x1b'), std::string::npos) << damaged.output;
  EXPECT_NE(damaged.output.find("\\x1b]0;owned\\x07"), std::string::npos) << damaged.output;
}

}  // namespace

namespace {

// The resource builder refuses a translation that would break the program.
TEST(MakeResources, RefusesBrokenTranslations) {
  struct Case {
    const char* what;
    std::string german;
    std::string message;
  };
  // A small but complete English text. The German texts are checked against it for their ids, the
  // directives in their texts and the form of the option words.
  const std::string english =
      "130 = No player was found.\n171 = Erasing the %s drive\n198 = log\n199 = unattended\n200 = autorestore\n"
      "201 = nowait\n202 = nomediamessage\n204 = verbose\n206 = help\n625 = english\n"
      "@device-error = {text} (device error 0x{code}).\n@device-category 00 = a\n@device-category 01 = b\n"
      "@device-category 02 = c\n@device-category 03 = d\n@device-category 04 = e\n@device-category 05 = f\n"
      "@device-category 06 = g\n@device-category 07 = h\n@device-category 08 = i\n";
  const std::string words = "198 = protokoll\n199 = x\n200 = y\n201 = z\n202 = w\n204 = v\n206 = hilfe\n625 = englisch\n";
  // The tail from @device-error to the end is reused in the German texts, so that the one mistake
  // of a row is what gets refused and not a missing device line.
  const std::string device = english.substr(english.find("@device-error"));
  // The second row turns %s into %d, which would make the program format the wrong kind of
  // argument. 205 is refused just as 999 is, since the English ids go from 204 to 206. In the last
  // row only the capital in "Protokoll" matters: the same word in lower case stands in the shared
  // list.
  const Case cases[] = {
      {"a missing id", "171 = Das Laufwerk %s wird gelöscht\n" + words + device, "no text for id 130"},
      {"another directive", "130 = Kein Player.\n171 = Laufwerk %d\n" + words + device, "%-directives"},
      {"an unknown id", "130 = K.\n171 = L %s\n999 = extra\n" + words + device, "999 is not in the English"},
      {"an option word with a blank", "130 = K.\n171 = L %s\n" + words + "205 = x\n" + device, "205 is not in the English"},
      {"an upper-case word", "130 = K.\n171 = L %s\n198 = Protokoll\n199 = x\n200 = y\n201 = z\n202 = w\n204 = v\n"
                            "206 = h\n625 = e\n" + device, "option word 198"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("en.txt", english);
    dir.Write("de.txt", c.german);
    // Collects standard error along with standard output, since the message may be on either. A
    // pipe that does not open, or a tool ended by a signal, gives status -1, which cannot be
    // mistaken for the expected 1.
    const ToolResult r = [&] {
      ToolResult run{-1, ""};
      const std::string command = std::string(KIVO_MAKE_RESOURCES_PATH) + " " + dir.Path().string() + " " +
                                  dir.File("out") + " 2>&1";
      std::FILE* pipe = ::popen(command.c_str(), "r");
      char buffer[1024];
      while (pipe && std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
      // pclose comes after the output is read to its end, as closing earlier could stop the tool
      // in the middle of a write. It returns a wait status, which has to be decoded before it is
      // an exit code.
      const int status = pipe ? ::pclose(pipe) : -1;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return run;
    }();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
  }
}


// One process drives a player at a time: while one holds the player's
// folder, every other that would drive it is refused, naming the holder, and
// the player is left as it was.
TEST(KivoEmu, APlayerInUseIsRefusedToEveryOtherProcess) {
  TempDir dir;
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player).status, 0);
  const std::string before = ReadWholeFile(player + "/player.txt");
  // Declared outside the loop so that the claim stands while all the commands run. This process is
  // the holder, hence its own process id in the expected message.
  emu::PlayerLock holder;
  std::string error;
  ASSERT_TRUE(holder.Claim(player, &error)) << error;
  const std::string inUse = "in use by process " + std::to_string(::getpid());
  struct Case {
    std::string command;
    int status;
  };
  // The commands are otherwise in order, with an existing player and a socket path in a writable
  // folder, so the claim is what they trip over. kivo-restore gets LC_ALL=C because its message is
  // compared in English.
  const Case cases[] = {
      {std::string(KIVO_EMU_PATH) + " fault " + player + " --volume-busy", 2},
      {std::string(KIVO_EMU_PATH) + " serve " + player + " --usb " + dir.File("socket"), 2},
      {"XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " + KIVO_RESTORE_PATH + " --emulate " + player +
           " --yes",
       5},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
    EXPECT_NE(r.output.find(inUse), std::string::npos) << c.command << "\n" << r.output;
    EXPECT_EQ(ReadWholeFile(player + "/player.txt"), before);
  }
}


// Every mistake of the command line is said, and makes nothing: no player
// in a folder named like an option, none with a serial number a restore
// would refuse, and none on a disk that cannot hold its state.
TEST(KivoEmu, TheCommandLineSaysWhatItDoesAndMakesOnlySoundPlayers) {
  TempDir dir;
  struct Case {
    std::string arguments;
    int status;
    std::string said;
  };
  // Only the path is chosen here. The folder must not exist, since its absence after each row is
  // the proof that nothing was made.
  const std::string player = dir.File("player");
  // The serial numbers probe the length and the characters separately. KT123 has 5 characters and
  // the next one 19, one over the limit; the last two have 13, an allowed length, and are refused
  // for a line break and a blank.
  const Case cases[] = {
      {"-V", 0, "kivo-emu "},
      {"--version", 0, "kivo-emu "},
      {"create --help", 0, "usage: kivo-emu create DIR"},
      {"create --capacity 64M", 2, "needs a player directory before its options"},
      {"create " + player + " --serial KT123", 2, "--serial: 10 to 18"},
      {"create " + player + " --serial KT12345678901234567", 2, "--serial: 10 to 18"},
      {"create " + player + " --serial $'KT01234\\n56789'", 2, "--serial: 10 to 18"},
      {"create " + player + " --serial 'KT0123 456789'", 2, "--serial: 10 to 18"},
  };
  for (const Case& c : cases) {
    // bash is named because the $'...' quoting that yields a real line break is not in every
    // shell. The cd makes sure that a folder wrongly named --help would appear in the temporary
    // folder, where the check below looks for it.
    const ToolResult r = RunTool("cd " + dir.Path().string() + " && bash -c \"" + KIVO_EMU_PATH + " " + c.arguments + "\"");
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << c.arguments << "\n" << r.output;
    EXPECT_FALSE(std::filesystem::exists(player)) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(dir.File("--help"))) << c.arguments;
  }
  // A disk that holds no more (a file size limit of nothing, its signal
  // ignored so that the writes fail instead).
  const ToolResult full =
      RunTool("bash -c \"trap '' XFSZ; ulimit -f 0; " + std::string(KIVO_EMU_PATH) + " create " + player + "\"");
  // An ignored signal stays ignored in a program that bash starts, so the failed write reaches
  // kivo-emu as an error it can report. It must then name the file, not claim success, and leave
  // no partial state file that a later command would take for a player.
  EXPECT_NE(full.status, 0) << full.output;
  EXPECT_EQ(full.output.find("created"), std::string::npos) << full.output;
  EXPECT_NE(full.output.find(player + "/player.txt"), std::string::npos) << full.output;
  EXPECT_FALSE(std::filesystem::exists(player + "/player.txt"));
}


// A player folder this user may not write is named, never a crash: as
// another user (root may write anything), the fault command and a restore
// of it say so, and the player stays as it was.
TEST(KivoEmu, AFolderThisUserMayNotWriteIsNamed) {
  // Without root or setpriv the test ends here and counts as passed; the printed line is the only
  // sign that nothing was checked.
  if (::geteuid() != 0 || RunTool("command -v setpriv").status != 0) {
    std::printf("skipped: another user needs root and setpriv\n");
    return;
  }
  TempDir dir;
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player).status, 0);
  const std::string before = ReadWholeFile(player + "/player.txt");
  // The other user runs copies of the programs (with the resource libraries
  // beside them): the build may lie in a folder only its owner may enter.
  const std::string bin = dir.File("bin");
  const std::string programs = std::filesystem::path(KIVO_RESTORE_PATH).parent_path().string();
  // The two path macros are string literals and join with their neighbours at compile time, while
  // the other parts are added at run time. The resource folder has to be copied next to
  // kivo-restore.
  ASSERT_EQ(RunTool("mkdir " + bin + " && cp " KIVO_EMU_PATH " " KIVO_RESTORE_PATH " " + bin + " && cp -R " + programs +
                    "/KivotumbraResetUtility.Resources " + bin)
                .status,
            0);
  // Capital X adds the right to enter folders and to run files that are already executable,
  // without making data files executable. The player's folder then loses its write permission,
  // which still leaves its files readable, so the refusal is about writing.
  ASSERT_EQ(RunTool("chmod -R a+rX " + dir.Path().string() + " && chmod 0555 " + player).status, 0);
  // Changing the user is not enough: --clear-groups drops root's extra groups, which could still
  // grant access, and env -i keeps root's environment, with its home and runtime folders, from
  // reaching the programs.
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C ";
  struct Case {
    std::string command;
    int status;
  };
  // The last row asks for a player that does not exist yet inside the read-only folder, so there
  // the making of the folder fails instead of a write to an existing player.
  const Case cases[] = {
      {asNobody + bin + "/kivo-emu fault " + player + " --volume-busy", 2},
      {asNobody + bin + "/kivo-restore --emulate " + player + " --yes", 5},
      {asNobody + bin + "/kivo-restore --emulate " + player + "/new --yes", 5},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
    EXPECT_NE(r.output.find(player), std::string::npos) << r.output;
    // Status 5 marks the kivo-restore rows. A restore must also say that nothing was written, so
    // that the user knows the player is unchanged.
    if (c.status == 5) {
      EXPECT_NE(r.output.find("nothing was written"), std::string::npos) << r.output;
    }
    EXPECT_EQ(ReadWholeFile(player + "/player.txt"), before);
  }
}

}  // namespace
