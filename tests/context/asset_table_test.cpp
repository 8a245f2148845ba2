/*
 * Exercises the packed asset pipeline from end to end: the SipHash-1-3 and multiply-based modulus
 * that drive the perfect hash, a table packed in memory from a small fixture bundle, the resolver
 * that maps request targets to stored files with a fallback to the entry page, the Brotli round
 * trip the packer insists on, and the packer's folder reader and source writer. Most tests pack
 * fresh fixture files, read them through the same table type the program embeds, and then probe
 * lookups, policy hashes and the responses of serve_asset. The last test reads the bundle the
 * build actually embedded.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "context/asset_serving.hpp"
#include "context/asset_table.hpp"
#include "context/csp.hpp"
#include "tools/asset_packer/packed_view.hpp"

namespace quorvel::context {
namespace {

using FixtureTable = tools::PackedView;

// Entry page for the fixture: one inline script with a nonce attribute to be filled in and one
// external script, so serving it exercises nonce substitution and the per-page hash of boot().
const std::string kIndex =
    "<!doctype html><script nonce=\"__QUORVEL_SCRIPT_NONCE__\">boot()</script>"
    "<script src=\"/assets/app-1a2b3c4d.js\"></script>";

// Ten files covering each path shape the resolver handles: a root and a nested index page, a plain
// page, hashed and unhashed scripts, a module, a stylesheet, binary content with zero bytes, a
// name with spaces and two non-ASCII names.
std::vector<tools::BundleFile> fixture_files() {
  return {
      {"/index.html", kIndex},
      {"/about.html", "<h1>about</h1>"},
      {"/docs/index.html", "<h1>docs</h1>"},
      {"/assets/app-1a2b3c4d.js", "console.log('app')"},
      {"/assets/worker.mjs", "export const w = 1;"},
      {"/assets/style.css", "body { color: red }"},
      {"/assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)},
      {"/dir with space/a.js", "a()"},
      {"/\xC3\xBC.txt", "u umlaut"},
      {"/\xEF\xBF\xBD.txt", "replacement"},
  };
}

// Turns decompressed bytes into a string so they compare directly with fixture contents.
std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(PerfectHash, SipHashMatchesOpenSsl) {
  // OpenSSL's SIPHASH MAC is the reference; it is fetched once and shared by every context below.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  ASSERT_NE(mac, nullptr);
  std::string data;
  // Lengths 0 to 39 cross several 8-byte block boundaries; data grows by one letter only after
  // both seeds are checked, so every length is tested with each seed.
  for (int length = 0; length < 40; ++length) {
    for (uint64_t seed : {uint64_t{0}, uint64_t{0x0123456789abcdefULL}}) {
      unsigned char key[16] = {};
      // Key bytes 0-7 stay zero and bytes 8-15 hold the seed least significant byte first,
      // matching the (0, seed) key words passed to siphash13_128.
      for (int i = 0; i < 8; ++i) key[8 + i] = static_cast<unsigned char>(seed >> (8 * i));
      EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
      size_t out_size = 16;
      // One compression round and three finalization rounds with a 16-byte output select
      // SipHash-1-3 with a 128-bit result.
      unsigned int c_rounds = 1, d_rounds = 3;
      OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
                             OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                             OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                             OSSL_PARAM_construct_end()};
      ASSERT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
      unsigned char out[16];
      size_t written = 0;
      ASSERT_EQ(EVP_MAC_final(ctx, out, &written, sizeof out), 1);
      EVP_MAC_CTX_free(ctx);
      ASSERT_EQ(written, 16u);
      uint64_t lower = 0, upper = 0;
      // Each 64-bit half is read little-endian: walking bytes 7 down to 0 leaves out[0] in the low
      // byte of lower, and bytes 8-15 form upper the same way.
      for (int i = 7; i >= 0; --i) {
        lower = lower << 8 | out[i];
        upper = upper << 8 | out[8 + i];
      }
      const Hash128 ours = siphash13_128(0, seed, data);
      EXPECT_EQ(ours.lower, lower) << "length " << length;
      EXPECT_EQ(ours.upper, upper) << "length " << length;
    }
    data.push_back(static_cast<char>('a' + length % 26));
  }
  EVP_MAC_free(mac);
}

// Compares Modulus::of with the % operator for divisors from 1 to the 32-bit maximum, including
// powers of two and both neighbours of 2^31, and for dividends at 0, at the maximum and on either
// side of the small divisors.
TEST(PerfectHash, ModulusByMultiplicationIsExact) {
  std::vector<uint32_t> divisors = {1,    2,     3,     5,          7,          193,       965,
                                    1000, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  std::vector<uint32_t> values = {0,   1,          2,          192,        193,       964,
                                  965, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  // The products wrap modulo 2^32, spreading 2000 dividends over the whole 32-bit range.
  for (uint32_t i = 0; i < 2000; ++i) values.push_back(i * 2654435761u);
  for (uint32_t d : divisors) {
    const Modulus m(d);
    for (uint32_t x : values) ASSERT_EQ(m.of(x), x % d) << x << " mod " << d;
  }
}

// 965 distinct keys shaped like hashed chunk names; at five keys per bucket 965 / 5 = 193
// displacements are expected.
TEST(PerfectHash, EveryKeyLandsOnItsOwnSlotWithOnePairPerFiveKeys) {
  std::vector<std::string> storage;
  for (int i = 0; i < 965; ++i)
    storage.push_back("/assets/chunk-" + base::sha256_hex(std::to_string(i)).substr(0, 8) + ".js");
  std::vector<std::string_view> keys(storage.begin(), storage.end());
  const auto hash = tools::build_perfect_hash(keys);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->displacements.size(), 193u);
  // 965 distinct owners across the slots shows slot_to_key is a permutation: no two slots claim
  // the same key.
  std::set<uint32_t> seen(hash->slot_to_key.begin(), hash->slot_to_key.end());
  EXPECT_EQ(seen.size(), keys.size());
  for (uint32_t slot = 0; slot < keys.size(); ++slot) {
    // Repeats the lookup a reader performs: hash with the stored seed, pick bucket h.g modulo the
    // bucket count, then displace within 965 slots; the result must be exactly the slot that
    // stores this key.
    const auto h = key_hashes(hash->seed, keys[hash->slot_to_key[slot]]);
    EXPECT_EQ(displaced_slot(h, hash->displacements[h.g % hash->displacements.size()], 965), slot);
  }
}

TEST(AssetTable, FindsEveryKeyAtOneSlotAndNothingOneByteAway) {
  auto fixture = FixtureTable::pack(fixture_files());
  ASSERT_TRUE(fixture);
  const auto table = fixture->table();
  const auto& files = fixture_files();
  ASSERT_EQ(table.size(), files.size());
  // Ten keys at five per bucket give 10 / 5 = 2 displacement buckets.
  EXPECT_EQ(fixture->packed().assets.displacements.size(), 2u);

  std::set<std::string> keys;
  for (const auto& f : files) keys.insert(f.key);
  for (const auto& f : files) {
    size_t found_at = 0;
    // Scanning all entries proves the key occurs exactly once, independent of the hash lookup.
    for (size_t i = 0; i < table.size(); ++i) found_at += table.entry(i).key == f.key;
    EXPECT_EQ(found_at, 1u) << f.key;
    const auto first = table.get(f.key);
    ASSERT_TRUE(first) << f.key;
    EXPECT_EQ(text(*first), f.content);
    // A second lookup returns the same bytes, so a first call leaves nothing behind that changes
    // the next.
    EXPECT_EQ(table.get(f.key), first);

    // The table is minimal, so every one of these lands on an occupied slot.
    for (size_t pos = 0; pos < f.key.size(); ++pos) {
      std::string other = f.key;
      other[pos] = static_cast<char>(other[pos] ^ 0x01);
      // Flipped strings that happen to be real keys are skipped; every other one must be rejected
      // by the key comparison after hashing.
      if (!keys.contains(other)) {
        EXPECT_EQ(table.stored(other), std::nullopt) << other;
      }
    }
    // Extending or trimming by one byte checks that the comparison uses the full length, not a
    // prefix.
    EXPECT_EQ(table.stored(f.key + "x"), std::nullopt);
    EXPECT_EQ(table.stored(f.key.substr(0, f.key.size() - 1)), std::nullopt);
  }
}

TEST(AssetTable, CarriesScriptHashesAndPageHashes) {
  auto fixture = FixtureTable::pack(fixture_files());
  ASSERT_TRUE(fixture);
  const auto table = fixture->table();
  const std::string app = tools::script_hash("console.log('app')");
  // The hash is in policy source form: a quote, sha256-, the base64 digest, a quote.
  EXPECT_EQ(app, "'sha256-" + base::base64_encode(base::sha256("console.log('app')")) + "'");
  // Eight characters of the quoted prefix, 44 of base64 for a 32-byte digest and the closing quote
  // give 8 + 44 + 1 = 53.
  EXPECT_EQ(app.size(), 53u);

  std::set<std::string_view> global;
  // Global hashes come from the three script files, .js and .mjs alike; the stylesheet and other
  // types add none.
  for (const auto& h : table.data().global_hashes) global.insert(h.text);
  EXPECT_EQ(global, (std::set<std::string_view>{app, tools::script_hash("export const w = 1;"),
                                                tools::script_hash("a()")}));

  // The entry page gets the three global hashes plus its own inline boot() script, which comes
  // last.
  const auto index = table.hashes_for_page("/index.html");
  ASSERT_EQ(index.size(), 4u);
  EXPECT_EQ(index.back().text, tools::script_hash("boot()"));
  // A page without inline scripts, and even a key that is not a page, still receives the three
  // global hashes.
  EXPECT_EQ(table.hashes_for_page("/about.html").size(), 3u);
  EXPECT_EQ(table.hashes_for_page("/assets/style.css").size(), 3u);
  // Only the three .html files get page records.
  EXPECT_EQ(fixture->packed().pages.entries.size(), 3u);
}

TEST(AssetServing, PathsAndFallbacks) {
  auto fixture = FixtureTable::pack(fixture_files());
  ASSERT_TRUE(fixture);
  const auto table = fixture->table();
  const PagePolicy policy(builtin_content_security_policy());
  struct Case {
    std::string target;
    std::string served;
    std::string_view mime;
  };
  // Root and empty targets give the entry page, extensionless paths reach name.html or
  // name/index.html, query and fragment are dropped, a backslash acts as a slash, percent escapes
  // are decoded (an escape that is not valid UTF-8 reaches the replacement-character file), and
  // anything unresolved, including a bad escape, falls back to /index.html.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/inbox/42", "/index.html", "text/html"},
      {"/inbox/42/", "/index.html", "text/html"},
      {"/inbox/42?tab=all#top", "/index.html", "text/html"},
      {"/assets/missing-00000000.js", "/index.html", "text/html"},
      {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/assets/app-1a2b3c4d.js?v=3#frag", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/assets/worker.mjs", "/assets/worker.mjs", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/assets\\style.css", "/assets/style.css", "text/css"},
      {"/assets/logo.png", "/assets/logo.png", "image/png"},
      {"/dir%20with%20space/a.js", "/dir with space/a.js", "text/javascript"},
      {"/%C3%BC.txt", "/\xC3\xBC.txt", "text/plain"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt", "text/plain"},
      {"/%zz", "/index.html", "text/html"},
  };
  std::map<std::string, std::string> contents;
  for (const auto& f : fixture_files()) contents[f.key] = f.content;
  for (const auto& c : cases) {
    const auto response = serve_asset(table, policy, c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->key, c.served) << c.target;
    EXPECT_EQ(response->mime, c.mime) << c.target;
    // Only HTML responses carry a policy header.
    EXPECT_EQ(response->csp.has_value(), c.mime == "text/html") << c.target;
    // The entry page's body is not compared because serving rewrites its nonce placeholder with a
    // fresh value.
    if (c.served != "/index.html") {
      EXPECT_EQ(text(response->body), contents[c.served]) << c.target;
    }
  }
}

TEST(AssetServing, EntryPageGetsFreshNoncesAndThePolicy) {
  auto fixture = FixtureTable::pack(fixture_files());
  ASSERT_TRUE(fixture);
  const auto table = fixture->table();
  const PagePolicy policy(builtin_content_security_policy());
  const auto first = serve_asset(table, policy, "/");
  const auto second = serve_asset(table, policy, "/");
  ASSERT_TRUE(first && second);
  const std::string html = text(first->body);
  EXPECT_EQ(html.find(kScriptNoncePlaceholder), std::string::npos);
  // Two responses for the same target differ in body and in policy, so nonces are made per
  // request.
  EXPECT_NE(text(first->body), text(second->body));
  EXPECT_NE(*first->csp, *second->csp);
  // The header holds both the page's inline hash and a global script hash.
  EXPECT_NE(first->csp->find(tools::script_hash("boot()")), std::string::npos);
  EXPECT_NE(first->csp->find(tools::script_hash("console.log('app')")), std::string::npos);
}

TEST(AssetServing, DamagedDataFallsBackLikeAMissingAsset) {
  auto fixture = FixtureTable::pack(fixture_files());
  ASSERT_TRUE(fixture);
  auto find_entry = [&](std::string_view key) -> AssetEntry& {
    for (auto& e : fixture->entries()) {
      if (e.key == key) return e;
    }
    throw std::runtime_error("no entry");
  };
  const PagePolicy policy(builtin_content_security_policy());

  // Garbage in the stream of one script, and a truncated page.
  AssetEntry& script = find_entry("/assets/app-1a2b3c4d.js");
  // Every compressed byte of the script becomes 0xFF, leaving a stream that must not decode.
  for (uint64_t i = 0; i < script.size; ++i) fixture->blob()[script.offset + i] = 0xFF;
  // Shrinking the recorded size cuts the stream short by two bytes while the data stays intact.
  find_entry("/about.html").size -= 2;

  const auto table = fixture->table();
  EXPECT_EQ(table.get("/assets/app-1a2b3c4d.js"), std::nullopt);
  EXPECT_EQ(table.get("/about.html"), std::nullopt);
  // A damaged page or script is treated as missing: direct and extensionless targets both fall
  // back to the entry page.
  for (const char* target : {"/assets/app-1a2b3c4d.js", "/about", "/about.html"}) {
    const auto response = serve_asset(table, policy, target);
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->key, "/index.html") << target;
    EXPECT_EQ(response->mime, "text/html") << target;
  }

  // With the entry page itself damaged nothing can be served.
  AssetEntry& index = find_entry("/index.html");
  // Halving the entry page's size breaks the one file every fallback relies on, so even an unknown
  // route gets no response.
  index.size /= 2;
  EXPECT_EQ(fixture->table().get("/index.html"), std::nullopt);
  EXPECT_FALSE(serve_asset(fixture->table(), policy, "/inbox"));
}

// Packing no files still succeeds with zero buckets, and lookups on that table return nothing
// instead of failing.
TEST(AssetServing, EmptyTableServesNothing) {
  auto fixture = FixtureTable::pack({});
  ASSERT_TRUE(fixture);
  EXPECT_TRUE(fixture->packed().assets.displacements.empty());
  EXPECT_EQ(fixture->table().stored("/index.html"), std::nullopt);
  EXPECT_FALSE(serve_asset(fixture->table(), PagePolicy(builtin_content_security_policy()), "/"));
}

TEST(Brotli, RejectsTrailingBytesAndTruncation) {
  auto fixture = FixtureTable::pack({{"/a.txt", std::string(20000, 'a') + "tail"}});
  ASSERT_TRUE(fixture);
  // stored gives the compressed bytes, which are copied and fed to the decoder directly.
  const auto stored = *fixture->table().stored("/a.txt");
  std::vector<uint8_t> bytes(stored.begin(), stored.end());
  EXPECT_EQ(text(*brotli_decompress(bytes)), std::string(20000, 'a') + "tail");
  auto longer = bytes;
  // A single trailing byte after a complete stream is refused, not ignored.
  longer.push_back(0);
  EXPECT_EQ(brotli_decompress(longer), std::nullopt);
  // Dropping the last byte leaves an unfinished stream, which is refused, as is empty input.
  EXPECT_EQ(brotli_decompress(std::span(bytes).first(bytes.size() - 1)), std::nullopt);
  EXPECT_EQ(brotli_decompress({}), std::nullopt);
}

// The packer decodes whatever its compress hook returns and compares it with the input, so both a
// truncated stream and a valid stream of other text must make packing fail.
TEST(AssetPacker, RefusesCompressedDataThatDoesNotRoundTrip) {
  tools::PackOptions truncating;
  truncating.compress = [](std::string_view input) -> std::expected<std::vector<uint8_t>, std::string> {
    tools::PackOptions plain;
    // Packs the same input with default options to get a genuine stream, then drops its last byte.
    auto packed = tools::pack_files({{"/x", std::string(input)}}, plain);
    auto bytes = packed->assets.entries.front().compressed;
    bytes.pop_back();
    return bytes;
  };
  const auto refused = tools::pack_files({{"/index.html", "<p>hello</p>"}}, truncating);
  ASSERT_FALSE(refused.has_value());
  // The error names the file that failed.
  EXPECT_NE(refused.error().find("/index.html"), std::string::npos);

  tools::PackOptions other_content;
  other_content.compress = [](std::string_view) -> std::expected<std::vector<uint8_t>, std::string> {
    // A well-formed stream that decodes to different text is refused just the same.
    return tools::pack_files({{"/x", "something else"}})->assets.entries.front().compressed;
  };
  EXPECT_FALSE(tools::pack_files({{"/index.html", "<p>hello</p>"}}, other_content).has_value());
}

TEST(AssetPacker, ReadsABundleFolderAndWritesTheTable) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvel-bundle-" + base::hex_lower(base::random_bytes(6)));
  std::filesystem::create_directories(dir / "assets" / "nested");
  std::ofstream(dir / "index.html") << "<html></html>";
  std::ofstream(dir / "assets" / "nested" / "deep.js") << "deep()";
  const auto files = tools::read_bundle(dir);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 2u);
  // Keys are folder-relative paths with a leading slash and forward slashes, ordered by key:
  // /assets sorts before /index.
  EXPECT_EQ((*files)[0].key, "/assets/nested/deep.js");
  EXPECT_EQ((*files)[1].key, "/index.html");

  const auto bundle = tools::pack_bundle(dir);
  ASSERT_TRUE(bundle.has_value());
  ASSERT_TRUE(tools::write_table(*bundle, dir / "t.bin", dir / "t.cpp").has_value());
  std::ifstream source(dir / "t.cpp");
  const std::string generated((std::istreambuf_iterator<char>(source)), {});
  // The generated source embeds the binary with .incbin and lists the keys as string literals.
  EXPECT_NE(generated.find(".incbin"), std::string::npos);
  EXPECT_NE(generated.find("\"/assets/nested/deep.js\""), std::string::npos);
  // The binary holds only the compressed streams end to end, so its size is the sum of the two
  // entries.
  EXPECT_EQ(std::filesystem::file_size(dir / "t.bin"),
            bundle->assets.entries[0].compressed.size() + bundle->assets.entries[1].compressed.size());
  // A folder that does not exist gives an error rather than an empty bundle.
  EXPECT_FALSE(tools::read_bundle(dir / "missing").has_value());
  std::filesystem::remove_all(dir);
}

// Only inline scripts count: tag names match in any case, a src attribute excludes a script, a
// type attribute does not, <scripts> is not a script tag and data-src is not src.
TEST(AssetPacker, InlineScriptHashesSkipExternalScripts) {
  const std::string html =
      "<SCRIPT>one()</SCRIPT><script src=x.js></script><script type=\"module\">two()</script>"
      "<scripts>no</scripts><script data-src=\"y\">three()</script>";
  EXPECT_EQ(tools::inline_script_hashes(html),
            (std::vector<std::string>{tools::script_hash("one()"), tools::script_hash("two()"),
                                      tools::script_hash("three()")}));
}

// Checks the bundle the build embedded: the root serves the entry page that links the main script,
// its policy lists every page hash, and the main script has no policy and contains each expected
// command name.
TEST(EmbeddedWebUi, TheBuildPackedTheBundle) {
  const EmbeddedAssetTable table(embedded_web_ui());
  const PagePolicy policy(builtin_content_security_policy());
  const auto index = serve_asset(table, policy, "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->key, "/index.html");
  EXPECT_NE(text(index->body).find("/assets/main.js"), std::string::npos);
  EXPECT_TRUE(table.hashes_for_page("/index.html").size() >= 3);
  for (const auto& hash : table.hashes_for_page("/index.html"))
    EXPECT_NE(index->csp->find(hash.text), std::string::npos);

  const auto main = serve_asset(table, policy, "/assets/main.js");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->mime, "text/javascript");
  EXPECT_FALSE(main->csp);
  const std::string script = text(main->body);
  for (const char* command : {"app_ready", "runtime_config", "platform_os"}) {
    EXPECT_NE(script.find(command), std::string::npos) << command;
  }
  const auto route = serve_asset(table, policy, "/inbox/42");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->key, "/index.html");
}

}  // namespace
}  // namespace quorvel::context
