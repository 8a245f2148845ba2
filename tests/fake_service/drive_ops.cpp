// The fake Drive's operations under "/quorveldb/drive/" other than the uploads.

#include <algorithm>

#include <fmt/format.h>

#include "fake_service/drive.hpp"
#include "fake_service/drive_detail.hpp"

namespace quorvel::fake {

using nlohmann::json;
using namespace drive_detail;

namespace {

// A positive integer is taken as given; an absent, zero, negative or non-integer limit falls back,
// so {"limit": 0} reads as the default.
int64_t limit_of(const json& body, int64_t fallback) {
  auto found = body.find("limit");
  return found != body.end() && found->is_number_integer() && *found > 0 ? found->get<int64_t>() : fallback;
}

// Pages are addressed by the offset of their first item: "{prefix}{offset}".
std::optional<std::size_t> offset_of(const json& body, std::string_view prefix) {
  // No cursor, or a null one, starts at offset 0. A wrong prefix or a non-number after it gives
  // nullopt, which callers refuse as unknown, so a "find-" cursor cannot page "shared-with-me".
  auto found = body.find("cursor");
  if (found == body.end() || found->is_null()) return 0;
  if (!found->is_string()) return std::nullopt;
  std::string cursor = found->get<std::string>();
  if (!cursor.starts_with(prefix)) return std::nullopt;
  try {
    return std::stoull(cursor.substr(prefix.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The page of `items` that start at `offset` of `total`, with "hasMore" and "nextCursor" when more follow.
json page_of(std::vector<json> items, std::size_t offset, std::size_t total, std::string_view prefix) {
  json out = {{"items", json::array()}, {"hasMore", false}};
  // hasMore and nextCursor depend on where the page ends within total. With 250 items from offset
  // 200 and a limit of 100, the page holds 50 and end is 250, so no cursor follows; from offset
  // 100, end is 200 and the cursor is "find-200".
  const std::size_t end = std::min(total, offset + items.size());
  for (json& item : items) out["items"].push_back(std::move(item));
  if (end < total) {
    out["hasMore"] = true;
    out["nextCursor"] = fmt::format("{}{}", prefix, end);
  }
  return out;
}

// A page of `records` from `offset`.
json page(std::vector<json> records, std::size_t offset, std::size_t limit, std::string_view prefix) {
  std::vector<json> items;
  // Only the slice from offset to offset plus limit is kept; an offset past the end gives an empty
  // page with hasMore false.
  for (std::size_t i = offset; i < std::min(records.size(), offset + limit); ++i)
    items.push_back(std::move(records[i]));
  return page_of(std::move(items), offset, records.size(), prefix);
}

}  // namespace

Reply Drive::operation(const Request& request, std::string_view name, const json& body) {
  // mutex_ is held for the whole operation, so every *_op runs locked and may use the helpers.
  // Roots and uploads are answered before the tableId check. Every later operation can count on
  // its table existing, which is why they dereference table() without a test.
  std::lock_guard lock(mutex_);
  if (name == "desktop/roots") return roots_op();
  if (name == "uploads/create") return upload_create_op(request, body);
  if (name == "uploads/part-urls") return upload_part_urls_op(request, body);
  if (name == "uploads/complete-multipart") return upload_complete_op(body);
  if (name == "uploads/commit") return upload_commit_op(body);
  if (!table(text_of(body, "tableId"))) return refusal(404, "NOT_FOUND", "no such drive");
  if (name == "shared-with-me") return shared_with_me_op(body);
  if (name == "changes") return changes_op(body);
  if (name == "find") return find_op(body);
  if (name == "stat") return stat_op(body);
  if (name == "mkdir") return mkdir_op(body);
  if (name == "move") return move_op(body);
  if (name == "trash") return trash_op(body);
  if (name == "fs/replace") return replace_op(body);
  if (name == "download-url") return download_url_op(request, body);
  return refusal(404, "NOT_FOUND", "no such operation");
}

Reply Drive::roots_op() {
  return Reply::json(200, {{"roots", roots_}, {"policy", policy_}});
}

Reply Drive::shared_with_me_op(const json& body) {
  // Lists every live item with a non-empty role, in path order, as its record and role. A page
  // holds at most the smaller of the asked limit (1000 by default) and the page size.
  Table& t = *table(text_of(body, "tableId"));
  auto offset = offset_of(body, "shared-");
  if (!offset) return refusal(400, "INVALID_REQUEST", "unknown cursor");
  std::vector<std::pair<std::string, json>> listed;
  for (const auto& [key, node] : t.nodes)
    if (!node.role.empty() && t.live(node))
      listed.emplace_back(t.path_of(node), json{{"node", t.record(node)}, {"role", node.role}});
  return Reply::json(200, page(in_path_order(std::move(listed)), *offset,
                               std::min<std::size_t>(limit_of(body, 1000), page_size_), "shared-"));
}

Reply Drive::changes_op(const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  // Names the last sequence handed out, so an empty feed with next_seq 1 answers "seq-0".
  const std::string current = fmt::format("seq-{}", t.next_seq - 1);
  const json resync = {{"changes", json::array()}, {"cursor", current}, {"resyncRequired", true}};
  uint64_t after = 0;
  auto cursor = body.find("cursor");
  if (cursor == body.end() || cursor->is_null()) {
    if (resync_on_null_) return Reply::json(200, resync);
  } else {
    std::string text = cursor->is_string() ? cursor->get<std::string>() : "";
    if (!text.starts_with("seq-")) return refusal(400, "INVALID_REQUEST", "unknown cursor");
    try {
      after = std::stoull(text.substr(4));
    } catch (const std::exception&) {
      return refusal(400, "INVALID_REQUEST", "unknown cursor");
    }
    // A cursor is kept while the change right after it has not been compacted: with
    // compacted_before 5, "seq-4" reads on and "seq-3" answers resyncRequired with the current
    // cursor.
    if (after + 1 < t.compacted_before) return Reply::json(200, resync);
  }
  const auto limit = std::min<std::size_t>(limit_of(body, 500), page_size_);
  json out = {{"changes", json::array()}, {"hasMore", false}};
  uint64_t last = after;
  // The feed is in sequence order, so records up to the cursor are skipped and the next ones taken
  // up to the limit. hasMore is set only when one more exists past a full page. The returned
  // cursor is the last sequence sent, or the cursor given when nothing was sent.
  for (const json& change : t.feed) {
    if (change["seq"].get<uint64_t>() <= after) continue;
    if (out["changes"].size() == limit) {
      out["hasMore"] = true;
      break;
    }
    out["changes"].push_back(change);
    last = change["seq"].get<uint64_t>();
  }
  out["cursor"] = fmt::format("seq-{}", last);
  return Reply::json(200, out);
}

Reply Drive::find_op(const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  // The prefix ends with "/" so "/ab" is not listed under "/a". Every live item below it, at any
  // depth, is listed. The memo is reused while next_seq, the node count and the prefix are
  // unchanged, so paging a still tree builds it once.
  const std::string folder_path = normalize(text_of(body, "path"));
  Node* folder = t.at(folder_path);
  if (folder_path != "/" && (!folder || !folder->folder)) return refusal(404, "NOT_FOUND", "no such folder");
  auto offset = offset_of(body, "find-");
  if (!offset) return refusal(400, "INVALID_REQUEST", "unknown cursor");
  const std::string prefix = folder_path == "/" ? "/" : folder_path + "/";
  // Records only for the page asked: a large drive is listed in many pages.
  const auto& listed = t.listing(prefix);
  const std::size_t limit = std::min<std::size_t>(limit_of(body, 1000), page_size_);
  std::vector<json> items;
  for (std::size_t i = *offset; i < std::min(listed.size(), *offset + limit); ++i)
    items.push_back(t.record(t.nodes.at(listed[i].second)));
  return Reply::json(200, page_of(std::move(items), *offset, listed.size(), "find-"));
}

Reply Drive::stat_op(const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  auto found = t.nodes.find(text_of(body, "nodeId"));
  if (found == t.nodes.end() || !t.live(found->second)) return refusal(404, "NOT_FOUND", "no such item");
  return Reply::json(200, t.record(found->second));
}

// Only the first path is used. Without "parents": true the direct parent must exist already. An
// existing folder at the path is answered again, so a repeated mkdir gets the same record instead
// of a conflict.
Reply Drive::mkdir_op(const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  auto paths = body.find("paths");
  if (paths == body.end() || !paths->is_array() || paths->empty() || !(*paths)[0].is_string())
    return refusal(400, "INVALID_REQUEST", "paths must list a folder");
  const std::string path = normalize((*paths)[0].get<std::string>());
  if (path == "/") return refusal(400, "INVALID_PATH", "the top of the drive exists");
  const std::string parent_path = split_parent(path).first;
  if (!body.value("parents", false) && !parent_path.empty() && !t.at(parent_path))
    return refusal(404, "NOT_FOUND", "no such folder");
  Node* folder = ensure_folder(t, path, true);
  if (!folder) return refusal(409, "NAME_CONFLICT", "a file has that name");
  return Reply::json(200, {{"folders", json::array({t.record(*folder)})}});
}

// Checks, in order: one live item, a destination folder or the top, a name without a slash, a
// target not taken by another live item, and a destination that is not the item or below it. The
// walk up from the destination refuses moving "/a" into "/a/b".
Reply Drive::move_op(const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  auto ids = body.find("nodeIds");
  if (ids == body.end() || !ids->is_array() || ids->size() != 1 || !(*ids)[0].is_string())
    return refusal(400, "INVALID_REQUEST", "nodeIds must list one item");
  auto found = t.nodes.find((*ids)[0].get<std::string>());
  if (found == t.nodes.end() || !t.live(found->second)) return refusal(404, "NOT_FOUND", "no such item");
  Node& node = found->second;
  const std::string destination = normalize(text_of(body, "destinationPath"));
  Node* folder = destination == "/" ? nullptr : t.at(destination);
  if (destination != "/" && (!folder || !folder->folder)) return refusal(404, "NOT_FOUND", "no such folder");
  const std::string new_name = text_of(body, "newName").empty() ? node.name : text_of(body, "newName");
  if (new_name.find('/') != std::string::npos) return refusal(400, "NAME_INVALID", "a name has no slash");
  const std::string target = (destination == "/" ? "" : destination) + "/" + new_name;
  if (Node* taken = t.at(target); taken && taken != &node)
    return refusal(409, "NAME_CONFLICT", "the name is taken");
  for (const Node* up = folder; up; up = up->parent.empty() ? nullptr : &t.nodes.at(up->parent))
    if (up == &node) return refusal(400, "INVALID_PATH", "a folder cannot go inside itself");
  const std::string old_path = t.path_of(node);
  node.parent = folder ? folder->key : "";
  node.name = new_name;
  t.note("MOVE", node, old_path);
  return Reply::json(200, {{"moved", 1}});
}

Reply Drive::trash_op(const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  auto ids = body.find("nodeIds");
  if (ids == body.end() || !ids->is_array())
    return refusal(400, "INVALID_REQUEST", "nodeIds must list items");
  // Each id is trashed and noted as soon as it passes. An id that fails later answers 404 after
  // the earlier ones are already in the trash, and an id listed twice fails the second time, since
  // it is no longer live.
  for (const json& id : *ids) {
    auto found = id.is_string() ? t.nodes.find(id.get<std::string>()) : t.nodes.end();
    if (found == t.nodes.end() || !t.live(found->second)) return refusal(404, "NOT_FOUND", "no such item");
    found->second.trashed = true;
    t.note("TRASH", found->second);
  }
  return Reply::json(200, {{"trashed", ids->size()}});
}

// The source's bytes move into the target, which keeps its id and gets a higher version; the
// source is then noted as PURGE and erased. A given expectedTargetVersion must equal the target's
// version: a client that read version 3 gets VERSION_CONFLICT once it is 4.
Reply Drive::replace_op(const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  auto source = t.nodes.find(text_of(body, "sourceNodeId"));
  auto target = t.nodes.find(text_of(body, "targetNodeId"));
  if (source == t.nodes.end() || target == t.nodes.end() || !t.live(source->second) ||
      !t.live(target->second))
    return refusal(404, "NOT_FOUND", "no such item");
  if (source->second.folder || target->second.folder)
    return refusal(400, "UNSUPPORTED", "only files are replaced");
  const json expected = body.value("expectedTargetVersion", json(nullptr));
  if (!expected.is_null() && expected != target->second.version)
    return refusal(409, "VERSION_CONFLICT", "the item changed since");
  Node& into = target->second;
  into.bytes = source->second.bytes;
  into.version++;
  into.updated = t.next_seq;
  t.note("UPDATE", into);
  t.note("PURGE", source->second);
  t.nodes.erase(source);
  return Reply::json(200, {{"node", t.record(into)}});
}

// The URL is built from the request's own base so the same server serves it. It names the table,
// the item's key and the current URL generation.
Reply Drive::download_url_op(const Request& request, const json& body) {
  Table& t = *table(text_of(body, "tableId"));
  auto found = t.nodes.find(text_of(body, "nodeId"));
  if (found == t.nodes.end() || !t.live(found->second) || found->second.folder)
    return refusal(404, "NOT_FOUND", "no such file");
  return Reply::json(200, {{"url", fmt::format("{}{}get/{}/{}?g={}", url_base(request), kTransferPrefix,
                                               text_of(body, "tableId"), found->first, url_generation_)}});
}

}  // namespace quorvel::fake
