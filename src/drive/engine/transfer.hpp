#pragma once

// The data of uploads travels outside the API: PUTs to addresses the service hands out, sent by a transfer
// function the application supplies (the transfer client in the program, a script in tests).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvel::drive {

struct DriveTransfer {
  std::string method;  // "PUT"
  std::string url;     // signed: never logged
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t body_size = 0;
  // The body piece by piece; an empty piece ends it. An error stops the transfer.
  std::function<std::expected<std::string, std::string>()> next_piece;
};

struct DriveTransferReply {
  uint16_t status = 0;
  std::string reason;
  std::optional<std::string> etag;
};

// Answers the reply, or the transport's error text (no address in it).
using DriveTransferFn =
    std::function<boost::asio::awaitable<std::expected<DriveTransferReply, std::string>>(DriveTransfer)>;

}  // namespace quorvel::drive
