// Decoding of the service's Drive replies, strictly from their text: a key given twice in a record fails,
// which a parsed document would have merged away.

#include <fmt/format.h>

#include "src/drive/engine/api.hpp"
#include "src/drive/engine/api_detail.hpp"

namespace quorvel::drive {
namespace json = base::json;
namespace {

DriveError bad_response(const base::JsonError& error) {
  return DriveError::drive(
      "bad_response",
      fmt::format("Quorvel sent a reply this app doesn't understand ({}).", error.describe()));
}

// A reply body as tokens, with lookups of the values inside it. Where a key is given twice, the last one
// counts, as in a parsed document.
class Reply {
 public:
  static DriveResult<Reply> read(std::string_view text) {
    auto tape = json::tokenize(text);
    if (!tape) return std::unexpected(bad_response(tape.error()));
    return Reply(std::move(*tape));
  }

  static constexpr std::size_t kRoot = 0;

  json::TokenKind kind(std::size_t at) const { return tape_[at].kind; }

  std::optional<std::size_t> member(std::size_t object, std::string_view key) const {
    if (kind(object) != json::TokenKind::begin_object) return std::nullopt;
    std::optional<std::size_t> found;
    for (std::size_t at = object + 1; kind(at) == json::TokenKind::key; at = end_of(at + 1)) {
      if (tape_[at].text == key) found = at + 1;
    }
    return found;
  }

  std::optional<std::size_t> element(std::size_t array, std::size_t index) const {
    if (kind(array) != json::TokenKind::begin_array) return std::nullopt;
    std::size_t at = array + 1;
    for (std::size_t i = 0; i < index && kind(at) != json::TokenKind::end_array; ++i) at = end_of(at);
    if (kind(at) == json::TokenKind::end_array) return std::nullopt;
    return at;
  }

  // The elements of an array, in order.
  std::vector<std::size_t> elements(std::size_t array) const {
    std::vector<std::size_t> out;
    for (std::size_t at = array + 1; kind(at) != json::TokenKind::end_array; at = end_of(at))
      out.push_back(at);
    return out;
  }

  // A value that is JSON null counts as absent.
  std::optional<std::size_t> present(std::optional<std::size_t> at) const {
    if (at && kind(*at) == json::TokenKind::null) return std::nullopt;
    return at;
  }

  // "invalid type: <the value>, expected a map" when the value at `at` is not an object.
  std::optional<DriveError> expect_object(std::size_t at) const {
    if (kind(at) == json::TokenKind::begin_object) return std::nullopt;
    json::Cursor cursor(tape_);
    cursor.rewind(at);
    return bad_response(cursor.invalid_type("a map"));
  }

  bool is_true(std::optional<std::size_t> at) const {
    return at && kind(*at) == json::TokenKind::boolean && tape_[*at].boolean;
  }

  std::optional<std::string> text(std::optional<std::size_t> at) const {
    if (!at || kind(*at) != json::TokenKind::string) return std::nullopt;
    return tape_[*at].text;
  }

  template <json::Reader R>
  DriveResult<typename R::value_type> decode(std::size_t at, const R& reader) const {
    json::Cursor cursor(tape_);
    cursor.rewind(at);
    auto value = reader.read(cursor);
    if (!value) return std::unexpected(bad_response(value.error()));
    return std::move(*value);
  }

 private:
  explicit Reply(json::Tape tape) : tape_(std::move(tape)) {}

  std::size_t end_of(std::size_t at) const {
    json::TokenKind k = kind(at);
    return k == json::TokenKind::begin_object || k == json::TokenKind::begin_array ? tape_[at].end : at + 1;
  }

  json::Tape tape_;
};

template <class T>
DriveResult<T> decode_whole(std::string_view body, const json::Record<T>& record) {
  auto reply = Reply::read(body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return reply->decode(Reply::kRoot, record);
}

// "hasMore" counts only as JSON true. A page that claims more without a next cursor, or hands back the one
// just sent, cannot be followed: taken for the last page, it would end the listing short, and what the
// missing pages hold would read as gone.
template <class Page>
std::optional<DriveError> read_paging(const Reply& reply, Page& page,
                                      const std::optional<std::string>& sent_cursor) {
  if (!reply.is_true(reply.member(Reply::kRoot, "hasMore"))) return std::nullopt;
  page.next_cursor = reply.text(reply.member(Reply::kRoot, "nextCursor"));
  if (!page.next_cursor || page.next_cursor == sent_cursor)
    return DriveError::drive(
        "bad_response", "Quorvel sent a reply this app doesn't understand (more to list, but no way on).");
  page.has_more = true;
  return std::nullopt;
}

}  // namespace

DriveResult<RootsResponse> drive_api_decode_roots(std::string_view body) {
  return decode_whole(body, roots_response_record());
}

DriveResult<RemoteNode> drive_api_parse_reply(std::string_view body) {
  return decode_whole(body, remote_node_record());
}

DriveResult<ChangesPage> drive_api_decode_changes(std::string_view body) {
  return decode_whole(body, changes_page_record());
}

DriveResult<FindPage> drive_api_decode_find(std::string_view body,
                                            const std::optional<std::string>& sent_cursor) {
  auto reply = Reply::read(body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Anything but an object would read as an empty folder, and an empty listing removes local items.
  if (auto error = reply->expect_object(Reply::kRoot)) return std::unexpected(std::move(*error));
  FindPage page;
  if (auto items = reply->member(Reply::kRoot, "items")) {
    auto list = reply->decode(*items, json::list(remote_node_record()));
    if (!list) return std::unexpected(std::move(list.error()));
    page.items = std::move(*list);
  }
  if (auto cut = read_paging(*reply, page, sent_cursor)) return std::unexpected(std::move(*cut));
  return page;
}

DriveResult<SharedPage> drive_api_decode_shared(std::string_view body,
                                                const std::optional<std::string>& sent_cursor) {
  auto reply = Reply::read(body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // As for a listing: a reply that is not an object must not read as "nothing is shared any more".
  if (auto error = reply->expect_object(Reply::kRoot)) return std::unexpected(std::move(*error));
  SharedPage page;
  auto items = reply->member(Reply::kRoot, "items");
  if (items && reply->kind(*items) == json::TokenKind::begin_array) {
    for (std::size_t item : reply->elements(*items)) {
      auto node_at = reply->present(reply->member(item, "node"));
      if (!node_at) continue;
      auto node = reply->decode(*node_at, remote_node_record());
      if (!node) return std::unexpected(std::move(node.error()));
      page.items.push_back({std::move(*node), reply->text(reply->member(item, "role"))});
    }
  }
  if (auto cut = read_paging(*reply, page, sent_cursor)) return std::unexpected(std::move(*cut));
  return page;
}

namespace detail {

DriveResult<std::optional<RemoteNode>> decode_node_at(std::string_view body,
                                                      std::initializer_list<std::string_view> keys,
                                                      bool first_element) {
  // A body that is not JSON holds no record at all, which the operations count as the record missing.
  auto reply = Reply::read(body);
  if (!reply) return std::optional<RemoteNode>();
  for (std::string_view key : keys) {
    auto at = reply->present(reply->member(Reply::kRoot, key));
    if (at && first_element) at = reply->present(reply->element(*at, 0));
    if (!at) continue;
    auto node = reply->decode(*at, remote_node_record());
    if (!node) return std::unexpected(std::move(node.error()));
    return std::optional<RemoteNode>(std::move(*node));
  }
  return std::optional<RemoteNode>();
}

std::optional<std::string> text_member(std::string_view body, std::string_view key) {
  auto reply = Reply::read(body);
  if (!reply) return std::nullopt;
  return reply->text(reply->member(Reply::kRoot, key));
}

}  // namespace detail
}  // namespace quorvel::drive
