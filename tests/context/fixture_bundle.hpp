/*
 * Packs files with the real packer and lays the result out the way the embedded table reads it:
 * all compressed streams end to end in one owned buffer, one entry per asset with key, offset and
 * size, global and per-page hashes tagged as script hashes, and an EmbeddedAssetData pointing into
 * those members. Since that data refers to the object's own buffers, copying is deleted and only
 * pack creates the object, on the heap, so its addresses stay fixed.
 */
#pragma once

// A fixture bundle packed in memory by the real packer, seen through the same table type the program uses.
// The blob is the fixture's own copy, so a test may damage it.

#include <memory>
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "tools/asset_packer/packer.hpp"

namespace quorvel::context::testing {

class FixtureTable {
 public:
  static std::unique_ptr<FixtureTable> pack(std::vector<tools::BundleFile> files,
                                            const tools::PackOptions& options = {}) {
    auto packed = tools::pack_files(std::move(files), options);
    // A packer failure yields null rather than a partial fixture.
    if (!packed) return nullptr;
    return std::unique_ptr<FixtureTable>(new FixtureTable(std::move(*packed)));
  }

  FixtureTable(const FixtureTable&) = delete;
  FixtureTable& operator=(const FixtureTable&) = delete;

  // Each call builds a fresh view over the current members, so damage made through blob() and
  // entries() shows up in it.
  EmbeddedAssetTable table() const { return EmbeddedAssetTable(data_); }
  const tools::PackedBundle& packed() const { return packed_; }
  // Bytes and entry fields may be changed, but not the vectors' lengths, since data_ holds the
  // buffer's address.
  std::vector<uint8_t>& blob() { return blob_; }
  std::vector<AssetEntry>& entries() { return entries_; }

 private:
  explicit FixtureTable(tools::PackedBundle packed) : packed_(std::move(packed)) {
    for (const auto& asset : packed_.assets.entries) {
      // The offset is the blob length before appending, so entries cover consecutive ranges: sizes
      // 5 and 7 give offsets 0 and 5.
      entries_.push_back({asset.key, blob_.size(), asset.compressed.size()});
      blob_.insert(blob_.end(), asset.compressed.begin(), asset.compressed.end());
    }
    blob_.push_back(0);  // never empty, like the embedded blob
    for (const auto& hash : packed_.global_script_hashes) global_.push_back({CspHashKind::script, hash});
    page_hashes_.resize(packed_.pages.entries.size());
    for (size_t i = 0; i < packed_.pages.entries.size(); ++i) {
      for (const auto& hash : packed_.pages.entries[i].script_hashes) {
        page_hashes_[i].push_back({CspHashKind::script, hash});
      }
    }
    // Page records are built only after every hash list is complete, in the same order as the
    // packed pages.
    for (size_t i = 0; i < packed_.pages.entries.size(); ++i) {
      pages_.push_back({packed_.pages.entries[i].key, page_hashes_[i]});
    }
    data_.blob = blob_.data();
    data_.assets = {packed_.assets.seed, packed_.assets.displacements, entries_};
    data_.global_hashes = global_;
    data_.pages = {packed_.pages.seed, packed_.pages.displacements, pages_};
  }

  tools::PackedBundle packed_;
  std::vector<uint8_t> blob_;
  std::vector<AssetEntry> entries_;
  std::vector<CspHash> global_;
  std::vector<std::vector<CspHash>> page_hashes_;
  std::vector<PageHashesEntry> pages_;
  EmbeddedAssetData data_;
};

}  // namespace quorvel::context::testing
