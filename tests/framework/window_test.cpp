// Windows by label: geometry, monitors, focus and close events, failing operations.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace quorvel::framework::testing {
namespace {

// One window event as the handler saw it: the window's label, the event kind and the focus flag
// the event carried. Tests compare these in arrival order.
struct Recorded {
  std::string label;
  WindowEvent::Kind kind;
  bool focused;
};

// Each test gets a fresh harness whose builder gets the window event handler before build, so
// events from every window the test creates are recorded in events.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.builder.on_window_event([this](const Window& window, const WindowEvent& event) {
      events.push_back({window.label(), event.kind(), event.focused()});
      // A close request for the window labelled "keep" is vetoed here, and the close test relies
      // on this to see that window survive. Windows with any other label close normally.
      if (event.kind() == WindowEvent::Kind::close_requested && window.label() == "keep")
        event.prevent_close();
    });
    h.build();
  }
  Harness h;
  std::vector<Recorded> events;
};

TEST_F(WindowTest, GeometryFollowsTheMonitorsScale) {
  h.desktop.set_monitors({Monitor{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
                          Monitor{"right", {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1400}, 1.5}});
  WindowSettings settings;
  settings.label = "main";
  settings.inner_size = {1000, 720};
  settings.min_inner_size = LogicalSize{960, 600};
  settings.position = LogicalPosition{2000, 100};  // lands on the right monitor at 3000, 150
  auto window = h.app->create_window(settings);
  ASSERT_TRUE(window);
  // The logical position and size are multiplied by the right monitor's scale of 1.5: 2000×1.5 =
  // 3000 and 100×1.5 = 150 for the position, 1000×1.5 = 1500 and 720×1.5 = 1080 for the inner
  // size.
  EXPECT_EQ(*window->outer_position(), (PhysicalPosition{3000, 150}));
  EXPECT_EQ(*window->inner_size(), (PhysicalSize{1500, 1080}));
  EXPECT_EQ(*window->scale_factor(), 1.5);
  EXPECT_EQ((*window->current_monitor())->name, "right");

  // Logical sizes go through the scale; the minimum holds.
  ASSERT_TRUE(window->set_size(LogicalSize{100, 100}));
  // 100×100 logical is below the 960×600 minimum, so the minimum is used and then scaled: 960×1.5
  // = 1440 and 600×1.5 = 900.
  EXPECT_EQ(*window->inner_size(), (PhysicalSize{1440, 900}));
  ASSERT_TRUE(window->set_position(PhysicalPosition{10, 10}));
  // Physical 10,10 lies inside the left monitor's 0..1920 by 0..1080 area, so both the current
  // monitor and the scale factor follow the window there.
  EXPECT_EQ((*window->current_monitor())->name, "left");
  EXPECT_EQ(*window->scale_factor(), 1.0);

  // x 2000 is past the right monitor's origin at 1920. x -5 is left of both monitors, so no
  // monitor is returned.
  EXPECT_EQ(h.app->monitor_from_point({2000, 10})->name, "right");
  EXPECT_FALSE(h.app->monitor_from_point({-5, 10}));
  // The expected default cursor sits at the centre of the left monitor. Once the desktop's cursor
  // is cleared, the query gives an empty result.
  EXPECT_EQ(*h.app->cursor_position(), (PhysicalPosition{960, 540}));
  h.desktop.set_cursor_position(std::nullopt);
  EXPECT_FALSE(h.app->cursor_position());
}

TEST_F(WindowTest, EveryOperationCanFailAndTheWindowStaysUsable) {
  auto window = h.window("main");
  // Each entry pairs the operation name that h.fail takes with a call that turns the operation's
  // result into a bool.
  const std::vector<std::pair<std::string, std::function<bool()>>> ops = {
      {"window.show", [&] { return bool(window.show()); }},
      {"window.hide", [&] { return bool(window.hide()); }},
      {"window.unminimize", [&] { return bool(window.unminimize()); }},
      {"window.focus", [&] { return bool(window.focus()); }},
      {"window.is_visible", [&] { return bool(window.is_visible()); }},
      {"window.is_focused", [&] { return bool(window.is_focused()); }},
      {"window.title", [&] { return bool(window.title()); }},
      {"window.outer_position", [&] { return bool(window.outer_position()); }},
      {"window.inner_size", [&] { return bool(window.inner_size()); }},
      {"window.set_position",
       [&] {
         return bool(window.set_position(PhysicalPosition{1, 1}));
       }},
      {"window.set_size",
       [&] {
         return bool(window.set_size(PhysicalSize{900, 700}));
       }},
      {"window.scale_factor", [&] { return bool(window.scale_factor()); }},
      {"window.current_monitor", [&] { return bool(window.current_monitor()); }},
      {"webview.set_zoom", [&] { return bool(window.set_zoom(1.25)); }},
      {"window.set_overlay_icon", [&] { return bool(window.set_overlay_icon(std::nullopt)); }},
      {"webview.send_event",
       [&] {
         (void)h.desktop.window("main")->page().listen("ping");
         // Pumping after the page starts listening for "ping" lets the listener register before
         // emit is tried.
         h.pump();
         return bool(window.emit("ping", 1));
       }},
      {"window.close", [&] { return bool(window.close()); }},
  };
  // Each operation gets one injected failure for window "main". The first run must fail and the
  // second must succeed, showing that one failure is used up by one call and the window keeps
  // working.
  for (const auto& [op, run] : ops) {
    h.fail(op, "main");
    EXPECT_FALSE(run()) << op;
    EXPECT_TRUE(run()) << op << " after the failure";
  }
  // close comes last in the list so every earlier operation still has a window. Its successful
  // second run removes "main" once the harness is pumped.
  h.pump();
  EXPECT_FALSE(h.app->window("main"));  // the successful close went through
}

TEST_F(WindowTest, CloseRequestsCanBePreventedAndDestroyRaisesNone) {
  auto keep = h.window("keep");
  auto other = h.window("other");
  // Both closes are accepted, but the handler vetoes "keep", so after pumping only "other" is
  // gone. Later calls through other's handle fail with a not-found message.
  ASSERT_TRUE(keep.close());
  ASSERT_TRUE(other.close());
  h.pump();
  EXPECT_TRUE(h.app->window("keep"));
  EXPECT_FALSE(h.app->window("other"));
  EXPECT_EQ(other.show().error().message, "window `other` not found");

  // destroy skips the close veto. After clearing, exactly one event arrives, a destroyed one, and
  // the desktop no longer has the window.
  events.clear();
  ASSERT_TRUE(keep.destroy());
  h.pump();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::destroyed);
  EXPECT_TRUE(h.desktop.window("keep") == nullptr);
}

TEST_F(WindowTest, FocusMovesBetweenWindowsWithEventsForBoth) {
  auto a = h.window("a");
  auto b = h.window("b");
  // Pumping before clearing drains the events from creating both windows, so only the focus change
  // is counted.
  h.pump();
  events.clear();
  ASSERT_TRUE(a.focus());
  h.pump();
  // Focusing a yields two events in order: b losing the focus, then a gaining it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "b");
  EXPECT_FALSE(events[0].focused);
  EXPECT_EQ(events[1].label, "a");
  EXPECT_TRUE(events[1].focused);
  EXPECT_TRUE(*a.is_focused());
  EXPECT_FALSE(*b.is_focused());
  // Hiding the focused window takes the focus away.
  ASSERT_TRUE(a.hide());
  EXPECT_FALSE(*a.is_focused());
  EXPECT_FALSE(*a.is_visible());
}

TEST_F(WindowTest, LabelsAreUniqueAndValid) {
  h.window("main");
  WindowSettings again;
  again.label = "main";
  // A duplicate label is rejected with a message that names it, and a label containing a space is
  // refused.
  EXPECT_EQ(h.app->create_window(again).error().message, "a window labelled `main` already exists");
  WindowSettings bad;
  bad.label = "no spaces";
  EXPECT_FALSE(h.app->create_window(bad));
  // The failure is injected with no window label and hits the next create. The refused window is
  // never registered.
  h.fail("window.create");
  WindowSettings refused;
  refused.label = "refused";
  EXPECT_EQ(h.app->create_window(refused).error().message, "emulated failure of window.create");
  EXPECT_FALSE(h.app->window("refused"));
}

TEST_F(WindowTest, OperationsFromAnotherThreadRunOnTheMainThread) {
  auto window = h.window("main");
  std::optional<Result<std::string>> title;
  std::atomic<bool> done{false};
  // title is asked from a worker thread while the main thread pumps until the worker sets done.
  // join comes before title is read because the worker writes it. **title unwraps the optional and
  // then the Result.
  std::jthread worker([&] {
    title = window.title();
    done = true;
  });
  h.pump_until([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(**title, "main");
}

}  // namespace
}  // namespace quorvel::framework::testing
