#pragma once

// A bundle packed in memory, seen through the same table type the program uses: what the tests and the
// benchmarks look up without embedding a table in the executable. The blob is the view's own copy, so a test
// may damage it. Header-only: it needs the table's types, not the program's library.

#include <memory>
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "tools/asset_packer/packer.hpp"

namespace quorvel::tools {

class PackedView {
 public:
  // None when the packer refuses the files.
  static std::unique_ptr<PackedView> pack(std::vector<BundleFile> files, const PackOptions& options = {}) {
    auto packed = pack_files(std::move(files), options);
    if (!packed) return nullptr;
    return std::unique_ptr<PackedView>(new PackedView(std::move(*packed)));
  }

  PackedView(const PackedView&) = delete;
  PackedView& operator=(const PackedView&) = delete;

  context::EmbeddedAssetTable table() const { return context::EmbeddedAssetTable(data_); }
  const PackedBundle& packed() const { return packed_; }
  std::vector<uint8_t>& blob() { return blob_; }
  std::vector<context::AssetEntry>& entries() { return entries_; }

 private:
  explicit PackedView(PackedBundle packed) : packed_(std::move(packed)) {
    for (const auto& asset : packed_.assets.entries) {
      entries_.push_back({asset.key, blob_.size(), asset.compressed.size()});
      blob_.insert(blob_.end(), asset.compressed.begin(), asset.compressed.end());
    }
    blob_.push_back(0);  // never empty, like the embedded blob
    for (const auto& hash : packed_.global_script_hashes) global_.push_back({context::CspHashKind::script, hash});
    page_hashes_.resize(packed_.pages.entries.size());
    for (size_t i = 0; i < packed_.pages.entries.size(); ++i) {
      for (const auto& hash : packed_.pages.entries[i].script_hashes) {
        page_hashes_[i].push_back({context::CspHashKind::script, hash});
      }
    }
    for (size_t i = 0; i < packed_.pages.entries.size(); ++i) {
      pages_.push_back({packed_.pages.entries[i].key, page_hashes_[i]});
    }
    data_.blob = blob_.data();
    data_.assets = {packed_.assets.seed, packed_.assets.displacements, entries_};
    data_.global_hashes = global_;
    data_.pages = {packed_.pages.seed, packed_.pages.displacements, pages_};
  }

  PackedBundle packed_;
  std::vector<uint8_t> blob_;
  std::vector<context::AssetEntry> entries_;
  std::vector<context::CspHash> global_;
  std::vector<std::vector<context::CspHash>> page_hashes_;
  std::vector<context::PageHashesEntry> pages_;
  context::EmbeddedAssetData data_;
};

}  // namespace quorvel::tools
