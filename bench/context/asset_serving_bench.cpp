// Serving from the asset table, through the program's own asset server (the one the framework calls for each
// request), against decoding the same bytes with brotli directly (the goal: at least 0.9 of the plain
// decoder's throughput).

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include "bench_bundle.hpp"
#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "context/framework_hooks.hpp"
#include "tools/asset_packer/packed_view.hpp"

namespace {

using namespace quorvel;

// The plain decoder: one call into a new buffer of the known size (a response needs a buffer of its own).
void decode_plain(benchmark::State& state, std::span<const uint8_t> compressed, size_t size) {
  for (auto _ : state) {
    std::vector<uint8_t> out(size);
    size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) state.SkipWithError("brotli failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The server the program hands the framework, over `table` and the built-in policy.
context::AssetServer program_server(context::EmbeddedAssetTable table) {
  auto app = std::make_shared<context::AppContext>();
  app->config.csp = context::builtin_content_security_policy();
  app->assets = std::make_unique<context::EmbeddedAssetTable>(std::move(table));
  return context::make_asset_server(std::move(app));
}

void serve(benchmark::State& state, const context::AssetServer& server, const std::string& path) {
  const platform::ResourceRequest request{"GET", "http://webui.localhost" + path, {}};
  for (auto _ : state) {
    auto response = server(request, path);
    if (!response || response->status != 200) state.SkipWithError("not served");
    benchmark::DoNotOptimize(response);
  }
}

// The web UI the build embedded.
void BM_ServeIndexFromTable(benchmark::State& state) {
  const context::EmbeddedAssetTable table(context::embedded_web_ui());
  const size_t size = table.get("/index.html")->size();
  serve(state, program_server(table), "/index.html");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ServeIndexFromTable);

void BM_GetIndexFromTable(benchmark::State& state) {
  const context::EmbeddedAssetTable table(context::embedded_web_ui());
  const size_t size = table.get("/index.html")->size();
  for (auto _ : state) {
    auto bytes = table.get("/index.html");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_GetIndexFromTable);

void BM_PlainBrotliIndex(benchmark::State& state) {
  const context::EmbeddedAssetTable table(context::embedded_web_ui());
  decode_plain(state, *table.stored("/index.html"), table.get("/index.html")->size());
}
BENCHMARK(BM_PlainBrotliIndex);

constexpr size_t kScriptSize = 1 << 20;

const tools::PackedView& script_bundle() {
  static const auto view =
      tools::PackedView::pack({{"/index.html", "<!doctype html><p>bench</p>"},
                               {"/assets/big-0badc0de.js", bench::script_text(kScriptSize)}});
  return *view;
}

void BM_ServeOneMiBScriptFromTable(benchmark::State& state) {
  serve(state, program_server(script_bundle().table()), "/assets/big-0badc0de.js");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kScriptSize));
}
BENCHMARK(BM_ServeOneMiBScriptFromTable);

void BM_PlainBrotliOneMiBScript(benchmark::State& state) {
  decode_plain(state, *script_bundle().table().stored("/assets/big-0badc0de.js"), kScriptSize);
}
BENCHMARK(BM_PlainBrotliOneMiBScript);

}  // namespace
