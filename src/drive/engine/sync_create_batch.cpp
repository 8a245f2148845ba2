#include "src/drive/engine/sync_create_batch.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {

namespace {

std::string folded(std::string_view rel) {
  std::string out(rel);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

// The store and these keys compare letter case in ASCII alone; the folder may fold more (Windows folds each
// UTF-16 unit), so a name beyond ASCII could meet a gathered sibling only the folder sees as the same.
bool ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void warn(std::string_view text) {
  log::warn(kEngineLogTarget, "drive: couldn't apply a server change: {}", text);
}

}  // namespace

bool SyncCreateBatch::take(const DriveNode& node) {
  const std::size_t depth = static_cast<std::size_t>(std::count(node.rel.begin(), node.rel.end(), '/'));
  // What lies deeper may sit in a folder gathered here; a case sibling of a gathered item must find its row.
  if (depth != depth_ || taken_.contains(folded(node.rel))) flush();
  depth_ = depth;
  if (!ascii(drive_path_file_name(node.rel))) return false;
  const std::string folder(drive_path_parent(node.rel));
  if (!present_.contains(folder)) {
    if (!folder.empty()) {
      auto meta = context_.host.stat(folder);
      if (!meta || !meta->is_dir) return false;
    }
    present_.insert(folder);
  }
  auto row = drive_store_node_by_rel(context_.store, node.rel);
  if (!row || *row || context_.host.stat(node.rel)) return false;
  Folder& gathered = folders_[folder];
  gathered.items.push_back(
      {std::string(drive_path_file_name(node.rel)), drive_engine_node_placeholder(node, context_.roots)});
  gathered.nodes.push_back(node);
  taken_.insert(folded(node.rel));
  return true;
}

void SyncCreateBatch::flush() {
  auto folders = std::exchange(folders_, {});
  taken_.clear();
  present_.clear();
  for (auto& [folder, gathered] : folders) {
    std::vector<HostResult> made = context_.host.create_placeholders(folder, gathered.items);
    for (std::size_t i = 0; i < gathered.nodes.size(); ++i) {
      DriveNode& row = gathered.nodes[i];
      if (i >= made.size() || !made[i]) {
        warn(fmt::format("{}: {}", row.rel, i < made.size() ? made[i].error() : "not made"));
        unapplied_.push_back(row.table_id);
        continue;
      }
      row.state = NodeState::Synced;
      if (auto written = drive_store_upsert_node(context_.store, row); !written)
        warn(fmt::format("state store: {}", written.error().text));
    }
  }
}

}  // namespace quorvel::drive
