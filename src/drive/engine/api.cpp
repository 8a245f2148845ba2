/*
 * Runs every Drive operation through the handed-in request function and turns each failure into a
 * DriveError. The body is canonicalized before it is sent. A 2xx reply's body text goes back
 * unparsed for the operation to decode. Any other status has its body parsed and passed to
 * drive_api_parse_error_body, whose DriveError drive_api_error_text later turns into the sentence
 * the user sees.
 */
#include "src/drive/engine/api.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::drive {
namespace {

// The answer is none both when the pointer leads nowhere and when the value there is not a string,
// so a numeric error code reads as no code at all.
std::optional<std::string> string_at(const base::Json& body, const base::Json::json_pointer& pointer) {
  if (!body.contains(pointer)) return std::nullopt;
  const base::Json& value = body.at(pointer);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

// Works by recursion. Arrays keep their order with each element canonicalized, and scalars come
// back as they are. For example, {"b":1,"a":{"d":2,"c":3}} gives {"a":{"c":3,"d":2},"b":1}.
base::OrderedJson json_canonicalize(const base::OrderedJson& value) {
  if (value.is_array()) {
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& element : value) out.push_back(json_canonicalize(element));
    return out;
  }
  if (!value.is_object()) return value;
  // Sorting pointers avoids copying the keys. They point into `value`, which outlives this call.
  std::vector<const std::string*> keys;
  for (const auto& [key, element] : value.items()) keys.push_back(&key);
  // std::string compares its characters as unsigned bytes, a shorter prefix first.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  base::OrderedJson out = base::OrderedJson::object();
  // OrderedJson keeps insertion order, so inserting in sorted order is what makes the output
  // sorted.
  for (const std::string* key : keys) out[*key] = json_canonicalize(value.at(*key));
  return out;
}

boost::asio::awaitable<DriveResult<std::string>> drive_api_request(const DriveRequestFn& request,
                                                                   std::string operation,
                                                                   base::OrderedJson body) {
  // The request's JSON type keeps keys sorted by byte, which is the canonical order, so nothing is lost here.
  auto reply =
      co_await request(fmt::format("/quorveldb/drive/{}", operation), base::Json(json_canonicalize(body)));
  // No reply at all: the two known failure codes map to their own kinds, and any other code passes
  // through with its message.
  if (!reply) {
    if (reply.error().code == "signed_out") co_return std::unexpected(DriveError::signed_out());
    if (reply.error().code == "offline") co_return std::unexpected(DriveError::offline());
    co_return std::unexpected(
        DriveError::drive(std::move(reply.error().code), std::move(reply.error().message)));
  }
  if (reply->status >= 200 && reply->status <= 299) co_return std::move(reply->body);
  // utf8_lossy keeps stray bytes from failing the parse. A body that still fails to parse becomes
  // an empty Json, so only the status decides the error.
  auto parsed = base::json_parse(base::utf8_lossy(reply->body));
  co_return std::unexpected(drive_api_parse_error_body(reply->status, parsed ? *parsed : base::Json()));
}

DriveError drive_api_parse_error_body(uint16_t status, const base::Json& body) {
  using Pointer = base::Json::json_pointer;
  // "/errorCode" wins over "/error/code". The message is the first entry of "errors", else
  // "/error/message".
  std::optional<std::string> code = string_at(body, Pointer("/errorCode"));
  if (!code) code = string_at(body, Pointer("/error/code"));
  std::optional<std::string> message = string_at(body, Pointer("/errors/0"));
  if (!message) message = string_at(body, Pointer("/error/message"));
  // A code in the body beats the status. For example, a 404 whose body says "FORBIDDEN" yields
  // FORBIDDEN, not NOT_FOUND.
  if (code) return DriveError::drive(std::move(*code), message.value_or(""));
  switch (status) {
    case 404:
      return DriveError::drive("NOT_FOUND", message.value_or(""));
    case 403:
      log::warn(kApiLogTarget, "drive: a request was refused before it reached Quorvel (403)");
      return DriveError::drive("REJECTED", message.value_or(""));
    case 401:
      return DriveError::signed_out();
    default:
      // For any other status, drive_status_refuses chooses between an unusable answer and offline.
      return drive_status_refuses(status) ? DriveError::unusable_answer() : DriveError::offline();
  }
}

std::string drive_api_error_text(const DriveError& error) {
  switch (error.kind) {
    case DriveError::Kind::Offline:
      return "Quorvel Drive can't reach Quorvel right now.";
    case DriveError::Kind::SignedOut:
      return "Sign in to Quorvel to keep Drive in sync.";
    case DriveError::Kind::Drive:
      break;
  }
  // Only Drive-kind errors get here. Known codes get fixed sentences, then the service's own
  // message, then a general one.
  if (error.code == "REJECTED") return "Quorvel couldn't accept a Drive request. It will try again.";
  if (error.code == "QUOTA_EXCEEDED") return "Your Drive is full. Free up space to keep syncing.";
  if (error.code == "FILE_TOO_LARGE") return "A file is too large to upload to Drive.";
  if (error.code == "FORBIDDEN") return "You don't have permission to change that item.";
  if (!error.message.empty()) return error.message;
  return "Something went wrong syncing Quorvel Drive.";
}

}  // namespace quorvel::drive
