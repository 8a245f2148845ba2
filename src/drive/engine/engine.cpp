/*
 * Sets up the state shared by the engine task and its callers, starts the engine task, publishes
 * status only when it changes, copies the roots, makes missing root folders and builds the label
 * for conflict copies. The constructor wraps `app.request` so that every request made through it
 * increments `requests_made` before the original function runs.
 */
#include "src/drive/engine/engine.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/names.hpp"

namespace quorvel::drive {

DriveEngineShared::DriveEngineShared(DriveEngineApp app_, std::unique_ptr<DriveStore> store_,
                                     bool records_reset_, std::shared_ptr<DriveHost> host_,
                                     EngineStatusSink status_sink_, DriveRoots roots_)
    : app(std::move(app_)),
      store(std::move(store_)),
      records_reset(records_reset_),
      host(std::move(host_)),
      status_sink(std::move(status_sink_)),
      roots("drive roots lock", std::move(roots_)),
      shared_items("drive shared items lock"),
      last_status("drive status lock"),
      download_url_cache("drive download address lock") {
  // An unset request stays unset and is never counted. The wrapper captures `this`, so it is only
  // valid while this shared object lives.
  if (app.request)
    app.request = [this, inner = std::move(app.request)](std::string path, base::Json body) {
      requests_made.fetch_add(1, std::memory_order_relaxed);
      return inner(std::move(path), std::move(body));
    };
}

DriveEngineHandle drive_engine_start(runtime::Runtime& runtime, std::shared_ptr<DriveEngineShared> shared) {
  auto [sender, receiver] = runtime::channel<DriveEngineMsg>();
  runtime.spawn(drive_engine_run(shared, std::move(receiver)));
  return {std::move(sender), std::move(shared)};
}

void drive_engine_publish_status(DriveEngineShared& shared, const EngineStatus& status) {
  {
    auto last = shared.last_status.lock();
    // Before the first publish `last` holds nullopt, which never equals a status, so the first one
    // always reaches the sink. A repeat of an identical status returns here without calling the
    // sink.
    if (*last == status) return;
    *last = status;
  }
  if (shared.status_sink) shared.status_sink(status);
}

DriveRoots drive_engine_roots_snapshot(DriveEngineShared& shared) {
  auto roots = shared.roots.read();
  return DriveRoots{drive_roots_clone(roots->drives), roots->shared, roots->folder_names};
}

std::vector<Root> drive_roots_clone(const std::vector<Root>& roots) {
  return roots;
}

std::vector<std::string> drive_roots_table_ids(const std::vector<Root>& roots) {
  std::vector<std::string> out;
  for (const Root& root : roots)
    if (std::find(out.begin(), out.end(), root.table_id) == out.end()) out.push_back(root.table_id);
  return out;
}

std::vector<std::string> drive_engine_create_root_folders(DriveEngineShared& shared) {
  std::vector<std::string> made_now;
  for (const RootFolder& folder : drive_roots_local_names(drive_engine_roots_snapshot(shared))) {
    // Anything already at the name counts as present and is skipped, so it is not counted as made.
    if (shared.host->stat(folder.name)) continue;
    if (auto made = shared.host->create_folder(folder.name); !made)
      log::warn(kEngineLogTarget, "drive: couldn't create {}: {}", folder.name, made.error());
    else
      made_now.push_back(folder.name);
  }
  return made_now;
}

namespace {

std::string local_date_of(int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  // The formatted date is 10 characters plus the terminator, which fits in 16 bytes.
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

ConflictLabel drive_conflict_label(const DriveEngineApp& app) {
  ConflictLabel label;
  if (app.computer_name) {
    std::optional<std::string> name = app.computer_name();
    // A name that is missing or not valid UTF-8 leaves the label's computer name empty.
    if (name && base::is_valid_utf8(*name)) label.computer_name = std::move(*name);
  }
  label.date = app.local_date ? app.local_date() : local_date_of(base::now_ms());
  return label;
}

}  // namespace quorvel::drive
