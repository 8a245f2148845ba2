#pragma once

// The user's web browser, emulated for the sign-in: given an http or https URL (through the emulated
// opener), it really visits it over the network with a client of its own, follows each redirect by hand
// while it stays on http or https, and records every page it was shown (status, content type, body). A
// redirect to any other scheme (the program's "quorvel:" deep links) is handed to the scheme handler, as the
// system would start the registered program with that link.
//
// Each visit runs on a thread of its own; visit() returns at once. Every method may be called from any
// thread. The destructor waits for visits in progress, each bounded by its requests' time limit.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/locked.hpp"

namespace quorvel::platform::emulated {

struct BrowserPage {
  std::string url;
  long status = 0;  // 0 when the request did not complete
  std::string content_type;
  std::string body;
  // A redirect's target, as the page gave it; empty otherwise.
  std::string location;
};

struct BrowserSettings {
  // Called with a redirect target whose scheme is neither http nor https. Any thread.
  std::function<void(const std::string& url)> scheme_handler;
  // Authorities to trust for https in place of the system's; empty for the system's.
  std::filesystem::path ca_file;
  std::chrono::milliseconds request_timeout{10'000};
  std::size_t max_redirects = 10;
};

class EmulatedBrowser {
 public:
  explicit EmulatedBrowser(BrowserSettings settings = {});
  ~EmulatedBrowser();
  EmulatedBrowser(const EmulatedBrowser&) = delete;
  EmulatedBrowser& operator=(const EmulatedBrowser&) = delete;

  // Starts visiting `url`; returns at once.
  void visit(const std::string& url);
  // Every page shown so far, in order.
  std::vector<BrowserPage> pages() const;
  // The number of visits that have ended.
  std::size_t visits_done() const;

 private:
  void run_visit(std::string url);
  BrowserPage fetch(const std::string& url) const;

  BrowserSettings settings_;
  mutable base::Locked<std::vector<BrowserPage>> pages_{"browser pages lock"};
  mutable base::Locked<std::size_t> done_{"browser visits lock", std::size_t{0}};
  base::Locked<std::vector<std::thread>> visits_{"browser threads lock"};
};

}  // namespace quorvel::platform::emulated
