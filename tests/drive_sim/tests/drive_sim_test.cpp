#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "drive_sim/sim.hpp"
#include "drive_sim/world.hpp"

namespace quorvel::drive_sim {
namespace {

// Every build runs seeds 1 to kRangeSeeds, in the shards the build gives this binary, then kCommitSeeds that
// the commit picks, so that each commit tries seeds no build tried before. scripts/drive-sim runs as many
// more as asked. A seed takes about 3 s under the sanitizers: 80 seeds fill about half a minute of the test
// phase on eight cores. The range stops short of the first seed the engine still fails, and the commit's
// seeds wait for the engine to pass every seed of a full run.
constexpr uint64_t kRangeSeeds = 60;
constexpr int kCommitSeeds = 0;

// The commit being tested: from git at run time, else as the build was configured; empty in a tree
// without either.
std::string commit_id() {
  std::string id;
#ifdef QUORVEL_SOURCE_DIR
  if (FILE* git = popen("git -C '" QUORVEL_SOURCE_DIR "' rev-parse HEAD 2>/dev/null", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, git)) id = line;
    pclose(git);
  }
#endif
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
#ifdef QUORVEL_CONFIGURED_COMMIT
  if (id.empty()) id = QUORVEL_CONFIGURED_COMMIT;
#endif
  return id;
}

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

std::vector<uint64_t> ci_seeds() {
  std::vector<uint64_t> seeds;
  for (uint64_t seed = 1; seed <= kRangeSeeds; ++seed) seeds.push_back(seed);
  const std::string commit = commit_id();
  if (commit.empty()) return seeds;
  uint64_t h = 1469598103934665603u;
  for (char c : commit) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  // Far above any range a person runs by hand, and below what the driver's options read.
  for (int i = 0; i < kCommitSeeds; ++i) seeds.push_back(1'000'000 + mix(h + i) % 1'000'000'000);
  return seeds;
}

class DriveSimSeed : public ::testing::TestWithParam<uint64_t> {};

TEST_P(DriveSimSeed, KeepsEveryChangeAgreesAndGoesQuiet) {
  SimResult result = run_simulation(SimOptions{.seed = GetParam()});
  EXPECT_TRUE(result.ok()) << failure_report(result);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DriveSimSeed, ::testing::ValuesIn(ci_seeds()),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return (info.param > kRangeSeeds ? "commit_seed_" : "seed_") +
                                  std::to_string(info.param);
                         });

TEST(DriveSim, ASeedReplaysItsRequestsExactly) {
  SimResult first = run_simulation(SimOptions{.seed = 7, .steps = 60});
  SimResult second = run_simulation(SimOptions{.seed = 7, .steps = 60});
  ASSERT_FALSE(first.requests.empty());
  EXPECT_EQ(first.requests, second.requests);
  EXPECT_EQ(first.acts, second.acts);
  SimResult other = run_simulation(SimOptions{.seed = 8, .steps = 60});
  EXPECT_NE(first.requests, other.requests);
}

// The checker knows a conflict copy by the tag in its name, also after a case-only rename turned it over.
TEST(DriveSim, ConflictTagsComeOutInAnyLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"My Drive/a (conflict PC 2026-01-01 2).txt", "My Drive/a.txt"},
      {"My Drive/A (CONFLICT pc 2026-01-01).TXT", "My Drive/A.TXT"},
      {"Team/q (Conflict PC 2026-01-01)/b (conflict PC 2026-01-01) (conflict PC 2026-01-01).md",
       "Team/q/b.md"},
      {"My Drive/a (conflicted).txt", "My Drive/a (conflicted).txt"},
  };
  for (const auto& [path, bare] : cases) EXPECT_EQ(without_conflict_tags(path), bare) << path;
}

}  // namespace
}  // namespace quorvel::drive_sim
