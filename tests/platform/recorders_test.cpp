// The shell, the app id and key input: recorded, refused as the system refuses, failing on request.

#include <gtest/gtest.h>

#include "platform/emulated/emulated_shell.hpp"

namespace quorvel::platform::emulated {
namespace {

TEST(Shell, StartsAreRecordedAndCanFail) {
  EmulatedShell shell;
  std::vector<std::string> arguments{"/select,C:\\Users\\u\\Downloads\\a b.pdf"};
  ASSERT_TRUE(shell.start_program("explorer", arguments));
  EXPECT_EQ(shell.started(), (std::vector<ProgramStart>{{"explorer", arguments}}));
  // An empty program name is refused as not_found, and nothing is recorded for it.
  EXPECT_EQ(shell.start_program("", {}).error().code, PlatformErrorCode::not_found);

  // The switch carries the subject explorer, so it fails starts of that program; the refused start
  // is not added to started().
  shell.failures().fail("shell.start_program", {PlatformErrorCode::failed, "cannot start", 2},
                        {.subject = "explorer"});
  EXPECT_FALSE(shell.start_program("explorer", arguments));
  EXPECT_EQ(shell.started().size(), 1u);
}

TEST(AppUserModelId, SetForTheProcessWithTheSystemsChecks) {
  EmulatedAppUserModelId app_id;
  EXPECT_FALSE(app_id.current());
  ASSERT_TRUE(app_id.set_for_process("com.quorvel.desktop"));
  EXPECT_EQ(app_id.current(), "com.quorvel.desktop");
  // Empty text, text with a space and 129 characters are refused. The 128-character id below is
  // accepted, so 128 is the longest id taken.
  for (const std::string& bad : {std::string(), std::string("has space"), std::string(129, 'a')})
    EXPECT_EQ(app_id.set_for_process(bad).error().code, PlatformErrorCode::invalid_argument) << bad;
  EXPECT_TRUE(app_id.set_for_process(std::string(128, 'a')));

  // A default error with times = 1 fails only the next set, and the failed call leaves the last
  // accepted id in place.
  app_id.failures().fail("app_user_model_id.set", {}, {.times = 1});
  EXPECT_FALSE(app_id.set_for_process("com.quorvel.desktop"));
  EXPECT_EQ(app_id.current(), std::string(128, 'a'));
}

TEST(KeyInput, SequencesAreRecordedWholeAndCanFail) {
  EmulatedKeyInput keys;
  std::vector<KeyEvent> win_z{{0x5B, KeyDirection::down},
                              {0x5A, KeyDirection::down},
                              {0x5A, KeyDirection::up},
                              {0x5B, KeyDirection::up}};
  // send answers how many events went out, 4 here. The failing call below returns an error and its
  // sequence is not recorded, so sent() holds the one whole sequence.
  auto sent = keys.send(win_z);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, 4u);
  keys.failures().fail("key_input.send", {PlatformErrorCode::access_denied, "input blocked", 5});
  EXPECT_FALSE(keys.send(win_z));
  EXPECT_EQ(keys.sent(), std::vector<std::vector<KeyEvent>>{win_z});
}

}  // namespace
}  // namespace quorvel::platform::emulated
