// Runs seeds of the Drive simulation: quorvel-drive-sim --seeds N [--from S] [--steps K] [--verbose].
// The engine's own log lines are kept out of the way; each failing seed prints its report and the command
// that replays it. Exits 1 when any seed failed.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <fmt/format.h>

#include "drive_sim/sim.hpp"

namespace {

bool number(const char* text, uint64_t& out) {
  std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), out);
  return ec == std::errc() && end == view.data() + view.size();
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seeds = 20, from = 1, steps = 120;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    bool ok = true;
    if (arg == "--seeds" && i + 1 < argc)
      ok = number(argv[++i], seeds);
    else if (arg == "--from" && i + 1 < argc)
      ok = number(argv[++i], from);
    else if (arg == "--steps" && i + 1 < argc)
      ok = number(argv[++i], steps);
    else if (arg == "--verbose")
      verbose = true;
    else
      ok = false;
    if (!ok) {
      fmt::print(stderr, "usage: drive-sim --seeds N [--from S] [--steps K] [--verbose]\n");
      return 2;
    }
  }
  // The engine logs to standard output; the report goes to the terminal through a copy of it.
  int report = dup(STDOUT_FILENO);
  if (!verbose) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
  }
  FILE* out = fdopen(report, "w");
  uint64_t failed = 0;
  for (uint64_t seed = from; seed < from + seeds; ++seed) {
    auto result = quorvel::drive_sim::run_simulation({.seed = seed, .steps = static_cast<int>(steps)});
    if (result.ok()) {
      fmt::print(out, "seed {}: ok ({} requests)\n", seed, result.requests.size());
    } else {
      ++failed;
      fmt::print(out, "{}", quorvel::drive_sim::failure_report(result));
    }
    if (verbose) {
      for (const auto& line : result.acts) fmt::print(out, "  act {}\n", line);
      for (const auto& line : result.requests) fmt::print(out, "  request {}\n", line);
    }
    std::fflush(out);
  }
  fmt::print(out, "{} of {} seeds failed\n", failed, seeds);
  std::fflush(out);
  return failed ? 1 : 0;
}
