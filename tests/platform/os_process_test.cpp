// The system's processes, console and channel as the program uses them
// (platform/os/): the same tests judge the POSIX implementation here and
// the Windows one under Wine. The child is os_child_helper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/command_line_quote.h"
#include "platform/os/os_channel.h"
#include "platform/os/os_console.h"
#include "platform/os/os_process.h"
#include "support/temp_dir.h"

namespace {

using plat::os::ChildProcess;

// Everything the child writes until its output ends; each wait is bounded,
// so a child that never ends fails the test instead of hanging it.
std::string ReadToEnd(ChildProcess& child, const std::string& until = "") {
  std::string text;
  // The count of rounds is what bounds a silent child: 600 waits of 100 each, then the failure
  // below, which shows the text gathered so far.
  for (int round = 0; round < 600; ++round) {
    // Drains all that is ready before waiting again. The same string goes into each Read, so the
    // pieces have to add up in it.
    for (;;) {
      const ChildProcess::Output got = child.Read(&text);
      if (got == ChildProcess::Output::kEnded) return text;
      if (got == ChildProcess::Output::kNothing) break;
    }
    // Looked at only once nothing more is ready, so the text returned may run on past the mark.
    // The child may still be running then, and its caller has to end it.
    if (!until.empty() && text.find(until) != std::string::npos) return text;
    plat::os::WaitForOutput({&child}, nullptr, 100);
  }
  ADD_FAILURE() << "the child's output did not end; it wrote: " << text;
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    // A last line without a newline still counts, while a final newline adds no empty line: "a\nb"
    // and "a\nb\n" both give "a" and "b".
    if (to == std::string::npos) to = text.size();
    lines.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return lines;
}

std::string Unhex(const std::string& line) {
  std::string bytes;
  // Decoding starts at index 1, so the first character of a line is skipped and the rest read as
  // pairs of hex digits: "6869" behind it gives "hi". A line of that one character gives an empty
  // string, which is how an empty argument still has a line of its own. A pair that does not start
  // with a hex digit makes stoi throw.
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
  return bytes;
}

struct Started {
  ChildProcess child;
  bool ok = false;
  std::string why;
  Started(const std::vector<std::string>& args, const std::vector<plat::os::EnvironmentChange>& env = {}) {
    // A constructor cannot return the outcome, so it is kept in ok and why. Each test asserts ok
    // before it relies on the child.
    ok = child.Start(KIVO_OS_HELPER, args, env, &why);
  }
};

TEST(ChildProcess, EachArgumentArrivesWhole) {
  // Blanks, quotes, backslashes before quotes and at the end, a Windows
  // program folder, an empty one, characters outside ASCII.
  const std::vector<std::string> awkward = {
      "plain",          "",
      " ",              "two words",
      "tab\there",      "say \"hi\"",
      "\"",             "\\",
      "ends\\",         "\\\\",
      "a\\\"b",         "a\\\\\"b",
      "\\\\server\\share\\", "C:\\Program Files\\Kivo tumbra\\",
      "player \"one\" \\", "--player",
      "%PATH%",         "*?",
      "Grüße, Мир",     "new\nline",
  };
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), awkward.begin(), awkward.end());
  Started s(args);
  ASSERT_TRUE(s.ok) << s.why;
  EXPECT_NE(s.child.Id(), 0);
  // The output is read to its end before Wait, because a child blocked on a full pipe would never
  // exit. As hex, even the argument with a newline in it stays on one line.
  const std::vector<std::string> lines = Lines(ReadToEnd(s.child));
  EXPECT_EQ(s.child.Wait(), 0);
  // Fatal on purpose: the loop below indexes lines by the position of the argument.
  ASSERT_EQ(lines.size(), awkward.size());
  for (std::size_t i = 0; i < awkward.size(); ++i) EXPECT_EQ(Unhex(lines[i]), awkward[i]) << "argument " << i;
}

TEST(ChildProcess, GetsThisEnvironmentWithItsChanges) {
  const std::string path = plat::os::EnvironmentValue("PATH");
  // With an empty PATH here, neither its removal nor its inheritance below would show anything.
  ASSERT_FALSE(path.empty());
  // The answers come back in the order of the names asked for. The value that is set has a "=" of
  // its own, so only the first one may divide name from value, and nullopt takes a variable away.
  Started s({"env", "PATH", "KIVO_OS_TEST_SET", "KIVO_OS_TEST_UNSET"},
            {{"KIVO_OS_TEST_SET", "a b=c, Grüße"}, {"PATH", std::nullopt}, {"KIVO_OS_TEST_UNSET", std::nullopt}});
  ASSERT_TRUE(s.ok) << s.why;
  const std::vector<std::string> lines = Lines(ReadToEnd(s.child));
  EXPECT_EQ(s.child.Wait(), 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "unset");
  EXPECT_EQ(Unhex(lines[1]), "a b=c, Grüße");
  EXPECT_EQ(lines[2], "unset");
  // Unchanged, a variable is the parent's.
  Started unchanged({"env", "PATH"});
  ASSERT_TRUE(unchanged.ok) << unchanged.why;
  const std::vector<std::string> kept = Lines(ReadToEnd(unchanged.child));
  unchanged.child.Wait();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Unhex(kept[0]), path);
}

TEST(ChildProcess, TellsItsExitStatus) {
  for (const int status : {0, 1, 3, 5, 130}) {
    Started s({"exit", std::to_string(status)});
    ASSERT_TRUE(s.ok) << s.why;
    EXPECT_EQ(ReadToEnd(s.child), "exiting\n");
    EXPECT_TRUE(s.child.OutputEnded());
    // Wait gives the child's own status, up to 130 here, and has to keep it: the second call below
    // comes when the process has already been waited for.
    EXPECT_EQ(s.child.Wait(), status);
    EXPECT_FALSE(s.child.Running());
    EXPECT_EQ(s.child.Wait(), status) << "asked again";
  }
}

TEST(ChildProcess, ALargeOutputIsReadWhole) {
  // Far more than a pipe holds: the child must never block for good.
  constexpr long kBytes = 3 << 20;
  Started s({"lots", std::to_string(kBytes)});
  ASSERT_TRUE(s.ok) << s.why;
  const std::string text = ReadToEnd(s.child);
  EXPECT_EQ(s.child.Wait(), 0);
  ASSERT_EQ(text.size(), static_cast<std::size_t>(kBytes));
  // Samples 768 places instead of comparing each byte. 4099 leaves 17 when divided by 26, which
  // shares no factor with 26, so the samples pass through all the letters: index 4099 must hold
  // 'r'. A lost or doubled piece shifts the pattern.
  for (std::size_t i = 0; i < text.size(); i += 4099) ASSERT_EQ(text[i], 'a' + static_cast<int>(i % 26)) << i;
}

TEST(ChildProcess, OneThatHangsIsEnded) {
  Started s({"hang"});
  ASSERT_TRUE(s.ok) << s.why;
  // Reading stops at the first line, since this child's output does not end by itself. The line
  // also proves that it was up before it is killed.
  EXPECT_EQ(ReadToEnd(s.child, "\n"), "hanging\n");
  EXPECT_TRUE(s.child.Running());
  s.child.Kill();
  EXPECT_EQ(s.child.Wait(), -1);
  EXPECT_FALSE(s.child.Running());
  // OutputEnded turns true by reading up to the end, not by the kill alone, so what is left is
  // read first.
  ReadToEnd(s.child);
  EXPECT_TRUE(s.child.OutputEnded());
}

TEST(ChildProcess, AnInterruptionEndsItAsAnInterruptedRun) {
  Started s({"interruptible"});
  ASSERT_TRUE(s.ok) << s.why;
  // The line has to be seen before the interruption is sent, or it could reach the child before it
  // is watching for it.
  ASSERT_EQ(ReadToEnd(s.child, "\n"), "watching\n");
  s.child.Interrupt(plat::os::InterruptSignal());
  // The shell's convention for a run ended by a signal: signal 2 would give 130.
  EXPECT_EQ(s.child.Wait(), 128 + plat::os::InterruptSignal());
}

TEST(ChildProcess, AProgramThatIsNotThereIsNotStartedAndSaysWhy) {
  TempDir dir;
  ChildProcess child;
  std::string why;
  EXPECT_FALSE(child.Start(dir.File("no-such-program"), {}, {}, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.Id(), 0);
  // Wait gives 0 for a child that never started, the same as for a success, so callers have to go
  // by the result of Start.
  EXPECT_EQ(child.Wait(), 0);
  std::string out;
  EXPECT_EQ(child.Read(&out), ChildProcess::Output::kEnded);
}

TEST(ChildProcess, WritesPastStdioArriveWhole) {
  Started s({"direct", "past stdio, whole: Grüße"});
  ASSERT_TRUE(s.ok) << s.why;
  EXPECT_EQ(ReadToEnd(s.child), "past stdio, whole: Grüße");
  EXPECT_EQ(s.child.Wait(), 0);
}

TEST(ChildProcess, SeveralAreWaitedForTogether) {
  Started a({"exit", "1"}), b({"hang"});
  ASSERT_TRUE(a.ok && b.ok) << a.why << b.why;
  std::string fromA, fromB;
  bool endedA = false;
  // The second child writes its line and then stays silent without ending. It must not hold up the
  // news from the first, whose end alone stops this loop.
  for (int round = 0; round < 600 && !endedA; ++round) {
    plat::os::WaitForOutput({&a.child, &b.child}, nullptr, 100);
    while (b.child.Read(&fromB) == ChildProcess::Output::kData) {
    }
    // Leaves on kNothing to wait again, or on kEnded through the break, which also sets the flag
    // that ends the outer loop.
    for (ChildProcess::Output got; (got = a.child.Read(&fromA)) != ChildProcess::Output::kNothing;)
      if (got == ChildProcess::Output::kEnded) {
        endedA = true;
        break;
      }
  }
  EXPECT_TRUE(endedA);
  EXPECT_EQ(fromA, "exiting\n");
  EXPECT_EQ(a.child.Wait(), 1);
  // Without the kill, Wait would block on a child that does not exit by itself.
  b.child.Kill();
  EXPECT_EQ(b.child.Wait(), -1);
}

TEST(WakeUp, EndsAWaitFromAnotherThread) {
  plat::os::WakeUp wake;
  EXPECT_FALSE(wake.Take());
  // A timeout of 0 only looks and returns false when nothing was raised.
  EXPECT_FALSE(plat::os::WaitForOutput({}, &wake, 0));
  std::thread raiser([&wake] { wake.Raise(); });
  // No time limit here, so only the raise can end the wait. It may come before the wait begins or
  // during it, and must count in both cases.
  EXPECT_TRUE(plat::os::WaitForOutput({}, &wake, -1));
  raiser.join();
  // The wait reports the raise but does not use it up; Take does that.
  EXPECT_TRUE(wake.Take());
  EXPECT_FALSE(wake.Take()) << "taken once";
  // Raises do not add up: two before a Take are taken as one.
  wake.Raise();
  wake.Raise();
  EXPECT_TRUE(plat::os::WaitForOutput({}, &wake, -1));
  EXPECT_TRUE(wake.Take());
  EXPECT_FALSE(wake.Take());
}

TEST(CommandLineQuote, EachArgumentAsTheRuntimeSplitsItBack) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"new\nline", "\"new\nline\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes stand for themselves unless a quote follows.
      {"C:\\Kivo\\res.dll", "C:\\Kivo\\res.dll"},
      {"ends\\", "ends\\"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"two \\\\", "\"two \\\\\\\\\""},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"Grüße", "Grüße"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::os::QuotedArgument(c.argument), c.quoted) << c.argument;
  EXPECT_EQ(plat::os::QuotedCommandLine("C:\\Program Files\\Kivo\\kivo-restore.exe", {"--player", "D:\\my players\\", ""}),
            "\"C:\\Program Files\\Kivo\\kivo-restore.exe\" --player \"D:\\my players\\\\\" \"\"");
}

TEST(Channel, ALaterRunIsAnsweredByTheFirst) {
  TempDir folder, other;
  const std::string dir = folder.Path().string();
  EXPECT_EQ(plat::os::AskChannel(dir, "test.channel", 'F', 2000), '\0') << "nobody listens yet";
  plat::os::ChannelListener listener;
  ASSERT_TRUE(listener.Listen(dir, "test.channel"));
  EXPECT_TRUE(listener.Listening());
  // Answered while the listener answers what waits; the request it does
  // not know gets no answer, and a channel of another folder is not this one.
  for (const auto& [request, expected] : {std::pair{'F', 'K'}, std::pair{'?', '\0'}}) {
    std::atomic<bool> done{false};
    // Starts as neither expected answer, so a '\0' found later must have come from AskChannel.
    char answer = 'x';
    // Asking blocks until an answer or the timeout, so it runs on its own thread while this one
    // answers. The request is copied by name because C++17 lambdas cannot capture a structured
    // binding directly.
    std::thread later([&, request = request] {
      answer = plat::os::AskChannel(dir, "test.channel", request, 2000);
      done = true;
    });
    // Goes on until the asker is done, as one call may find nobody waiting yet; the count keeps a
    // lost request from looping forever.
    for (int round = 0; !done && round < 200000; ++round)
      listener.AnswerWaiting([](char r) { return r == 'F' ? 'K' : '\0'; }, 2000);
    // The answer is a plain char written by the other thread, so it is read only after the join.
    later.join();
    EXPECT_EQ(answer, expected) << request;
  }
  EXPECT_EQ(plat::os::AskChannel(other.Path().string(), "test.channel", 'F', 2000), '\0');
  EXPECT_EQ(plat::os::AskChannel(dir, "another.channel", 'F', 2000), '\0');
}

}  // namespace
