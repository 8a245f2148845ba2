// The first population of a large Drive: the engine starts on an empty store and an empty Drive folder, the
// fake service serves a drive of 100,000 items over loopback TLS, and the clock runs from the engine's start
// to its first up-to-date status. Once against the in-memory folder, once against real files: the Windows
// host over the emulated cloud files, whose placeholders are sparse files with extended attributes.
//
// Beside it, in the same run, the machine's limits for the same work: the node rows inserted in one
// transaction, the same listing pages fetched over loopback without decoding them, and (for real files) the
// same files made by plain system calls. The ratio is the sum of the limits over the engine's time.
//
// Arguments: --items N (default 100000), --only memory|files (one engine run, for profiling) and --keep
// (leave the temporary folders). Others are ignored, so scripts/run-bench may pass the benchmark library's
// flags to every binary.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "population.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/testing/memory_host.hpp"
#include "src/drive/windows/host.hpp"
#include "src/http.hpp"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of the whole process (user and system, every thread: the fake service's too) so far:
// on a machine shared with others it compares two builds where the wall time cannot.
double processor_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct EngineRun {
  double seconds = 0;
  double processor = 0;
  std::size_t rows = 0;
  bool up_to_date = false;
};

// Starts the engine on an empty store, waits for its first up-to-date status, and stops it.
EngineRun run_engine(runtime::Runtime& rt, const bench::PopulationService& service,
                     const std::filesystem::path& store_file, std::shared_ptr<drive::DriveHost> host) {
  auto opened = drive::drive_store_open(store_file);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    std::exit(1);
  }
  std::promise<void> done;
  auto up_to_date = done.get_future();
  bool seen = false;
  drive::DriveRoots roots;
  roots.drives = {bench::population_root()};
  auto shared = std::make_shared<drive::DriveEngineShared>(
      service.engine_app(), std::move(opened->store), opened->records_reset, std::move(host),
      [&done, &seen](const drive::EngineStatus& status) {
        if (status.state == drive::EngineState::UpToDate && !seen) {
          seen = true;
          done.set_value();
        }
      },
      std::move(roots));

  EngineRun run;
  const auto start = Clock::now();
  const double processor_before = processor_seconds();
  auto handle = drive::drive_engine_start(rt, shared);
  run.up_to_date = up_to_date.wait_for(std::chrono::minutes(30)) == std::future_status::ready;
  run.seconds = seconds_since(start);
  run.processor = processor_seconds() - processor_before;
  run.rows = drive::drive_store_node_ids(*shared->store, bench::kPopulationTable)
                 .value_or(std::vector<std::string>{})
                 .size();

  shared->stop_requested = true;
  handle.sender.send(drive::DriveEngineMsg{drive::DriveEngineMsg::Stop{}});
  { auto gone = std::move(handle); }
  while (shared.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return run;
}

double ratio(double limits, double engine) {
  return engine > 0 ? limits / engine : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t items = 100'000;
  bool keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--items" && i + 1 < argc) items = std::stoul(argv[++i]);
    if (arg == "--only" && i + 1 < argc) only = argv[++i];
    if (arg == "--keep") keep = true;
  }

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorvel-bench-drive-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const bench::Population population = bench::population_make(items);
  bench::PopulationService service(population);
  ScopedHttpClients clients(service.api_client(), service.api_client());
  runtime::Runtime rt(runtime::Runtime::Options{4, 16});

  EngineRun memory, files;
  if (only != "files")
    memory =
        run_engine(rt, service, dir / "memory.sqlite", std::make_shared<drive::testing::MemoryDriveHost>());
  if (only != "memory") {
    const auto folder = dir / "Quorvel Drive";
    std::filesystem::create_directories(folder);
    platform::emulated::EmulatedCloudFiles cloud_files(
        [dir] { return std::expected<std::filesystem::path, platform::PlatformError>(dir); });
    if (auto registered = cloud_files.register_sync_root(folder, platform::CfSyncRootRegistration{});
        !registered) {
      std::fprintf(stderr, "couldn't register the sync root\n");
      return 1;
    }
    auto host = std::make_shared<drive::WindowsDriveHost>(cloud_files, folder, dir / "unsynced");
    files = run_engine(rt, service, dir / "files.sqlite", host);
    host->hydrator().wait_idle();
  }

  const double insert = bench::limit_insert_rows(population, dir / "limit.sqlite");
  const bench::FetchLimit fetch = bench::limit_fetch_pages(service);
  const double make = bench::limit_make_files(population, dir / "limit-files");

  fmt::print("drive population of {} items ({} folders, {} files) from the fake service over loopback TLS\n",
             population.items.size(), population.folders, population.items.size() - population.folders);
  for (const auto& [name, run] : {std::pair{"in-memory folder", memory}, std::pair{"real files", files}}) {
    fmt::print("  engine, {}: {:.2f} s to the first up-to-date status ({} rows{}; processor time {:.2f} s)\n",
               name, run.seconds, run.rows, run.up_to_date ? "" : "; NEVER UP TO DATE", run.processor);
  }
  fmt::print("  limit: {} node rows inserted in one transaction: {:.2f} s\n", population.items.size(),
             insert);
  fmt::print("  limit: the same {} listing pages fetched undecoded ({:.1f} MB): {:.2f} s\n", fetch.pages,
             fetch.bytes / 1e6, fetch.seconds);
  fmt::print("  limit: the same items made by plain system calls: {:.2f} s\n", make);
  const double memory_limits = insert + fetch.seconds;
  const double files_limits = memory_limits + make;
  fmt::print("  ratio, in-memory folder: ({:.2f} + {:.2f}) / {:.2f} = {:.2f}\n", insert, fetch.seconds,
             memory.seconds, ratio(memory_limits, memory.seconds));
  fmt::print("  ratio, real files: ({:.2f} + {:.2f} + {:.2f}) / {:.2f} = {:.2f}\n", insert, fetch.seconds,
             make, files.seconds, ratio(files_limits, files.seconds));

  if (!keep) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  const auto whole = [&](const EngineRun& run) {
    return run.up_to_date && run.rows == population.items.size();
  };
  return (only == "files" || whole(memory)) && (only == "memory" || whole(files)) ? 0 : 1;
}
