// The fake Drive at scale: seeding a large tree at once, and the memo of a folder's listing that lets "find"
// serve it page by page without walking the whole tree for each page.

#include <algorithm>

#include "base/crypto.hpp"
#include "fake_service/drive.hpp"
#include "fake_service/drive_detail.hpp"

namespace quorvel::fake {

using namespace drive_detail;

const std::vector<std::pair<std::string, std::string>>& Drive::Table::listing(const std::string& prefix) {
  if (listing_ && listing_->at_seq == next_seq && listing_->at_size == nodes.size() &&
      listing_->prefix == prefix)
    return listing_->items;
  Listing fresh{next_seq, nodes.size(), prefix, {}};
  for (const auto& [key, node] : nodes) {
    std::string path = path_of(node);
    if (path.starts_with(prefix) && live(node)) fresh.items.emplace_back(std::move(path), key);
  }
  std::sort(fresh.items.begin(), fresh.items.end());
  listing_ = std::move(fresh);
  return listing_->items;
}

std::optional<std::vector<Drive::Listed>> Drive::listed(const std::string& table_id) {
  std::lock_guard lock(mutex_);
  Table* t = table(table_id);
  if (!t) return std::nullopt;
  std::vector<Listed> out;
  for (const auto& [path, key] : t->listing("/")) {
    const Node& node = t->nodes.at(key);
    out.push_back(
        {key, path, node.folder, node.version, node.folder ? std::string() : base::sha256_hex(node.bytes)});
  }
  return out;
}

void Drive::seed(const std::string& table_id, const std::vector<SeedItem>& items) {
  std::lock_guard lock(mutex_);
  Table& t = tables_.at(table_id);
  std::map<std::string, std::string, std::less<>> folders;  // service path to key
  for (const auto& [key, node] : t.nodes)
    if (node.folder && t.live(node)) folders.emplace(t.path_of(node), key);

  // The key of the folder at a normalized path, made with its parents when missing; "" for the top.
  auto folder_key = [&](const std::string& path, auto& self) -> std::string {
    if (path.empty() || path == "/") return "";
    if (auto found = folders.find(path); found != folders.end()) return found->second;
    auto [parent, name] = split_parent(path);
    std::string parent_key = self(parent, self);
    std::string key = add_node(t, std::move(parent_key), std::move(name), true).key;
    folders.emplace(path, key);
    return key;
  };

  for (const SeedItem& item : items) {
    const std::string path = normalize(item.path);
    if (item.folder) {
      folder_key(path, folder_key);
      continue;
    }
    auto [parent, name] = split_parent(path);
    Node& node = add_node(t, folder_key(parent, folder_key), std::move(name), false);
    node.bytes = item.bytes;
  }
  // The feed never told of these: whoever read it before must start over.
  t.compacted_before = ++t.next_seq;
}

}  // namespace quorvel::fake
