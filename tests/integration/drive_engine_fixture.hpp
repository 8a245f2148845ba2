#pragma once

// The Drive engine's task against the fake service over real sockets, an in-memory Drive folder, a real
// store file and the manual clock. A turn is waited for by counting the Drive calls in flight.

#include <atomic>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fake_service/drive.hpp"
#include "src/drive/drive_api.hpp"
#include "src/drive/drive_transfer.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/testing/memory_host.hpp"

namespace quorvel::testing {

using namespace std::chrono_literals;
using json = nlohmann::json;

class DriveEngineTest : public AuthFixture {
 protected:
  DriveEngineTest()
      : folder(std::filesystem::temp_directory_path() /
               ("quorvel-drive-engine-" + base::hex_lower(base::random_bytes(8)))) {
    std::filesystem::create_directories(folder);
    fake().add_table("t1");
    fake().set_roots(json::array({root_json("r1", "My Drive", "t1", "MY_DRIVE")}));
    store_grant();
  }
  ~DriveEngineTest() override {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static json root_json(std::string key, std::string name, std::string table, std::string kind,
                        std::string path = "/") {
    return {{"rootKey", key}, {"displayName", name}, {"tableId", table},
            {"kind", kind},   {"writable", true},    {"path", path}};
  }
  fake::Drive& fake() { return service.drive(); }

  void start(bool records_reset = false) {
    auto opened = drive::drive_store_open(folder / "c-1.sqlite");
    ASSERT_TRUE(opened) << opened.error();
    if (prepare_store) prepare_store(*opened->store);
    drive::DriveEngineApp engine_app{drive::drive_request_fn(app),
                                     [] { return std::optional<std::string>("DESK01"); },
                                     [] { return std::string("2026-03-05"); },
                                     drive::drive_transfer_fn(app)};
    drive::DriveRoots roots;
    roots.drives = start_roots;
    shared = std::make_shared<drive::DriveEngineShared>(
        std::move(engine_app), std::move(opened->store), records_reset || opened->records_reset, host,
        [this](const drive::EngineStatus& status) {
          std::lock_guard lock(mutex);
          statuses.push_back(status);
        },
        std::move(roots));
    sender.emplace(drive::drive_engine_start(app.runtime(), shared).sender);
    turn(50ms);  // even an engine with everything due waits 50 ms
  }
  void stop() {
    if (!shared) return;
    shared->stop_requested = true;
    sender.reset();
    turn();
    shared.reset();
  }
  void send(drive::DriveEngineMsg message) { sender->send(std::move(message)); }
  // Moves the clock by `by`, deadline by deadline, letting every turn that falls due run to its next wait.
  void turn(base::nanoseconds by = 0ns) {
    for (;;) {
      settle_calls();
      if (by <= 0ns) return;
      base::nanoseconds step = std::min(by, next_wait().value_or(by));
      if (step <= 0ns) step = by;
      advance(step);
      by -= step;
    }
  }
  void settle_calls() {
    for (int i = 0; i < 5000; ++i) {
      advance(0ns);
      if (in_flight == 0) {
        advance(0ns);
        if (in_flight == 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "a Drive call never came back";
  }

  std::optional<drive::EngineStatus> last_status() {
    std::lock_guard lock(mutex);
    if (statuses.empty()) return std::nullopt;
    return statuses.back();
  }
  std::size_t status_count() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }
  // The cursors the change feed was asked with, in order ("null" for none).
  std::vector<std::string> cursors_sent() {
    std::vector<std::string> out;
    for (const auto& r : service.requests("/quorveldb/drive/changes"))
      out.push_back(json::parse(r.body)["cursor"].dump());
    return out;
  }
  std::size_t drive_calls() {
    std::size_t n = 0;
    for (const auto& r : service.requests())
      if (r.path.starts_with("/quorveldb/drive/")) ++n;
    return n;
  }

  std::filesystem::path folder;
  std::shared_ptr<drive::testing::MemoryDriveHost> host = std::make_shared<drive::testing::MemoryDriveHost>();
  std::shared_ptr<drive::DriveEngineShared> shared;
  std::optional<runtime::Sender<drive::DriveEngineMsg>> sender;
  std::vector<drive::EngineStatus> statuses;
  std::atomic<int> in_flight{0};
  // Runs on the opened store before the engine gets it.
  std::function<void(drive::DriveStore&)> prepare_store;
  // The roots the engine starts with, as the platform's start hands them over.
  std::vector<drive::Root> start_roots{
      drive::Root{"r1", "My Drive", "t1", "/", true, drive::RootKind::MyDrive}};
};

}  // namespace quorvel::testing
