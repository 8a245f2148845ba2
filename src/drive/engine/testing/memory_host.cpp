/*
 * Keeps an in-memory Drive folder in one map from lower-cased path to item, so a folder and
 * everything below it sort as one run of keys that list, remove and rename walk. Each DriveHost
 * call takes mutex_ and passes check, which counts the call, refuses paths that could leave the
 * folder and applies injected failures; only then does it edit items_. Helpers such as
 * insert_placeholder, rekey and make_parents expect that lock to be held already. The user_* acts
 * skip check, so they are neither counted nor failed on purpose, and they throw
 * std::invalid_argument on bad paths. Calls that replace or move an item first end its running
 * fetches through drop_fetches.
 */
#include "src/drive/engine/testing/memory_host.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive::testing {

namespace {

// Lowers only ASCII A to Z and keeps the length, so a key and the rel it came from line up byte
// for byte, which rekey relies on; other bytes, UTF-8 included, keep their case.
std::string fold(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The Drive folder itself is "", and every other path is segments without a way out.
bool safe_rel(std::string_view rel) {
  if (rel.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = rel.find('/', start);
    std::string_view segment =
        rel.substr(start, end == std::string_view::npos ? rel.size() - start : end - start);
    // Refuses an empty segment (from a leading, trailing or doubled slash), "." or "..", and any
    // segment holding a backslash or a NUL byte: "a//b" and "/a" fail, while "a/b.txt" passes.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
      return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// "a/b/c" gives "a/b", and a top-level "c" gives the empty Drive folder.
std::string_view parent_of(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string_view name_of(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// True only for keys strictly inside the folder: "a/b" is below "a", but "a" itself and "ab" are
// not.
bool below(const std::string& key, const std::string& folder_key) {
  return key.size() > folder_key.size() + 1 && key.compare(0, folder_key.size(), folder_key) == 0 &&
         key[folder_key.size()] == '/';
}

// Errors carry the path first, as in "a/b: already exists".
HostResult fail_with(std::string_view rel, std::string_view what) {
  return std::unexpected(fmt::format("{}: {}", rel, what));
}

}  // namespace

std::string MemoryDriveHost::folded(std::string_view path) {
  return fold(path);
}

// A rule with an empty path matches every path; otherwise the paths must match regardless of ASCII
// letter case.
bool MemoryDriveHost::failing(Op op, std::string_view rel) const {
  for (const auto& [failing_op, failing_rel] : failures_)
    if (failing_op == op && (failing_rel.empty() || fold(failing_rel) == fold(rel))) return true;
  return false;
}

// Counts the call before anything else, so refused calls and injected failures also show in
// calls(). A refused path is recorded as given, and the injected failure message has no path
// prefix.
HostResult MemoryDriveHost::check(Op op, std::string_view rel) {
  ++calls_;
  if (!safe_rel(rel)) {
    refused_.emplace_back(rel);
    return fail_with(rel, "refused: outside the Drive folder");
  }
  if (failing(op, rel)) return std::unexpected(std::string("injected failure"));
  return {};
}

// Top-level items need nothing more; a deeper item needs its parent to exist as a folder, so a
// file can never hold items.
HostResult MemoryDriveHost::check_parent(std::string_view rel) const {
  std::string_view parent = parent_of(rel);
  if (parent.empty()) return {};
  auto found = items_.find(fold(parent));
  if (found == items_.end() || !found->second.is_dir) return fail_with(rel, "the folder does not exist");
  return {};
}

// Only joins the rel under a fixed root without checking it, and it is not counted in calls().
std::filesystem::path MemoryDriveHost::abs_path(std::string_view rel) {
  return std::filesystem::path("/memory-drive") / std::string(rel);
}

std::optional<LocalMeta> MemoryDriveHost::stat(std::string_view rel) {
  std::lock_guard lock(mutex_);
  // A refused or failed stat answers none, the same as a missing item.
  if (!check(Op::Stat, rel)) return std::nullopt;
  // The Drive folder itself is never stored in items_, so it is answered as a folder with default
  // fields.
  if (rel.empty()) {
    LocalMeta root;
    root.is_dir = true;
    return root;
  }
  auto found = items_.find(fold(rel));
  if (found == items_.end()) return std::nullopt;
  const MemoryItem& it = found->second;
  // The seventh field is true for folders and for files whose bytes are here, and false for
  // dehydrated files. The name keeps the case the item was made with, not the case that was asked
  // for.
  return LocalMeta{it.identity,
                   it.size,
                   it.mtime_ms,
                   it.is_dir,
                   it.is_placeholder,
                   it.in_sync,
                   it.is_dir || it.bytes.has_value(),
                   std::string(name_of(it.rel))};
}

std::expected<std::string, std::string> MemoryDriveHost::read_range(std::string_view rel, int64_t offset,
                                                                    int64_t length) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::Read, rel); !ok) return std::unexpected(ok.error());
  auto found = items_.find(fold(rel));
  if (found == items_.end() || found->second.is_dir) return std::unexpected(std::string("no such file"));
  if (!found->second.bytes) return std::unexpected(std::string("the file is not on this computer"));
  if (offset < 0 || length < 0) return std::unexpected(std::string("a negative range"));
  const std::string& bytes = *found->second.bytes;
  // An offset at or past the end answers empty bytes, and substr shortens a length that runs past
  // the end: 10 bytes from offset 8 of a 12-byte file give the last 4.
  if (static_cast<uint64_t>(offset) >= bytes.size()) return std::string();
  return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

HostListing MemoryDriveHost::list_dir(std::string_view rel) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::ListDir, rel); !ok) return std::unexpected(ok.error());
  std::vector<std::string> names;
  std::string key = fold(rel);
  if (!rel.empty()) {
    auto found = items_.find(key);
    if (found == items_.end()) return std::unexpected(fmt::format("{}: does not exist", rel));
    if (!found->second.is_dir) return std::unexpected(fmt::format("{}: not a folder", rel));
  }
  // The root lists every key without a slash, which are the top-level items, in key order.
  if (rel.empty()) {
    for (const auto& [k, it] : items_)
      if (k.find('/') == std::string::npos) names.emplace_back(name_of(it.rel));
    return names;
  }
  // What lies below a folder is one run of keys from "{key}/" on; a large folder holds no walk of the rest.
  for (auto it = items_.lower_bound(key + "/"); it != items_.end() && below(it->first, key); ++it)
    if (it->first.find('/', key.size() + 1) == std::string::npos) names.emplace_back(name_of(it->second.rel));
  return names;
}

HostResult MemoryDriveHost::create_folder(std::string_view rel) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::CreateFolder, rel); !ok) return ok;
  // The Drive folder itself, or a name already taken in any letter case, is "already exists".
  if (rel.empty() || items_.contains(fold(rel))) return fail_with(rel, "already exists");
  if (auto ok = check_parent(rel); !ok) return ok;
  items_[fold(rel)] = MemoryItem::folder(std::string(rel));
  return {};
}

HostResult MemoryDriveHost::create_placeholder(std::string_view rel, const PlaceholderRecord& record) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::CreatePlaceholder, rel); !ok) return ok;
  return insert_placeholder(rel, record);
}

std::vector<HostResult> MemoryDriveHost::create_placeholders(std::string_view folder,
                                                             std::span<const NewPlaceholder> items) {
  std::lock_guard lock(mutex_);
  std::vector<HostResult> results;
  results.reserve(items.size());
  // Each item is checked and inserted on its own, so one failure does not stop the rest. Results
  // follow the order of `items`, each item counts as one call, and a second item with the same
  // name in any case gets "already exists".
  for (const NewPlaceholder& item : items) {
    const std::string rel = drive_path_join(folder, item.name);
    HostResult done = check(Op::CreatePlaceholder, rel);
    if (done) done = insert_placeholder(rel, item.record);
    results.push_back(std::move(done));
  }
  return results;
}

// The new item has no bytes, so a file starts dehydrated with the record's size; a folder gets
// size 0, and both start in sync.
HostResult MemoryDriveHost::insert_placeholder(std::string_view rel, const PlaceholderRecord& record) {
  if (rel.empty() || items_.contains(fold(rel))) return fail_with(rel, "already exists");
  if (auto ok = check_parent(rel); !ok) return ok;
  MemoryItem item;
  item.rel = std::string(rel);
  item.is_dir = record.is_dir;
  item.size = record.is_dir ? 0 : record.size;
  item.mtime_ms = record.mtime_ms;
  item.is_placeholder = true;
  item.identity = drive_identity(record.table_id, record.node_id);
  item.in_sync = true;
  item.read_only = record.read_only;
  items_[fold(rel)] = std::move(item);
  return {};
}

HostResult MemoryDriveHost::update_placeholder(std::string_view rel, const PlaceholderRecord& record,
                                               bool drop_data) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::UpdatePlaceholder, rel); !ok) return ok;
  auto found = items_.find(fold(rel));
  // A path with no item gets a new placeholder, as create_placeholder would make, without a second
  // check.
  if (found == items_.end()) return insert_placeholder(rel, record);
  MemoryItem& it = found->second;
  if (!it.is_placeholder) return fail_with(rel, "not a placeholder");
  if (it.is_dir != record.is_dir) return fail_with(rel, "a file and a folder");
  // The fetches running for the item and below it end first, so data they bring later cannot land
  // under the new identity or size.
  drop_fetches(found->first);
  it.identity = drive_identity(record.table_id, record.node_id);
  it.mtime_ms = record.mtime_ms;
  it.read_only = record.read_only;
  it.in_sync = true;
  if (!it.is_dir) {
    // Fetched pieces stay only when the data is kept and the size is unchanged; bytes already here
    // are dropped only with drop_data.
    if (drop_data || it.size != record.size) {
      it.partial.clear();
      it.fetched.clear();
    }
    it.size = record.size;
    if (drop_data) it.bytes.reset();
  }
  return {};
}

HostResult MemoryDriveHost::convert_to_placeholder(std::string_view rel, const PlaceholderRecord& record) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::Convert, rel); !ok) return ok;
  auto found = items_.find(fold(rel));
  if (found == items_.end()) return fail_with(rel, "does not exist");
  MemoryItem& it = found->second;
  // Bytes, size and kind stay as they are, and an item that is already a placeholder is converted
  // again without complaint.
  it.is_placeholder = true;
  it.identity = drive_identity(record.table_id, record.node_id);
  it.in_sync = true;
  it.read_only = record.read_only;
  return {};
}

void MemoryDriveHost::rekey(const std::string& from_key, std::string_view to) {
  std::string to_key = fold(to);
  Items moved;
  // Moved entries gather in a separate map and merge back after the scan, so the loop never meets
  // an entry it just added. Each rel keeps its tail past the old prefix: moving "A/B" to "C" turns
  // "A/B/x.txt" into "C/x.txt" under the key "c/x.txt".
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->first == from_key || below(it->first, from_key)) {
      MemoryItem item = std::move(it->second);
      item.rel = std::string(to) + item.rel.substr(from_key.size());
      moved[to_key + it->first.substr(from_key.size())] = std::move(item);
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  items_.merge(moved);
}

HostResult MemoryDriveHost::rename(std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::Rename, from); !ok) return ok;
  // Both paths are checked, so a rename counts as two calls, and an injected failure on either
  // path fails it.
  if (auto ok = check(Op::Rename, to); !ok) return ok;
  std::string from_key = fold(from), to_key = fold(to);
  if (from.empty() || to.empty() || !items_.contains(from_key)) return fail_with(from, "does not exist");
  // A rename to the same key only changes letter case, as "Docs" to "docs", and is allowed.
  if (to_key != from_key && items_.contains(to_key)) return fail_with(to, "already exists");
  // Moving a folder into itself, as "a" to "a/b", is refused.
  if (below(to_key, from_key)) return fail_with(to, "inside the item it moves");
  if (auto ok = check_parent(to); !ok) return ok;
  drop_fetches(from_key);
  rekey(from_key, to);
  return {};
}

HostResult MemoryDriveHost::remove(std::string_view rel) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::Remove, rel); !ok) return ok;
  if (rel.empty()) return fail_with(rel, "the Drive folder itself");
  std::string key = fold(rel);
  // The first key after "{key}/" is the folder's first child if it has one, so one lookup decides
  // whether the folder is empty. A path with no item is removed without error.
  auto next = items_.lower_bound(key + "/");
  if (next != items_.end() && below(next->first, key)) return fail_with(rel, "the folder is not empty");
  drop_fetches(key);
  items_.erase(key);
  return {};
}

std::expected<std::filesystem::path, std::string> MemoryDriveHost::move_out(std::string_view rel) {
  std::lock_guard lock(mutex_);
  if (auto ok = check(Op::MoveOut, rel); !ok) return std::unexpected(ok.error());
  std::string key = fold(rel);
  auto found = items_.find(key);
  if (rel.empty() || found == items_.end()) return std::unexpected(fmt::format("{}: does not exist", rel));
  // Each move gets its own numbered folder outside, counting from 1, so the first move of
  // "a/B.txt" lands at "/outside/1/B.txt" and equal names never collide.
  MovedOut out{
      std::string(rel),
      std::filesystem::path("/outside") / std::to_string(moved_out_.size() + 1) / std::string(name_of(rel)),
      found->second,
      {}};
  for (auto it = items_.begin(); it != items_.end();) {
    if (below(it->first, key)) {
      out.below.push_back(std::move(it->second));
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  items_.erase(key);
  moved_out_.push_back(out);
  return out.to;
}

void MemoryDriveHost::make_parents(std::string_view rel) {
  std::string_view parent = parent_of(rel);
  // Recurses up to the first ancestor that exists, then creates folders outward from it: with
  // nothing present, "a/b/c.txt" makes "a" and then "a/b".
  if (parent.empty() || items_.contains(fold(parent))) return;
  make_parents(parent);
  items_[fold(parent)] = MemoryItem::folder(std::string(parent));
}

LocalEvent MemoryDriveHost::user_write(std::string_view rel, std::string_view bytes, int64_t mtime_ms) {
  std::lock_guard lock(mutex_);
  if (!safe_rel(rel) || rel.empty()) throw std::invalid_argument("user_write: a path outside the folder");
  make_parents(rel);
  // operator[] makes an empty item for a new path, and its empty rel marks it as new; an existing
  // item keeps the case it was made with.
  MemoryItem& it = items_[fold(rel)];
  if (it.rel.empty()) it.rel = std::string(rel);
  if (it.is_dir) throw std::invalid_argument("user_write: a folder");
  // The whole content is here now, so fetched pieces are dropped. A placeholder keeps its identity
  // but goes out of sync.
  it.bytes = std::string(bytes);
  it.partial.clear();
  it.fetched.clear();
  it.size = static_cast<int64_t>(bytes.size());
  it.mtime_ms = mtime_ms;
  it.in_sync = false;
  return LocalChanged{it.rel};
}

LocalEvent MemoryDriveHost::user_make_folder(std::string_view rel) {
  std::lock_guard lock(mutex_);
  if (!safe_rel(rel) || rel.empty())
    throw std::invalid_argument("user_make_folder: a path outside the folder");
  make_parents(rel);
  MemoryItem& it = items_[fold(rel)];
  // An item already at the path, file or folder, is left as it is and is still reported.
  if (it.rel.empty()) it = MemoryItem::folder(std::string(rel));
  return LocalChanged{it.rel};
}

LocalEvent MemoryDriveHost::user_rename(std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  std::string from_key = fold(from);
  // Only the target is checked as a path; the source only has to exist.
  if (!safe_rel(to) || to.empty() || !items_.contains(from_key))
    throw std::invalid_argument("user_rename: no such item or a bad target");
  make_parents(to);
  rekey(from_key, to);
  // The renamed item is out of sync until the engine marks it again, as in the system's emulation; what
  // is below a renamed folder keeps its state.
  items_[fold(to)].in_sync = false;
  return LocalRenamed{std::string(from), std::string(to)};
}

LocalEvent MemoryDriveHost::user_remove(std::string_view rel) {
  std::lock_guard lock(mutex_);
  std::string key = fold(rel);
  // Removes the item and everything below it; a missing path still answers the event.
  std::erase_if(items_, [&](const auto& entry) { return entry.first == key || below(entry.first, key); });
  return LocalRemoved{std::string(rel)};
}

void MemoryDriveHost::fail(Op op, std::string rel) {
  std::lock_guard lock(mutex_);
  // Rules add up until clear_failures removes them all.
  failures_.emplace_back(op, std::move(rel));
}

void MemoryDriveHost::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::optional<MemoryItem> MemoryDriveHost::item(std::string_view rel) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(fold(rel));
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::vector<MemoryItem> MemoryDriveHost::items() const {
  std::lock_guard lock(mutex_);
  std::vector<MemoryItem> out;
  // In folded-key order, which is the path order items() promises.
  for (const auto& [key, it] : items_) out.push_back(it);
  return out;
}

std::vector<MovedOut> MemoryDriveHost::moved_out() const {
  std::lock_guard lock(mutex_);
  return moved_out_;
}

std::vector<std::string> MemoryDriveHost::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::size_t MemoryDriveHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace quorvel::drive::testing
