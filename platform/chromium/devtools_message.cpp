/*
 * Turns the browser pipe's bytes into DevToolsMessage values and back. MessageSplitter cuts the
 * NUL-separated stream into message texts. devtools_parse sorts each text into an answer (an id,
 * checked before any method) or an event. devtools_request writes one request's JSON for the pipe.
 * The splitter keeps the unfinished tail and its skipping flag between feed calls, so bytes must
 * be fed in the order they arrived.
 */
#include "platform/chromium/devtools_message.hpp"

namespace quorvel::platform::chromium {

std::expected<DevToolsMessage, std::string> devtools_parse(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of a throw, so every bad
  // input ends as an unexpected.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected("a message that is not a JSON object");
  DevToolsMessage message;
  if (auto session = json.find("sessionId"); session != json.end()) {
    if (!session->is_string()) return std::unexpected("a message whose session is not a string");
    message.session_id = session->get<std::string>();
  }
  // An id makes the message an answer even if it also carries a method. An error wins over a
  // result, and an error without readable message text still fails the answer.
  if (auto id = json.find("id"); id != json.end()) {
    if (!id->is_number_integer()) return std::unexpected("an answer whose id is not an integer");
    message.id = id->get<int64_t>();
    if (auto error = json.find("error"); error != json.end()) {
      const auto text_of = error->is_object() ? error->find("message") : error->end();
      message.error = text_of != error->end() && text_of->is_string() ? text_of->get<std::string>()
                                                                      : std::string("an unreadable error");
      return message;
    }
    auto result = json.find("result");
    if (result == json.end() || !result->is_object()) return std::unexpected("an answer without a result");
    message.params = std::move(*result);
    return message;
  }
  auto method = json.find("method");
  if (method == json.end() || !method->is_string() || method->get_ref<const std::string&>().empty())
    return std::unexpected("a message without id or method");
  message.method = method->get<std::string>();
  if (auto params = json.find("params"); params != json.end()) {
    if (!params->is_object()) return std::unexpected("an event whose parameters are not an object");
    message.params = std::move(*params);
  } else {
    // An event without params gets an empty object, so handlers can look keys up without first
    // checking for null.
    message.params = nlohmann::json::object();
  }
  return message;
}

std::size_t MessageSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
  std::size_t skipped = 0;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    const auto take = end == std::string_view::npos ? bytes.size() : end;
    // The check is strictly greater, so an exact fit is kept. With limit 10, 8 bytes held and 5
    // more arriving, the buffer is released and everything up to the next NUL is ignored.
    if (!skipping_ && partial_.size() + take > limit_) {
      skipping_ = true;
      std::string().swap(partial_);
    }
    if (!skipping_) partial_.append(bytes.substr(0, take));
    // No separator in this chunk: its bytes stay in partial_ (or are dropped while skipping) until
    // a later feed brings the NUL.
    if (end == std::string_view::npos) break;
    // The separator ends the oversized message: it is counted, and the bytes after it start a new
    // message normally.
    if (skipping_) {
      skipping_ = false;
      ++skipped;
    } else {
      // A moved-from string is left in an unspecified state, so clear() is what guarantees the
      // next message starts empty.
      out.push_back(std::move(partial_));
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
  return skipped;
}

std::string devtools_request(int64_t id, std::string_view method, const nlohmann::json& params,
                             std::string_view session_id) {
  nlohmann::json request = {{"id", id}, {"method", method}, {"params", params}};
  // An empty session id addresses the browser itself, so the sessionId key is left out.
  if (!session_id.empty()) request["sessionId"] = session_id;
  // The replace handler turns invalid UTF-8 in the method or params into U+FFFD instead of making
  // dump throw.
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel::platform::chromium
