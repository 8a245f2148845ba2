// Two real processes: the program started twice leaves one process running, and the first receives the
// second's command line and working folder.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/types.hpp"
#include "platform/temp_dir.hpp"

// The test's own environment, handed unchanged to every spawned process.
extern char** environ;

namespace quorvel::framework::testing {
namespace {

// Spawns args[0] by the path given, with no PATH search, in the folder cwd, and returns the pid or
// -1. argv points into the strings of args, so args must outlive the posix_spawn call.
pid_t start(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes into cwd before the program starts, so the probe sees cwd as its working
  // folder.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// The exit code, or -1 when the process did not end within the time.
int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A process ended by a signal also counts as -1.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On timeout the process is killed and reaped, so no zombie outlives the test.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> all;
  // A file that doesn't exist yet reads as no lines, which lets wait_lines poll before the probe
  // has written anything.
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// Polls every 10 ms, for up to 20 seconds, until the report has at least count lines.
bool wait_lines(const std::filesystem::path& file, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (lines(file).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SingleInstanceProcess, TheSecondLaunchEndsAndTheFirstGetsItsArguments) {
  platform::emulated::TempDir folder;
  const std::string probe = QUORVEL_SINGLE_INSTANCE_PROBE;
  const auto report = folder.path() / "report.txt";
  const auto sockets = folder.path() / "run";
  const auto elsewhere = folder.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);

  const pid_t first = start({probe, sockets.string(), report.string()}, folder.path());
  ASSERT_GT(first, 0);
  // The first launch writes ready as line one once it is up.
  ASSERT_TRUE(wait_lines(report, 1));
  EXPECT_EQ(lines(report)[0], "ready");

  const pid_t second =
      start({probe, sockets.string(), report.string(), "quorvel://open?path=/inbox"}, elsewhere);
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second), 0);
  ASSERT_TRUE(wait_lines(report, 2));
  const Json handed = Json::parse(lines(report)[1]);
  // The args include the probe's own path as argv[0], exactly as the second launch was given them.
  EXPECT_EQ(handed["args"], Json({probe, sockets.string(), report.string(), "quorvel://open?path=/inbox"}));
  EXPECT_EQ(handed["cwd"], elsewhere.string());
  // The first is still running: one process.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);

  const pid_t third = start({probe, sockets.string(), report.string(), "--quit"}, folder.path());
  EXPECT_EQ(wait_exit(third), 0);
  // The --quit launch makes the first process end with code 5, the exit code this test expects
  // from the probe.
  EXPECT_EQ(wait_exit(first), 5);
  // The socket is gone with the first process, so the next start is a first start again.
  EXPECT_FALSE(std::filesystem::exists(sockets / "com.quorvel.probe.sock"));
}

}  // namespace
}  // namespace quorvel::framework::testing
