#pragma once

// The embedded web UI: a read-only table from path ("/index.html", "/assets/...") to the brotli-compressed
// bytes of that file, found through a perfect hash, with the script hashes the content-security policy needs.
// The table is static data of the executable, made by the build-time packer (tools/); nothing of it is
// computed or copied at run time, and only a requested file is decompressed. Immutable, so any thread may
// read it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/csp.hpp"
#include "context/perfect_hash.hpp"

namespace quorvel::context {

struct AssetEntry {
  std::string_view key;
  uint64_t offset;  // of the compressed bytes in the table's blob
  uint64_t size;
};

struct PageHashesEntry {
  std::string_view key;
  std::span<const CspHash> hashes;  // the page's own inline-script hashes
};

// A perfect-hash map over static entries in slot order.
template <class Entry>
class PerfectHashMap {
 public:
  constexpr PerfectHashMap() = default;
  constexpr PerfectHashMap(uint64_t seed, std::span<const DisplacementPair> displacements,
                           std::span<const Entry> entries)
      : seed_(seed),
        displacements_(displacements),
        entries_(entries),
        pairs_(static_cast<uint32_t>(displacements.size())),
        slots_(static_cast<uint32_t>(entries.size())) {}

  // The entry whose key has exactly these bytes, or null. One hash and one comparison.
  const Entry* find(std::string_view key) const {
    if (displacements_.empty() || entries_.empty()) return nullptr;
    const KeyHashes h = key_hashes(seed_, key);
    const DisplacementPair pair = displacements_[pairs_.of(h.g)];
    const Entry& entry = entries_[slots_.of(pair.d2 + h.f1 * pair.d1 + h.f2)];
    return entry.key == key ? &entry : nullptr;
  }

  uint64_t seed() const { return seed_; }
  std::span<const DisplacementPair> displacements() const { return displacements_; }
  std::span<const Entry> entries() const { return entries_; }

 private:
  uint64_t seed_ = 0;
  std::span<const DisplacementPair> displacements_;
  std::span<const Entry> entries_;
  Modulus pairs_;
  Modulus slots_;
};

// The packer's output as the program sees it.
struct EmbeddedAssetData {
  const uint8_t* blob = nullptr;  // every asset's compressed bytes
  PerfectHashMap<AssetEntry> assets;
  std::span<const CspHash> global_hashes;  // one per ".js" and ".mjs" asset
  PerfectHashMap<PageHashesEntry> pages;   // per HTML asset
};

// The table the build packed from the web UI bundle; defined by the packer's generated source.
const EmbeddedAssetData& embedded_web_ui();

// Decompresses one brotli stream, feeding at most 4096 bytes and taking at most 4096 bytes at a time. None
// when the stream is damaged, ends early or is followed by stray bytes.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> compressed);

class EmbeddedAssetTable {
 public:
  explicit EmbeddedAssetTable(const EmbeddedAssetData& data) : data_(data) {}

  // The file's bytes, decompressed afresh on every call; none when the key is absent or its data damaged.
  std::optional<std::vector<uint8_t>> get(std::string_view key) const;

  // The stored (compressed) bytes of a key, none when absent.
  std::optional<std::span<const uint8_t>> stored(std::string_view key) const;

  struct StoredEntry {
    std::string_view key;
    std::span<const uint8_t> compressed;
  };
  // Entries in table order.
  std::size_t size() const { return data_.assets.entries().size(); }
  StoredEntry entry(std::size_t index) const;

  // The global script hashes, then the page's own hashes (none for a key that is not an HTML page).
  std::vector<CspHash> hashes_for_page(std::string_view key) const;
  // The same two lists apart, without copying.
  std::span<const CspHash> global_hashes() const { return data_.global_hashes; }
  std::span<const CspHash> page_hashes(std::string_view key) const;

  const EmbeddedAssetData& data() const { return data_; }

 private:
  EmbeddedAssetData data_;
};

}  // namespace quorvel::context
