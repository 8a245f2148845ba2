#include "src/startup/run.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace quorvel::startup {
namespace {

namespace fs = std::filesystem;

TEST(StartUp, ABadOrMissingPreferencesFileStartsLikeNoFileAndIsLeftAlone) {
  const fs::path folder = fs::temp_directory_path() / ("quorvel-start-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  EXPECT_EQ(prefs_read_at_start(folder / "prefs.json"), prefs::desktop_prefs_default());
  EXPECT_FALSE(fs::exists(folder));

  fs::create_directories(folder);
  for (const std::string& text : {std::string("{\"theme\": \"dark\""), std::string("{\"theme\": \"\xff\"}"),
                                  std::string("{\"closeToTray\": \"false\", \"theme\": \"dark\"}")}) {
    std::ofstream(folder / "prefs.json", std::ios::binary) << text;
    EXPECT_EQ(prefs_read_at_start(folder / "prefs.json"), prefs::desktop_prefs_default()) << text;
    std::ifstream in(folder / "prefs.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  std::ofstream(folder / "prefs.json", std::ios::binary) << R"({"theme": "dark"})";
  EXPECT_EQ(prefs_read_at_start(folder / "prefs.json").theme, "dark");
  fs::remove_all(folder);
}

TEST(StartUp, HiddenOnlyForTheExactArgument) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"quorvel.exe", "--hidden"}, true},   {{"quorvel.exe", "quorvel://open?path=%2F", "--hidden"}, true},
      {{"quorvel.exe", "--Hidden"}, false},  {{"quorvel.exe", "--hidden=1"}, false},
      {{"quorvel.exe", "--hidden "}, false}, {{"quorvel.exe"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(args_start_hidden(c.args), c.hidden) << c.args.back();
}

}  // namespace
}  // namespace quorvel::startup
