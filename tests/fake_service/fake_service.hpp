#pragma once

// A stand-in for the service, played over real sockets on 127.0.0.1: one plain HTTP listener and one TLS
// listener (certificates of a test CA made at start, see tls.hpp), both on ports the system picks. Operations
// are routes over an in-memory state (accounts.hpp for the account operations); every request is recorded,
// and a test can tell any path to answer something else, to stall, to drip its body slowly or to drop the
// connection.
//
// Threads: the listeners run on one thread of their own; handlers run there one at a time. Every public
// method may be called from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::fake {

class Accounts;
class Drive;
class EventsSocket;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "POST", "GET" ...
  std::string target;  // path and query as sent
  std::string path;    // the target before its first "?"
  std::string query;   // the target after its first "?" (empty when none)
  Headers headers;     // names in lower case, in the order they came
  std::string body;
  bool tls = false;

  // The last header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The body as JSON; null when it does not parse.
  nlohmann::json json() const;
  // A query parameter, percent-decoded ("+" as space); the last of repeated names wins.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct Reply {
  // How the head announces the body: its true length, no length at all (the body then ends with the
  // connection), or `declared_length` whatever the body holds (the connection closes after the body).
  enum class Length { exact, none, declared };

  unsigned status = 200;
  Headers headers;  // sent as given; Content-Length is added as `length` says
  std::string body;
  Length length = Length::exact;
  uint64_t declared_length = 0;

  static Reply json(unsigned status, const nlohmann::json& body);
  static Reply html(unsigned status, std::string page);
  static Reply text(unsigned status, std::string body,
                    std::string content_type = "text/plain; charset=utf-8");
  static Reply empty(unsigned status);
  static Reply redirect(std::string location, unsigned status = 302);
};

// What the server does with a request instead of (or on the way to) the route's own answer.
struct Behaviour {
  enum class Kind {
    answer,  // send `reply`
    stall,   // send nothing for `stall_for`, then answer
    drip,    // send the head, then the body `drip_chunk` bytes at a time, `drip_interval` apart
    drop,    // close the connection: on arrival (the route's handler does not run), or after the head and
             // `drop_after` bytes of the body
  };
  Kind kind = Kind::answer;
  // Sent in place of the route's reply, and then the route's handler does not run; when empty the handler
  // runs and its reply is what gets stalled, dripped or cut.
  std::optional<Reply> reply;
  std::chrono::milliseconds stall_for{std::chrono::hours(1)};
  std::size_t drip_chunk = 1;
  std::chrono::milliseconds drip_interval{20};
  std::optional<std::size_t> drop_after;

  static Behaviour answer(Reply reply);
  static Behaviour stall(std::chrono::milliseconds for_ = std::chrono::hours(1));
  static Behaviour drip(std::size_t chunk, std::chrono::milliseconds interval,
                        std::optional<Reply> reply = {});
  static Behaviour drop();
  static Behaviour drop_mid_body(std::size_t after_bytes, std::optional<Reply> reply = {});
};

using Handler = std::function<Reply(const Request&)>;

class FakeService {
 public:
  // Binds both listeners and starts serving; failure is fatal to the test process.
  FakeService();
  // The same, with a TLS certificate good only for `tls_server_names` (a subjectAltName value such as
  // "DNS:elsewhere.example") instead of "localhost" and 127.0.0.1.
  explicit FakeService(const std::string& tls_server_names);
  // The same, with the TLS listener on `tls_port` (0: one the system picks).
  FakeService(const std::string& tls_server_names, uint16_t tls_port);
  // Stops serving; open connections are closed.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string http_url() const;   // "http://127.0.0.1:{port}"
  std::string https_url() const;  // "https://127.0.0.1:{port}"
  uint16_t http_port() const;
  uint16_t https_port() const;
  // The test CA, as PEM text and as a file that lives as long as the service.
  const std::string& ca_pem() const;
  const std::filesystem::path& ca_file() const;

  // Adds or replaces the handler of an exact path (any method).
  void route(std::string path, Handler handler);
  // Adds or replaces the handler of every path that starts with `prefix`; the longest prefix wins, and an
  // exact route wins over any prefix.
  void route_prefix(std::string prefix, Handler handler);

  // From now on the next `times` requests for `path` (every request while `times` is negative) get
  // `behaviour`; the path "*" stands for every path. A later call for the same path replaces the earlier one.
  void behave(std::string path, Behaviour behaviour, int times = -1);
  void reset_behaviours();
  // Every stall in progress answers now, as if its time were up.
  void release_stalls();

  // Every request received so far, in arrival order; or only those for one path.
  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  void clear_requests();

  // The account operations' state.
  Accounts& accounts();
  // The Drive operations' state.
  Drive& drive();
  // The event stream, "/ws/user/events".
  EventsSocket& events();
  // TLS connections from now on get a certificate the test CA signed for another host name; false restores
  // the right one.
  void serve_other_host_certificate(bool other);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::fake
