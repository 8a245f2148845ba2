/*
 * Builds the JSON readers that turn service responses into Drive records, and maps each enum to
 * and from its wire text. Each enum's values follow its text table's order, so the enum value is
 * the table index in both directions. Readers compose: a roots response holds a list of Root
 * readers and a policy reader, and a changes page holds a list of Change readers. Node and parent
 * ids go through the untagged id reader, which accepts text or an integer.
 */
#include "src/drive/engine/records.hpp"

#include <array>
#include <expected>

#include <fmt/format.h>

namespace quorvel::drive {
namespace json = base::json;
namespace {

// Order must match RootKind's declaration, since root_kind_text and enum_reader cast between index
// and value.
constexpr std::array<std::string_view, 4> kRootKinds = {"MY_DRIVE", "SHARED_SPACE", "SHARED_WITH_ME",
                                                        "DRIVE"};
constexpr std::array<std::string_view, 2> kNodeTypes = {"FILE", "FOLDER"};
// The last entry pairs with ChangeOp::Unknown; change_op_reader never matches it and uses Unknown
// only as a fallback.
constexpr std::array<std::string_view, 9> kChangeOps = {
    "CREATE", "UPDATE", "MOVE", "TRASH", "RESTORE", "PURGE", "ACCESS_GAINED", "ACCESS_LOST", "UNKNOWN"};

// "unknown variant `X`, expected one of `A`, `B`".
template <std::size_t N>
std::string unknown_variant(std::string_view text, const std::array<std::string_view, N>& known) {
  // Every name after the first is preceded by ", "; for kNodeTypes and "LINK" the message is
  // "unknown variant `LINK`, expected one of `FILE`, `FOLDER`".
  std::string list;
  for (std::string_view name : known) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", name);
  return fmt::format("unknown variant `{}`, expected one of {}", text, list);
}

template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& known) {
  // The table is captured by reference and is a namespace-scope constant, so it outlives the
  // static readers. Matching is exact and case-sensitive, and a miss fails the read with the
  // unknown_variant text.
  return json::convert(json::text(), [&known](std::string text) -> std::expected<E, std::string> {
    for (std::size_t i = 0; i < N; ++i)
      if (known[i] == text) return static_cast<E>(i);
    return std::unexpected(unknown_variant(text, known));
  });
}

auto change_op_reader() {
  return json::convert(json::text(), [](std::string text) {
    // Stops before the last entry, so "UNKNOWN" and any unrecognized op both become
    // ChangeOp::Unknown instead of failing the read.
    for (std::size_t i = 0; i + 1 < kChangeOps.size(); ++i)
      if (kChangeOps[i] == text) return static_cast<ChangeOp>(i);
    return ChangeOp::Unknown;
  });
}

}  // namespace

std::string_view root_kind_text(RootKind kind) {
  // No range check: kind must be a declared enumerator.
  return kRootKinds[static_cast<std::size_t>(kind)];
}

std::string_view node_type_text(NodeType type) {
  return kNodeTypes[static_cast<std::size_t>(type)];
}

std::string_view change_op_text(ChangeOp op) {
  return kChangeOps[static_cast<std::size_t>(op)];
}

const json::Untagged<std::string>& id_value_reader() {
  // A JSON 42 and a JSON "42" both read as the id "42".
  static const auto reader = json::untagged<std::string>(
      "IdValue", json::text(), json::convert(json::i64(), [](int64_t id) { return std::to_string(id); }));
  return reader;
}

const json::Record<Root>& root_record() {
  // A function-local static, built on the first call and shared by reference with every later
  // caller.
  static const auto record = json::Record<Root>("Root")
                                 .required("rootKey", &Root::root_key)
                                 .required("displayName", &Root::display_name)
                                 .required("tableId", &Root::table_id)
                                 .defaulted("path", &Root::path)
                                 .defaulted("writable", &Root::writable)
                                 .required("kind", &Root::kind, enum_reader<RootKind>(kRootKinds));
  return record;
}

const json::Record<DrivePolicy>& drive_policy_record() {
  static const auto record = json::Record<DrivePolicy>("DrivePolicy")
                                 .defaulted("mountEnabled", &DrivePolicy::mount_enabled)
                                 .defaulted("desktopSyncEnabled", &DrivePolicy::desktop_sync_enabled);
  return record;
}

const json::Record<RootsResponse>& roots_response_record() {
  // Both fields are defaulted, so a response without roots reads as an empty list and one without
  // policy keeps DrivePolicy's values.
  static const auto record = json::Record<RootsResponse>("RootsResponse")
                                 .defaulted("roots", &RootsResponse::roots, json::list(root_record()))
                                 .defaulted("policy", &RootsResponse::policy, drive_policy_record());
  return record;
}

const json::Record<RemoteNode>& remote_node_record() {
  // nodeId and nodeType must be present. Size, hash, version and timestamp may be absent, and a
  // missing path or name is accepted.
  static const auto record =
      json::Record<RemoteNode>("RemoteNode")
          .required("nodeId", &RemoteNode::node_id, id_value_reader())
          .defaulted("path", &RemoteNode::path)
          .defaulted("name", &RemoteNode::name)
          .optional("parentId", &RemoteNode::parent_id, id_value_reader())
          .required("nodeType", &RemoteNode::node_type, enum_reader<NodeType>(kNodeTypes))
          .optional("sizeBytes", &RemoteNode::size_bytes)
          .optional("sha256", &RemoteNode::sha256)
          .optional("version", &RemoteNode::version)
          .optional("contentUpdatedAt", &RemoteNode::content_updated_at);
  return record;
}

const json::Record<Change>& change_record() {
  // op uses the lenient reader, so an unrecognized op does not fail the page, while an unknown
  // nodeType does.
  static const auto record = json::Record<Change>("Change")
                                 .defaulted("seq", &Change::seq)
                                 .required("op", &Change::op, change_op_reader())
                                 .required("nodeId", &Change::node_id, id_value_reader())
                                 .optional("parentId", &Change::parent_id, id_value_reader())
                                 .defaulted("path", &Change::path)
                                 .optional("oldPath", &Change::old_path)
                                 .defaulted("name", &Change::name)
                                 .required("nodeType", &Change::node_type, enum_reader<NodeType>(kNodeTypes))
                                 .optional("sizeBytes", &Change::size_bytes)
                                 .optional("sha256", &Change::sha256)
                                 .optional("version", &Change::version)
                                 .optional("contentUpdatedAt", &Change::content_updated_at);
  return record;
}

const json::Record<ChangesPage>& changes_page_record() {
  // cursor is the page's only required field.
  static const auto record = json::Record<ChangesPage>("ChangesPage")
                                 .defaulted("changes", &ChangesPage::changes, json::list(change_record()))
                                 .required("cursor", &ChangesPage::cursor)
                                 .defaulted("hasMore", &ChangesPage::has_more)
                                 .defaulted("resyncRequired", &ChangesPage::resync_required);
  return record;
}

}  // namespace quorvel::drive
