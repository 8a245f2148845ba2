#pragma once

// The sockets of the fake service: a plain and a TLS listener on 127.0.0.1 that read HTTP/1.1 requests, hand
// each to the dispatch function and carry out the behaviour it answers. The only file that speaks Beast.

#include <cstdint>
#include <functional>
#include <memory>

#include "fake_service/events_socket.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/tls.hpp"

namespace quorvel::fake {

struct Outcome {
  Behaviour behaviour;  // its reply is what gets sent
};

class HttpServer {
 public:
  // Runs on the server's own thread, one request at a time.
  using Dispatch = std::function<Outcome(Request)>;

  // `events`, when given, serves the upgrades of the event stream that the dispatch accepts (status 101).
  // The TLS listener takes `tls_port` (0: one the system picks); a port in use is fatal.
  HttpServer(Dispatch dispatch, const TlsMaterial& tls, EventsSocket* events = nullptr,
             uint16_t tls_port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // TLS connections from now on get the certificate for another host name (or the right one again).
  void serve_other_host_certificate(bool other);
  // Ends every stall in progress at once.
  void release_stalls();

  uint16_t plain_port() const;
  uint16_t tls_port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::fake
