/*
 * Tests two start-up helpers. `prefs_read_at_start` turns a missing or unparseable preferences
 * file into the default preferences, reports why the file was unreadable, and leaves the file
 * untouched. `args_start_hidden` decides a hidden start from the command line.
 */
#include "src/startup/run.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace quorvel::startup {
namespace {

namespace fs = std::filesystem;

TEST(StartUp, ABadOrMissingPreferencesFileStartsLikeNoFileAndIsLeftAlone) {
  const fs::path folder = fs::temp_directory_path() / ("quorvel-start-" + std::to_string(::getpid()));
  // The folder is removed first so the read finds no file; the later check shows that reading
  // never creates it.
  fs::remove_all(folder);
  auto missing = prefs_read_at_start(folder / "prefs.json");
  EXPECT_EQ(missing.prefs, prefs::desktop_prefs_default());
  EXPECT_EQ(missing.unreadable, std::nullopt);
  EXPECT_FALSE(fs::exists(folder));

  fs::create_directories(folder);
  struct Case {
    std::string text;
    std::string reason;
  };
  // Each row pairs file text with a fragment its reason must contain: truncated JSON, text with an
  // invalid byte, and a field of the wrong type.
  const Case cases[] = {
      {"{\"theme\": \"dark\"", "EOF while parsing an object"},
      {"{\"theme\": \"\xff\"}", "not UTF-8 text"},
      {"{\"closeToTray\": \"false\", \"theme\": \"dark\"}", "expected a boolean"},
  };
  for (const auto& c : cases) {
    std::ofstream(folder / "prefs.json", std::ios::binary) << c.text;
    auto read = prefs_read_at_start(folder / "prefs.json");
    EXPECT_EQ(read.prefs, prefs::desktop_prefs_default()) << c.text;
    ASSERT_TRUE(read.unreadable) << c.text;
    EXPECT_NE(read.unreadable->find(c.reason), std::string::npos) << *read.unreadable;
    // The file is read back byte for byte, so a failed read is shown not to overwrite the user's
    // file with defaults.
    std::ifstream in(folder / "prefs.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
  }
  std::ofstream(folder / "prefs.json", std::ios::binary) << R"({"theme": "dark"})";
  auto read = prefs_read_at_start(folder / "prefs.json");
  EXPECT_EQ(read.prefs.theme, "dark");
  EXPECT_EQ(read.unreadable, std::nullopt);
  fs::remove_all(folder);
}

TEST(StartUp, HiddenOnlyForTheExactArgument) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  // Only an argument exactly equal to `--hidden` counts, in any position; other case, a value
  // suffix or a trailing space don't.
  const Case cases[] = {
      {{"quorvel.exe", "--hidden"}, true},   {{"quorvel.exe", "quorvel://open?path=%2F", "--hidden"}, true},
      {{"quorvel.exe", "--Hidden"}, false},  {{"quorvel.exe", "--hidden=1"}, false},
      {{"quorvel.exe", "--hidden "}, false}, {{"quorvel.exe"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(args_start_hidden(c.args), c.hidden) << c.args.back();
}

}  // namespace
}  // namespace quorvel::startup
