#include "tools/asset_packer/packer.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/text.hpp"

namespace quorvel::tools {
namespace fs = std::filesystem;
namespace {

std::expected<std::vector<uint8_t>, std::string> compress(std::string_view input,
                                                          const PackOptions& options) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 1024);
  size_t size = out.size();
  if (!BrotliEncoderCompress(options.quality, options.window, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size, out.data())) {
    return std::unexpected(std::string("brotli could not compress it"));
  }
  out.resize(size);
  return out;
}

bool round_trips(const std::vector<uint8_t>& compressed, std::string_view original) {
  // One byte of slack reveals a stream that decodes to more than the original.
  std::string decoded(original.size() + 1, '\0');
  size_t size = decoded.size();
  const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                                              reinterpret_cast<uint8_t*>(decoded.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && size == original.size() &&
         std::string_view(decoded.data(), size) == original;
}

bool is_script(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

size_t find_ci(std::string_view haystack, std::string_view needle, size_t from) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    bool equal = true;
    for (size_t k = 0; k < needle.size() && equal; ++k) equal = lower(haystack[i + k]) == needle[k];
    if (equal) return i;
  }
  return std::string_view::npos;
}

// Whether the attribute text of a start tag names a src attribute.
bool has_src_attribute(std::string_view attributes) {
  for (size_t pos = find_ci(attributes, "src", 0); pos != std::string_view::npos;
       pos = find_ci(attributes, "src", pos + 1)) {
    const bool starts = pos == 0 || attributes[pos - 1] == ' ' || attributes[pos - 1] == '\t' ||
                        attributes[pos - 1] == '\n' || attributes[pos - 1] == '\r';
    size_t after = pos + 3;
    while (after < attributes.size() && (attributes[after] == ' ' || attributes[after] == '\t')) ++after;
    const bool ends = after == attributes.size() || attributes[after] == '=' || attributes[after] == ' ' ||
                      attributes[after] == '/' || attributes[after] == '>';
    if (starts && ends) return true;
  }
  return false;
}

template <class Entry>
std::expected<PackedMap<Entry>, std::string> place(std::vector<Entry> items) {
  std::vector<std::string_view> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(item.key);
  auto hash = build_perfect_hash(keys);
  if (!hash) return std::unexpected(hash.error());
  PackedMap<Entry> map;
  map.seed = hash->seed;
  map.displacements = std::move(hash->displacements);
  map.entries.reserve(items.size());
  for (uint32_t index : hash->slot_to_key) map.entries.push_back(std::move(items[index]));
  return map;
}

}  // namespace

std::expected<std::vector<BundleFile>, std::string> read_bundle(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  std::vector<BundleFile> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = fs::relative(it->path(), folder, ec).generic_string();
    if (ec) break;
    if (!base::is_valid_utf8(relative))
      return std::unexpected(fmt::format("file name is not UTF-8: {}", relative));
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof()) return std::unexpected(fmt::format("couldn't read {}", it->path().string()));
    files.push_back({"/" + relative, std::move(content).str()});
  }
  if (ec) return std::unexpected(fmt::format("couldn't list {}: {}", folder.string(), ec.message()));
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return files;
}

std::expected<PackedBundle, std::string> pack_files(std::vector<BundleFile> files,
                                                    const PackOptions& options) {
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  for (size_t i = 1; i < files.size(); ++i) {
    if (files[i - 1].key == files[i].key)
      return std::unexpected(fmt::format("duplicate key {}", files[i].key));
  }

  PackedBundle bundle;
  std::set<std::string> seen_hashes;
  std::vector<PackedAsset> assets;
  std::vector<PackedPage> pages;
  for (const BundleFile& file : files) {
    auto compressed = options.compress ? options.compress(file.content) : compress(file.content, options);
    if (!compressed) return std::unexpected(fmt::format("{}: {}", file.key, compressed.error()));
    if (!round_trips(*compressed, file.content)) {
      return std::unexpected(
          fmt::format("{}: the compressed data does not decompress back to the file", file.key));
    }
    if (is_script(file.key)) {
      std::string hash = script_hash(file.content);
      if (seen_hashes.insert(hash).second) bundle.global_script_hashes.push_back(std::move(hash));
    }
    if (file.key.ends_with(".html")) pages.push_back({file.key, inline_script_hashes(file.content)});
    assets.push_back({file.key, std::move(*compressed)});
  }

  auto placed_assets = place(std::move(assets));
  if (!placed_assets) return std::unexpected(placed_assets.error());
  auto placed_pages = place(std::move(pages));
  if (!placed_pages) return std::unexpected(placed_pages.error());
  bundle.assets = std::move(*placed_assets);
  bundle.pages = std::move(*placed_pages);
  return bundle;
}

std::expected<PackedBundle, std::string> pack_bundle(const fs::path& folder, const PackOptions& options) {
  auto files = read_bundle(folder);
  if (!files) return std::unexpected(files.error());
  return pack_files(std::move(*files), options);
}

std::expected<PerfectHash, std::string> build_perfect_hash(const std::vector<std::string_view>& keys,
                                                           uint64_t first_seed) {
  const auto n = static_cast<uint32_t>(keys.size());
  PerfectHash result;
  if (n == 0) return result;
  const uint32_t buckets = (n + 4) / 5;

  for (uint64_t seed = first_seed; seed < first_seed + 64; ++seed) {
    std::vector<context::KeyHashes> hashes;
    hashes.reserve(n);
    for (std::string_view key : keys) hashes.push_back(context::key_hashes(seed, key));

    std::vector<std::vector<uint32_t>> members(buckets);
    for (uint32_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
    std::vector<uint32_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return members[a].size() > members[b].size(); });

    std::vector<context::DisplacementPair> pairs(buckets, {0, 0});
    std::vector<uint32_t> slot_to_key(n, UINT32_MAX);
    std::vector<uint32_t> trial;
    bool placed_all = true;
    for (uint32_t bucket : order) {
      const auto& keys_here = members[bucket];
      if (keys_here.empty()) continue;
      bool placed = false;
      for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          trial.clear();
          bool fits = true;
          for (uint32_t key : keys_here) {
            const uint32_t slot = context::displaced_slot(hashes[key], {d1, d2}, n);
            if (slot_to_key[slot] != UINT32_MAX ||
                std::find(trial.begin(), trial.end(), slot) != trial.end()) {
              fits = false;
              break;
            }
            trial.push_back(slot);
          }
          if (!fits) continue;
          for (size_t k = 0; k < keys_here.size(); ++k) slot_to_key[trial[k]] = keys_here[k];
          pairs[bucket] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      result.seed = seed;
      result.displacements = std::move(pairs);
      result.slot_to_key = std::move(slot_to_key);
      return result;
    }
  }
  return std::unexpected(std::string("no perfect hash found for the keys"));
}

std::string script_hash(std::string_view script) {
  const base::Sha256Digest digest = base::sha256(script);
  return "'sha256-" + base::base64_encode(digest) + "'";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
    const size_t name_end = pos + 7;
    // "<scripts>" or "<script-x>" is another element.
    if (name_end < html.size() && html[name_end] != '>' && html[name_end] != ' ' && html[name_end] != '\t' &&
        html[name_end] != '\n' && html[name_end] != '\r' && html[name_end] != '/') {
      pos = name_end;
      continue;
    }
    const size_t tag_end = html.find('>', name_end);
    if (tag_end == std::string_view::npos) break;
    const size_t close = find_ci(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    if (!has_src_attribute(html.substr(name_end, tag_end - name_end))) {
      out.push_back(script_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    }
    pos = close + 8;
  }
  return out;
}

std::string cpp_string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += ch;
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  out += '"';
  return out;
}

std::string incbin_asm(std::string_view symbol, const fs::path& blob) {
  std::string path;
  for (char c : fs::absolute(blob).string()) {
    if (c == '"' || c == '\\') path += '\\';
    path += c;
  }
  return fmt::format(
      "asm(\".pushsection .rodata.{0},\\\"a\\\",@progbits\\n\"\n"
      "    \".balign 64\\n\"\n"
      "    \".globl {0}\\n\"\n"
      "    \".hidden {0}\\n\"\n"
      "    \"{0}:\\n\"\n"
      "    \".incbin \\\"{1}\\\"\\n\"\n"
      "    \".byte 0\\n\"\n"
      "    \".popsection\\n\");\n"
      "extern \"C\" const unsigned char {0}[];\n",
      symbol, path);
}

std::expected<void, std::string> write_table(const PackedBundle& bundle, const fs::path& blob_path,
                                             const fs::path& source_path) {
  std::ofstream blob(blob_path, std::ios::binary | std::ios::trunc);
  std::ostringstream src;
  src << "// Generated by the asset packer from the web UI bundle. Do not edit.\n"
         "#include \"context/asset_table.hpp\"\n\n"
      << incbin_asm("quorvel_web_ui_blob", blob_path)
      << "\nnamespace {\nusing namespace quorvel::context;\n\n";

  src << "constexpr DisplacementPair kAssetPairs[] = {";
  for (const auto& p : bundle.assets.displacements) src << "{" << p.d1 << "u, " << p.d2 << "u}, ";
  src << "{0u, 0u}};\n";
  src << "constexpr AssetEntry kAssets[] = {\n";
  uint64_t offset = 0;
  for (const auto& asset : bundle.assets.entries) {
    blob.write(reinterpret_cast<const char*>(asset.compressed.data()),
               static_cast<std::streamsize>(asset.compressed.size()));
    src << "    {" << cpp_string_literal(asset.key) << ", " << offset << "u, " << asset.compressed.size()
        << "u},\n";
    offset += asset.compressed.size();
  }
  src << "    {\"\", 0u, 0u}};\n";

  src << "constexpr CspHash kGlobalHashes[] = {\n";
  for (const auto& hash : bundle.global_script_hashes) {
    src << "    {CspHashKind::script, " << cpp_string_literal(hash) << "},\n";
  }
  src << "    {CspHashKind::script, \"\"}};\n";

  for (size_t i = 0; i < bundle.pages.entries.size(); ++i) {
    src << "constexpr CspHash kPageHashes" << i << "[] = {";
    for (const auto& hash : bundle.pages.entries[i].script_hashes) {
      src << "{CspHashKind::script, " << cpp_string_literal(hash) << "}, ";
    }
    src << "{CspHashKind::script, \"\"}};\n";
  }
  src << "constexpr DisplacementPair kPagePairs[] = {";
  for (const auto& p : bundle.pages.displacements) src << "{" << p.d1 << "u, " << p.d2 << "u}, ";
  src << "{0u, 0u}};\n";
  src << "constexpr PageHashesEntry kPages[] = {\n";
  for (size_t i = 0; i < bundle.pages.entries.size(); ++i) {
    const auto& page = bundle.pages.entries[i];
    src << "    {" << cpp_string_literal(page.key) << ", {kPageHashes" << i << ", "
        << page.script_hashes.size() << "u}},\n";
  }
  src << "    {\"\", {}}};\n\n";

  // Every array carries one unused last element so that none is empty; the spans leave it out.
  src << "const EmbeddedAssetData kData{\n"
      << "    quorvel_web_ui_blob,\n"
      << "    {" << bundle.assets.seed << "ull, {kAssetPairs, " << bundle.assets.displacements.size()
      << "u}, {kAssets, " << bundle.assets.entries.size() << "u}},\n"
      << "    {kGlobalHashes, " << bundle.global_script_hashes.size() << "u},\n"
      << "    {" << bundle.pages.seed << "ull, {kPagePairs, " << bundle.pages.displacements.size()
      << "u}, {kPages, " << bundle.pages.entries.size() << "u}}};\n"
      << "}  // namespace\n\n"
      << "const quorvel::context::EmbeddedAssetData& quorvel::context::embedded_web_ui() { return kData; }\n";

  blob.close();
  if (!blob) return std::unexpected(fmt::format("couldn't write {}", blob_path.string()));
  std::ofstream out(source_path, std::ios::binary | std::ios::trunc);
  out << src.str();
  out.close();
  if (!out) return std::unexpected(fmt::format("couldn't write {}", source_path.string()));
  return {};
}

}  // namespace quorvel::tools
