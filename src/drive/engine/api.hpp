#pragma once

// The Drive service client. Every Drive operation is a POST of a JSON body to "/quorveldb/drive/{operation}"
// made through a request function handed in (the program passes the authenticated service call); every kind
// of failure comes back as a DriveError. Replies are decoded strictly from their text: a record that is
// malformed gives "bad_response", a reply that lacks a record an operation needs counts as Offline.
//
// Calls hold no lock and may run at the same time from any task; nothing is cached.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "src/drive/engine/error.hpp"
#include "src/drive/engine/records.hpp"

namespace quorvel::drive {

// What the request function answers: the reply's effective status and its body text...
struct DriveReply {
  uint16_t status = 0;
  std::string body;
};
// ...or the failure of a call that got no reply: "signed_out", "offline" or another command error code.
struct DriveRequestFailure {
  std::string code;
  std::string message;
};
// Posts `body` to the API base URL followed by `path` as the signed-in user (one forced refresh on 401).
using DriveRequestFn = std::function<boost::asio::awaitable<std::expected<DriveReply, DriveRequestFailure>>(
    std::string path, base::Json body)>;

template <class T>
using DriveResult = std::expected<T, DriveError>;

// The same value with the keys of every object, at every depth, in ascending byte order; lists keep theirs.
base::OrderedJson json_canonicalize(const base::OrderedJson& value);

// Sends one operation; answers the body text of a reply whose effective status is 200 to 299. The request
// function, here and in every operation below, must outlive the call.
boost::asio::awaitable<DriveResult<std::string>> drive_api_request(const DriveRequestFn& request,
                                                                   std::string operation,
                                                                   base::OrderedJson body);

// The error of a refused request: the body's code and message, else one derived from the status.
DriveError drive_api_parse_error_body(uint16_t status, const base::Json& body);
// The sentence the user sees.
std::string drive_api_error_text(const DriveError& error);

DriveResult<RootsResponse> drive_api_decode_roots(std::string_view body);
DriveResult<RemoteNode> drive_api_parse_reply(std::string_view body);
DriveResult<ChangesPage> drive_api_decode_changes(std::string_view body);

// One page of a folder listing. A page that claims more but names no next cursor, or names the cursor it
// was asked with, is the last one: asking again would never end.
struct FindPage {
  std::vector<RemoteNode> items;
  bool has_more = false;
  std::optional<std::string> next_cursor;
};
DriveResult<FindPage> drive_api_decode_find(std::string_view body,
                                            const std::optional<std::string>& sent_cursor);

struct SharedListing {
  RemoteNode node;
  std::optional<std::string> role;
};
struct SharedPage {
  std::vector<SharedListing> items;
  bool has_more = false;
  std::optional<std::string> next_cursor;
};
DriveResult<SharedPage> drive_api_decode_shared(std::string_view body,
                                                const std::optional<std::string>& sent_cursor);

// The operations. Paths are paths inside a drive; they go out as service paths ("/a/b").
boost::asio::awaitable<DriveResult<RootsResponse>> drive_api_roots(const DriveRequestFn& request);
boost::asio::awaitable<DriveResult<SharedPage>> drive_api_shared_with_me(const DriveRequestFn& request,
                                                                         std::string table_id,
                                                                         std::optional<std::string> cursor);
boost::asio::awaitable<DriveResult<ChangesPage>> drive_api_fetch_changes(const DriveRequestFn& request,
                                                                         std::string table_id,
                                                                         std::optional<std::string> cursor);
boost::asio::awaitable<DriveResult<FindPage>> drive_api_find(const DriveRequestFn& request,
                                                             std::string table_id, std::string folder_path,
                                                             std::optional<std::string> cursor);
boost::asio::awaitable<DriveResult<RemoteNode>> drive_api_stat(const DriveRequestFn& request,
                                                               std::string table_id, std::string node_id);
// Makes the folder and any missing parents; answers the folder.
boost::asio::awaitable<DriveResult<RemoteNode>> drive_api_mkdir(const DriveRequestFn& request,
                                                                std::string table_id,
                                                                std::string folder_path);
boost::asio::awaitable<DriveResult<void>> drive_api_move(const DriveRequestFn& request, std::string table_id,
                                                         std::string node_id, std::string destination_folder,
                                                         std::string new_name);
boost::asio::awaitable<DriveResult<void>> drive_api_trash(const DriveRequestFn& request, std::string table_id,
                                                          std::string node_id);
// Puts the source's content into the target; none when the reply names no node (ask "stat").
boost::asio::awaitable<DriveResult<std::optional<RemoteNode>>> drive_api_replace(
    const DriveRequestFn& request, std::string table_id, std::string source_node_id,
    std::string target_node_id, std::optional<int64_t> expected_target_version);
boost::asio::awaitable<DriveResult<std::string>> drive_api_download_url(const DriveRequestFn& request,
                                                                        std::string table_id,
                                                                        std::string node_id);

}  // namespace quorvel::drive
