/*
 * Looks up packed assets and their script hashes, and decompresses an asset only when it is asked
 * for. Every lookup goes through the perfect-hash maps in EmbeddedAssetData. get combines stored
 * with brotli_decompress, so each call allocates a new buffer, while the hash accessors return
 * views of static spans or a fresh merged copy.
 */
#include "context/asset_table.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace quorvel::context {
namespace {

constexpr std::size_t kPiece = 4096;

// The decoder is destroyed on every return path of brotli_decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> compressed) {
  // Null allocator arguments select the library's default allocation.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<uint8_t> out;
  // At least one piece: a small file is then decoded without growing the buffer.
  out.reserve(std::max(compressed.size(), kPiece));
  uint8_t piece[kPiece];
  std::size_t consumed = 0;
  for (;;) {
    // The decoder may take fewer bytes than offered, so `consumed` is worked out again from
    // next_in after each call.
    std::size_t avail_in = std::min(kPiece, compressed.size() - consumed);
    const uint8_t* next_in = compressed.data() + consumed;
    std::size_t avail_out = kPiece;
    uint8_t* next_out = piece;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output produced before a failure is appended too, but it is thrown away when none is
    // returned.
    out.insert(out.end(), piece, next_out);
    consumed = static_cast<std::size_t>(next_in - compressed.data());

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means stray bytes after the stream.
        if (consumed != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == compressed.size()) return std::nullopt;  // the input ended inside the stream
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The piece is full; the next pass appends it and calls again with a fresh piece.
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::span<const uint8_t>> EmbeddedAssetTable::stored(std::string_view key) const {
  const AssetEntry* entry = data_.assets.find(key);
  if (entry == nullptr) return std::nullopt;
  // The span points into the static blob; nothing is copied.
  return std::span<const uint8_t>(data_.blob + entry->offset, entry->size);
}

std::optional<std::vector<uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
  const auto bytes = stored(key);
  if (!bytes) return std::nullopt;
  return brotli_decompress(*bytes);
}

EmbeddedAssetTable::StoredEntry EmbeddedAssetTable::entry(std::size_t index) const {
  // Precondition: index < size().
  const AssetEntry& e = data_.assets.entries()[index];
  return {e.key, std::span<const uint8_t>(data_.blob + e.offset, e.size)};
}

std::span<const CspHash> EmbeddedAssetTable::page_hashes(std::string_view key) const {
  const PageHashesEntry* page = data_.pages.find(key);
  // An empty span means the key is not an HTML page.
  return page == nullptr ? std::span<const CspHash>() : page->hashes;
}

std::vector<CspHash> EmbeddedAssetTable::hashes_for_page(std::string_view key) const {
  // Global hashes come first, then the page's own, which is the same order police writes them into
  // the header.
  std::vector<CspHash> out(data_.global_hashes.begin(), data_.global_hashes.end());
  if (const PageHashesEntry* page = data_.pages.find(key))
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

}  // namespace quorvel::context
