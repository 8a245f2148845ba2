// On-demand downloads: the ranged fetch against a scripted service and fetch, on the manual clock.

#include <gmock/gmock.h>

#include "base/log.hpp"
#include "engine_fixture.hpp"
#include "src/drive/engine/download.hpp"
#include "src/drive/engine/engine_state.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr int64_t kMiB = kDownloadPieceBytes;

struct FetchReply {
  FetchReply(uint16_t status = 200, std::optional<std::string> content_range = {}, std::string body = {},
             std::optional<std::string> error = {})
      : status(status),
        content_range(std::move(content_range)),
        body(std::move(body)),
        error(std::move(error)) {}
  uint16_t status;
  std::optional<std::string> content_range;
  std::string body;
  std::optional<std::string> error;  // after the body
};

// Ranged GETs played by canned replies, the body cut into pieces of `chunk` bytes.
class ScriptedFetch {
 public:
  struct Sent {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  DriveFetchFn fn() {
    return [this](DriveFetch fetch) -> boost::asio::awaitable<std::expected<uint16_t, std::string>> {
      sent.push_back({fetch.url, fetch.headers});
      FetchReply reply = replies.empty() ? FetchReply{} : std::move(replies.front());
      if (!replies.empty()) replies.pop_front();
      if (!fetch.on_head(reply.status, reply.content_range)) co_return reply.status;
      for (std::size_t at = 0, piece = 0; at < reply.body.size(); at += chunk, ++piece) {
        if (during) during(piece);
        if (!fetch.on_data(std::string_view(reply.body).substr(at, chunk))) co_return reply.status;
      }
      if (reply.error) co_return std::unexpected(*reply.error);
      co_return reply.status;
    };
  }

  std::deque<FetchReply> replies;
  std::vector<Sent> sent;
  std::size_t chunk = 65'536 + 7;
  std::function<void(std::size_t piece)> during;
};

struct Transferred {
  int64_t offset = 0;
  int64_t length = 0;
  std::optional<std::string> data;
  CfTransferStatus status = CfTransferStatus::success;
};

std::string bytes(int64_t n) {
  std::string out(static_cast<std::size_t>(n), '\0');
  for (int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 23);
  return out;
}

std::string url_reply(int n) {
  return R"({"url":"https://dl.example/)" + std::to_string(n) + R"(?sig=s3cret"})";
}

class DownloadTest : public testing::JobPassFixture {
 protected:
  DownloadTest() {
    shared_->app.fetch = fetch_.fn();
    shared_->status_sink = [this](const EngineStatus& status) { statuses_.push_back(status); };
  }

  // Serves [start, end) of node n1 in t1 under a transfer key of its own.
  void run(int64_t start, int64_t end, std::optional<int64_t> required_end = {},
           std::optional<int64_t> file_size = {}) {
    DriveDownloadInput input;
    input.table_id = "t1";
    input.node_id = "n1";
    input.shared = shared_;
    input.start = start;
    input.end = end;
    input.keys = {1, next_key_++, 3};
    input.required_offset = start;
    input.required_end = required_end.value_or(end);
    input.file_size = file_size;
    input.transfer_data = [this](const CfFetchKeys& keys, int64_t offset, int64_t length,
                                 std::optional<std::string_view> data,
                                 CfTransferStatus status) -> std::expected<void, std::string> {
      EXPECT_EQ(keys.transfer_key, next_key_ - 1);
      transferred_.push_back(
          {offset, length, data ? std::optional<std::string>(*data) : std::nullopt, status});
      if (refuse_) return std::unexpected(std::string("refused"));
      return {};
    };
    auto task = drive_download_task(std::move(input));
    if (before_start_) std::exchange(before_start_, nullptr)();
    rt.spawn(std::move(task));
    rt.settle();
  }
  int64_t key() const { return next_key_ - 1; }

  std::vector<std::pair<int64_t, int64_t>> pieces() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const Transferred& t : transferred_)
      if (t.status == CfTransferStatus::success) out.emplace_back(t.offset, t.length);
    return out;
  }
  bool failed_fetch(int64_t offset, int64_t length) const {
    return !transferred_.empty() && transferred_.back().status == CfTransferStatus::unsuccessful &&
           transferred_.back().offset == offset && transferred_.back().length == length &&
           !transferred_.back().data;
  }
  std::vector<std::string> lines(std::string_view target) const { return capture_.messages(target); }
  std::size_t url_calls() const {
    return static_cast<std::size_t>(
        std::count_if(service_.sent.begin(), service_.sent.end(),
                      [](const std::string& s) { return s.find("download-url") != std::string::npos; }));
  }

  log::Capture capture_;
  std::function<void()> before_start_;  // runs once, after the download started and before its task runs
  ScriptedFetch fetch_;
  std::vector<Transferred> transferred_;
  std::vector<EngineStatus> statuses_;
  bool refuse_ = false;
  // Transfer keys are process-wide; these stay clear of any other test's.
  static inline int64_t next_key_ = 0x7d00'0000;
};

TEST(ContentRange, Parses) {
  struct Case {
    const char* text;
    std::optional<ContentRange> range;
  };
  const Case cases[] = {
      {"bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes 4096-8191/*", ContentRange{4096, 8191, std::nullopt}},
      {" Bytes 5-5/6 ", ContentRange{5, 5, 6}},
      {"bytes 9-0/10", std::nullopt},
      {"bytes 0-9/9", std::nullopt},
      {"bytes */10", std::nullopt},
      {"bytes -1-9/10", std::nullopt},
      {"bytes +1-9/10", std::nullopt},
      {"bytes 0-9223372036854775808/*", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes 0-9 /10", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_parse_content_range(c.text), c.range) << c.text;
}

// The system hands a transfer key out again once its fetch is over: a cancel that comes after the download
// ended must not stop a later fetch with that key, nor stay in the set.
TEST(CanceledTransfers, OnlyTheKeyOfARunningDownloadIsMarked) {
  constexpr int64_t key = 0x7e00'0001;
  drive_transfer_cancel(key);
  EXPECT_FALSE(drive_transfer_is_canceled(key));
  EXPECT_FALSE(drive_canceled_transfers_lock()->contains(key));

  const uint64_t first = drive_transfer_begin(key);
  drive_transfer_begin(key);
  EXPECT_FALSE(drive_transfer_is_canceled(key, first));
  drive_transfer_cancel(key);
  EXPECT_TRUE(drive_transfer_is_canceled(key, first));
  // The key is the reading handle's: a read tried again on it begins a download the cancel was not for.
  const uint64_t retried = drive_transfer_begin(key);
  EXPECT_FALSE(drive_transfer_is_canceled(key, retried));
  drive_transfer_forget(key);
  EXPECT_TRUE(drive_transfer_is_canceled(key, first)) << "the other download with the key still runs";
  drive_transfer_forget(key);
  drive_transfer_forget(key);
  EXPECT_FALSE(drive_canceled_transfers_lock()->contains(key));
}

TEST_F(DownloadTest, RangesArriveInWholePieces) {
  struct Case {
    int64_t start, end;
    FetchReply reply;
    const char* range;
    std::vector<std::pair<int64_t, int64_t>> pieces;
  };
  const int64_t big = 3 * kMiB + 5;
  const Case cases[] = {
      {0, 10, {200, {}, bytes(10)}, "bytes=0-9", {{0, 10}}},
      {4096,
       4096 + big,
       {206, "bytes 4096-" + std::to_string(4095 + big) + "/*", bytes(big)},
       "bytes=4096-3149828",
       {{4096, kMiB}, {4096 + kMiB, kMiB}, {4096 + 2 * kMiB, kMiB}, {4096 + 3 * kMiB, 5}}},
      // A server that sends the whole file for a range from its start: only the range goes on.
      {0, 4096, {200, {}, bytes(10'000)}, "bytes=0-4095", {{0, 4096}}},
      {0, kMiB, {206, "bytes 0-1048575/5000000", bytes(kMiB)}, "bytes=0-1048575", {{0, kMiB}}},
  };
  for (const Case& c : cases) {
    transferred_.clear();
    fetch_.sent.clear();
    service_.answer(200, url_reply(1));
    fetch_.replies.push_back(c.reply);
    run(c.start, c.end);
    EXPECT_EQ(pieces(), c.pieces) << c.range;
    ASSERT_THAT(fetch_.sent, SizeIs(1));
    EXPECT_THAT(fetch_.sent[0].headers, ElementsAre(std::pair<std::string, std::string>{"Range", c.range}));
    std::string landed;
    for (const Transferred& t : transferred_) landed += t.data.value_or("");
    EXPECT_EQ(landed, c.reply.body.substr(0, static_cast<std::size_t>(c.end - c.start))) << c.range;
  }
  EXPECT_THAT(lines(kWindowsLogTarget), IsEmpty());
}

// A reply whose bytes are not the range asked for fails the fetch as a transfer; nothing of it lands.
// Seen in the simulation: the service's file had grown since the placeholder was made, and the
// first bytes of the new version filled the old one's size, marked as the old version.
TEST_F(DownloadTest, ARangeOfAFileThatChangedOnTheServiceFailsTheFetch) {
  DriveNode n = node("n1", "My Drive/b.txt");
  n.size = 25;
  n.version = 2;
  ASSERT_TRUE(drive_store_upsert_node(store(), n));
  service_.answer(200, url_reply(1));
  fetch_.replies = {{206, "bytes 0-24/489", bytes(25)}};
  run(0, 25);
  EXPECT_TRUE(failed_fetch(0, 25));
  EXPECT_THAT(lines(kApiLogTarget),
              ElementsAre("drive transfer didn't finish: the file changed on the service"));
}

// Seen in the simulation: with the records being rebuilt there was no row to measure by, and the first bytes
// of a grown file filled the placeholder of its old version. A range cut at the file's end names its size.
TEST_F(DownloadTest, WithoutARowARangeCutAtTheFileEndMeasuresTheFile) {
  service_.answer(200, url_reply(1));
  fetch_.replies = {{206, "bytes 0-44/123", bytes(45)}};
  run(0, 45);
  EXPECT_TRUE(failed_fetch(0, 45));
  EXPECT_THAT(lines(kApiLogTarget),
              ElementsAre("drive transfer didn't finish: the file changed on the service"));

  // A range ending on a page boundary says nothing of the file's size.
  service_.answer(200, url_reply(2));
  fetch_.replies = {{206, "bytes 0-4095/9000", bytes(4096)}};
  run(0, 4096);
  EXPECT_FALSE(failed_fetch(0, 4096));
}

// The bytes must be those of the version the placeholder shows. Seen: an 8192-byte placeholder without a row
// served from a 10000-byte file (a range ending on a page says nothing of the size); a whole file answered
// for a range from its start, never measured; a new version of the same size taken in while the fetch ran.
TEST_F(DownloadTest, BytesOfAnotherVersionThanThePlaceholderShowsFailTheFetch) {
  struct Case {
    const char* what;
    bool row;
    int64_t end;
    FetchReply reply;
    bool changes_meanwhile;
    bool fails;
  };
  const Case cases[] = {
      {"no row, the size from the placeholder",
       false,
       8192,
       {206, "bytes 0-8191/10000", bytes(8192)},
       false,
       true},
      {"a whole file of another size", true, 4096, {200, {}, bytes(10000)}, false, true},
      {"a whole file of another size, shorter", true, 4096, {200, {}, bytes(8000)}, false, true},
      {"a whole file of the size shown", true, 4096, {200, {}, bytes(8192)}, false, false},
      {"a new version meanwhile", true, 4096, {206, "bytes 0-4095/8192", bytes(4096)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store().db.exec("DELETE FROM node"));
    if (c.row) {
      DriveNode n = node("n1", "My Drive/b.bin");
      n.size = 8192;
      n.version = 2;
      ASSERT_TRUE(drive_store_upsert_node(store(), n));
    }
    fetch_.during = [&](std::size_t) {
      if (!c.changes_meanwhile) return;
      DriveNode n = node("n1", "My Drive/b.bin");
      n.size = 8192;
      n.version = 3;
      ASSERT_TRUE(drive_store_upsert_node(store(), n));
    };
    transferred_.clear();
    service_.answer(200, url_reply(1));
    fetch_.replies = {c.reply};
    run(0, c.end, {}, 8192);
    EXPECT_EQ(failed_fetch(0, c.end), c.fails);
    EXPECT_EQ(pieces().empty(), c.fails) << "nothing of another version lands";
  }
}

TEST_F(DownloadTest, MisplacedOrMissingBytesFailTheFetch) {
  struct Case {
    int64_t start, end;
    FetchReply reply;
    const char* line;
  };
  const Case cases[] = {
      {4096,
       8192,
       {200, {}, bytes(8192)},
       "drive transfer didn't finish: the reply ignored the requested range"},
      {4096,
       8192,
       {206, "bytes 0-4095/8192", bytes(4096)},
       "drive transfer didn't finish: the partial reply starts at another byte"},
      {4096, 8192, {206, {}, bytes(4096)}, "drive transfer didn't finish: the partial reply names no range"},
      {0, 10, {200, {}, bytes(5)}, "drive transfer didn't finish: the body ended before the range"},
      {0,
       2 * kMiB,
       {206, "bytes 0-2097151/*", bytes(kMiB + 3)},
       "drive transfer didn't finish: the body ended before the range"},
      {0, 10, {200, {}, bytes(4), "connection reset"}, "drive transfer didn't finish: connection reset"},
  };
  for (const Case& c : cases) {
    transferred_.clear();
    capture_.clear();
    service_.answer(200, url_reply(1));
    fetch_.replies.push_back(c.reply);
    run(c.start, c.end);
    EXPECT_TRUE(failed_fetch(c.start, c.end - c.start)) << c.line;
    EXPECT_THAT(lines(kApiLogTarget), ElementsAre(c.line));
    EXPECT_THAT(lines(kWindowsLogTarget), ElementsAre("drive: a file didn't download (offline)"));
    // Whole pieces before the shortfall may have landed; the failure covers the range asked for.
    for (const Transferred& t : transferred_) {
      if (t.status == CfTransferStatus::success) {
        EXPECT_EQ(t.length, kMiB) << c.line;
      }
    }
  }
}

TEST_F(DownloadTest, AnAddressServesOneVersionForEightMinutes) {
  EXPECT_TRUE(drive_store_upsert_node(store(), [] {
    auto n = node("n1", "My Drive/f.txt");
    n.version = 3;
    return n;
  }()));
  service_.answer(200, url_reply(1));
  fetch_.replies = {{200, {}, bytes(10)}, {200, {}, bytes(10)}, {200, {}, bytes(10)}, {200, {}, bytes(10)}};
  run(0, 10);
  advance(kDownloadUrlFreshMs - 1);
  run(0, 10);
  EXPECT_EQ(url_calls(), 1u);

  advance(1);
  service_.answer(200, url_reply(2));
  run(0, 10);
  EXPECT_EQ(url_calls(), 2u);

  auto n = *row("n1");
  n.version = 4;
  EXPECT_TRUE(drive_store_upsert_node(store(), n));
  service_.answer(200, url_reply(3));
  run(0, 10);
  EXPECT_EQ(url_calls(), 3u);
  ASSERT_THAT(fetch_.sent, SizeIs(4));
  EXPECT_EQ(fetch_.sent[1].url, fetch_.sent[0].url);
  EXPECT_EQ(fetch_.sent[2].url, "https://dl.example/2?sig=s3cret");
  EXPECT_EQ(fetch_.sent[3].url, "https://dl.example/3?sig=s3cret");
  EXPECT_EQ(shared_->download_url_cache.lock()->count("t1:n1:4"), 1u);
}

TEST_F(DownloadTest, AnExpiredAddressIsAskedForOnceMore) {
  service_.answer(200, url_reply(1));
  fetch_.replies = {{200, {}, bytes(10)}};
  run(0, 10);

  // The cached address has expired: a fresh one, a second GET.
  service_.answer(200, url_reply(2));
  fetch_.replies = {{403, {}, "denied"}, {200, {}, bytes(10)}};
  run(0, 10);
  EXPECT_EQ(url_calls(), 2u);
  EXPECT_THAT(pieces(), ElementsAre(std::pair<int64_t, int64_t>{0, 10}, std::pair<int64_t, int64_t>{0, 10}));

  // The fresh one is refused too.
  transferred_.clear();
  service_.answer(200, url_reply(3));
  fetch_.replies = {{403, {}, ""}, {403, {}, ""}};
  run(0, 10);
  EXPECT_EQ(url_calls(), 3u);
  EXPECT_TRUE(failed_fetch(0, 10));
  EXPECT_THAT(lines(kWindowsLogTarget), ElementsAre("drive: a file didn't download (url_expired)"));
}

TEST_F(DownloadTest, ACancelDuringTheSecondPieceStopsTheTransfers) {
  service_.answer(200, url_reply(1));
  fetch_.replies = {{206, "bytes 0-3145727/*", bytes(3 * kMiB)}};
  fetch_.chunk = static_cast<std::size_t>(kMiB / 2);
  fetch_.during = [this](std::size_t piece) {
    if (piece == 3) drive_transfer_cancel(key());
  };
  run(0, 3 * kMiB, 100);
  EXPECT_THAT(pieces(), ElementsAre(std::pair<int64_t, int64_t>{0, kMiB}));
  EXPECT_TRUE(failed_fetch(0, 100));
  EXPECT_FALSE(drive_transfer_is_canceled(key()));
  EXPECT_THAT(lines(kWindowsLogTarget), ElementsAre("drive: a file didn't download (canceled)"));
}

TEST_F(DownloadTest, ACancelBeforeTheTaskRunsStopsItAndOneAfterItEndedIsNotKept) {
  service_.answer(200, url_reply(1));
  fetch_.replies = {{200, {}, bytes(10)}};
  before_start_ = [this] { drive_transfer_cancel(key()); };
  run(0, 10);
  EXPECT_THAT(pieces(), IsEmpty());
  EXPECT_TRUE(failed_fetch(0, 10));
  drive_transfer_cancel(key());
  EXPECT_FALSE(drive_canceled_transfers_lock()->contains(key()));
}

TEST_F(DownloadTest, ACancelAtTheLastPieceOrARefusedTransferFails) {
  // The cancel arrives while the remainder waits for the body's end.
  service_.answer(200, url_reply(1));
  fetch_.replies = {{200, {}, bytes(10)}};
  fetch_.during = [this](std::size_t) { drive_transfer_cancel(key()); };
  run(0, 10);
  EXPECT_THAT(pieces(), IsEmpty());
  EXPECT_TRUE(failed_fetch(0, 10));
  EXPECT_FALSE(drive_transfer_is_canceled(key()));

  fetch_.during = nullptr;
  transferred_.clear();
  refuse_ = true;
  fetch_.replies = {{206, "bytes 0-2097151/*", bytes(2 * kMiB)}};
  run(0, 2 * kMiB);
  EXPECT_THAT(pieces(), ElementsAre(std::pair<int64_t, int64_t>{0, kMiB}));
  EXPECT_TRUE(failed_fetch(0, 2 * kMiB));
  EXPECT_THAT(lines(kWindowsLogTarget), ElementsAre("drive: a file didn't download (canceled)",
                                                    "drive: a file didn't download (canceled)"));
}

TEST_F(DownloadTest, FailuresBeforeTheBodyFailTheFetch) {
  struct Case {
    uint16_t url_status;  // 0: the request fails as signed out
    std::string url_body;
    FetchReply reply;
    bool fetch = true;
    const char* code;
    const char* api_line;
  };
  const Case cases[] = {
      {200, url_reply(1), {500, {}, "oops"}, true, "offline", "drive download answered 500"},
      {200, R"({"address":"x"})", {}, true, "offline", nullptr},
      {404, R"({"errorCode":"NOT_FOUND","error":{"message":"gone"}})", {}, true, "NOT_FOUND", nullptr},
      {0, "", {}, true, "signed_out", nullptr},
      {200, url_reply(1), {}, false, "offline", "drive transfer didn't finish: no transfer client"},
  };
  for (const Case& c : cases) {
    transferred_.clear();
    capture_.clear();
    fetch_.sent.clear();
    shared_->download_url_cache.lock()->clear();
    if (c.url_status)
      service_.answer(c.url_status, c.url_body);
    else
      service_.fail("signed_out");
    fetch_.replies = {c.reply};
    shared_->app.fetch = c.fetch ? fetch_.fn() : DriveFetchFn();
    run(0, 10, 7);
    EXPECT_TRUE(failed_fetch(0, 7)) << c.code;
    EXPECT_THAT(lines(kWindowsLogTarget),
                ElementsAre(std::string("drive: a file didn't download (") + c.code + ")"));
    if (c.api_line) {
      EXPECT_THAT(lines(kApiLogTarget), ::testing::Contains(c.api_line)) << c.code;
    }
    EXPECT_THAT(fetch_.sent, SizeIs(c.url_status == 200 && c.api_line && c.fetch ? 1 : 0)) << c.code;
  }
}

TEST_F(DownloadTest, TheCounterShowsAsPendingDownloads) {
  // Before the engine's first status nothing is published.
  service_.answer(200, url_reply(1));
  run(0, 10);
  EXPECT_THAT(statuses_, IsEmpty());

  drive_engine_status_snapshot(*shared_, engine_.loop);
  ASSERT_THAT(statuses_, SizeIs(1));
  EXPECT_EQ(statuses_[0].state, EngineState::UpToDate);

  std::optional<EngineStatus> during;
  fetch_.replies = {{200, {}, bytes(10)}};
  fetch_.during = [&](std::size_t) {
    during = statuses_.back();
    EXPECT_EQ(shared_->running_hydrations.load(), 1u);
  };
  run(0, 10);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->state, EngineState::Syncing);
  EXPECT_EQ(during->pending_downloads, 1u);
  EXPECT_EQ(statuses_.back().pending_downloads, 0u);
  EXPECT_EQ(shared_->running_hydrations.load(), 0u);

  drive_engine_status_snapshot(*shared_, engine_.loop);
  EXPECT_EQ(statuses_.back().state, EngineState::UpToDate);
  EXPECT_EQ(statuses_.back().pending_downloads, 0u);
}

TEST_F(DownloadTest, NoAddressReachesALogLine) {
  service_.answer(200, url_reply(1));
  fetch_.replies = {{403, {}, ""}, {500, {}, ""}};
  service_.answer(200, url_reply(2));
  run(0, 10);
  for (const log::Record& record : capture_.records())
    EXPECT_EQ(record.message.find("dl.example"), std::string::npos) << record.message;
}

class MemoryReadTest : public DownloadTest {
 protected:
  MemoryReadTest() {
    host_->set_fetch_handler(testing::memory_fetch_through_engine(rt, shared_));
    EXPECT_TRUE(host_->create_placeholder("My Drive/f.bin", record()));
  }
  PlaceholderRecord record() const { return {"n1", "t1", size_, 0, false, false}; }
  // The bytes, "pending" while a fetch runs, or the error.
  std::string read(std::string_view rel) {
    auto read = host_->user_read(rel);
    if (!read) return "error: " + read.error();
    return read->value_or("pending");
  }

  const int64_t size_ = 3 * kMiB + 5;
};

TEST_F(MemoryReadTest, AReadOfADehydratedFileFillsItThroughTheDownload) {
  service_.answer(200, url_reply(1));
  fetch_.replies = {{206, "bytes 0-3145732/3145733", bytes(size_)}};
  fetch_.during = [this](std::size_t piece) {
    // A second read while the fetch runs waits for the same fetch.
    if (piece == 1) {
      EXPECT_EQ(read("my drive/F.bin"), "pending");
    }
  };
  EXPECT_EQ(read("My Drive/f.bin"), "pending");
  rt.settle();
  EXPECT_TRUE(read("My Drive/f.bin") == bytes(size_));
  EXPECT_THAT(fetch_.sent, SizeIs(1));
  EXPECT_EQ(host_->failed_fetches(), 0u);
  EXPECT_TRUE(host_->item("My Drive/f.bin")->in_sync);
}

TEST_F(MemoryReadTest, ACanceledOrOvertakenFetchLeavesTheFileDehydrated) {
  for (bool cancel : {true, false}) {
    service_.answer(200, url_reply(1));
    fetch_.replies = {{200, {}, bytes(size_)}};
    fetch_.during = [&](std::size_t piece) {
      if (piece != 20) return;
      if (cancel)
        host_->user_cancel_read("My Drive/f.bin");
      else  // a new version arrives
        EXPECT_TRUE(host_->update_placeholder("My Drive/f.bin", record(), true));
    };
    EXPECT_EQ(read("My Drive/f.bin"), "pending");
    rt.settle();
    EXPECT_FALSE(host_->item("My Drive/f.bin")->bytes) << cancel;
    EXPECT_EQ(host_->failed_fetches(), cancel ? 1u : 2u);
  }
  EXPECT_THAT(lines(kWindowsLogTarget), ElementsAre("drive: a file didn't download (canceled)",
                                                    "drive: a file didn't download (canceled)"));
  // The next read starts a fetch of its own.
  service_.answer(200, url_reply(1));
  fetch_.during = nullptr;
  fetch_.replies = {{200, {}, bytes(size_)}};
  EXPECT_EQ(read("My Drive/f.bin"), "pending");
  rt.settle();
  EXPECT_TRUE(read("My Drive/f.bin") == bytes(size_));
  EXPECT_EQ(read("My Drive"), "error: no such file");
}

}  // namespace
}  // namespace quorvel::drive
