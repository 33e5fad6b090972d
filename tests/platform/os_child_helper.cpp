// The child the process tests start (os_process_test.cpp): what it is told
// to do by its first argument, its output on its standard output.
//
//   args A...        each argument, as hexadecimal bytes, one per line
//   env NAME...      each variable's value in hexadecimal, or "unset"
//   exit N           "exiting", then exit status N
//   hang             "hanging", then never ends
//   interruptible    "watching", then ends as an interrupted run does
//                    (128 + the signal's number) when interrupted
//   lots N           N bytes of a pattern, then exit status 0
//   direct TEXT      TEXT written past stdio, then exit status 0
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os_console.h"
#include "platform/os/os_process.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex = "x";  // so that an empty value is a line too
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

[[noreturn]] void Forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Interrupted(int signal) { plat::os::EndProcess(128 + signal); }

}  // namespace

int main(int argc, char** argv) {
  plat::os::PrepareConsole();
  const std::vector<std::string> args = plat::os::ProgramArguments(argc, argv);
  if (args.size() < 2) return 2;
  const std::string& mode = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (mode == "args") {
    for (const std::string& a : rest) std::printf("%s\n", Hex(a).c_str());
    return 0;
  }
  if (mode == "env") {
    for (const std::string& name : rest) {
      const char* value = std::getenv(name.c_str());
      std::printf("%s\n", value != nullptr ? Hex(plat::os::EnvironmentValue(name)).c_str() : "unset");
    }
    return 0;
  }
  if (mode == "exit" && rest.size() == 1) {
    std::printf("exiting\n");
    return std::atoi(rest[0].c_str());
  }
  if (mode == "hang") {
    std::printf("hanging\n");
    std::fflush(stdout);
    Forever();
  }
  if (mode == "interruptible") {
    plat::os::WatchInterruptions(Interrupted);
    std::printf("watching\n");
    std::fflush(stdout);
    Forever();
  }
  if (mode == "lots" && rest.size() == 1) {
    const long count = std::atol(rest[0].c_str());
    for (long i = 0; i < count; ++i) std::putchar('a' + static_cast<int>(i % 26));
    return 0;
  }
  if (mode == "direct" && rest.size() == 1) return plat::os::WriteDirect(plat::os::Stream::kOutput, rest[0]) ? 0 : 1;
  return 2;
}
