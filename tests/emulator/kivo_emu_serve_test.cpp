// `kivo-emu serve DIR --usb SOCKET` as a process: its refusals, and a run
// that a host connects to, that greets the host as a usbredir device, and
// that a signal stops, leaving the player's state saved and no socket behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "emulator/player_state.h"
#include "support/fat_check.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

TEST(KivoEmuServe, RefusesWhatItCannotServe) {
  TempDir dir;
  ASSERT_EQ(Emu("create " + dir.File("p")).status, 0);
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"serve " + dir.File("p"), "kivo-emu serve DIR --usb SOCKET"},
      {"serve " + dir.File("p") + " --tcp 1", "kivo-emu serve DIR --usb SOCKET"},
      {"serve " + dir.File("p") + " --usb " + std::string(120, 'x'), "a socket path of 1 to 107 bytes"},
      {"serve " + dir.File("none") + " --usb " + dir.File("s"), "cannot be read"},
      {"serve " + dir.File("p") + " --usb " + dir.File("no/such/folder/s"), "cannot listen on"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Emu(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

// Waits for a child for at most `limit`; its exit status, or -1.
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pollfd none{};
    ::poll(&none, 0, 20);  // a bounded wait on a real process
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(KivoEmuServe, GreetsAHostAndStopsOnASignal) {
  TempDir dir;
  const std::string player = dir.File("p");
  const std::string socketPath = dir.File("p.sock");
  ASSERT_EQ(Emu("create " + player + " --serial SERVE42000").status, 0);
  std::string program = KIVO_EMU_PATH;
  std::string serve = "serve", usb = "--usb";
  char* argv[] = {program.data(), serve.data(), const_cast<char*>(player.c_str()), usb.data(),
                  const_cast<char*>(socketPath.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Connect once the socket is there (bounded).
  int fd = -1;
  for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd = s;
    } else {
      ::close(s);
      pollfd none{};
      ::poll(&none, 0, 20);
    }
  }
  ASSERT_GE(fd, 0) << "kivo-emu serve did not listen";
  // The device speaks first: a usbredir hello (type 0) naming it.
  std::string received;
  for (int round = 0; round < 100 && received.find("kivo-emu") == std::string::npos; ++round) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_GE(received.size(), 16u);
  EXPECT_EQ(received[0], 0);  // hello
  EXPECT_NE(received.find("kivo-emu"), std::string::npos);
  ::close(fd);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(10)), 0);
  EXPECT_FALSE(std::filesystem::exists(socketPath));
  emu::PlayerState state;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  EXPECT_EQ(state.serial, "SERVE42000");
}

}  // namespace
