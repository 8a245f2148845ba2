#pragma once

// Downloads travel outside the API too: ranged GETs of addresses the service hands out, made by a fetch
// function the application supplies (the transfer client in the program, a script in tests). The body is
// handed over piece by piece as it arrives, so a download never holds more than it has not yet passed on.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvel::drive {

struct DriveFetch {
  std::string url;  // signed: never logged
  std::vector<std::pair<std::string, std::string>> headers;
  // Hears the reply's status and its Content-Range, when sent, before any of its body; false ends the fetch.
  std::function<bool(uint16_t status, const std::optional<std::string>& content_range)> on_head;
  // Each piece of the body as it arrives, in order; false ends the fetch.
  std::function<bool(std::string_view piece)> on_data;
};

// Answers the reply's status once its body has ended, or the transport's error text (no address in it). A
// fetch that a handler ended may answer either.
using DriveFetchFn = std::function<boost::asio::awaitable<std::expected<uint16_t, std::string>>(DriveFetch)>;

}  // namespace quorvel::drive
