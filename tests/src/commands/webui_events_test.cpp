// What the web UI reports by events: route focus, voice state and timing marks, read strictly.

#include "src/webui_events.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "framework/args.hpp"
#include "src/support/dispatch_fixture.hpp"

namespace quorvel::commands::testing {
namespace {

// Tests that the handlers registered by webui_events_listen accept route-focus, voice-state and
// perf-mark events only when their payloads are well-formed, and change nothing otherwise. SetUp
// starts the fixture, adds a second window named popout-1, and registers the listeners. send emits
// an event from a chosen window's page, with the payload text placed verbatim into the emit
// arguments, so repeated keys and non-object payloads reach the handler unchanged. Accepted focus
// reports land in notify_state's map keyed by window label, and voice flags land in windows_state.
// The last test covers member_text, which returns one member's raw text from a JSON object.
class WebUiEvents : public DispatchFixture {
 protected:
  void SetUp() override {
    start();
    h.window("popout-1");
    webui_events_listen(*h.app);
  }

  // Sends an event from a window's page with the payload exactly as written.
  void send(std::string_view event, const std::string& payload, const std::string& label = "main") {
    auto reply =
        h.call(label, "plugin:event|emit", fmt::format(R"({{"event":"{}","payload":{}}})", event, payload));
    // The emit itself succeeds even for payloads the handler rejects. Rejection shows only as
    // unchanged state.
    ASSERT_TRUE(reply->ok()) << reply->json();
  }

  // Returns a copy of the focus map taken while holding its lock.
  std::map<std::string, notify::RouteFocus> focus() { return *notify_state->focus.lock(); }
};

TEST_F(WebUiEvents, RouteFocusIsStoredPerWindowOnlyWhenWellFormed) {
  struct Case {
    const char* payload;
    std::optional<notify::RouteFocus> stored;
  };
  // Extra members are ignored, and a null threadId reads as absent. Missing or non-boolean
  // "focused", a numeric threadId, a repeated key, and non-object payloads all store nothing.
  const Case cases[] = {
      {R"({"route":"/inbox","focused":true,"windowLabel":"main"})",
       notify::RouteFocus{"/inbox", true, std::nullopt, "main"}},
      {R"({"route":"/chat/7","focused":false,"threadId":"t7","windowLabel":"main","extra":1})",
       notify::RouteFocus{"/chat/7", false, "t7", "main"}},
      {R"({"route":"/a","focused":true,"threadId":null,"windowLabel":"main"})",
       notify::RouteFocus{"/a", true, std::nullopt, "main"}},
      {R"({"route":"/b","windowLabel":"main"})", std::nullopt},
      {R"({"route":"/b","focused":"yes","windowLabel":"main"})", std::nullopt},
      {R"({"route":"/b","focused":true,"threadId":7,"windowLabel":"main"})", std::nullopt},
      {R"({"route":"/b","route":"/c","focused":true,"windowLabel":"main"})", std::nullopt},
      {R"(["/b",true,null,"main"])", std::nullopt},
      {R"("/b")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // The map is cleared before each case so that an entry left by the previous case cannot make a
    // rejected one look stored.
    notify_state->focus.lock()->clear();
    send(kRouteFocusEvent, c.payload);
    auto map = focus();
    if (c.stored) {
      ASSERT_EQ(map.size(), 1u) << c.payload;
      EXPECT_EQ(map.at("main"), *c.stored) << c.payload;
    } else {
      EXPECT_TRUE(map.empty()) << c.payload;
    }
  }
}

TEST_F(WebUiEvents, AWindowReportsOnlyForItselfAndItsLatestReportWins) {
  send(kRouteFocusEvent, R"({"route":"/inbox","focused":true,"windowLabel":"main"})");
  // main claiming popout-1's label, and then popout-1 claiming main's, are both ignored. Only a
  // window's own reports count, and the later of its own reports replaces the earlier.
  send(kRouteFocusEvent, R"({"route":"/x","focused":false,"windowLabel":"popout-1"})", "main");
  send(kRouteFocusEvent, R"({"route":"/y","focused":false,"windowLabel":"main"})", "popout-1");
  send(kRouteFocusEvent, R"({"route":"/doc/1","focused":true,"windowLabel":"popout-1"})", "popout-1");
  send(kRouteFocusEvent, R"({"route":"/settings","focused":false,"windowLabel":"main"})");
  auto map = focus();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("main"), (notify::RouteFocus{"/settings", false, std::nullopt, "main"}));
  EXPECT_EQ(map.at("popout-1"), (notify::RouteFocus{"/doc/1", true, std::nullopt, "popout-1"}));
  // The program itself is no window.
  ASSERT_TRUE(h.app->emit(std::string(kRouteFocusEvent),
                          framework::Json{{"route", "/z"}, {"focused", true}, {"windowLabel", "main"}}));
  EXPECT_EQ(focus().at("main").route, "/settings");
}

TEST_F(WebUiEvents, VoiceStateSetsBothFlagsOrNothing) {
  struct Case {
    const char* payload;
    bool registered;
    bool in_call;
  };
  // Each row starts from the flags the previous one left.
  const Case cases[] = {
      {R"({"registered":true})", true, false},
      {R"({"registered":true,"inCall":true})", true, true},
      {R"({"inCall":false})", true, true},
      {R"({"registered":false,"inCall":null})", false, false},
      {R"({"registered":true,"inCall":true,"registered":true})", false, false},
      {R"({"registered":1,"inCall":true})", false, false},
      {R"({"registered":true,"inCall":"no"})", false, false},
      {R"([true,true])", false, false},
      {R"({"registered":true,"inCall":true,"other":{}})", true, true},
  };
  // Tracing the rows: the third row has no "registered", so it is rejected and leaves true,true.
  // In the fourth row a null inCall reads as false. The duplicate-key, numeric, text-valued and
  // array rows would set true but leave false,false. An extra member in the last row is still
  // accepted.
  for (const auto& c : cases) {
    send(kVoiceStateEvent, c.payload);
    EXPECT_EQ(windows_state->voice_registered.load(), c.registered) << c.payload;
    EXPECT_EQ(windows_state->in_call.load(), c.in_call) << c.payload;
  }
}

TEST_F(WebUiEvents, PerfMarksAreLoggedWhenWellFormed) {
  log::Capture capture;
  // The logged time does not come from the payload: "at" is 12, but 0 is logged.
  send(kPerfMarkEvent, R"({"name":"first-paint","at":12})");
  // A repeated name, a numeric name and a missing name log nothing, so only two lines appear.
  send(kPerfMarkEvent, R"({"name":"a","name":"b"})");
  send(kPerfMarkEvent, R"({"name":5})");
  send(kPerfMarkEvent, R"({})");
  // The newline in the name is logged escaped as a backslash and "n", so the name stays on one
  // line and cannot start a second perf line.
  send(kPerfMarkEvent, R"({"name":"forged\nperf: evil at 1 ms after app start"})");
  EXPECT_EQ(capture.messages(log::Level::info, log::kRoot),
            (std::vector<std::string>{
                "perf: first-paint at 0 ms after app start",
                "perf: forged\\nperf: evil at 1 ms after app start at 0 ms after app start"}));
}

TEST(MemberText, GivesTheMemberAsWrittenAndTheLastOfARepeatedKey) {
  using framework::args::member_text;
  // The member is returned exactly as written, including its own repeated key.
  EXPECT_EQ(member_text(R"({"event":"e","payload":{"a":1,"a":2}})", "payload"), R"({"a":1,"a":2})");
  // Brackets and braces inside strings do not end the member, and whitespace around the value is
  // not returned.
  EXPECT_EQ(member_text(R"( { "payload" : [1, "]", {"}": 2}] , "x": 1 } )", "payload"),
            R"([1, "]", {"}": 2}])");
  // When a key is repeated, the last value is returned; the escaped quote in the first value does
  // not throw off the scan.
  EXPECT_EQ(member_text(R"({"p":1,"payload":"a\"b","payload":-1.5e3})", "payload"), "-1.5e3");
  // Keys are compared after unescaping, so an escaped letter still matches.
  EXPECT_EQ(member_text(R"({"p\u0061yload":true})", "payload"), "true");
  // Only an exact key in an object counts: a longer key, an array or an empty object give nullopt.
  EXPECT_EQ(member_text(R"({"payloads":1})", "payload"), std::nullopt);
  EXPECT_EQ(member_text(R"([1,2])", "payload"), std::nullopt);
  EXPECT_EQ(member_text(R"({})", "payload"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::commands::testing
