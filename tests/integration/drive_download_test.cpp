// On-demand downloads against the fake service's Drive over real sockets, through the transfer client.

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fake_service/drive.hpp"
#include "src/drive/drive_api.hpp"
#include "src/drive/drive_fetch.hpp"
#include "src/drive/engine/download.hpp"
#include "src/drive/engine/testing/memory_host.hpp"

namespace quorvel::testing {
namespace {

using fake::Drive;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The download hands data back in pieces of this size, and the expected offsets and lengths below
// are written in multiples of it.
constexpr int64_t kMiB = drive::kDownloadPieceBytes;

// Byte i is 'A' + i % 29, so the pattern repeats every 29 bytes and content(n).substr(k) is
// exactly what a correct range from offset k returns; for example, index 30 holds 'B'.
std::string content(int64_t n) {
  std::string out(static_cast<std::size_t>(n), '\0');
  for (int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>('A' + i % 29);
  return out;
}

// Wraps the task in an awaitable that returns a value, so run() can wait for it. The task's own
// outcome is never looked at; each test judges it only through the transfer_data calls.
boost::asio::awaitable<bool> download(drive::DriveDownloadInput input) {
  co_await drive::drive_download_task(std::move(input));
  co_return true;
}

class DriveDownloadTest : public AuthFixture {
 protected:
  // A fresh temporary folder with a random hex suffix keeps tests from sharing a store file. The
  // engine state gets a no-op status callback, empty roots and a fetch function taken from the
  // app.
  DriveDownloadTest()
      : folder(std::filesystem::temp_directory_path() /
               ("quorvel-drive-download-" + base::hex_lower(base::random_bytes(8)))) {
    std::filesystem::create_directories(folder);
    service.drive().add_table("t1");
    store_grant();
    auto opened = drive::drive_store_open(folder / "c-1.sqlite");
    EXPECT_TRUE(opened) << opened.error();
    drive::DriveEngineApp engine_app{drive::drive_request_fn(app), {}, {}};
    engine_app.fetch = drive::drive_fetch_fn(app);
    shared = std::make_shared<drive::DriveEngineShared>(
        std::move(engine_app), std::move(opened->store), false, host, [](const drive::EngineStatus&) {},
        drive::DriveRoots{});
  }
  // The fixture's reference to the engine state is dropped before the folder is removed. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  ~DriveDownloadTest() override {
    shared.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Records one transfer_data call: the offset and length it reported, and whether its status was
  // success.
  struct Landed {
    int64_t offset;
    int64_t length;
    bool ok;
  };

  // Serves [start, end) of the node; answers the bytes that landed, in order.
  std::string fetch(const std::string& node_id, int64_t start, int64_t end) {
    // Both range pairs are set to [start, end), and the middle key grows with every fetch, so no
    // two fetches share keys. The callback records each call under the fixture's mutex and appends
    // only the data it carries, so failure calls add nothing to the returned bytes.
    drive::DriveDownloadInput input{"t1",  node_id, shared, start, end, {1, next_key++, 3},
                                    start, end,     {},     {}};
    std::string bytes;
    input.transfer_data = [&](const drive::CfFetchKeys&, int64_t offset, int64_t length,
                              std::optional<std::string_view> data,
                              drive::CfTransferStatus status) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      landed.push_back({offset, length, status == drive::CfTransferStatus::success});
      if (data) bytes += *data;
      return {};
    };
    // run waits for the task to finish, which keeps the callback's reference to the local bytes
    // valid.
    run(download(std::move(input)));
    return bytes;
  }
  // Swapping the list out means each check sees only the calls made since the previous take.
  std::vector<Landed> take_landed() {
    std::lock_guard lock(mutex);
    return std::exchange(landed, {});
  }
  // Keeps only the byte-range transfers under the transfer prefix and leaves out API calls such as
  // download-url.
  std::vector<fake::Request> gets() {
    std::vector<fake::Request> out;
    for (const fake::Request& r : service.requests())
      if (r.path.starts_with(fake::kTransferPrefix)) out.push_back(r);
    return out;
  }

  std::filesystem::path folder;
  std::shared_ptr<drive::testing::MemoryDriveHost> host = std::make_shared<drive::testing::MemoryDriveHost>();
  std::shared_ptr<drive::DriveEngineShared> shared;
  std::vector<Landed> landed;
  // Static, so it keeps counting across every test in the process.
  static inline int64_t next_key = 0x7c00'0000;
};

TEST_F(DriveDownloadTest, RangesComeInWholePiecesWithoutTheSessionToken) {
  const std::string small = service.drive().put_file("t1", "/a.txt", content(10));
  const int64_t size = 3 * kMiB + 5 + 4096;
  const std::string big = service.drive().put_file("t1", "/big.bin", content(size));

  EXPECT_EQ(fetch(small, 0, 10), content(10));
  auto first = take_landed();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].length, 10);

  EXPECT_EQ(fetch(big, 4096, size), content(size).substr(4096));
  std::vector<std::pair<int64_t, int64_t>> pieces;
  for (const Landed& l : take_landed()) pieces.emplace_back(l.offset, l.length);
  // Fetching from 4096 leaves size - 4096 = 3 kMiB + 5 bytes. The pieces are counted from the
  // requested start, not the file's start, so three full pieces land followed by a 5-byte tail.
  EXPECT_THAT(pieces, ElementsAre(std::pair<int64_t, int64_t>{4096, kMiB},
                                  std::pair<int64_t, int64_t>{4096 + kMiB, kMiB},
                                  std::pair<int64_t, int64_t>{4096 + 2 * kMiB, kMiB},
                                  std::pair<int64_t, int64_t>{4096 + 3 * kMiB, 5}));

  auto sent = gets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("range"), "bytes=0-9");
  // One GET covers the whole range even though it lands in four pieces. The Range end is
  // inclusive, hence size - 1.
  EXPECT_EQ(sent[1].header("range"), "bytes=4096-" + std::to_string(size - 1));
  for (const fake::Request& r : sent) {
    // Transfers go out with neither the authorization header nor the signed header.
    EXPECT_FALSE(r.header("authorization")) << r.target;
    EXPECT_FALSE(r.header(kSignedHeaderName)) << r.target;
  }
}

TEST_F(DriveDownloadTest, AnExpiredAddressIsReplacedOnce) {
  const std::string id = service.drive().put_file("t1", "/a.txt", content(10));
  EXPECT_EQ(fetch(id, 0, 10), content(10));
  service.drive().expire_transfer_urls();
  EXPECT_EQ(fetch(id, 0, 10), content(10));
  // The first fetch obtains an address. The second reuses it, finds it expired and asks once more.
  // That gives two address calls and three transfers: the first, then the failed one and its
  // retry.
  EXPECT_EQ(service.count("/quorveldb/drive/download-url"), 2u);
  EXPECT_EQ(gets().size(), 3u);
}

// What the service's transfers answer that is not the range asked for fails the fetch.
TEST_F(DriveDownloadTest, RepliesThatAreNotTheRangeFailTheFetch) {
  // Pairs a fake download mode with the range to fetch and the line expected in the API log.
  struct Case {
    Drive::DownloadMode mode;
    int64_t start, end;
    const char* line;
  };
  const Case cases[] = {
      {Drive::DownloadMode::ignore_range, 4096, 8192,
       "drive transfer didn't finish: the reply ignored the requested range"},
      {Drive::DownloadMode::short_body, 0, 8192,
       "drive transfer didn't finish: the body ended before the range"},
      {Drive::DownloadMode::fail, 0, 8192, "drive download answered 500"},
  };
  const std::string id = service.drive().put_file("t1", "/a.bin", content(10'000));
  log::Capture capture;
  for (const Case& c : cases) {
    // Cleared on each pass, so the log checks see only this case's records.
    capture.clear();
    service.drive().set_download_mode(c.mode);
    fetch(id, c.start, c.end);
    auto done = take_landed();
    ASSERT_FALSE(done.empty()) << c.line;
    // A failed fetch ends with an unsuccessful call that covers the whole requested range.
    EXPECT_FALSE(done.back().ok) << c.line;
    EXPECT_EQ(done.back().offset, c.start);
    EXPECT_EQ(done.back().length, c.end - c.start);
    EXPECT_TRUE(capture.contains(log::Level::info, drive::kApiLogTarget, c.line)) << c.line;
    // The Windows log target gets only the generic offline line; the detail stays in the API log.
    EXPECT_THAT(capture.messages(drive::kWindowsLogTarget),
                ElementsAre("drive: a file didn't download (offline)"));
  }
  // A server that ignores the range serves a range from the first byte: only the range lands.
  service.drive().set_download_mode(Drive::DownloadMode::ignore_range);
  // The whole-file reply starts at byte 0, so its first 4096 bytes are exactly the range, and the
  // rest of the 10 000 bytes are not handed back.
  EXPECT_EQ(fetch(id, 0, 4096), content(4096));
  // No record may contain the transfer prefix, so transfer addresses never reach the log.
  for (const log::Record& record : capture.records())
    EXPECT_EQ(record.message.find(fake::kTransferPrefix), std::string::npos) << record.message;
}

TEST_F(DriveDownloadTest, TheInMemoryFolderReadsADehydratedFile) {
  const int64_t size = kMiB + 77;
  const std::string id = service.drive().put_file("t1", "/r.bin", content(size));
  // The placeholder carries the node id, table and size, but no bytes.
  ASSERT_TRUE(host->create_placeholder("r.bin", drive::PlaceholderRecord{id, "t1", size, 0, false, false}));
  // The host's hydration requests go through the engine rather than through fetch() above, so
  // nothing reaches landed.
  host->set_fetch_handler(drive::testing::memory_fetch_through_engine(app.runtime(), shared));
  auto read = host->user_read("r.bin");
  ASSERT_TRUE(read);
  // The first read has no data yet. The bytes arrive later, so the test waits on the item rather
  // than on the read.
  EXPECT_FALSE(*read);
  EXPECT_TRUE(h.pump_until([&] { return host->item("r.bin")->bytes.has_value(); }));
  EXPECT_TRUE(host->item("r.bin")->bytes == content(size));
  EXPECT_THAT(take_landed(), IsEmpty());
}

}  // namespace
}  // namespace quorvel::testing
