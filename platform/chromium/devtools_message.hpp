#pragma once

// The DevTools protocol as it travels on the browser's pipe: JSON objects separated by NUL bytes. A message
// is an answer (it carries the id of a request, and either a result or an error) or an event (a method and
// its parameters); either may name the session of the page it belongs to.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::platform::chromium {

struct DevToolsMessage {
  std::optional<int64_t> id;         // set on answers
  std::string method;                // set on events
  nlohmann::json params;             // an event's parameters, or an answer's result
  std::optional<std::string> error;  // an answer that failed: the browser's error text
  std::string session_id;            // empty: the browser itself
};

// Reads one message's text. Anything that is not an object of the shapes above is an error, not a throw.
std::expected<DevToolsMessage, std::string> devtools_parse(std::string_view text);

// Cuts the byte stream into messages. A message longer than the limit is dropped as it streams by, never
// held: any page can write a console line of any length, and the separator tells where the next message
// starts.
class MessageSplitter {
 public:
  static constexpr std::size_t kDefaultLimit = 256u * 1024u * 1024u;
  explicit MessageSplitter(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // Appends bytes and moves every complete message to `out`; answers how many messages this call finished
  // skipping for their length.
  std::size_t feed(std::string_view bytes, std::vector<std::string>& out);

 private:
  std::size_t limit_;
  std::string partial_;
  bool skipping_ = false;
};

// Builds a request's text (without the separator).
std::string devtools_request(int64_t id, std::string_view method, const nlohmann::json& params,
                             std::string_view session_id);

}  // namespace quorvel::platform::chromium
