#pragma once

// An engine over a real store file and an in-memory Drive folder, with three drives (one of items shared
// view-only), for the steps that run on the engine's task.

#include <deque>

#include <gmock/gmock.h>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/api.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/testing/memory_host.hpp"
#include "store_fixture.hpp"

namespace quorvel::drive::testing {

// A service played by a list of canned answers; records each path and body text it was sent.
class ScriptedService {
 public:
  using Answer = std::expected<DriveReply, DriveRequestFailure>;

  void answer(uint16_t status, std::string body) { answers_.push_back(DriveReply{status, std::move(body)}); }
  void fail(std::string code, std::string message = "m") {
    answers_.push_back(std::unexpected(DriveRequestFailure{std::move(code), std::move(message)}));
  }

  DriveRequestFn fn() {
    return [this](std::string path, base::Json body) -> boost::asio::awaitable<Answer> {
      sent.push_back(path + " " + body.dump());
      Answer next = !answers_.empty() ? std::move(answers_.front())
                    : down            ? Answer(std::unexpected(*down))
                                      : Answer(DriveReply{200, "{}"});
      if (!answers_.empty()) answers_.pop_front();
      co_return next;
    };
  }

  std::vector<std::string> sent;
  // When set, every call without a canned answer fails with it.
  std::optional<DriveRequestFailure> down;

 private:
  std::deque<Answer> answers_;
};

// Transfers played by canned replies (200 with an ETag by default); records each one with its whole body.
class ScriptedTransfer {
 public:
  struct Sent {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  using Answer = std::expected<DriveTransferReply, std::string>;

  DriveTransferFn fn() {
    return [this](DriveTransfer request) -> boost::asio::awaitable<Answer> {
      Sent one{request.url, request.headers, {}};
      for (;;) {
        auto piece = request.next_piece();
        if (!piece) co_return std::unexpected(piece.error());
        if (piece->empty()) break;
        one.body += *piece;
        if (during) std::exchange(during, nullptr)();
      }
      sent.push_back(std::move(one));
      Answer next = answers.empty()
                        ? Answer(DriveTransferReply{200, "OK", "\"e" + std::to_string(sent.size()) + "\""})
                        : std::move(answers.front());
      if (!answers.empty()) answers.pop_front();
      co_return next;
    };
  }

  std::vector<Sent> sent;
  std::deque<Answer> answers;
  std::function<void()> during;  // runs once, after the first piece
};

inline DriveRoots test_roots() {
  DriveRoots roots;
  roots.drives.push_back(Root{"r1", "My Drive", "t1", "", true, RootKind::MyDrive});
  roots.drives.push_back(Root{"r2", "Team", "t2", "", true, RootKind::SharedSpace});
  roots.drives.push_back(Root{"r3", "Shared with me", "sw", "", false, RootKind::SharedWithMe});
  roots.shared.push_back(SharedRoot{"sw", "s1", "Docs", "Docs", true, false});
  return roots;
}

class EngineFixture : public StoreFixture {
 protected:
  EngineFixture() {
    open();
    for (const char* folder : {"My Drive", "Team", "Shared with me", "Shared with me/Docs"})
      EXPECT_TRUE(host_->create_folder(folder));
    shared_ = std::make_shared<DriveEngineShared>(
        DriveEngineApp{service_.fn(), {}, {}, transfer_.fn()}, std::move(store_), false, host_,
        [](const EngineStatus&) {}, test_roots());
    engine_.shared = shared_;
    engine_.loop.roots_loaded = true;  // its roots hold the shares, as a roots check left them
  }
  ~EngineFixture() override { store_ = std::move(shared_->store); }

  DriveStore& store() { return *shared_->store; }

  // A synced file (a placeholder in sync with its content) with its row.
  void synced_file(const std::string& id, const std::string& rel, int64_t version = 3,
                   const std::string& table = "t1") {
    host_->user_write(rel, "old");
    PlaceholderRecord record{id, table, 3, 0, false, false};
    EXPECT_TRUE(host_->convert_to_placeholder(rel, record));
    DriveNode n = node(id, rel, table);
    n.server_path = rel.substr(rel.find('/') + 1);
    n.version = version;
    n.size = 3;
    n.sha256 = base::sha256_hex("old");
    EXPECT_TRUE(drive_store_upsert_node(store(), n));
  }
  // A synced file that is not on this computer: its placeholder shows the row's size and time.
  void dehydrated_file(const std::string& id, const std::string& rel, int64_t size = 10,
                       int64_t mtime_ms = 5000) {
    EXPECT_TRUE(host_->create_placeholder(rel, PlaceholderRecord{id, "t1", size, mtime_ms, false, false}));
    DriveNode n = node(id, rel);
    n.server_path = rel.substr(rel.find('/') + 1);
    n.version = 3;
    n.size = size;
    n.mtime_ms = mtime_ms;
    EXPECT_TRUE(drive_store_upsert_node(store(), n));
  }
  void synced_folder(const std::string& id, const std::string& rel) {
    EXPECT_TRUE(host_->create_placeholder(rel, PlaceholderRecord{id, "t1", 0, 0, true, false}));
    DriveNode n = node(id, rel);
    n.server_path = rel.substr(rel.find('/') + 1);
    n.is_dir = true;
    EXPECT_TRUE(drive_store_upsert_node(store(), n));
  }

  // Events arrive, the folder stays quiet, the batch and the expiry run.
  void batch(std::vector<LocalEvent> events, int64_t now) {
    for (LocalEvent& e : events) engine_.loop.pending_events.push_back(std::move(e));
    drive_engine_local_batch(engine_, now);
    drive_engine_safe_save_expiry(engine_, now);
  }
  void expire(int64_t now) { drive_engine_safe_save_expiry(engine_, now); }

  std::vector<DriveJob> jobs() {
    auto due = drive_store_due_jobs(store(), INT64_MAX, 100);
    EXPECT_TRUE(due);
    for (DriveJob& j : *due) j.id = 0;
    return *due;
  }
  static DriveJob job(JobKind kind, std::string rel, std::optional<std::string> id = {},
                      std::optional<int64_t> version = {}, std::optional<std::string> target = {},
                      std::string table = "t1") {
    DriveJob j = drive_job_new(kind, std::move(rel));
    if (id) j.table_id = table;
    j.node_id = std::move(id);
    j.expected_version = version;
    j.target = std::move(target);
    return j;
  }
  std::optional<DriveNode> row(const std::string& id, const std::string& table = "t1") {
    return drive_store_node_by_id(store(), table, id).value();
  }

  ScriptedService service_;
  ScriptedTransfer transfer_;
  std::shared_ptr<MemoryDriveHost> host_ = std::make_shared<MemoryDriveHost>();
  std::shared_ptr<DriveEngineShared> shared_;
  Engine engine_;
};

// The job pass on a manual clock, one worker.
class JobPassFixture : public EngineFixture {
 protected:
  void pass() {
    rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_run_due_jobs(engine_); });
    rt.settle();
  }
  void queue(DriveJob job) { drive_store_enqueue_job(store(), std::vector<DriveJob>{std::move(job)}); }
  std::vector<DriveJob> all() {
    auto rows = drive_store_due_jobs(store(), INT64_MAX, 100);
    EXPECT_TRUE(rows);
    return *rows;
  }
  void advance(int64_t ms) { clock.advance(std::chrono::milliseconds(ms)); }

  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  runtime::Runtime rt{runtime::Runtime::Options{.workers = 1}};
};

}  // namespace quorvel::drive::testing
