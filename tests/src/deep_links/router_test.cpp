/*
 * Drives the deep link router inside a full app built by SetupFixture. Each test checks what
 * reaches the main window's event queue, whether the main window gets created, and what is logged.
 * Links come in three ways: directly through deep_link_handle, through the framework's DeepLinks
 * facility and its new-URL event, and through single_instance_callback for a second launch. Each
 * test calls advance(0s) so the scheduled work runs before it looks. The FirstLaunch suite checks
 * that a launch link and the same link from a second launch give equal payloads.
 */
#include "src/deep_links/deep_links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "framework/facilities/deep_link.hpp"
#include "runtime/one_shot.hpp"
#include "tests/src/support/setup_fixture.hpp"

namespace quorvel::testing {
namespace {

using deep_links::deep_link_handle;

class Router : public SetupFixture {
 protected:
  void SetUp() override {
    manage_states();
    build();
    // As the setup step does.
    app->listen(std::string(framework::kNewUrlEvent), [app = *app](const framework::Event& event) {
      // Without this listener, links announced through the facility's new-URL event reach no
      // router, and the facility and new-URL tests would see no events.
      deep_links::on_deep_link_new_url(app, event);
    });
  }

  // The "quorvel://deep-link" events held for the main window, as JSON texts.
  std::vector<nlohmann::json> deep_link_events() {
    std::vector<nlohmann::json> found;
    // Reads the queue under its lock and keeps only deep-link events, so other events queued for
    // the window do not change the counts.
    for (const auto& queued : *windows->queue.lock()) {
      if (queued.event == "quorvel://deep-link") found.push_back(queued.payload);
    }
    return found;
  }
  bool main_window_exists() const { return desktop.window("main") != nullptr; }

  log::Capture capture;
};

TEST_F(Router, AnOpenLinkAsksForTheMainWindowAndWaitsForItsWebUi) {
  const std::string link = "quorvel://open?path=%2Fphone%3Ftab%3Dcalls&x=1&x=2";
  // Nothing is visible until advance(0s) runs the queued work. Then the main window exists, and
  // the payload waits in its queue with the link as received and the decoded path.
  deep_link_handle(*app, link);
  advance(0s);
  EXPECT_TRUE(main_window_exists());
  EXPECT_EQ(
      deep_link_events(),
      (std::vector<nlohmann::json>{
          {{"url", link}, {"path", "/phone?tab=calls"}, {"query", {{"x", "2"}}}, {"source", "scheme"}}}));
}

TEST_F(Router, LinksThatAskForNothingLeaveNoTrace) {
  for (const std::string link :
       {"quorvel://notification/0123abcd-4567-89ef-0123-456789abcde",
        "quorvel://notification/0123abcd-4567-89ef-0123-456789abcdef0",
        "quorvel://notification/0123abcd-4567-89ef-0123-456789abcdeg",
        "quorvel://notification/0123abcd_4567-89ef-0123-456789abcdef", "quorvel://notification",
        "https://example.com/open?path=/inbox", "not a link at all"}) {
    // Each link is spoiled by one character or one part, so none parses to an action: no window,
    // no queued event and no log record at all.
    deep_link_handle(*app, link);
  }
  advance(0s);
  EXPECT_FALSE(main_window_exists());
  EXPECT_TRUE(deep_link_events().empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(Router, ACallbackLinkGoesToTheWaitingSignInAndNowhereElse) {
  // A pending sign-in holding the one-shot sender receives the whole callback link from the
  // router.
  auto [sender, receiver] = runtime::one_shot<std::string>();
  auth->pending.lock()->emplace(PendingSignIn{.callback = std::move(sender)});
  const std::string link = "quorvel://auth/callback?code=c0de&state=st4te";

  deep_link_handle(*app, link);
  EXPECT_EQ(receiver.try_receive(), link);
  EXPECT_TRUE(capture.messages(log::kRoot).empty());

  // The first callback used up the pending sign-in, so the second finds none and is only logged at
  // info; neither opens the window.
  deep_link_handle(*app, link);
  EXPECT_EQ(capture.messages(log::Level::info, log::kRoot),
            (std::vector<std::string>{"ignored an auth callback with no sign-in waiting"}));
  advance(0s);
  EXPECT_FALSE(main_window_exists());
  EXPECT_TRUE(deep_link_events().empty());
}

TEST_F(Router, OnlyTheFacilitysAnnouncementIsRouted) {
  // The facility's own announcement is routed; the page's emit below, under the same event name,
  // adds nothing.
  app->facility<framework::DeepLinks>()->handle_cli_arguments(
      {"/opt/quorvel/quorvel.exe", "quorvel://open?path=/dashboard"});
  advance(0s);
  ASSERT_EQ(deep_link_events().size(), 1u);
  EXPECT_EQ(deep_link_events()[0]["path"], "/dashboard");

  // A page may send an event of the same name; it is not a link the system delivered.
  desktop.window("main")->page().emit("deep-link://new-url", R"(["quorvel://open?path=/phone"])");
  advance(0s);
  EXPECT_EQ(deep_link_events().size(), 1u);
}

TEST_F(Router, ANewUrlPayloadThatIsNotAListOfLinksIsDroppedWhole) {
  // Each payload is a string, an object, or a list holding something that is not a link. The whole
  // payload is dropped, valid link included, so no window opens.
  for (const auto& payload : {nlohmann::json("quorvel://open"), nlohmann::json::array({"quorvel://open", 3}),
                              nlohmann::json::array({"quorvel://open", "not a url"}),
                              nlohmann::json::object({{"url", "quorvel://open"}})}) {
    (void)app->emit(std::string(framework::kNewUrlEvent), payload);
  }
  advance(0s);
  EXPECT_FALSE(main_window_exists());

  (void)app->emit(std::string(framework::kNewUrlEvent),
                  nlohmann::json::array({"quorvel://open?path=/agentic", "quorvel://elsewhere"}));
  advance(0s);
  // Both links of a valid list are routed in order, and the unknown host falls back to /inbox.
  ASSERT_EQ(deep_link_events().size(), 2u);
  EXPECT_EQ(deep_link_events()[0]["path"], "/agentic");
  EXPECT_EQ(deep_link_events()[1]["path"], "/inbox");
}

TEST_F(Router, APlainSecondLaunchBringsTheMainWindowForward) {
  // With only the executable path, the main window is still created but no link event is queued.
  deep_links::single_instance_callback(*app, {"/opt/quorvel/quorvel.exe"}, "/home/user");
  advance(0s);
  EXPECT_TRUE(main_window_exists());
  EXPECT_TRUE(deep_link_events().empty());
}

TEST_F(Router, ASecondLaunchWithOneLinkRoutesItOnce) {
  deep_links::single_instance_callback(*app, {"/opt/quorvel/quorvel.exe", "quorvel://open?path=/dashboard"},
                                       "/home/user");
  advance(0s);
  ASSERT_EQ(deep_link_events().size(), 1u);
  EXPECT_EQ(deep_link_events()[0]["path"], "/dashboard");
  // The second launch's links become the facility's current links.
  EXPECT_EQ(app->facility<framework::DeepLinks>()->get_current(),
            std::vector<std::string>{"quorvel://open?path=/dashboard"});
}

TEST_F(Router, ASecondLaunchRoutesEveryLinkAmongItsArgumentsInOrder) {
  // The flag and the link with a capitalized scheme are skipped, so two of the three links are
  // routed, in argument order.
  deep_links::single_instance_callback(
      *app,
      {"/opt/quorvel/quorvel.exe", "--flag", "quorvel://open?path=/work-queues", "Quorvel://open?path=/phone",
       "quorvel://open?path=/phone"},
      "/home/user");
  advance(0s);
  const auto events = deep_link_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["path"], "/work-queues");
  EXPECT_EQ(events[1]["path"], "/phone");
}

// A link the first launch carries is read as the router reads the same link handed over by a second launch.
class FirstLaunch : public SetupFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(FirstLaunch, RoutesTheLinkAsASecondLaunchDoes) {
  manage_states();
  build({"/opt/quorvel/quorvel.exe", GetParam()});
  app->listen(std::string(framework::kNewUrlEvent),
              [app = *app](const framework::Event& event) { deep_links::on_deep_link_new_url(app, event); });
  // As the setup step routes the launch's links.
  auto launch_links = app->facility<framework::DeepLinks>()->get_current();
  // build gave the launch arguments to the facility, so its current links must be set before they
  // are handled.
  ASSERT_TRUE(launch_links);
  for (const auto& link : *launch_links) deep_link_handle(*app, link);
  deep_links::single_instance_callback(*app, {"/opt/quorvel/quorvel.exe", GetParam()}, "/home/user");
  advance(0s);

  std::vector<nlohmann::json> events;
  for (const auto& queued : *windows->queue.lock()) {
    if (queued.event == "quorvel://deep-link") events.push_back(queued.payload);
  }
  ASSERT_EQ(events.size(), 2u);
  // Equal events show that the launch link and the handed-over link are read the same way, query
  // included.
  EXPECT_EQ(events[0], events[1]);
  EXPECT_EQ(events[0]["path"], "/phone");
}

// Each value puts a character that strict URI syntax forbids, or non-ASCII bytes, into a query
// value after a valid path.
INSTANTIATE_TEST_SUITE_P(LinksBeyondStrictUriSyntax, FirstLaunch,
                         ::testing::Values("quorvel://open?path=/phone&x=a|b",
                                           "quorvel://open?path=/phone&x=a b",
                                           "quorvel://open?path=/phone&x={}",
                                           "quorvel://open?path=/phone&x=\xC3\xA9"));

}  // namespace
}  // namespace quorvel::testing
