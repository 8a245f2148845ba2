#pragma once

// The asset packer: turns a web UI bundle folder into the program's asset table. Each file is
// brotli-compressed (and decompressed again to prove the round trip), keyed by "/" and its path inside the
// folder, and placed by a perfect hash; the SHA-256 hashes of the scripts and of the HTML pages' inline
// scripts go beside them for the content-security policy. The result is written as a binary blob and a C++
// source that embeds the blob read-only (assembler .incbin) and describes the table in constant arrays.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/perfect_hash.hpp"

namespace quorvel::tools {

struct PackedAsset {
  std::string key;
  std::vector<uint8_t> compressed;
};

struct PackedPage {
  std::string key;
  std::vector<std::string> script_hashes;  // of the page's inline scripts
};

template <class Entry>
struct PackedMap {
  uint64_t seed = 0;
  std::vector<context::DisplacementPair> displacements;
  std::vector<Entry> entries;  // in slot order
};

struct PackedBundle {
  PackedMap<PackedAsset> assets;
  std::vector<std::string> global_script_hashes;  // one per distinct ".js"/".mjs" file, in key order
  PackedMap<PackedPage> pages;
};

struct PackOptions {
  int quality = 11;  // brotli quality, 0 to 11
  int window = 22;   // brotli window bits
  // Compresses one file; brotli with the settings above when empty. The packer checks its output either way.
  std::function<std::expected<std::vector<uint8_t>, std::string>(std::string_view)> compress;
};

struct BundleFile {
  std::string key;  // "/index.html"
  std::string content;
};

// Reads every regular file under `folder` (keys in byte order). Fails on a file that cannot be read or whose
// name is not UTF-8.
std::expected<std::vector<BundleFile>, std::string> read_bundle(const std::filesystem::path& folder);

// Packs files in memory. Fails when a compressed file does not decompress back to its input, or on duplicate
// keys.
std::expected<PackedBundle, std::string> pack_files(std::vector<BundleFile> files,
                                                    const PackOptions& options = {});

std::expected<PackedBundle, std::string> pack_bundle(const std::filesystem::path& folder,
                                                     const PackOptions& options = {});

// A perfect hash for `keys`: the seed, one displacement pair per five keys (rounded up) and, for each slot,
// the index of the key that lands there. Tries seeds from `first_seed` upwards.
struct PerfectHash {
  uint64_t seed = 0;
  std::vector<context::DisplacementPair> displacements;
  std::vector<uint32_t> slot_to_key;
};
std::expected<PerfectHash, std::string> build_perfect_hash(const std::vector<std::string_view>& keys,
                                                           uint64_t first_seed = 0x517565727665ULL);

// "'sha256-<Base64 of the SHA-256 digest>'".
std::string script_hash(std::string_view script);
// The hashes of the inline scripts (script elements without a src attribute) of an HTML page, in page order.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The assembler lines that place the file `blob` into read-only data under the C symbol `symbol`.
std::string incbin_asm(std::string_view symbol, const std::filesystem::path& blob);
// A C++ string literal for arbitrary bytes.
std::string cpp_string_literal(std::string_view bytes);

// Writes the blob (`blob_path`) and the C++ source (`source_path`) that defines
// quorvel::context::embedded_web_ui().
std::expected<void, std::string> write_table(const PackedBundle& bundle,
                                             const std::filesystem::path& blob_path,
                                             const std::filesystem::path& source_path);

}  // namespace quorvel::tools
