// The Drive operations: the body each one sends and what it reads of the reply. Each body is built before the
// call that awaits it: g++ 12 cannot keep an initializer list inside a co_await expression.

#include "src/drive/engine/api.hpp"
#include "src/drive/engine/api_detail.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

using Body = base::OrderedJson;
using boost::asio::awaitable;

// Changes are asked for 500 at a time.
constexpr int64_t kChangesLimit = 500;
// The page size shared by "find" and "shared-with-me".
constexpr int64_t kListLimit = 1000;

}  // namespace

awaitable<DriveResult<RootsResponse>> drive_api_roots(const DriveRequestFn& request) {
  auto body = co_await drive_api_request(request, "desktop/roots", Body::object());
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return drive_api_decode_roots(*body);
}

awaitable<DriveResult<SharedPage>> drive_api_shared_with_me(const DriveRequestFn& request,
                                                            std::string table_id,
                                                            std::optional<std::string> cursor) {
  // The "cursor" key is always sent, filled by json_or_null. The order of keys written here does
  // not matter, because drive_api_request sorts them.
  Body sent{{"tableId", table_id}, {"limit", kListLimit}, {"cursor", base::json_or_null(cursor)}};
  auto body = co_await drive_api_request(request, "shared-with-me", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  // The cursor that was sent is passed on, so that decoding fails on a page that claims more but
  // hands the same cursor back.
  co_return drive_api_decode_shared(*body, cursor);
}

awaitable<DriveResult<ChangesPage>> drive_api_fetch_changes(const DriveRequestFn& request,
                                                            std::string table_id,
                                                            std::optional<std::string> cursor) {
  Body sent{{"tableId", table_id}, {"cursor", base::json_or_null(cursor)}, {"limit", kChangesLimit}};
  auto body = co_await drive_api_request(request, "changes", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  // Changes are decoded without the sent cursor, so no repeated-cursor check is made for them.
  co_return drive_api_decode_changes(*body);
}

awaitable<DriveResult<FindPage>> drive_api_find(const DriveRequestFn& request, std::string table_id,
                                                std::string folder_path, std::optional<std::string> cursor) {
  // The folder goes out through drive_server_path, as a service path such as "/a/b".
  Body sent{{"tableId", table_id},
            {"path", drive_server_path(folder_path)},
            {"limit", kListLimit},
            {"cursor", base::json_or_null(cursor)}};
  auto body = co_await drive_api_request(request, "find", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return drive_api_decode_find(*body, cursor);
}

awaitable<DriveResult<RemoteNode>> drive_api_stat(const DriveRequestFn& request, std::string table_id,
                                                  std::string node_id) {
  Body sent{{"tableId", table_id}, {"nodeId", node_id}};
  auto body = co_await drive_api_request(request, "stat", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return drive_api_parse_reply(*body);
}

awaitable<DriveResult<RemoteNode>> drive_api_mkdir(const DriveRequestFn& request, std::string table_id,
                                                   std::string folder_path) {
  // mkdir takes a list of paths. One path is sent, with "parents" true so that missing parents are
  // made too.
  Body sent{
      {"tableId", table_id}, {"paths", Body::array({drive_server_path(folder_path)})}, {"parents", true}};
  auto body = co_await drive_api_request(request, "mkdir", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  // The folder is the first element of "folders", else of "created". A null value, an empty list
  // or a body that is not JSON counts as missing.
  auto node = detail::decode_node_at(*body, {"folders", "created"}, true);
  if (!node) co_return std::unexpected(std::move(node.error()));
  // A success reply without the folder is treated as an unusable answer, not as success.
  if (!*node) co_return std::unexpected(DriveError::unusable_answer());
  co_return std::move(**node);
}

awaitable<DriveResult<void>> drive_api_move(const DriveRequestFn& request, std::string table_id,
                                            std::string node_id, std::string destination_folder,
                                            std::string new_name) {
  // The node goes in a one-element list with "confirm" true. Only the status of the reply matters;
  // its body is never read.
  Body sent{{"tableId", table_id},
            {"nodeIds", Body::array({node_id})},
            {"destinationPath", drive_server_path(destination_folder)},
            {"newName", new_name},
            {"confirm", true}};
  auto body = co_await drive_api_request(request, "move", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return DriveResult<void>();
}

awaitable<DriveResult<void>> drive_api_trash(const DriveRequestFn& request, std::string table_id,
                                             std::string node_id) {
  // As for move, the body of a successful reply is ignored.
  Body sent{{"tableId", table_id}, {"nodeIds", Body::array({node_id})}};
  auto body = co_await drive_api_request(request, "trash", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return DriveResult<void>();
}

awaitable<DriveResult<std::optional<RemoteNode>>> drive_api_replace(
    const DriveRequestFn& request, std::string table_id, std::string source_node_id,
    std::string target_node_id, std::optional<int64_t> expected_target_version) {
  // With no expected version, the key is still sent, holding whatever json_or_null gives for none.
  Body sent{{"tableId", table_id},
            {"sourceNodeId", source_node_id},
            {"targetNodeId", target_node_id},
            {"expectedTargetVersion", base::json_or_null(expected_target_version)}};
  auto body = co_await drive_api_request(request, "fs/replace", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  // A reply naming no node is still success with none, and the caller then asks "stat". Only a
  // "node" that fails to decode is an error.
  co_return detail::decode_node_at(*body, {"node"}, false);
}

awaitable<DriveResult<std::string>> drive_api_download_url(const DriveRequestFn& request,
                                                           std::string table_id, std::string node_id) {
  Body sent{{"tableId", table_id}, {"nodeId", node_id}};
  auto body = co_await drive_api_request(request, "download-url", std::move(sent));
  if (!body) co_return std::unexpected(std::move(body.error()));
  // A missing or non-string "url", or a body that is not JSON, is counted as Offline.
  auto url = detail::text_member(*body, "url");
  if (!url) co_return std::unexpected(DriveError::offline());
  co_return std::move(*url);
}

}  // namespace quorvel::drive
