// A read of a placeholder served the whole way: the cloud files raise the fetch, the program's callback
// starts the download task on the runtime, and its pieces come back through the cloud files.

#include <future>

#include <fmt/format.h>

#include "drive_windows/fixture.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/download.hpp"
#include "src/drive/engine/store.hpp"
#include "src/drive/windows/callbacks.hpp"

namespace quorvel::drive {
namespace {

class DownloadPathTest : public DriveFolderTest {
 protected:
  // Wires the real download starter to a two-worker runtime and an engine whose service calls are
  // answered here: request returns a fixed reply carrying a download link, and fetch serves
  // content.
  DownloadPathTest() {
    make_host();
    auto opened = drive_store_open(dir.path() / "store.sqlite");
    EXPECT_TRUE(opened);
    DriveEngineApp app;
    app.request = [](std::string,
                     base::Json) -> boost::asio::awaitable<std::expected<DriveReply, DriveRequestFailure>> {
      co_return DriveReply{200, R"({"url":"https://dl.example/n1?sig=x"})"};
    };
    app.fetch = [this](DriveFetch fetch) -> boost::asio::awaitable<std::expected<uint16_t, std::string>> {
      std::string range;
      for (const auto& [name, value] : fetch.headers)
        if (name == "Range") range = value;
      int64_t first = 0, last = 0;
      // The header is "bytes=first-last" with last inclusive: for "bytes=4096-5999" the body is
      // 5999 - 4096 + 1 = 1904 bytes.
      EXPECT_EQ(std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last), 2);
      bool held = false;
      {
        std::lock_guard lock(mutex);
        ranges.push_back(range);
        // hold_next holds one download only; the exchange clears it under the lock as it is read.
        held = std::exchange(hold_next, false);
      }
      if (held) co_await gate.wait();
      std::string body =
          content.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
      // When on_head refuses the reply, no body is delivered.
      if (!fetch.on_head(206, fmt::format("bytes {}-{}/{}", first, last, content.size()))) co_return 206;
      fetch.on_data(body);
      co_return 206;
    };
    shared = std::make_shared<DriveEngineShared>(
        std::move(app), std::move(opened->store), false, host, [](const EngineStatus&) {}, DriveRoots{});
    auto [tx, rx] = runtime::channel<DriveEngineMsg>();
    auto key = cf.connect(root, drive_cf_callbacks(cf, drive_download_starter(rt, cf)));
    EXPECT_TRUE(key);
    // Both the engine state and the host go into the callback record, which is where the starter
    // finds them for a fetch.
    drive_callback_context_fill(DriveCallbackContext{tx, shared, host});
  }
  ~DownloadPathTest() override {
    // Emptied before the runtime settles, so no new fetch can start a download while the remaining
    // tasks finish.
    drive_callback_context_empty();
    rt.settle();
  }

  runtime::Runtime rt{runtime::Runtime::Options{.workers = 2}};
  std::shared_ptr<DriveEngineShared> shared;
  std::string content;
  std::vector<std::string> ranges;
  // The next download waits for the gate before its reply comes.
  bool hold_next = false;
  runtime::Notify gate;
};

TEST_F(DownloadPathTest, AReadOfAPlaceholderIsServedByTheDownloadTask) {
  content = std::string(6000, 'x');
  content.replace(5000, 10, "0123456789");
  ASSERT_TRUE(host->create_placeholder("a.bin", file_record("n1", 6000)));
  auto read = cf.user_read(root / "a.bin", 5000, 10);
  ASSERT_TRUE(read) << platform::describe(read.error());
  EXPECT_EQ(*read, "0123456789");
  rt.settle();
  // One request covers the widened range [4096, 6000), whose inclusive last byte is 5999.
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=4096-5999"});
  EXPECT_EQ(read_disk(root / "a.bin").substr(4096), content.substr(4096));
  // Back to zero once each hydration task has ended.
  EXPECT_EQ(shared->running_hydrations.load(), 0u);
}

TEST_F(DownloadPathTest, AReadRetriedOnTheSameHandleAfterACancelIsServed) {
  content = std::string(6000, 'r');
  ASSERT_TRUE(host->create_placeholder("a.bin", file_record("n1", 6000)));
  auto handle = cf.user_open(root / "a.bin").value();
  {
    std::lock_guard lock(mutex);
    hold_next = true;
  }
  auto first = std::async(std::launch::async, [&] { return cf.user_read(handle, 0, 10); });
  // Spins until the held download has sent its range request, so the cancel lands while it waits
  // on the gate.
  for (;;) {
    std::lock_guard lock(mutex);
    if (!ranges.empty()) break;
  }
  // The application gives up while the download waits for the service, then reads again through the same
  // handle: both fetches carry the handle's transfer key.
  cf.user_cancel_reads(root / "a.bin");
  EXPECT_EQ(platform::cf_refusal_of(first.get().error()), platform::CfRefusal::canceled);
  auto again = cf.user_read(handle, 0, 10);
  EXPECT_EQ(again.value_or(""), std::string(10, 'r'));
  // The gate opens only after the retry was served, so the retry did not depend on the first
  // download finishing. Settling then lets the held download end and the count return to zero.
  rt.spawn([this]() -> boost::asio::awaitable<void> {
    gate.notify();
    co_return;
  });
  rt.settle();
  cf.user_close(handle);
  EXPECT_EQ(shared->running_hydrations.load(), 0u);
}

}  // namespace
}  // namespace quorvel::drive
