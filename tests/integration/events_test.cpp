// The event stream against the fake service over real sockets, with every wait of the program on the
// manual clock: the connection and what it sends, the silence limit, the back-off, reconnecting at once,
// the service's refusals and closes, and the faults that end a connection.

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "base/url.hpp"
#include "fake_service/events_socket.hpp"
#include "fake_service/tls.hpp"
#include "runtime/one_shot.hpp"
#include "src/events/events.hpp"
#include "src/events/events_state.hpp"
#include "src/events/messages.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::Reply;
using namespace std::chrono_literals;

class EventsTest : public AuthFixture {
 protected:
  EventsTest() {
    // Collects every notification forwarded to the pages. The listener and the test both touch
    // `forwarded`, so each access takes `mutex`.
    app.listen(std::string(events::kNotificationEvent), [this](const framework::Event& event) {
      std::lock_guard lock(mutex);
      // The raw text is kept when the event carries it, so the tests can compare what was
      // forwarded with exactly what the socket sent.
      forwarded.push_back(event.payload_text.value_or(event.payload.dump()));
    });
  }

  void TearDown() override {
    // The access token travels in the URL; it must never reach a log line.
    for (const auto& request : service.requests(fake::kEventsPath)) {
      // Requests without the token in their query are skipped. For each token that was sent, no
      // captured record of the test may contain it.
      const auto token = request.query_param("oauth_token");
      if (!token) continue;
      for (const auto& record : capture.records())
        EXPECT_EQ(record.message.find(*token), std::string::npos) << record.message;
    }
  }

  fake::EventsSocket& socket() { return service.events(); }

  // A signed-in user with a live token cached; the stored session names `grant`.
  void sign_in(std::optional<std::string> grant = "g-1") {
    // The access token is issued from the stored refresh token and lives an hour (3 600 000 ms),
    // so no refresh is needed unless a test expires it.
    const std::string refresh = store_grant();
    const AccessToken token{service.accounts().issue_access_token(refresh), base::now_ms() + 3'600'000};
    auth_establish_session(app, SessionInfo{"u-1", "ada@example.com", "c-1", "Acme", grant, std::nullopt},
                           token);
    // Setting the flag is what lets the supervisor start a connection.
    auth->signed_in.set(true);
  }
  void start() { events::events_start(app); }

  // Drives the main loop (the connection emits to the pages through it) until `done`, ten real seconds at
  // most.
  bool until(const std::function<bool()>& done) { return h.pump_until(done); }
  // Returns a copy taken under the status lock, so the caller holds no lock afterwards.
  events::EventsStatus status() { return *events_state->status.lock(); }

  // Waits until the `count`-th connection is open on both ends and its read loop waits for the next message.
  void open(std::size_t count) {
    ASSERT_TRUE(until([&] {
      // A 75 s wait becomes the next one armed only once the read loop waits on the silence limit,
      // so this also proves the loop is running.
      return socket().count() >= count && status().connected && next_wait() == std::optional(75s);
    })) << "connection "
        << count << " did not open";
  }
  // Waits until the supervisor backs off after `attempts` counted ends; answers the wait it armed.
  base::nanoseconds backing_off(uint32_t attempts) {
    EXPECT_TRUE(until([&] {
      // Exactly one armed wait while disconnected with the given count means the supervisor is
      // sleeping its back-off. A zero wait is returned when nothing is armed.
      return !status().connected && status().reconnect_attempt == attempts && clock.armed() == 1;
    })) << "no back-off after "
        << attempts;
    return next_wait().value_or(0ns);
  }
  std::vector<std::string> closed_lines() {
    std::vector<std::string> out;
    for (const auto& line : capture.messages(log::Level::info, events::kEventsLog)) out.push_back(line);
    return out;
  }
  bool logged(const std::string& line) {
    return until([&] { return capture.contains(log::Level::info, events::kEventsLog, line); });
  }
  std::vector<std::string> forwarded_seen() {
    std::lock_guard lock(mutex);
    return forwarded;
  }

  // Built together with the fixture, so it holds every line from the start of the test, which
  // TearDown also searches.
  log::Capture capture;
  std::vector<std::string> forwarded;
};

TEST_F(EventsTest, ConnectsWithTheTokenAndPresenceAndSpeaksCompactJson) {
  sign_in();
  start();
  open(1);
  const fake::SocketRecord record = socket().record(0);
  ASSERT_TRUE(record.token);
  EXPECT_TRUE(service.accounts().access_token_valid(*record.token));
  // The token is percent-encoded in the query, and presence starts as background.
  EXPECT_EQ(record.query, "oauth_token=" + base::percent_encode(*record.token) + "&presence=background");
  auto header = [&](std::string_view name) {
    for (const auto& [n, v] : record.headers)
      if (n == name) return v;
    return std::string();
  };
  EXPECT_EQ(header("user-agent"), "QuorvelDesktop/1.0.1 (windows x86_64)");
  EXPECT_EQ(header("host"), "127.0.0.1:" + std::to_string(service.http_port()));

  // The ping's "t" comes back in the pong. Both replies are compact JSON with their keys in
  // alphabetical order and a version of 1.
  socket().send_text(0, R"({"type":"ping","t":42})");
  ASSERT_TRUE(socket().wait_for_received(0, 1));
  events::events_set_presence(*events_state, true);
  // The second call asks for no change, so only one presence report goes out.
  events::events_set_presence(*events_state, true);
  ASSERT_TRUE(socket().wait_for_received(0, 2));
  EXPECT_THAT(socket().record(0).received,
              ::testing::ElementsAre(R"({"t":42,"type":"pong","v":1})",
                                     R"({"state":"foreground","type":"presence","v":1})"));
  EXPECT_TRUE(status().last_event_at.has_value());
  EXPECT_EQ(status().reconnect_attempt, 0u);
  // A ping is answered, not forwarded to the pages.
  EXPECT_THAT(forwarded_seen(), ::testing::IsEmpty());
}

TEST_F(EventsTest, OverTlsTrustingTheTestAuthority) {
  config->config.write()->ws_base_url = "wss://127.0.0.1:" + std::to_string(service.https_port());
  // Trusting the fake's own authority is what lets the TLS handshake pass; the certificate test
  // below swaps it for another authority.
  events_state->client.ca_file = service.ca_file();
  sign_in();
  start();
  open(1);
  EXPECT_TRUE(socket().record(0).tls);
  socket().send_text(0, R"({"type":"notification.created","item":{"id":"n-1"}})");
  EXPECT_TRUE(until([&] { return forwarded_seen().size() == 1; }));
  // The notification is forwarded as the exact text the service sent, not as a re-serialised JSON.
  EXPECT_EQ(forwarded_seen()[0], R"({"type":"notification.created","item":{"id":"n-1"}})");
}

TEST_F(EventsTest, SilenceEndsTheConnectionAfter75sAndAnyMessageRestartsTheLimit) {
  sign_in();
  start();
  open(1);
  // 74 s is one second short of the limit, so the connection is still open. Any frame, binary or
  // ping, must restart the full 75 s.
  advance(74s);
  socket().send_binary(0, "x");
  ASSERT_TRUE(until([&] { return next_wait() == std::optional(75s); }));  // the deadline restarted
  advance(74s);
  socket().send_ping(0, "p");
  ASSERT_TRUE(until([&] { return next_wait() == std::optional(75s); }));
  // On the manual clock, the time of the last event equals "now" right after the ping.
  EXPECT_EQ(status().last_event_at, base::now_ms());
  // Now a full 75 s passes with nothing received, so the read loop gives up.
  advance(75s);
  EXPECT_TRUE(logged("events socket closed: no frames for 75 s"));
  const auto wait = backing_off(1);
  // The first back-off lies between its base of 500 ms and twice that.
  EXPECT_GE(wait, 500ms);
  EXPECT_LE(wait, 1s);
}

TEST_F(EventsTest, BackOffGrowsToHalfAMinuteAndHelloResetsIt) {
  // Every upgrade is refused with 503, so each attempt ends and is counted.
  service.behave(std::string(fake::kEventsPath), Behaviour::answer(Reply::empty(503)));
  sign_in();
  start();
  // The base doubles from 500 ms and is capped at 30 s. Each actual wait lies between its base and
  // twice its base.
  const int64_t bases[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (uint32_t n = 0; n < std::size(bases); ++n) {
    const auto wait = backing_off(n + 1);
    const base::milliseconds base_wait(bases[n]);
    EXPECT_GE(wait, base_wait) << n;
    EXPECT_LE(wait, 2 * base_wait) << n;
    // One millisecond short of the wait, no new connection is made; the last millisecond triggers
    // it.
    advance(wait - 1ms);
    EXPECT_EQ(service.count(fake::kEventsPath), n + 1);  // not yet
    advance(1ms);
    ASSERT_TRUE(until([&] { return service.count(fake::kEventsPath) == n + 2; }));
  }
  // A greeted connection starts over.
  ASSERT_GE(backing_off(9), 30s);
  EXPECT_EQ(closed_lines().size(), 9u);
  service.reset_behaviours();
  // With the refusals gone, the ninth back-off ends and the tenth attempt opens; `open(1)` counts
  // only successful sockets.
  advance(next_wait().value());
  open(1);
  socket().send_text(0, R"({"type":"hello"})");
  ASSERT_TRUE(until([&] { return status().reconnect_attempt == 0; }));
  // The hello resets both the reported count and the supervisor's own counter, so the next drop
  // backs off at the first level again.
  EXPECT_EQ(events_state->attempt.load(), 0u);
  socket().drop(0);
  EXPECT_TRUE(logged("events socket closed: server closed the connection"));
  EXPECT_LE(backing_off(1), 1s);
}

TEST_F(EventsTest, ReconnectNowWhileOpenEndsQuietlyAndSkipsTheBackOff) {
  sign_in();
  start();
  open(1);
  // This ends the open connection without logging a close line. It also stores a retry that cuts
  // the next back-off short, so a new connection opens without advancing the clock.
  events::events_reconnect_now(*events_state);
  ASSERT_TRUE(socket().wait_until_closed(0));
  open(2);  // no time passed: the stored retry ended the back-off at once
  EXPECT_EQ(status().reconnect_attempt, 1u);
  EXPECT_THAT(closed_lines(), ::testing::IsEmpty());
}

TEST_F(EventsTest, ReconnectNowDuringTheBackOffEndsItAndTheNextConnectionOnce) {
  // Only the first upgrade is refused.
  service.behave(std::string(fake::kEventsPath), Behaviour::answer(Reply::empty(503)), 1);
  sign_in();
  start();
  backing_off(1);
  // Ends the back-off at once. The stored request then also ends the connection that follows,
  // once.
  events::events_reconnect_now(*events_state);
  // The stored reconnect ends the next connection as soon as its read loop waits.
  ASSERT_TRUE(until([&] { return socket().count() >= 1 && !socket().record(0).open; }));
  // That quiet end does not raise the count past 1, so the wait is again at the first level, 500
  // ms to 1 s.
  const auto wait = backing_off(1);  // attempt 0 again
  EXPECT_GE(wait, 500ms);
  EXPECT_LE(wait, 1s);
  advance(wait);
  open(2);
}

TEST_F(EventsTest, ReconnectNowWhileIdleEndsTheFirstConnectionAfterSignIn) {
  start();
  // Asked for before anyone is signed in, the reconnect stays stored and is applied to the first
  // connection after sign-in.
  events::events_reconnect_now(*events_state);
  sign_in();
  ASSERT_TRUE(until([&] { return socket().count() >= 1 && !socket().record(0).open; }));
  open(2);  // the stored retry: no back-off wait
  EXPECT_THAT(closed_lines(), ::testing::IsEmpty());
}

TEST_F(EventsTest, A401UpgradeForcesOneRefreshAndTheNextConnectionUsesTheNewToken) {
  sign_in();
  // With the cached access token expired, the upgrade is answered 401. That answer forces exactly
  // one refresh before the back-off.
  service.accounts().expire_access_tokens();
  start();
  EXPECT_TRUE(logged("events socket closed: handshake rejected (401)"));
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
  advance(backing_off(1));
  open(1);
  EXPECT_TRUE(service.accounts().access_token_valid(*socket().record(0).token));
}

struct CloseCase {
  const char* name;
  // The close code the service sends, or none.
  std::optional<uint16_t> code;
  // The grant the session names when connecting, and the grant it names when the close arrives.
  std::optional<std::string> grant_at_connect;
  std::optional<std::string> grant_at_close;
  bool signed_out;
};

class EventsCloseTest : public EventsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(EventsCloseTest, TheServicesCloseEndsTheConnectionAndItsRevocationCodeSignsOutForTheStoredGrant) {
  const CloseCase& c = GetParam();
  sign_in(c.grant_at_connect);
  start();
  open(1);
  // The stored session is changed after connecting, so the close arrives while the session names a
  // different grant.
  if (c.grant_at_close != c.grant_at_connect) {
    auto session = *auth_current_session(app);
    session.grant_id = c.grant_at_close;
    auth->tokens.lock()->session = session;
  }
  socket().close(0, c.code);
  ASSERT_TRUE(logged("events socket closed: closed"));
  EXPECT_EQ(auth_is_signed_in(app), !c.signed_out);
  // A sign-out leaves the supervisor idle: no attempt counted and no wait armed.
  if (c.signed_out) {
    // Idle until the next sign-in: nothing counted, no back-off.
    EXPECT_TRUE(until([&] { return !status().connected; }));
    app.runtime().settle();
    EXPECT_EQ(clock.armed(), 0u);
    EXPECT_EQ(status().reconnect_attempt, 0u);
  } else {
    backing_off(1);
  }
}

// Code 4401 signs out only when the stored grant is the same at connect and at close, including
// when both are absent. Codes 1000 and 4000, and a close with no code, only back off.
INSTANTIATE_TEST_SUITE_P(Codes, EventsCloseTest,
                         ::testing::Values(CloseCase{"StoredGrant", 4401, "g-1", "g-1", true},
                                           CloseCase{"OlderGrant", 4401, "g-1", "g-2", false},
                                           CloseCase{"NoStoredGrant", 4401, std::nullopt, std::nullopt, true},
                                           CloseCase{"Normal", 1000, "g-1", "g-1", false},
                                           CloseCase{"Other", 4000, "g-1", "g-1", false},
                                           CloseCase{"NoCode", std::nullopt, "g-1", "g-1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, ARevokedSessionSignsOutAndASupersededOneReconnects) {
  sign_in("g-1");
  start();
  open(1);
  // A revocation with the reason SUPERSEDED for the stored grant ends the connection but keeps the
  // user signed in, so a new connection follows after the back-off.
  socket().send_text(0, R"({"type":"session.revoked","grantId":"g-1","reason":"SUPERSEDED"})");
  ASSERT_TRUE(socket().wait_until_closed(0));
  advance(backing_off(1));
  open(2);
  EXPECT_TRUE(auth_is_signed_in(app));
  // With the reason ADMIN and no grant, the user is signed out and nothing reconnects. The message
  // is forwarded to the pages, and no close line is logged.
  socket().send_text(1, R"({"type":"session.revoked","reason":"ADMIN"})");
  ASSERT_TRUE(until([&] { return !auth_is_signed_in(app) && !status().connected; }));
  EXPECT_THAT(forwarded_seen(), ::testing::ElementsAre(R"({"type":"session.revoked","reason":"ADMIN"})"));
  EXPECT_THAT(closed_lines(), ::testing::IsEmpty());
}

TEST_F(EventsTest, NothingConnectsWhileNotificationsAreOffOrNobodyIsSignedIn) {
  start();
  app.runtime().settle();
  // Nobody is signed in yet, so nothing connects.
  EXPECT_EQ(service.count(fake::kEventsPath), 0u);
  // With notifications turned off, signing in still starts nothing: no connection and no armed
  // wait.
  config->config.write()->notifications_enabled = false;
  sign_in();
  app.runtime().settle();
  EXPECT_EQ(service.count(fake::kEventsPath), 0u);
  EXPECT_FALSE(status().connected);
  EXPECT_EQ(clock.armed(), 0u);
}

TEST_F(EventsTest, TwoStartsRunOneSupervisor) {
  service.behave(std::string(fake::kEventsPath), Behaviour::answer(Reply::empty(503)));
  sign_in();
  start();
  // A second start must not add a second supervisor. If it did, the 503 loop below would make more
  // than two attempts by the second back-off.
  start();
  advance(backing_off(1));
  backing_off(2);
  EXPECT_EQ(service.count(fake::kEventsPath), 2u);
}

// Input and faults that end a connection: each ends with its text and a back-off, and a message that is
// not JSON is only skipped.
TEST_F(EventsTest, BadInputEndsTheConnectionWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(fake::EventsSocket&, std::size_t)> act;
    std::string line;
  };
  const Case cases[] = {
      {"dropped", [](fake::EventsSocket& s, std::size_t i) { s.drop(i); },
       "events socket closed: server closed the connection"},
      // RSV1 set on a text frame of one byte.
      {"reserved bits",
       [](fake::EventsSocket& s, std::size_t i) { s.send_raw(i, std::string("\xC1\x01x", 3)); },
       "events socket closed: read failed: "},
      // A server frame must not be masked.
      {"masked",
       [](fake::EventsSocket& s, std::size_t i) {
         s.send_raw(i, std::string("\x81\x81\x01\x02\x03\x04y", 7));
       },
       "events socket closed: read failed: "},
      {"oversize", [](fake::EventsSocket& s, std::size_t i) { s.send_text(i, std::string(4097, 'a')); },
       "events socket closed: read failed: "},
  };
  // A limit of 4096 bytes makes the 4097-byte text frame of the last case too large.
  events_state->client.max_message_bytes = 4096;
  sign_in();
  start();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each case ended the previous connection, so case i waits for connection i + 1.
    open(i + 1);
    socket().send_text(i, "not json");
    // 200 nested empty arrays are too deep for the reader; the message is skipped like the
    // non-JSON one.
    socket().send_text(i, std::string(200, '[') + std::string(200, ']'));  // deeper than the reader takes
    socket().send_text(i, R"({"type":"ping"})");
    // The pong to the ping sent after the two bad messages shows that the loop skipped them and
    // went on.
    ASSERT_TRUE(socket().wait_for_received(i, 1));  // the pong: the loop went on
    // Clearing the capture means the search below only finds this case's close line.
    capture.clear();
    cases[i].act(socket(), i);
    ASSERT_TRUE(until([&] {
      for (const auto& line : closed_lines())
        if (line.starts_with(cases[i].line)) return true;
      return false;
    }));
    advance(backing_off(1));
    // Resetting the counter lets the next case also expect its first back-off at attempt 1.
    events_state->attempt = 0;
  }
  EXPECT_THAT(forwarded_seen(), ::testing::IsEmpty());
}

// With the service holding the first upgrade back: the connection's URL says "background", and its queue is
// not there yet.
class PresenceAtOpen : public EventsTest {
 protected:
  void SetUp() override {
    // Only the first upgrade stalls. The setup waits until the service has received it, so the
    // connection is known to be in progress.
    service.behave(std::string(fake::kEventsPath), Behaviour::stall(), 1);
    sign_in();
    start();
    ASSERT_TRUE(until([&] { return service.count(fake::kEventsPath) == 1; }));
  }
  // After the user is back in the background: the reports the service got, the last one included.
  std::vector<std::string> reports_once_back() {
    // Going back to the background forces a second report, so the full list of reports can be
    // compared once it has arrived.
    events::events_set_presence(*events_state, false);
    EXPECT_TRUE(socket().wait_for_received(0, 2));
    return socket().record(0).received;
  }
};

const std::vector<std::string> kForegroundThenBackground{R"({"state":"foreground","type":"presence","v":1})",
                                                         R"({"state":"background","type":"presence","v":1})"};

TEST_F(PresenceAtOpen, AChangeWhileConnectingIsReportedOnceTheConnectionOpens) {
  events::events_set_presence(*events_state, true);
  service.release_stalls();
  open(1);
  // The URL was built before the change, so it still says background; the change goes out as a
  // message once the connection is open.
  EXPECT_THAT(socket().record(0).query, ::testing::EndsWith("&presence=background"));
  ASSERT_TRUE(socket().wait_for_received(0, 1));
  EXPECT_EQ(reports_once_back(), kForegroundThenBackground);
}

TEST_F(PresenceAtOpen, AChangeAsTheConnectionOpensIsReportedOnce) {
  std::thread change;
  {
    // The connection waits for the queue's lock; the change comes meanwhile.
    auto held = events_state->outbound.lock();
    service.release_stalls();
    ASSERT_TRUE(until([&] { return socket().count() == 1; }));
    std::this_thread::sleep_for(100ms);
    change = std::thread([&] { events::events_set_presence(*events_state, true); });
    std::this_thread::sleep_for(100ms);
  }
  change.join();
  open(1);
  EXPECT_EQ(reports_once_back(), kForegroundThenBackground);
}

TEST_F(EventsTest, AStalledUpgradeEndsAtTheConnectLimit) {
  service.behave(std::string(fake::kEventsPath), Behaviour::stall(), 1);
  sign_in();
  start();
  // A stalled upgrade arms the 30 s connect limit as the next wait.
  ASSERT_TRUE(
      until([&] { return service.count(fake::kEventsPath) == 1 && next_wait() == std::optional(30s); }));
  advance(30s);
  EXPECT_TRUE(logged("events socket closed: connect failed: timed out"));
  advance(backing_off(1));
  open(1);
}

TEST_F(EventsTest, ALookupThatAnswersAfterTheConnectLimitConnectsNowhere) {
  // The first lookup is held until the test answers it; later ones answer at once.
  struct HeldLookup {
    std::atomic<bool> first{true};
    std::optional<runtime::OneShotSender<std::string>> answer;
    std::optional<runtime::OneShotReceiver<std::string>> answered;
  };
  // The state is shared with the lookup coroutine, which may outlive this scope. `first` makes
  // only the first lookup wait on the one-shot receiver.
  auto held = std::make_shared<HeldLookup>();
  auto [answer, answered] = runtime::one_shot<std::string>();
  held->answer.emplace(std::move(answer));
  held->answered.emplace(std::move(answered));
  events_state->client.lookup = [held](std::string) -> boost::asio::awaitable<std::optional<std::string>> {
    if (held->first.exchange(false)) {
      auto address = co_await held->answered->receive();
      // If the sender is dropped without an answer, the lookup ends with no address.
      co_return address ? std::optional(*address) : std::nullopt;
    }
    co_return "127.0.0.1";
  };
  sign_in();
  start();
  ASSERT_TRUE(until([&] { return next_wait() == std::optional(30s); }));
  advance(30s);
  EXPECT_TRUE(logged("events socket closed: connect failed: timed out"));
  // The first lookup is answered only after the attempt has timed out; that late address must not
  // lead to a connection.
  held->answer->send("127.0.0.1");
  advance(backing_off(1));
  open(1);
  // The single upgrade the service counts comes from the retry, not from the abandoned attempt.
  EXPECT_EQ(service.count(fake::kEventsPath), 1u) << "the attempt given up connected with the token";
}

TEST_F(EventsTest, CertificatesForAnotherHostOrFromAnotherAuthorityAreRefused) {
  // Beside the fake's own authority, so it goes with the service's folder.
  const std::filesystem::path other_ca = service.ca_file().parent_path() / "other-ca.pem";
  // The other authority's certificate is written next to the fake's own CA file.
  std::ofstream(other_ca) << fake::make_test_tls("Other CA").ca_cert_pem;
  config->config.write()->ws_base_url = "wss://127.0.0.1:" + std::to_string(service.https_port());
  events_state->client.ca_file = other_ca;
  sign_in();
  start();
  EXPECT_TRUE(until([&] {
    for (const auto& line : closed_lines())
      if (line.starts_with("events socket closed: connect failed: certificate verify failed")) return true;
    return false;
  }));

  // Now the right authority is trusted, but the server presents a certificate for another host, so
  // verification must still fail.
  events_state->client.ca_file = service.ca_file();
  service.serve_other_host_certificate(true);
  capture.clear();
  advance(backing_off(1));
  EXPECT_TRUE(until([&] {
    for (const auto& line : closed_lines())
      if (line.starts_with("events socket closed: connect failed: certificate verify failed")) return true;
    return false;
  }));
  // Neither handshake got as far as an upgrade, so the service never saw a socket.
  EXPECT_EQ(socket().count(), 0u);
}

TEST_F(EventsTest, AUrlThatIsNotAWebSocketAddressIsABadUrl) {
  // An https address is refused before anything connects.
  config->config.write()->ws_base_url = "https://127.0.0.1:1";
  sign_in();
  start();
  EXPECT_TRUE(logged("events socket closed: bad url: unsupported scheme"));
}

}  // namespace
}  // namespace quorvel::testing
