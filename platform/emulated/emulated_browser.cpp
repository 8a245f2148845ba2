/*
 * Implements the emulated browser. visit starts a thread running run_visit, which fetches one URL
 * at a time with libcurl, keeps every page and follows redirects itself. fetch turns off curl's
 * own redirect following and fills a page's location from the raw Location header when that
 * carries a scheme, otherwise from curl's resolved URL. The pages, the count of finished visits
 * and the threads each sit behind a lock of their own.
 */
#include "platform/emulated/emulated_browser.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>
#include <utility>

namespace quorvel::platform::emulated {

namespace {

// Filled by the two curl callbacks during one request.
struct Transfer {
  std::string body;
  std::string location;
};

// Returning the full byte count tells curl the data was taken; any other count would abort the
// transfer.
size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<Transfer*>(out)->body.append(data, size * count);
  return size * count;
}

// Keeps the Location header as sent: a link of a scheme the client does not speak is not resolved by it.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  // The name is matched case-insensitively, and the line must be longer than the name, so a bare
  // "location:" is ignored.
  std::string_view line(data, size * count);
  constexpr std::string_view kName = "location:";
  if (line.size() > kName.size()) {
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    if (match) {
      // Leading blanks and trailing CR, LF and spaces are trimmed. A later Location line in the
      // same request replaces an earlier one.
      line.remove_prefix(kName.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
      static_cast<Transfer*>(out)->location = std::string(line);
    }
  }
  return size * count;
}

bool has_scheme(std::string_view url) {
  const auto colon = url.find(':');
  return colon != std::string_view::npos && colon > 0 && url.find('/') > colon;
}

bool is_web(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

EmulatedBrowser::EmulatedBrowser(BrowserSettings settings) : settings_(std::move(settings)) {}

EmulatedBrowser::~EmulatedBrowser() {
  // The threads are moved out under the lock and joined after the lock is released.
  std::vector<std::thread> threads = std::move(*visits_.lock());
  for (auto& thread : threads) thread.join();
}

void EmulatedBrowser::visit(const std::string& url) {
  visits_.lock()->emplace_back([this, url] { run_visit(url); });
}

std::vector<BrowserPage> EmulatedBrowser::pages() const {
  return *pages_.lock();
}

std::size_t EmulatedBrowser::visits_done() const {
  return *done_.lock();
}

void EmulatedBrowser::run_visit(std::string url) {
  // hop runs from 0 through max_redirects inclusive, so at most max_redirects + 1 pages are
  // fetched: 11 with the default of 10.
  for (std::size_t hop = 0; hop <= settings_.max_redirects; ++hop) {
    BrowserPage page = fetch(url);
    // Only a 3xx status with a location continues the visit. A failed request has status 0 and
    // ends it.
    std::string next = page.status >= 300 && page.status < 400 ? page.location : std::string();
    pages_.lock()->push_back(std::move(page));
    if (next.empty()) break;
    if (!is_web(next)) {
      if (settings_.scheme_handler) settings_.scheme_handler(next);
      break;
    }
    url = std::move(next);
  }
  // Counted once per visit, whether it ended on an ordinary page, a hand-off to the scheme
  // handler, a failure or the redirect limit.
  ++*done_.lock();
}

BrowserPage EmulatedBrowser::fetch(const std::string& url) const {
  BrowserPage page;
  page.url = url;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return page;
  Transfer transfer;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // curl must not follow redirects, so that each hop is recorded and targets that are not web
  // links can be caught.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.request_timeout.count()));
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters because every fetch
  // runs on a thread of its own.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Mozilla/5.0 (emulated browser)");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  if (!settings_.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, settings_.ca_file.c_str());
  // A failed transfer returns the page with only its URL set and status 0.
  if (curl_easy_perform(curl.get()) != CURLE_OK) return page;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &page.status);
  char* type = nullptr;
  if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    page.content_type = type;
  char* resolved = nullptr;
  // A target with a scheme is kept as sent, so a "quorvel:" link reaches the handler unchanged. A
  // relative target is taken as curl resolved it against the request.
  if (has_scheme(transfer.location)) {
    page.location = transfer.location;
  } else if (curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &resolved) == CURLE_OK && resolved) {
    page.location = resolved;
  }
  page.body = std::move(transfer.body);
  return page;
}

}  // namespace quorvel::platform::emulated
