// The two commands of the web UI's own title bar.

#include <gtest/gtest.h>

#include "src/support/windows_fixture.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/popout.hpp"

namespace quorvel::windows::testing {
namespace {

using namespace std::chrono_literals;
using platform::KeyDirection;
using platform::KeyEvent;

// Each test starts with the main window created and app_ready answered, so commands run against a
// ready page.
class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.build();
    ASSERT_TRUE(window_create_main(h.app()));
    ASSERT_TRUE(h.call("main", "app_ready")->ok());
  }

  // Calls from a page while the clock runs on until the answer comes.
  std::shared_ptr<emulated::PageReply> call_with_time(const std::string& label, const std::string& key) {
    auto reply = h.page(label).call(key);
    // Up to ten 10 ms steps move the clock 100 ms, past timed pauses such as the 50 ms one in snap
    // layouts, before pumping until the reply is ready.
    for (int i = 0; i < 10 && !reply->ready(); ++i) h.advance(10ms);
    EXPECT_TRUE(h.pump_until([&] { return reply->ready(); }));
    return reply;
  }

  WindowsFixture h;
};

// The command answers JSON null and leaves size, visibility and the minimized state exactly as
// they were.
TEST_F(WindowCommandsTest, ADoubleClickOnTheTitleBarChangesNothing) {
  const auto before = h.native("main")->size();
  auto reply = h.call("main", "window_title_double_click");
  ASSERT_TRUE(reply->ok()) << reply->json();
  EXPECT_EQ(reply->json(), "null");
  EXPECT_EQ(h.native("main")->size(), before);
  EXPECT_TRUE(h.native("main")->visible());
  EXPECT_FALSE(h.native("main")->minimized());
}

// The popout calls while main has the focus, so the focus change can only come from the command
// itself.
TEST_F(WindowCommandsTest, SnapLayoutsFocusesTheCallerThenTypesWindowsZAndAlt) {
  auto popout = window_open_popout(h.app(), "/", std::nullopt, std::nullopt);
  ASSERT_TRUE(popout);
  ASSERT_TRUE(h.app().window(*popout)->show());
  ASSERT_TRUE(h.app().window("main")->focus());
  ASSERT_EQ(h.desktop.focused(), "main");

  auto reply = h.page(*popout).call("window_snap_layouts");
  h.pump();  // the call reaches the dispatcher, which starts its task
  h.advance(0s);
  EXPECT_EQ(h.desktop.focused(), *popout);
  // The first batch presses two keys and releases them in reverse order.
  const std::vector<KeyEvent> open = {{0x5B, KeyDirection::down},
                                      {0x5A, KeyDirection::down},
                                      {0x5A, KeyDirection::up},
                                      {0x5B, KeyDirection::up}};
  EXPECT_EQ(h.system->key_input().sent(), std::vector<std::vector<KeyEvent>>{open});
  EXPECT_FALSE(reply->ready());

  // At 49 ms still only one batch has been sent and the reply waits; at 50 ms the one-key press
  // and release follows and only then does the reply become ready.
  h.advance(49ms);
  EXPECT_EQ(h.system->key_input().sent().size(), 1u);
  h.advance(1ms);
  ASSERT_TRUE(h.pump_until([&] { return reply->ready(); }));
  EXPECT_EQ(reply->json(), "null");
  const std::vector<KeyEvent> alt = {{0x12, KeyDirection::down}, {0x12, KeyDirection::up}};
  EXPECT_EQ(h.system->key_input().sent(), (std::vector<std::vector<KeyEvent>>{open, alt}));
}

// A refused key send is not reported to the page: the reply is still a successful null.
TEST_F(WindowCommandsTest, KeysTheSystemRefusesStillAnswerNull) {
  h.system->key_input().failures().fail("key_input.send",
                                        {platform::PlatformErrorCode::failed, "blocked", 0});
  auto reply = call_with_time("main", "window_snap_layouts");
  EXPECT_TRUE(reply->ok());
  EXPECT_EQ(reply->json(), "null");
}

// When the focus cannot be taken the command fails with the generic internal error, and no key is
// sent to whichever window holds the focus.
TEST_F(WindowCommandsTest, AWindowThatCannotTakeTheFocusGetsNoKeys) {
  h.fail("window.focus", "main");
  auto reply = call_with_time("main", "window_snap_layouts");
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->json(),
            R"({"code":"internal","message":"Something went wrong in the Quorvel app. Try again."})");
  EXPECT_TRUE(h.system->key_input().sent().empty());
}

}  // namespace
}  // namespace quorvel::windows::testing
