/*
 * Holds the fake service's state and decides what is sent back for each request the server hands
 * over. dispatch records the request and applies a test's override for its path, or for "*";
 * otherwise it runs the handler found by exact path or longest prefix. Routes, overrides and
 * records sit behind one mutex shared by the test's thread and the server's thread. Construction
 * makes the TLS material and a temporary folder holding the CA file, then lets accounts, events
 * and drive register their routes, and only then starts the server.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/url/params_view.hpp>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fake_service/accounts.hpp"
#include "fake_service/drive.hpp"
#include "fake_service/events_socket.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/server.hpp"
#include "fake_service/tls.hpp"

namespace quorvel::fake {
namespace {

// Case-insensitive comparison that also requires equal lengths, used for header names.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  std::optional<std::string> found;
  // A repeated header answers its last value.
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) found = v;
  return found;
}

nlohmann::json Request::json() const {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  // A body that is not valid JSON, an empty one included, reads as null instead of throwing.
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  std::optional<std::string> found;
  try {
    // encoding_opts(true) decodes '+' as a space. The last occurrence of a name wins, and a
    // malformed query reads as no parameter.
    boost::urls::params_view params(query, boost::urls::encoding_opts(true));
    for (auto param : params)
      if (param.key == name) found = param.value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return found;
}

Reply Reply::json(unsigned status, const nlohmann::json& body) {
  return Reply{status, {{"Content-Type", "application/json"}}, body.dump()};
}

Reply Reply::html(unsigned status, std::string page) {
  return Reply{status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(page)};
}

Reply Reply::text(unsigned status, std::string body, std::string content_type) {
  return Reply{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

Reply Reply::empty(unsigned status) {
  return Reply{status, {}, {}};
}

Reply Reply::redirect(std::string location, unsigned status) {
  return Reply{status, {{"Location", std::move(location)}}, {}};
}

Behaviour Behaviour::answer(Reply reply) {
  Behaviour b;
  b.reply = std::move(reply);
  return b;
}

// Carries no reply, so dispatch runs the route's handler and the server sends that answer after
// the pause.
Behaviour Behaviour::stall(std::chrono::milliseconds for_) {
  Behaviour b;
  b.kind = Kind::stall;
  b.stall_for = for_;
  return b;
}

Behaviour Behaviour::drip(std::size_t chunk, std::chrono::milliseconds interval, std::optional<Reply> reply) {
  Behaviour b;
  b.kind = Kind::drip;
  b.drip_chunk = chunk;
  b.drip_interval = interval;
  b.reply = std::move(reply);
  return b;
}

Behaviour Behaviour::drop() {
  Behaviour b;
  b.kind = Kind::drop;
  return b;
}

// With no reply given, the route's handler supplies the body that is cut after after_bytes.
Behaviour Behaviour::drop_mid_body(std::size_t after_bytes, std::optional<Reply> reply) {
  Behaviour b;
  b.kind = Kind::drop;
  b.drop_after = after_bytes;
  b.reply = std::move(reply);
  return b;
}

struct FakeService::Impl {
  struct Override {
    Behaviour behaviour;
    // Uses left: a positive count goes down by one per request and expires at zero, while a
    // negative count never expires.
    int times;
  };

  TlsMaterial tls;
  std::filesystem::path folder;
  std::filesystem::path ca_file;
  Accounts accounts;
  EventsSocket events;
  Drive drive{accounts};

  mutable std::mutex mutex;
  std::map<std::string, Handler, std::less<>> routes;
  std::map<std::string, Handler, std::less<>> prefix_routes;
  std::map<std::string, Override, std::less<>> overrides;
  std::vector<Request> records;

  std::unique_ptr<HttpServer> server;  // last: it calls into everything above until it is gone

  Outcome dispatch(Request request) {
    Behaviour behaviour;
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Every request is recorded, overridden or not, before any handler runs.
      records.push_back(request);
      auto found = overrides.find(request.path);
      if (found == overrides.end()) found = overrides.find("*");
      if (found != overrides.end()) {
        behaviour = found->second.behaviour;
        // Example: times 2 serves the override on two requests and erases it on the second; a
        // negative times never reaches zero and stays until reset.
        if (found->second.times > 0 && --found->second.times == 0) overrides.erase(found);
      }
      // The handler is copied under the lock and run after it is released, so a handler may call
      // route, behave or requests without deadlocking on this non-recursive mutex.
      handler = handler_for(request.path);
    }
    // A reply given by the test stands in for the route, whose handler then does not run either; nor does it
    // for a connection dropped on arrival.
    bool dropped_on_arrival = behaviour.kind == Behaviour::Kind::drop && !behaviour.drop_after;
    if (!behaviour.reply && !dropped_on_arrival) {
      behaviour.reply = handler ? handler(request)
                                : Reply::json(404, {{"statusCode", 404}, {"message", "no such operation"}});
    }
    // Reached only for a drop on arrival, whose reply is never written.
    if (!behaviour.reply) behaviour.reply = Reply::empty(500);
    return Outcome{std::move(behaviour)};
  }

  // An exact route wins; otherwise the longest matching prefix does. Example: with prefixes "/a/"
  // and "/a/b/", the path "/a/b/c" goes to "/a/b/". No match gives an empty Handler, which
  // dispatch answers with 404.
  Handler handler_for(std::string_view path) const {
    if (auto exact = routes.find(path); exact != routes.end()) return exact->second;
    const Handler* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& [prefix, handler] : prefix_routes) {
      if (path.starts_with(prefix) && (!best || prefix.size() > best_length)) {
        best = &handler;
        best_length = prefix.size();
      }
    }
    return best ? *best : Handler();
  }
};

FakeService::FakeService() : FakeService(kTestServerNames) {}

FakeService::FakeService(const std::string& tls_server_names) : FakeService(tls_server_names, 0) {}

FakeService::FakeService(const std::string& tls_server_names, uint16_t tls_port)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls = make_test_tls("Quorvel Test CA", tls_server_names);
  // Eight random bytes in hex name the folder, so services running side by side do not share a CA
  // file.
  impl_->folder =
      std::filesystem::temp_directory_path() / ("quorvel-fake-" + base::hex_lower(base::random_bytes(8)));
  std::filesystem::create_directories(impl_->folder);
  impl_->ca_file = impl_->folder / "test-ca.pem";
  std::ofstream(impl_->ca_file, std::ios::binary) << impl_->tls.ca_cert_pem;
  // Routes are registered before the server is created, so no request can arrive before they
  // exist.
  impl_->accounts.install(*this);
  impl_->events.install(*this);
  impl_->drive.install(*this);
  impl_->server =
      std::make_unique<HttpServer>([impl = impl_.get()](Request r) { return impl->dispatch(std::move(r)); },
                                   impl_->tls, &impl_->events, tls_port);
}

FakeService::~FakeService() {
  // The server goes first so that no dispatch is running when the folder is removed; removal
  // errors are ignored.
  impl_->server.reset();
  std::error_code ignored;
  std::filesystem::remove_all(impl_->folder, ignored);
}

std::string FakeService::http_url() const {
  return fmt::format("http://127.0.0.1:{}", http_port());
}

std::string FakeService::https_url() const {
  return fmt::format("https://127.0.0.1:{}", https_port());
}

uint16_t FakeService::http_port() const {
  return impl_->server->plain_port();
}

uint16_t FakeService::https_port() const {
  return impl_->server->tls_port();
}

const std::string& FakeService::ca_pem() const {
  return impl_->tls.ca_cert_pem;
}

const std::filesystem::path& FakeService::ca_file() const {
  return impl_->ca_file;
}

void FakeService::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

void FakeService::route_prefix(std::string prefix, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->prefix_routes[std::move(prefix)] = std::move(handler);
}

void FakeService::behave(std::string path, Behaviour behaviour, int times) {
  std::lock_guard lock(impl_->mutex);
  // A times of 0 removes the path's override instead of adding one.
  if (times == 0) {
    impl_->overrides.erase(path);
    return;
  }
  // A new override for a path replaces the old one along with its remaining count.
  impl_->overrides[std::move(path)] = Impl::Override{std::move(behaviour), times};
}

void FakeService::reset_behaviours() {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides.clear();
}

void FakeService::release_stalls() {
  impl_->server->release_stalls();
}

// Returns a copy, so the caller may read it while requests keep arriving.
std::vector<Request> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<Request> FakeService::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Request> out;
  for (const auto& r : impl_->records)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeService::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return std::count_if(impl_->records.begin(), impl_->records.end(),
                       [&](const Request& r) { return r.path == path; });
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

Accounts& FakeService::accounts() {
  return impl_->accounts;
}

EventsSocket& FakeService::events() {
  return impl_->events;
}

void FakeService::serve_other_host_certificate(bool other) {
  impl_->server->serve_other_host_certificate(other);
}

Drive& FakeService::drive() {
  return impl_->drive;
}

}  // namespace quorvel::fake
