/*
 * Holds the fake Drive's trees in memory and answers requests against them. Each drive is a Table
 * of Nodes keyed by text id, where a node knows only its parent's key and its own name. Paths are
 * therefore rebuilt by walking up, and lookups walk down one segment at a time. Every change made
 * through the test-facing methods goes through note(), which appends a record with the next
 * sequence number to the table's feed that "changes" later pages through. handle() checks the
 * prefix and the account's token, then the operation runs under mutex_; the setters take the same
 * lock.
 */
#include "fake_service/drive.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "fake_service/accounts.hpp"
#include "fake_service/drive_detail.hpp"

namespace quorvel::fake {

using nlohmann::json;

namespace drive_detail {

// Splits on '/' and drops empty pieces, so "//a/b/" gives {"a", "b"} and "" or "/" gives none. The
// loop runs while start <= size so the piece after the last slash is kept: for "/a" the first
// piece is empty and skipped, then "a" runs to the end and start becomes 3, which stops it.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Rebuilds from the segments, so "a//b/" becomes "/a/b".
std::string normalize(std::string_view path) {
  std::string out;
  for (const std::string& segment : segments(path)) out += "/" + segment;
  return out.empty() ? "/" : out;
}

// Because it works on segments, a trailing slash is ignored: "/a/b/" gives "/a" and "b". A
// top-level name gives an empty folder, which ensure_folder reads as the top, and "/" gives two
// empty strings.
std::pair<std::string, std::string> split_parent(std::string_view path) {
  std::vector<std::string> parts = segments(path);
  std::string name = parts.empty() ? std::string() : parts.back();
  if (!parts.empty()) parts.pop_back();
  std::string folder;
  for (const auto& part : parts) folder += "/" + part;
  return {folder, name};
}

// Sorts by the text of the path, byte by byte, so "/B" comes before "/a" and "/a b" before "/a/b".
std::vector<json> in_path_order(std::vector<std::pair<std::string, json>> listed) {
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json> out;
  for (auto& [path, record] : listed) out.push_back(std::move(record));
  return out;
}

// The status appears twice, as the HTTP status and as "statusCode" in the body, and the code both
// at the top and inside "error".
Reply refusal(unsigned status, std::string_view code, std::string_view message) {
  return Reply::json(
      status,
      {{"statusCode", status}, {"errorCode", code}, {"error", {{"code", code}, {"message", message}}}});
}

std::string text_of(const json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace drive_detail

using namespace drive_detail;

// Walks up through parent keys, putting each folder's name in front, until a node with an empty
// parent: "plan.txt" under "Projects" gives "/Projects/plan.txt". nodes.at throws for a missing
// key, so a node's folders must stay in the table while it does.
std::string Drive::Table::path_of(const Node& node) const {
  std::string path = "/" + node.name;
  for (std::string parent = node.parent; !parent.empty();) {
    const Node& folder = nodes.at(parent);
    path = "/" + folder.name + path;
    parent = folder.parent;
  }
  return path;
}

// Climbs to the top and fails at the first trashed node, so trashing a folder hides everything
// below it without touching those nodes, and restoring it brings them back.
bool Drive::Table::live(const Node& node) const {
  for (const Node* at = &node;;) {
    if (at->trashed) return false;
    if (at->parent.empty()) return true;
    at = &nodes.at(at->parent);
  }
}

// For each segment, scans every node for an untrashed one with that name whose parent is the node
// found so far, or the empty key at the top; the first match in key order wins. With no segments
// current stays nullptr, which is why "/" answers none.
Drive::Node* Drive::Table::at(std::string_view path) {
  Node* current = nullptr;
  for (const std::string& segment : segments(path)) {
    Node* next = nullptr;
    for (auto& [key, node] : nodes) {
      if (node.name == segment && node.parent == (current ? current->key : "") && !node.trashed) {
        next = &node;
        break;
      }
    }
    if (!next) return nullptr;
    current = next;
  }
  return current;
}

// contentUpdatedAt takes the updated sequence as seconds of a day: updated 3725 gives 01:02:05,
// and the hour wraps at 24. Size and sha256 are added only for files.
json Drive::Table::record(const Node& node) const {
  json out = {{"nodeId", node.id},
              {"path", path_of(node)},
              {"name", node.name},
              {"parentId", node.parent.empty() ? json(nullptr) : nodes.at(node.parent).id},
              {"nodeType", node.folder ? "FOLDER" : "FILE"},
              {"version", node.version},
              {"contentUpdatedAt", fmt::format("2026-01-01T{:02}:{:02}:{:02}Z", node.updated / 3600 % 24,
                                               node.updated / 60 % 60, node.updated % 60)}};
  if (!node.folder) {
    out["sizeBytes"] = node.bytes.size();
    out["sha256"] = base::sha256_hex(node.bytes);
  }
  return out;
}

// Stamps the record with the next sequence and moves next_seq on, which also makes a memoized
// listing stale. A move passes the path the item had before.
void Drive::Table::note(std::string_view op, const Node& node, std::optional<std::string> old_path) {
  json change = record(node);
  change["seq"] = next_seq++;
  change["op"] = op;
  if (old_path) change["oldPath"] = *old_path;
  feed.push_back(std::move(change));
}

Drive::Drive(Accounts& accounts) : accounts_(accounts) {
  // The standalone binary serves this small drive; tests replace or add to it.
  set_roots(json::array({{{"rootKey", "my"},
                          {"displayName", "My Drive"},
                          {"tableId", "t-my"},
                          {"kind", "MY_DRIVE"},
                          {"writable", true}}}));
  add_table("t-my");
  put_file("t-my", "/Welcome.txt", "Welcome to Quorvel Drive.\n");
  put_file("t-my", "/Projects/plan.txt", "1. Plan\n2. Do\n");
}

// Both prefixes go to handle(), which tells them apart again by prefix.
void Drive::install(FakeService& service) {
  service.route_prefix(std::string(kDrivePrefix), [this](const Request& r) { return handle(r); });
  service.route_prefix(std::string(kTransferPrefix), [this](const Request& r) { return handle(r); });
}

// Transfer paths go to transfer() without the token check made here. Drive operations need an
// authorized request and an object body, and their name is what follows the prefix, such as "find"
// for "/quorveldb/drive/find".
Reply Drive::handle(const Request& request) {
  if (request.path.starts_with(kTransferPrefix)) return transfer(request);
  if (!request.path.starts_with(kDrivePrefix)) return refusal(404, "NOT_FOUND", "no such operation");
  if (!accounts_.authorize(request))
    return Reply::json(401, {{"statusCode", 401}, {"message", "invalid token"}});
  json body = request.json();
  if (!body.is_object()) return refusal(400, "INVALID_REQUEST", "the body must be a JSON object");
  return operation(request, std::string_view(request.path).substr(kDrivePrefix.size()), body);
}

Drive::Table* Drive::table(std::string_view table_id) {
  auto found = tables_.find(table_id);
  return found == tables_.end() ? nullptr : &found->second;
}

const Drive::Table* Drive::table(std::string_view table_id) const {
  auto found = tables_.find(table_id);
  return found == tables_.end() ? nullptr : &found->second;
}

// One counter serves every table, so the seventh id is "7" with integer ids and "n7" otherwise,
// and switching mode never reuses a number.
std::string Drive::new_id() {
  return integer_ids_ ? std::to_string(next_id_++) : fmt::format("n{}", next_id_++);
}

// A new node takes version 1 and the table's current next_seq as updated, which is the sequence
// its CREATE record gets when note() follows. The returned reference is to the node stored in the
// map.
Drive::Node& Drive::add_node(Table& t, std::string parent, std::string name, bool folder) {
  Node node;
  node.key = new_id();
  node.id = integer_ids_ ? json(std::stoll(node.key)) : json(node.key);
  node.parent = std::move(parent);
  node.name = std::move(name);
  node.folder = folder;
  node.updated = t.next_seq;
  return t.nodes[node.key] = std::move(node);
}

// Walks the path by whole prefixes through at(), so a trashed folder is not reused and a fresh one
// is made beside it. A file at any prefix stops the walk with nullptr, and an empty path also
// yields nullptr, which callers read as the top.
Drive::Node* Drive::ensure_folder(Table& t, std::string_view path, bool record_changes) {
  Node* current = nullptr;
  for (const std::string& segment : segments(path)) {
    std::string prefix = current ? t.path_of(*current) + "/" + segment : "/" + segment;
    Node* next = t.at(prefix);
    if (next && !next->folder) return nullptr;
    if (!next) {
      next = &add_node(t, current ? current->key : "", segment, true);
      if (record_changes) t.note("CREATE", *next);
    }
    current = next;
  }
  return current;
}

void Drive::set_roots(json roots) {
  std::lock_guard lock(mutex_);
  roots_ = std::move(roots);
}

void Drive::set_policy(json policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

void Drive::add_table(const std::string& table_id) {
  std::lock_guard lock(mutex_);
  tables_.try_emplace(table_id);
}

void Drive::set_integer_ids(bool integers) {
  std::lock_guard lock(mutex_);
  integer_ids_ = integers;
}

std::string Drive::put_file(const std::string& table_id, const std::string& path, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  // A live item already at the path keeps its key and gets the new bytes, a higher version and an
  // UPDATE record. Otherwise the missing folders are made, each noted as CREATE, before the file's
  // own CREATE.
  if (Node* existing = t.at(path)) {
    existing->bytes = bytes;
    existing->version++;
    existing->updated = t.next_seq;
    t.note("UPDATE", *existing);
    return existing->key;
  }
  auto [folder_path, name] = split_parent(path);
  Node* folder = ensure_folder(t, folder_path, true);
  Node& node = add_node(t, folder ? folder->key : "", name, false);
  node.bytes = bytes;
  t.note("CREATE", node);
  return node.key;
}

std::string Drive::make_folder(const std::string& table_id, const std::string& path) {
  std::lock_guard lock(mutex_);
  return ensure_folder(tables_.at(table_id), path, true)->key;
}

void Drive::move(const std::string& table_id, const std::string& node_id, const std::string& new_path) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  Node& node = t.nodes.at(node_id);
  // Taken before anything changes, so the MOVE record can carry it as oldPath.
  std::string old_path = t.path_of(node);
  auto [folder_path, name] = split_parent(new_path);
  // The destination is found before the item takes its new name, which it might otherwise be found under.
  Node* folder = ensure_folder(t, folder_path, true);
  node.name = name;
  node.parent = folder ? folder->key : "";
  t.note("MOVE", node, old_path);
}

void Drive::trash(const std::string& table_id, const std::string& node_id) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  Node& node = t.nodes.at(node_id);
  node.trashed = true;
  t.note("TRASH", node);
}

void Drive::restore(const std::string& table_id, const std::string& node_id) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  Node& node = t.nodes.at(node_id);
  node.trashed = false;
  t.note("RESTORE", node);
}

void Drive::purge(const std::string& table_id, const std::string& node_id) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  // Noted before the erase, since record() needs the node and the folders above it.
  t.note("PURGE", t.nodes.at(node_id));
  // Everything below goes with it.
  std::vector<std::string> gone = {node_id};
  // gone grows while it is walked, so every descendant is collected level by level, trashed or
  // not; only the top item gets a feed record.
  for (std::size_t i = 0; i < gone.size(); ++i)
    for (const auto& [key, node] : t.nodes)
      if (node.parent == gone[i]) gone.push_back(key);
  for (const auto& key : gone) t.nodes.erase(key);
}

void Drive::share(const std::string& table_id, const std::string& node_id, const std::string& role) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  Node& node = t.nodes.at(node_id);
  // Only the role changes: an empty role notes ACCESS_LOST and any other ACCESS_GAINED, even when
  // a role was already set.
  node.role = role;
  t.note(role.empty() ? "ACCESS_LOST" : "ACCESS_GAINED", node);
}

std::optional<std::string> Drive::id_at(const std::string& table_id, const std::string& path) const {
  std::lock_guard lock(mutex_);
  const Table* t = table(table_id);
  if (!t) return std::nullopt;
  const Node* node = const_cast<Table*>(t)->at(path);
  return node ? std::optional(node->key) : std::nullopt;
}

std::optional<json> Drive::record(const std::string& table_id, const std::string& node_id) const {
  std::lock_guard lock(mutex_);
  const Table* t = table(table_id);
  if (!t || !t->nodes.contains(node_id)) return std::nullopt;
  return t->record(t->nodes.find(node_id)->second);
}

std::optional<std::string> Drive::content(const std::string& table_id, const std::string& node_id) const {
  std::lock_guard lock(mutex_);
  const Table* t = table(table_id);
  if (!t || !t->nodes.contains(node_id)) return std::nullopt;
  return t->nodes.find(node_id)->second.bytes;
}

// Starts at SIZE_MAX, so no cap applies until a test sets one.
void Drive::set_page_size(std::size_t items) {
  std::lock_guard lock(mutex_);
  page_size_ = items;
}

void Drive::compact_feed(const std::string& table_id) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  // With next_seq 10, compacted_before becomes 10, and changes_op answers resyncRequired for any
  // cursor below "seq-9".
  t.compacted_before = t.next_seq;
}

void Drive::set_resync_on_null_cursor(bool resync) {
  std::lock_guard lock(mutex_);
  resync_on_null_ = resync;
}

void Drive::set_upload_parts(uint64_t threshold, uint64_t part_size) {
  std::lock_guard lock(mutex_);
  part_threshold_ = threshold;
  part_size_ = part_size;
}

void Drive::fail_next_upload(std::string code, std::string message) {
  std::lock_guard lock(mutex_);
  // emplace replaces a failure that is still waiting, so only the last one set is used.
  upload_failure_.emplace(std::move(code), std::move(message));
}

void Drive::set_download_mode(DownloadMode mode, unsigned status) {
  std::lock_guard lock(mutex_);
  download_mode_ = mode;
  download_status_ = status;
}

void Drive::expire_transfer_urls() {
  std::lock_guard lock(mutex_);
  // Download URLs carry the generation as "g=", which sets URLs made after this call apart from
  // those handed out before.
  ++url_generation_;
}

}  // namespace quorvel::fake
