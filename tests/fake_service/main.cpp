// Runs the fake service on its own until interrupted, for trying the program against it by hand.

#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "fake_service/accounts.hpp"
#include "fake_service/fake_service.hpp"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals,
                  nullptr);  // before the server's thread starts, so only sigwait sees them

  quorvel::fake::FakeService service;
  fmt::print("fake service on {} and {}\ntest CA: {}\n", service.http_url(), service.https_url(),
             service.ca_file().string());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  fmt::print("stopping ({} requests served)\n", service.requests().size());
  return 0;
}
