// Looking a path up in the asset table's perfect hash against std::unordered_map over the same keys (the
// goal: no slower).

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_bundle.hpp"
#include "context/asset_table.hpp"
#include "tools/asset_packer/packer.hpp"

namespace {

using namespace quorvel;

struct Keys {
  std::vector<std::string> keys;
  std::vector<std::string> probes;  // the same keys, separate strings, in another order
};

const Keys& keys() {
  static const Keys k = [] {
    Keys out;
    out.keys = bench::bundle_keys(965);
    out.probes = out.keys;
    std::mt19937 random(3);
    std::shuffle(out.probes.begin(), out.probes.end(), random);
    return out;
  }();
  return k;
}

void BM_PerfectHashLookup(benchmark::State& state) {
  const auto& k = keys();
  std::vector<std::string_view> views(k.keys.begin(), k.keys.end());
  const auto hash = tools::build_perfect_hash(views);
  std::vector<context::AssetEntry> entries;
  for (uint32_t index : hash->slot_to_key) entries.push_back({k.keys[index], index, 1});
  const context::PerfectHashMap<context::AssetEntry> map{hash->seed, hash->displacements, entries};

  size_t found = 0;
  for (auto _ : state) {
    for (const auto& probe : k.probes) found += map.find(probe) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k.probes.size()));
}
BENCHMARK(BM_PerfectHashLookup);

void BM_UnorderedMapLookup(benchmark::State& state) {
  const auto& k = keys();
  std::unordered_map<std::string, uint64_t> map;
  for (size_t i = 0; i < k.keys.size(); ++i) map.emplace(k.keys[i], i);

  size_t found = 0;
  for (auto _ : state) {
    for (const auto& probe : k.probes) found += map.find(probe) != map.end();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k.probes.size()));
}
BENCHMARK(BM_UnorderedMapLookup);

}  // namespace
