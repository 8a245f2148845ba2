/*
 * Tests the HTTP layer against a fake service whose replies are scripted per path. The API
 * client's JSON posts are checked for the status taken from the body, bodies that aren't JSON,
 * headers, redirects that aren't followed and POSTs that are never resent. The transfer client's
 * streaming, redirects, piece-by-piece upload bodies and reason phrases are checked too, along
 * with time limits, cancellation through the runtime, and TLS trust. Each test gets a fresh
 * service and two clients whose limits quick() shortens. Cases that need the real limits build
 * their own clients. Results are checked through what the client returns and through the service's
 * record of requests it received.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/tls.hpp"
#include "runtime/runtime.hpp"
#include "src/http.hpp"
#include "src/http_text.hpp"

namespace quorvel {
namespace {

using fake::Behaviour;
using fake::Reply;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Limits short enough for tests, yet far above the 20 ms steps the fake service takes, so that a busy machine
// does not turn a steady reply into a time-out.
HttpClientSettings quick(HttpClientSettings settings) {
  // The connect limit is always cut to 2 s. The total and read limits are cut only when the
  // default sets one, so a zero default stays zero; the transfer client's zero total limit stays
  // with no limit on the whole.
  settings.connect_timeout = 2s;
  if (settings.total_timeout.count() > 0) settings.total_timeout = 1s;
  if (settings.read_timeout.count() > 0) settings.read_timeout = 1s;
  return settings;
}

// A body of `size` bytes that a mix-up of pieces would show.
std::string numbered_body(std::size_t size) {
  // The string starts as spaces and is then overwritten with letters that cycle every 26 bytes, so
  // numbered_body(28) ends in "ab".
  std::string body(size, ' ');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

using Seconds = std::chrono::duration<double>;
Seconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

// Requests go over plain http to the service unless a test builds https URLs itself.
class HttpTest : public ::testing::Test {
 protected:
  std::string url(std::string_view path) const { return service.http_url() + std::string(path); }

  // By default this posts an empty JSON object without credentials, through the shortened API
  // client.
  std::expected<JsonReply, std::string> post(std::string_view path, const json& body = json::object(),
                                             AuthMode auth = AuthMode::none()) {
    return http_post_json_blocking(api, url(path), body, auth);
  }

  fake::FakeService service;
  HttpClient api{quick(http_api_client_settings())};
  HttpClient transfer{quick(http_transfer_client_settings())};
};

TEST(HttpSettings, DefaultsOfTheTwoClients) {
  // The two default settings differ: the API client has a 30 s limit on the whole request and no
  // limit on quiet, and it doesn't follow redirects. The transfer client has no limit on the whole
  // and 60 s of quiet. The API client's empty ca_file makes it use the system's authorities, which
  // TlsTrustsOnlyTheGivenAuthority shows refusing the fake service.
  EXPECT_EQ(http_user_agent(), "QuorvelDesktop/1.0.1 (windows x86_64)");

  auto api = http_api_client_settings();
  EXPECT_EQ(api.user_agent, http_user_agent());
  EXPECT_EQ(api.connect_timeout, 10s);
  EXPECT_EQ(api.total_timeout, 30s);
  EXPECT_EQ(api.read_timeout, 0s);
  EXPECT_FALSE(api.follow_redirects);
  EXPECT_TRUE(api.ca_file.empty());

  auto transfer = http_transfer_client_settings();
  EXPECT_EQ(transfer.user_agent, http_user_agent());
  EXPECT_EQ(transfer.connect_timeout, 10s);
  EXPECT_EQ(transfer.total_timeout, 0s);
  EXPECT_EQ(transfer.read_timeout, 60s);
}

TEST_F(HttpTest, EffectiveStatusFromTheReplyBody) {
  struct Case {
    unsigned http;
    const char* body;
    uint16_t expected;
  };
  // In this table the body's statusCode counts only when the HTTP status is below 400, so 500
  // stays 500, 399 becomes 401 and even 302 becomes 200. The value is also ignored unless it is an
  // integer in a top-level object. It is taken modulo 65536: 65937 gives 401, and 2^64−1 gives
  // 65535. Results below 100 are ignored, as with 99 and with 65536, which wraps to 0. Negative
  // numbers, floats, strings, null and numbers past 2^64−1 are ignored too.
  const Case cases[] = {
      {200, R"({"statusCode": 404})", 404},
      {500, R"({"statusCode": 200})", 500},
      {200, R"({"statusCode": 99})", 200},
      {200, R"({"statusCode": -1})", 200},
      {200, R"({"statusCode": 200.0})", 200},
      {200, R"({"statusCode": "404"})", 200},
      {200, R"({"statusCode": null})", 200},
      {399, R"({"statusCode": 401})", 401},
      {400, R"({"statusCode": 401})", 400},
      {200, R"({"statusCode": 65937})", 401},
      {200, R"({"statusCode": 65536})", 200},
      {200, R"({"statusCode": 18446744073709551615})", 65535},
      {200, R"({"statusCode": 18446744073709551616})", 200},
      {201, R"([{"statusCode": 404}])", 201},
      {302, R"({"statusCode": 200})", 200},
      // A reply read as text alone finds the same status without a document.
      {200, R"({"\u0073tatusCode": 404})", 404},
      {200, R"({"statusCode": 404)", 200},
      {200, R"({"items": [], "note": "statusCode"})", 200},
  };
  // Each case is posted twice, once parsed into a document and once kept as text, and both forms
  // must find the same status. The escaped key counts as statusCode in both forms, while the word
  // appearing only as a value does not.
  for (const Case& c : cases) {
    service.behave("/status",
                   Behaviour::answer(Reply{c.http, {{"Content-Type", "application/json"}}, c.body}));
    for (JsonReplyForm form : {JsonReplyForm::document, JsonReplyForm::text}) {
      auto reply = http_post_json_blocking(api, url("/status"), json::object(), AuthMode::none(), {}, form);
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, c.expected) << c.http << " " << c.body;
      EXPECT_EQ(reply->text, c.body);
      if (form == JsonReplyForm::text) {
        // The text form leaves the parsed body null while keeping the raw text.
        EXPECT_TRUE(reply->body.is_null());
      }
    }
  }
}

TEST_F(HttpTest, BodiesThatAreNotJsonBecomeNull) {
  // A body that is empty, HTML, cut short or made of two JSON documents gives a null body but
  // keeps the HTTP status.
  const Reply replies[] = {
      Reply::empty(200),
      Reply::html(502, "<!doctype html><h1>Bad gateway</h1>"),
      Reply::text(200, R"({"accessToken": "abc", "expires)"),
      Reply::text(200, R"({"a": 1} {"b": 2})"),
  };
  for (const Reply& r : replies) {
    service.behave("/odd", Behaviour::answer(r));
    auto reply = post("/odd");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->body.is_null()) << r.body;
    EXPECT_EQ(reply->status, r.status);
  }
}

TEST_F(HttpTest, InvalidUtf8InsideAStringIsReplaced) {
  // A lone continuation byte, a truncated three-byte sequence and an overlong form.
  service.behave("/bytes", Behaviour::answer(Reply::text(200, "{\"name\": \"a\x80z \xE2\x82 \xC0\xAF\"}")));
  auto reply = post("/bytes");
  ASSERT_TRUE(reply) << reply.error();
  // Each bad piece is replaced by U+FFFD. The lone \x80 gives one and the cut-off \xE2\x82 gives
  // one, while the overlong \xC0\xAF gives two, one per byte.
  EXPECT_EQ(reply->body["name"], "a\uFFFDz \uFFFD \uFFFD\uFFFD");
}

TEST_F(HttpTest, SendsTheJsonBodyWithItsHeaders) {
  service.behave("/echo", Behaviour::answer(Reply::json(200, json::object())));
  // The three posts use a signed header, OAuth and no credentials. Each mode must add only its own
  // header.
  ASSERT_TRUE(post("/echo", {{"zeta", 1}, {"alpha", "x"}}, AuthMode::signed_header("signed-1")));
  ASSERT_TRUE(post("/echo", json::object(), AuthMode::oauth("access-1")));
  ASSERT_TRUE(post("/echo"));

  auto seen = service.requests("/echo");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  // The keys were given as zeta then alpha, but the body is expected with alpha first, as
  // nlohmann's default object keeps its keys sorted.
  EXPECT_EQ(seen[0].body, R"({"alpha":"x","zeta":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  EXPECT_EQ(seen[0].header("user-agent"), http_user_agent());
  EXPECT_EQ(seen[0].header("x-quorvel-signed-header"), "signed-1");
  EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("authorization"), "OAuth access-1");
  EXPECT_EQ(seen[1].header("x-quorvel-signed-header"), std::nullopt);
  EXPECT_EQ(seen[2].header("authorization"), std::nullopt);
  EXPECT_EQ(seen[2].header("x-quorvel-signed-header"), std::nullopt);
  EXPECT_EQ(seen[2].body, "{}");
}

TEST_F(HttpTest, ATokenThatIsNotAHeaderValueFailsWithoutSendingOrShowingIt) {
  // The sv literals keep the embedded NUL in the second token. CR LF, NUL and DEL are each refused
  // in a header value: the request fails before anything is sent, and the error text must not
  // contain the token.
  for (std::string_view token : {"secret\r\nx-evil: 1"sv, "secret\0x"sv, "secret\x7f"sv}) {
    auto reply = post("/user/sign", json::object(), AuthMode::oauth(token));
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), ::testing::Not(::testing::HasSubstr("secret")));
  }
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(HttpTest, RedirectsOfTheApiAreRepliesNotFollowed) {
  // The API client returns the 307 as its own reply, and the target is never asked.
  service.behave("/moved", Behaviour::answer(Reply::redirect(url("/user/sign"), 307)));
  auto reply = post("/moved");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 307);
  EXPECT_EQ(service.count("/user/sign"), 0u);
}

TEST_F(HttpTest, RequestsThatDoNotCompleteAreErrors) {
  const Behaviour failures[] = {
      Behaviour::stall(),
      Behaviour::drop(),
      Behaviour::drop_mid_body(5, Reply::json(200, {{"accessToken", "abcdefgh"}})),
      // Each piece comes in time, but the whole (2 s) takes longer than the API client allows.
      Behaviour::drip(1, 20ms, Reply::json(200, {{"k", numbered_body(100)}})),
  };
  for (const Behaviour& failure : failures) {
    // Each failure must end as an error well before 10 s, whether it comes from the 1 s total
    // limit or from the connection closing.
    service.behave("/slow", failure);
    auto started = std::chrono::steady_clock::now();
    auto reply = post("/slow");
    EXPECT_FALSE(reply) << static_cast<int>(failure.kind);
    EXPECT_LT(since(started), 10s);
  }
  // Nobody listens on a port that was just released.
  uint16_t closed_port = 0;
  {
    // The scope ends this service, so its port has just been released and the post below finds
    // nothing listening.
    fake::FakeService gone;
    closed_port = gone.http_port();
  }
  auto reply = http_post_json_blocking(api, fmt::format("http://127.0.0.1:{}/user/sign", closed_port),
                                       json::object(), AuthMode::none());
  EXPECT_FALSE(reply);
}

TEST_F(HttpTest, APostIsNeverSentTwice) {
  // The second request reuses the first one's connection, which the server then closes on its arrival
  // without a word. A client would normally try again on a fresh connection (and the server would answer
  // that one), but the service may have acted on the first: the client reports the failure instead.
  service.behave("/once", Behaviour::answer(Reply::json(200, json::object())));
  ASSERT_TRUE(post("/once"));
  // The drop applies to one request. A count of 2 shows that the client didn't send a third one
  // after the silent close.
  service.behave("/once", Behaviour::drop(), 1);
  EXPECT_FALSE(post("/once", {{"n", 2}}));
  EXPECT_EQ(service.count("/once"), 2u);
}

TEST_F(HttpTest, AStalledRequestBecomesOffline) {
  log::Capture capture;
  service.behave("/user/oauth/refresh", Behaviour::stall());
  auto reply = post("/user/oauth/refresh");
  ASSERT_FALSE(reply);
  // The stall ends at the shortened 1 s limit. The raw error then becomes the user-facing offline
  // error and is logged at info level with the raw error text appended.
  CommandError error = http_offline_error(reply.error());
  EXPECT_STREQ(error.code, "offline");
  EXPECT_EQ(error.message, "We couldn't reach Quorvel. Check your connection and try again.");
  EXPECT_TRUE(
      capture.contains(log::Level::info, kHttpLogTarget, "request didn't reach Quorvel: " + reply.error()));
}

TEST_F(HttpTest, TransferClientLimitsTheWaitForDataNotTheLength) {
  // 1.5 s in all, longer than the 1 s the client waits for the next piece.
  std::string body = numbered_body(75);
  // 75 bytes at one per 20 ms arrive within the 1 s quiet limit each time, so the transfer
  // succeeds even though it lasts about 1.5 s in all.
  service.behave("/part", Behaviour::drip(1, 20ms, Reply::text(200, body, "application/octet-stream")));
  HttpRequest request;
  request.url = url("/part");
  auto slow_but_steady = transfer.perform(request);
  ASSERT_TRUE(slow_but_steady) << slow_but_steady.error();
  EXPECT_EQ(slow_but_steady->body, body);

  service.behave("/part", Behaviour::stall());
  auto started = std::chrono::steady_clock::now();
  // With nothing arriving, the 1 s quiet limit must end the transfer.
  auto stalled = transfer.perform(request);
  EXPECT_FALSE(stalled);
  EXPECT_LT(since(started), 10s);
}

TEST_F(HttpTest, ARequestsOwnLimitStandsInForTheClients) {
  // 1.5 s in all.
  service.behave("/slow", Behaviour::drip(1, 20ms, Reply::text(200, numbered_body(75))));
  HttpRequest request;
  request.url = url("/slow");
  // The request's 10 s limit replaces the API client's shortened 1 s one, so the 1.5 s reply
  // arrives whole.
  request.total_timeout = 10s;
  auto longer = api.perform(request);
  ASSERT_TRUE(longer) << "the API client's own limit is 1 s: " << longer.error();
  EXPECT_EQ(longer->body, numbered_body(75));

  // The transfer client has no limit on the whole; a request's own does.
  request.total_timeout = 500ms;
  auto started = std::chrono::steady_clock::now();
  auto cut = transfer.perform(request);
  ASSERT_FALSE(cut);
  // 500 ms plus some slack, still well under the 1.5 s the whole reply takes.
  EXPECT_LT(since(started), 1.4s);
}

TEST_F(HttpTest, StreamingHandsOverEachPieceAndTheReaderMayStopEarly) {
  std::string body = numbered_body(64);
  // 16 bytes every 20 ms, so the 64-byte body comes in about four pieces and the reader must see
  // more than one.
  service.behave("/stream", Behaviour::drip(16, 20ms, Reply::text(200, body, "application/octet-stream")));
  HttpRequest request;
  request.url = url("/stream");
  std::string streamed;
  int pieces = 0;
  request.on_data = [&](std::string_view piece) {
    streamed.append(piece);
    ++pieces;
    return true;
  };
  auto whole = transfer.perform(request);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(streamed, body);
  // A request with on_data set gets its body only through the reader; the returned body stays
  // empty.
  EXPECT_TRUE(whole->body.empty()) << "the reader took the body";
  EXPECT_GT(pieces, 1);

  // A reader that has what it needs after the first piece of a long body (10 s in all) ends the transfer.
  service.behave("/stream", Behaviour::drip(16, 20ms, Reply::text(200, numbered_body(16 * 500))));
  streamed.clear();
  request.on_data = [&](std::string_view piece) {
    streamed.append(piece);
    return false;
  };
  auto started = std::chrono::steady_clock::now();
  auto stopped = transfer.perform(request);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "the reply's reader stopped the transfer");
  EXPECT_FALSE(streamed.empty());
  // What was streamed must be an unbroken prefix of the body, so pieces arrived in order with none
  // skipped.
  EXPECT_EQ(streamed, numbered_body(streamed.size()));
  EXPECT_LT(since(started), 5s);
}

TEST_F(HttpTest, TheTransferClientFollowsRedirects) {
  service.behave("/old", Behaviour::answer(Reply{302, {{"Location", url("/new")}, {"x-step", "moved"}}, ""}));
  service.behave("/new", Behaviour::answer(Reply{200, {{"x-step", "final"}}, "content"}));
  HttpRequest get;
  get.url = url("/old");
  auto moved = transfer.perform(get);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "content");
  EXPECT_EQ(moved->header("x-step"), "final") << "the headers are the final reply's";
  // The Location header belonged to the 302 and must not appear in the final reply's headers.
  EXPECT_EQ(moved->header("location"), std::nullopt);

  // A PUT sent on by a 307 carries its body again.
  service.behave("/upload", Behaviour::answer(Reply::redirect(url("/stored"), 307)));
  service.behave("/stored", Behaviour::answer(Reply::empty(201)));
  HttpRequest put;
  put.method = "PUT";
  put.url = url("/upload");
  put.body = numbered_body(1000);
  auto stored = transfer.perform(put);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->status, 201);
  auto seen = service.requests("/stored");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  // The 307 keeps the method as PUT and sends the same 1000-byte body again.
  EXPECT_EQ(seen[0].body, put.body);
}

// A body made piece by piece as the client asks for it, never whole on the sending side.
struct LazyBody {
  std::size_t size = 0;
  std::size_t piece = 0;
  std::size_t made = 0;
  int calls = 0;

  // The byte at `at`, so that a piece out of place shows.
  static char byte(std::size_t at) { return static_cast<char>('a' + (at * 7 + at / 4096) % 26); }
  std::expected<std::string, std::string> next() {
    ++calls;
    std::string out(std::min(piece, size - made), ' ');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = byte(made + i);
    made += out.size();
    return out;
  }
};

TEST_F(HttpTest, APutBodyReadPieceByPieceReachesTheServerWhole) {
  service.behave("/put", Behaviour::answer(Reply::empty(201)));
  // Six MiB plus 123, so the last of the 1537 pieces holds only 123 bytes. At least 1536 calls
  // show that the body was asked for in pieces.
  const std::size_t size = (6u << 20) + 123;
  LazyBody body{.size = size, .piece = 4096};
  HttpRequest put;
  put.method = "PUT";
  put.url = url("/put");
  put.body_size = size;
  put.next_piece = [&] { return body.next(); };
  // Six megabytes through a sanitized fake service can leave the line quiet for over a second on a busy
  // machine; this case is about the body, so it keeps the real limit of quiet.
  HttpClient patient{http_transfer_client_settings()};
  auto stored = patient.perform(put);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->status, 201);
  EXPECT_EQ(stored->reason, "Created");
  EXPECT_GE(body.calls, static_cast<int>(size / 4096)) << "asked for piece after piece";

  auto seen = service.requests("/put");
  ASSERT_EQ(seen.size(), 1u);
  // The announced body_size becomes a Content-Length header and the body isn't sent chunked.
  EXPECT_EQ(seen[0].header("content-length"), std::to_string(size));
  EXPECT_EQ(seen[0].header("transfer-encoding"), std::nullopt);
  ASSERT_EQ(seen[0].body.size(), size);
  std::size_t misplaced = 0;
  // Counts the wrong bytes instead of asserting each byte, so a failure reports one number.
  for (std::size_t i = 0; i < size; ++i) misplaced += seen[0].body[i] != LazyBody::byte(i);
  EXPECT_EQ(misplaced, 0u);
}

TEST_F(HttpTest, ABodyThatCannotBeReadWholeEndsTheRequestAsAnError) {
  struct Case {
    const char* name;
    std::function<std::expected<std::string, std::string>(int call)> piece;
    std::string error;
  };
  // The body is announced as 1 MiB, which is sixteen 64 KiB chunks.
  const std::size_t size = 1u << 20;
  const std::string chunk(64 * 1024, 'x');
  // In the first case the third call fails. In the second, three chunks (192 KiB) arrive and then
  // an empty piece, which counts as the end. In the third, each piece is one byte over 64 KiB, so
  // the sixteenth piece would reach 1048592 bytes, past the announced 1048576.
  const Case cases[] = {
      {"the reader fails on its third piece",
       [&](int call) -> std::expected<std::string, std::string> {
         if (call == 3) return std::unexpected(std::string("disk gone"));
         return chunk;
       },
       "couldn't read the request body: disk gone"},
      {"the body ends early",
       [&](int call) -> std::expected<std::string, std::string> { return call <= 3 ? chunk : std::string(); },
       "the request body ended early"},
      {"the body runs past its size",
       [&](int) -> std::expected<std::string, std::string> { return chunk + "y"; },
       "the request body is longer than announced"},
  };
  service.behave("/put", Behaviour::answer(Reply::empty(200)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    HttpRequest put;
    put.method = "PUT";
    put.url = url("/put");
    put.body_size = size;
    // The first call passes 1, so `call == 3` means the third piece.
    put.next_piece = [&] { return c.piece(++calls); };
    auto failed = transfer.perform(put);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(service.count("/put"), 0u) << "the server never got a whole request";
  }
}

TEST_F(HttpTest, TheReplyCarriesItsReasonPhrase) {
  struct Case {
    Reply reply;
    std::string reason;
  };
  const Case cases[] = {
      {Reply::empty(200), "OK"},
      {Reply::empty(403), "Forbidden"},
      {Reply::text(503, "down"), "Service Unavailable"},
      {Reply::empty(477), "Unknown"},
  };
  for (const Case& c : cases) {
    service.behave("/reason", Behaviour::answer(c.reply));
    HttpRequest request;
    request.url = url("/reason");
    auto reply = transfer.perform(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.reply.status);
    EXPECT_EQ(reply->reason, c.reason);
  }
  // A redirect's phrase gives way to the final reply's.
  service.behave("/moved", Behaviour::answer(Reply::redirect(url("/reason"))));
  service.behave("/reason", Behaviour::answer(Reply::empty(404)));
  HttpRequest moved;
  moved.url = url("/moved");
  auto reply = transfer.perform(moved);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->reason, "Not Found");
}

TEST_F(HttpTest, AStalledRequestEndsSoonAfterItsTaskIsAbortedOrItsRuntimeEnds) {
  // http_post_json takes no client, so the scoped pair supplies one. Patient keeps the default 30
  // s limit, so an end within 10 s can only come from the abort or from the runtime's end.
  HttpClient patient{http_api_client_settings()};  // 30 s for a request
  ScopedHttpClients clients{patient, transfer};
  service.behave("/stalled", Behaviour::stall());
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "the runtime's end");
    // The service counts every request to the path across both passes. Each pass waits until the
    // count has risen past its own starting value, so it knows its request has arrived.
    const std::size_t arrived = service.count("/stalled");
    std::atomic<bool> went_on = false;
    auto started = std::chrono::steady_clock::now();
    {
      // Leaving this block destroys the runtime. In the pass without abort, that is what has to
      // stop the stalled request.
      runtime::Runtime rt(runtime::Runtime::Options{.workers = 2});
      runtime::TaskHandle task = rt.spawn([&]() -> boost::asio::awaitable<void> {
        (void)co_await http_post_json(url("/stalled"), json::object(), AuthMode::none());
        went_on = true;
      });
      while (service.count("/stalled") == arrived && since(started) < 10s) std::this_thread::yield();
      if (abort) {
        task.abort();
        while (!task.is_finished() && since(started) < 20s) std::this_thread::yield();
        EXPECT_TRUE(task.is_finished());
      }
    }
    // An aborted task never goes on; at the runtime's end the stopped request may still hand its error back
    // before the workers stop, which is fine: what matters is that the end did not wait for the limit.
    if (abort) {
      EXPECT_FALSE(went_on);
    }
    EXPECT_LT(since(started), 10s) << "the request waited for its own limit";
  }
}

TEST_F(HttpTest, TlsRefusesACertificateForAnotherName) {
  // The certificate names only elsewhere.example while the URL uses the loopback address, so the
  // handshake is refused before any request reaches the service.
  fake::FakeService elsewhere("DNS:elsewhere.example");
  auto settings = quick(http_api_client_settings());
  settings.ca_file = elsewhere.ca_file();
  HttpClient trusting(settings);
  auto refused = http_post_json_blocking(trusting, elsewhere.https_url() + "/user/sign", json::object(),
                                         AuthMode::none());
  EXPECT_FALSE(refused);
  EXPECT_EQ(elsewhere.requests().size(), 0u);
}

TEST_F(HttpTest, TlsTrustsOnlyTheGivenAuthority) {
  auto settings = quick(http_api_client_settings());
  settings.ca_file = service.ca_file();
  HttpClient trusting(settings);
  auto reply =
      http_post_json_blocking(trusting, service.https_url() + "/user/sign", json::object(), AuthMode::none());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // The request recorded by the service shows it came over TLS.
  EXPECT_TRUE(service.requests("/user/sign").back().tls);

  // The system's authorities, and an authority of another run, refuse the server.
  auto other = fake::make_test_tls("Another Test CA");
  // The process id in the name keeps the file apart from one written by a test run in another
  // process.
  auto other_file = std::filesystem::temp_directory_path() / fmt::format("quorvel-other-ca-{}.pem", getpid());
  std::ofstream(other_file) << other.ca_cert_pem;
  settings.ca_file = other_file;
  HttpClient strangers(settings);
  for (const HttpClient* client : {&api, &strangers}) {
    auto refused = http_post_json_blocking(*client, service.https_url() + "/user/sign", json::object(),
                                           AuthMode::none());
    EXPECT_FALSE(refused);
  }
  std::filesystem::remove(other_file);
  // Only the first, trusted request reached the service; both refusals failed during the
  // handshake.
  EXPECT_EQ(service.count("/user/sign"), 1u);
}

TEST_F(HttpTest, SignedTokenFetch) {
  // The token is fetched by posting an empty object to /user/sign; the real reply starts with
  // "st-".
  auto token = http_fetch_signed_token_blocking(api, service.http_url());
  ASSERT_TRUE(token) << token.error();
  EXPECT_THAT(*token, ::testing::StartsWith("st-"));
  EXPECT_EQ(service.requests("/user/sign").back().body, "{}");

  struct Case {
    Reply reply;
    std::expected<std::string, std::string> expected;
  };
  // A string signedToken is used even with status 500. A missing token or one that isn't a string
  // fails with the effective status, so the body's 403 shows up in the message, and HTML fails
  // with 503.
  const Case cases[] = {
      {Reply::json(500, {{"signedToken", "x"}}), "x"},
      {Reply::json(200, json::object()), std::unexpected("sign failed with status 200")},
      {Reply::json(200, {{"signedToken", 5}}), std::unexpected("sign failed with status 200")},
      {Reply::json(200, {{"statusCode", 403}}), std::unexpected("sign failed with status 403")},
      {Reply::html(503, "<p>down</p>"), std::unexpected("sign failed with status 503")},
  };
  for (const Case& c : cases) {
    service.behave("/user/sign", Behaviour::answer(c.reply));
    EXPECT_EQ(http_fetch_signed_token_blocking(api, service.http_url()), c.expected) << c.reply.body;
  }
  service.behave("/user/sign", Behaviour::drop());
  EXPECT_FALSE(http_fetch_signed_token_blocking(api, service.http_url()));
}

}  // namespace
}  // namespace quorvel
