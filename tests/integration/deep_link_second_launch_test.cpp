// Two launches of the real program: the second, given a deep link, hands it to the first and ends; the
// first routes it, and its main window's page (played from a script) receives "quorvel://deep-link".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

// The test's own environment, copied in environment() as the base for the program's environment.
extern char** environ;

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temporary folder, named with 8 random bytes written as 16 hex characters, made on construction
// and deleted with everything in it on destruction.
class Folder {
 public:
  Folder()
      : path_(fs::temp_directory_path() / ("quorvel-deep-link-" + base::hex_lower(base::random_bytes(8)))) {
    fs::create_directories(path_);
  }
  ~Folder() {
    // The non-throwing overload of remove_all keeps the destructor from throwing when the removal
    // fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The program's environment: its own home and folders under `root`, and the page script.
std::vector<std::string> environment(const fs::path& root, const fs::path& page_script) {
  // A map lets the assignments below replace inherited values, and it gives the output sorted by
  // name.
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    const auto equals = text.find('=');
    // An entry without '=' is skipped. The value is everything after the first '=', so "A=b=c"
    // gives A the value "b=c".
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // An inherited QUORVEL_EMULATED_REGISTRY must not reach the program.
  values.erase("QUORVEL_EMULATED_REGISTRY");
  values["HOME"] = (root / "home").string();
  values["XDG_CONFIG_HOME"] = (root / "home" / ".config").string();
  values["XDG_DATA_HOME"] = (root / "home" / ".local" / "share").string();
  values["XDG_RUNTIME_DIR"] = (root / "run").string();
  values["QUORVEL_EMULATED_PAGE"] = page_script.string();
  std::vector<std::string> out;
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

// Starts the program with `args` after the program path, its output (both streams) into `log`.
pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  std::vector<std::string> argv_text{QUORVEL_DESKTOP_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argv_text's strings, so argv_text must stay alive until posix_spawn
  // returns.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The copy is needed because data() on a non-const string gives the char* that envp needs.
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the log file as the child's standard output, in append mode, created with mode 0600 if
  // it is missing.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must come after the open: it points standard error at the file now on descriptor 1, so both
  // streams land in the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // argv[0] is used as the path as it stands, with no PATH search. A failure to spawn returns -1,
  // which the test's ASSERT_GT catches.
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// The exit code, or -1 when the process did not end within the time (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Polls without blocking. A process ended by a signal counts as -1, like a timeout.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  // After the deadline the process is killed, then reaped with a blocking wait so that no zombie
  // is left.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (real time) until `file` holds `text`.
bool wait_for(const fs::path& file, const std::string& text, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again on each try, and a file not yet created reads as empty.
    if (read(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(DeepLinkSecondLaunch, ReachesTheFirstProcesssRouter) {
  Folder root;
  fs::create_directories(root.path() / "home");
  fs::create_directories(root.path() / "run");
  // The runtime folder gets owner-only permissions, 0700, replacing whatever it had.
  fs::permissions(root.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  const fs::path script = root.path() / "page.json";
  // The page announces that it is ready, then waits up to 60 s for the deep-link event.
  std::ofstream(script) << R"([{"call": "app_ready"},
                              {"wait_event": "quorvel://deep-link", "timeout_ms": 60000}])";
  const auto env = environment(root.path(), script);
  const fs::path first_log = root.path() / "first.log";
  const fs::path second_log = root.path() / "second.log";

  const pid_t first = start({}, env, first_log);
  ASSERT_GT(first, 0);
  // The second launch must find the first one already running, so the test waits until the first
  // one's page has been answered.
  ASSERT_TRUE(wait_for(first_log, "page main: app_ready answered")) << read(first_log);

  const pid_t second = start({"quorvel://open?path=%2Fdashboard&tab=x"}, env, second_log);
  ASSERT_GT(second, 0);
  // After handing the link over, the second process is expected to end with code 0.
  EXPECT_EQ(wait_exit(second), 0) << read(second_log);

  EXPECT_TRUE(wait_for(first_log, "page main: got quorvel://deep-link")) << read(first_log);
  const std::string log = read(first_log);
  EXPECT_NE(log.find(R"("path":"/dashboard")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("query":{"tab":"x"})"), std::string::npos) << log;
  // The link was routed once.
  const auto got = log.find("got quorvel://deep-link");
  // Searching again past the first match finds nothing, so the link was delivered once.
  EXPECT_EQ(log.find("got quorvel://deep-link", got + 1), std::string::npos) << log;

  // SIGINT must end the first process cleanly, with exit code 0.
  kill(first, SIGINT);
  EXPECT_EQ(wait_exit(first), 0) << read(first_log);
}

}  // namespace
}  // namespace quorvel::testing
