// The sign-in's loopback listener: how it reads a request, what it answers, and that nothing a browser or a
// stranger sends holds up or ends the wait for the callback.

#include "src/auth/loopback.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using State = LoopbackRequest::State;

// A plain client socket to the listener.
class Client {
 public:
  explicit Client(uint16_t port) : Client() { connect(port); }
  // A socket that connects later, with connect().
  Client() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  void connect(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the listener closes the connection.
  std::string read_all() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string get(uint16_t port, std::string_view target) {
  Client client(port);
  client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return client.read_all();
}

std::optional<std::string> callback_within(LoopbackServer& server, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto query = server.callback().try_receive()) return *query;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(LoopbackRequest, ReadsTheHeadOnly) {
  const std::string big(kLoopbackHeadLimit, 'a');
  const struct {
    std::string bytes;
    State state;
    std::string target;
  } cases[] = {
      {"", State::incomplete, ""},
      {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n", State::incomplete, ""},
      {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", State::complete, "/callback?code=1"},
      {"POST /callback HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", State::complete, "/callback"},
      {"HTTP/1.1 200 OK\r\n\r\n", State::refused, ""},
      {"GET\r\n\r\n", State::refused, ""},
      {"\x16\x03\x01\x02\x00\x01\x00\x01", State::refused, ""},
      {"GET /" + big + " HTTP/1.1\r\n\r\n", State::refused, ""},
      {"GET / HTTP/1.1\r\nX: " + big, State::refused, ""},
  };
  for (const auto& c : cases) {
    auto read = loopback_read_request(c.bytes);
    EXPECT_EQ(read.state, c.state) << c.bytes.substr(0, 60);
    EXPECT_EQ(read.target, c.target);
  }
}

TEST(LoopbackRequest, Answers) {
  auto success = loopback_answer("/callback?code=c&state=s");
  EXPECT_EQ(success.status, 200u);
  EXPECT_EQ(success.callback_query, "code=c&state=s");
  EXPECT_THAT(success.body, HasSubstr("<h1>You're signed in</h1>"));
  EXPECT_THAT(success.body, HasSubstr("<title>Quorvel</title>"));

  for (const char* target : {"/callback?error=access_denied&state=s", "/callback?state=s&error=x"}) {
    auto failure = loopback_answer(target);
    EXPECT_EQ(failure.status, 200u);
    EXPECT_THAT(failure.body, HasSubstr("<h1>Sign-in didn't finish</h1>")) << target;
  }
  // Only a piece that begins with "error=" counts.
  EXPECT_THAT(loopback_answer("/callback?state=error%3D&xerror=1").body, HasSubstr("You're signed in"));
  EXPECT_EQ(loopback_answer("/callback").callback_query, "");

  for (const char* target : {"/favicon.ico", "/callback/", "/Callback?code=1", "/", "/callbackx?code=1"}) {
    auto other = loopback_answer(target);
    EXPECT_EQ(other.status, 404u) << target;
    EXPECT_EQ(other.body, "");
    EXPECT_FALSE(other.callback_query);
  }
}

TEST(LoopbackServer, NothingButTheFirstCallbackEndsTheWait) {
  auto server = LoopbackServer::bind(LoopbackOptions{.read_timeout = 200ms});
  ASSERT_TRUE(server) << server.error();
  const uint16_t port = (*server)->port();

  // A browser's idle connection and a half-sent request hold nothing up.
  Client idle(port);
  Client half(port);
  half.send("GET /callback?code=early HTTP/1.1\r\n");

  EXPECT_THAT(get(port, "/favicon.ico"), ::testing::StartsWith("HTTP/1.1 404"));
  {
    Client malformed(port);
    malformed.send("BREW /pot HTCPCP/1.0\r\n\r\n");
    EXPECT_THAT(malformed.read_all(), ::testing::StartsWith("HTTP/1.1 400"));
  }
  {
    Client oversized(port);
    oversized.send("GET /callback?code=" + std::string(kLoopbackHeadLimit, 'x'));
    EXPECT_THAT(oversized.read_all(), ::testing::StartsWith("HTTP/1.1 400"));
  }
  EXPECT_FALSE(callback_within(**server, 20ms));

  std::string page = get(port, "/callback?code=c0de&state=st");
  EXPECT_THAT(page, ::testing::StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(page, HasSubstr("Content-Type: text/html; charset=utf-8"));
  EXPECT_THAT(page, HasSubstr("You're signed in"));
  EXPECT_EQ(callback_within(**server, 2s), "code=c0de&state=st");

  // The idle ones are closed once their time is up.
  EXPECT_EQ(idle.read_all(), "");
  EXPECT_EQ(half.read_all(), "");

  server->reset();
  EXPECT_FALSE(Client(port).connected()) << "the port closes with the listener";
}

// Taking every descriptor of the process is felt by every thread in it, so the scenario runs in a process of
// its own (started afresh, not forked from one with threads).
bool accepts_again_after_a_failed_accept() {
  auto server = LoopbackServer::bind();
  if (!server) return false;
  // The listener is up and serving before the descriptors run out, as it is when a burst of connections
  // comes.
  if (!get((*server)->port(), "/favicon.ico").starts_with("HTTP/1.1 404")) return false;
  Client browser;

  // Every descriptor of the process taken, the listener cannot accept the browser's connection.
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return false;
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  const rlimit lowered{static_cast<rlim_t>(lowest_free) + 32, limits.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return false;
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  browser.connect((*server)->port());
  // Long enough for the listener to try even on a busy machine; nothing else of the process may need a
  // descriptor meanwhile.
  std::this_thread::sleep_for(1s);
  for (int fd : taken) ::close(fd);
  if (::setrlimit(RLIMIT_NOFILE, &limits) != 0 || !browser.connected()) return false;

  browser.send("GET /callback?code=c0de&state=st HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return browser.read_all().starts_with("HTTP/1.1 200") &&
         callback_within(**server, 2s) == "code=c0de&state=st";
}

TEST(LoopbackServerDeathTest, AnAcceptThatFailsDoesNotEndTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(accepts_again_after_a_failed_accept() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel
