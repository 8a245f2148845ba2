#pragma once

// The service's Drive records as this program reads them, and their descriptions for the strict JSON reader:
// unknown keys are skipped, a known key given twice fails, ids come as strings or integers and are kept as
// text. A failed read names the record ("expected struct Root").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"

namespace quorvel::drive {

enum class RootKind : uint8_t { MyDrive, SharedSpace, SharedWithMe, Drive };
std::string_view root_kind_text(RootKind kind);

struct Root {
  std::string root_key;
  std::string display_name;
  std::string table_id;
  std::string path;
  bool writable = false;
  RootKind kind = RootKind::MyDrive;
  friend bool operator==(const Root&, const Root&) = default;
};

struct DrivePolicy {
  bool mount_enabled = true;
  bool desktop_sync_enabled = true;
  friend bool operator==(const DrivePolicy&, const DrivePolicy&) = default;
};

struct RootsResponse {
  std::vector<Root> roots;
  DrivePolicy policy;
};

enum class NodeType : uint8_t { File, Folder };
std::string_view node_type_text(NodeType type);

struct RemoteNode {
  std::string node_id;
  std::string path;  // the item's service path as sent
  std::string name;
  std::optional<std::string> parent_id;
  NodeType node_type = NodeType::File;
  std::optional<int64_t> size_bytes;
  std::optional<std::string> sha256;
  std::optional<int64_t> version;
  std::optional<std::string> content_updated_at;  // RFC 3339
  friend bool operator==(const RemoteNode&, const RemoteNode&) = default;
};

enum class ChangeOp : uint8_t {
  Create,
  Update,
  Move,
  Trash,
  Restore,
  Purge,
  AccessGained,
  AccessLost,
  Unknown
};
std::string_view change_op_text(ChangeOp op);

struct Change {
  int64_t seq = 0;
  ChangeOp op = ChangeOp::Unknown;
  std::string node_id;
  std::optional<std::string> parent_id;
  std::string path;
  std::optional<std::string> old_path;
  std::string name;
  NodeType node_type = NodeType::File;
  std::optional<int64_t> size_bytes;
  std::optional<std::string> sha256;
  std::optional<int64_t> version;
  std::optional<std::string> content_updated_at;
  friend bool operator==(const Change&, const Change&) = default;
};

struct ChangesPage {
  std::vector<Change> changes;
  std::string cursor;
  bool has_more = false;
  bool resync_required = false;
};

// An item shared with the user as the Drive folder shows it, under its SHARED_WITH_ME root.
struct SharedRoot {
  std::string table_id;
  std::string node_id;
  std::string path;  // normalized service path
  std::string name;  // local name, unique within the table
  bool is_dir = false;
  bool writable = false;
  friend bool operator==(const SharedRoot&, const SharedRoot&) = default;
};

// The descriptions, built once. IdValue: a JSON string as it is, a JSON integer as its decimal text.
const base::json::Untagged<std::string>& id_value_reader();
const base::json::Record<Root>& root_record();
const base::json::Record<DrivePolicy>& drive_policy_record();
const base::json::Record<RootsResponse>& roots_response_record();
const base::json::Record<RemoteNode>& remote_node_record();
const base::json::Record<Change>& change_record();
const base::json::Record<ChangesPage>& changes_page_record();

}  // namespace quorvel::drive
