/*
 * Tests the cloud-file callbacks the program connects. drive_fetch_range widens a read to whole
 * pages and the suggested read-ahead while staying inside the file. CallbacksTest connects
 * drive_cf_callbacks with a starter that records each download instead of running the engine's
 * task. Reads, cancels, renames and deletes go through the emulated cloud files; started downloads
 * collect in `started`, and local events are drained from the channel whose sender the callback
 * record carries. With no record filled, fetches fail and no event is sent.
 */
#include "src/drive/windows/callbacks.hpp"

#include <limits>

#include "drive_windows/fixture.hpp"
#include "src/drive/engine/download.hpp"

namespace quorvel::drive {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMiB = 1 << 20;

// The result has two spans. The asked-for span is clamped to [0, size) and kept as required_offset
// and required_end. The span to download runs from start, the read offset rounded down to a
// 4096-byte page, to end. End is the farther of the page-rounded read end and the suggestion's
// end, capped at the file size.
TEST(DriveFetchRange, WidensToPagesAndTheSuggestedRangeWithinTheFile) {
  struct Case {
    const char* what;
    int64_t size, offset, length, optional_offset, optional_length;
    // Expected as {required_offset, required_end, start, end}. In the cases near the 64-bit
    // maximum, a sum such as (kMax - 10) + 100 or a page end rounded up past kMax would overflow,
    // so each end stops at the file size instead.
    DriveFetchRange want;
  };
  // In the first case, a 10-byte read at 5000 in a 6000-byte file needs [5000, 5010). Start rounds
  // down to 4096, and end would round up to 8192 but stops at 6000. In the read-ahead case the
  // suggestion [0, 1 MiB) reaches past the page end 4096, so end becomes 1 MiB. A suggestion [0,
  // 4096) ending before a read that ends at 8292 leaves end at that read's page end, 12288.
  const Case cases[] = {
      {"10 bytes inside the last page", 6000, 5000, 10, 0, 0, {5000, 5010, 4096, 6000}},
      {"read-ahead to 1 MiB", 10 * kMiB, 0, 1, 0, kMiB, {0, 1, 0, kMiB}},
      {"a whole page stays one page", 10000, 4096, 4096, 0, 0, {4096, 8192, 4096, 8192}},
      {"a suggestion behind the read adds nothing", 10 * kMiB, 8192, 100, 0, 4096, {8192, 8292, 8192, 12288}},
      {"at the end of the file", 6000, 6000, 10, 0, 0, {6000, 6000, 4096, 6000}},
      {"past the end of the file", 6000, 8192, 10, 0, 0, {6000, 6000, 8192, 6000}},
      {"nothing asked for", 6000, 100, 0, 0, 0, {100, 100, 0, 4096}},
      {"negative parts count as 0", 6000, -50, -1, -7, 9000, {0, 0, 0, 6000}},
      {"a file of negative size", -1, 0, 10, 0, 0, {0, 0, 0, 0}},
      {"near the 64-bit maximum",
       kMax,
       kMax - 10,
       100,
       0,
       0,
       {kMax - 10, kMax, (kMax - 10) / 4096 * 4096, kMax}},
      {"a suggestion that overflows", kMax - 1, 0, 1, kMax, kMax, {0, 1, 0, kMax - 1}},
      {"a page end that would not fit",
       kMax - 1,
       kMax - 100,
       10,
       0,
       0,
       {kMax - 100, kMax - 90, (kMax - 100) / 4096 * 4096, kMax - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveFetchRange got = drive_fetch_range(c.size, c.offset, c.length, c.optional_offset, c.optional_length);
    EXPECT_EQ(got, c.want);
    // The three results refused below all have required_offset equal to required_end, while a
    // 10-byte read at 5999 keeps the one byte [5999, 6000); only a servable range is held to the
    // page and covering checks.
    if (got.servable()) {
      EXPECT_EQ(got.start % 4096, 0);
      EXPECT_LE(got.start, got.required_offset);
      EXPECT_LE(got.required_end, got.end);
    }
  }
  EXPECT_FALSE(drive_fetch_range(6000, 6000, 10, 0, 0).servable()) << "at the end";
  EXPECT_FALSE(drive_fetch_range(6000, 8192, 10, 0, 0).servable()) << "past the end";
  EXPECT_FALSE(drive_fetch_range(6000, 100, 0, 0, 0).servable()) << "nothing";
  EXPECT_TRUE(drive_fetch_range(6000, 5999, 10, 0, 0).servable());
}

// The constructor makes the engine channel and the host; the destructor undoes what connect_drive
// and the starter set up.
class CallbacksTest : public DriveFolderTest {
 protected:
  CallbacksTest() {
    auto [tx, rx] = runtime::channel<DriveEngineMsg>();
    // The channel's ends are moved into the optionals: connect_drive copies the sender into the
    // callback record, and events() drains the receiver.
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
    make_host();
  }
  ~CallbacksTest() override {
    // Empties the record first, so no later callback can start a download or queue an event. It
    // then joins the serving threads before forgetting each transfer key the starter began.
    drive_callback_context_empty();
    join_servers();
    for (const DriveFetchStart& fetch : started) drive_transfer_forget(fetch.transfer_key);
  }

  // Connects the program's callbacks with a starter that records each download and, when `serve` is set,
  // serves its range from `content` on a thread of its own.
  void connect_drive(bool with_context = true) {
    auto key = cf.connect(root, drive_cf_callbacks(cf, [this](DriveFetchStart fetch) {
                            // The starter can run on a thread other than the test's, so `started`
                            // and `servers` are guarded by the mutex that starts() and
                            // join_servers() also take.
                            std::lock_guard lock(mutex);
                            // As the download task does from its start.
                            drive_transfer_begin(fetch.transfer_key);
                            started.push_back(fetch);
                            // With serve cleared, the fetch stays pending; the cancel test relies
                            // on this.
                            if (serve) servers.emplace_back([this, fetch] { serve_range(fetch); });
                          }));
    ASSERT_TRUE(key);
    connection = *key;
    // connect_drive(false) leaves the record empty, so each callback finds no context.
    if (with_context) drive_callback_context_fill(DriveCallbackContext{*sender, nullptr, host});
  }

  void serve_range(const DriveFetchStart& fetch) {
    // The piece is cut from content by the range's start and end, so content must hold at least
    // range.end bytes before the read; the transfer's result is ignored.
    std::string piece = content.substr(static_cast<std::size_t>(fetch.range.start),
                                       static_cast<std::size_t>(fetch.range.end - fetch.range.start));
    (void)cf.transfer_data(fetch.connection_key, fetch.transfer_key, fetch.request_key, fetch.range.start,
                           fetch.range.end - fetch.range.start,
                           std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()),
                           platform::CfStatus::success);
  }

  std::vector<DriveFetchStart> starts() {
    std::lock_guard lock(mutex);
    // Returns a copy taken under the lock, since the starter may still append from another thread.
    return started;
  }

  std::vector<LocalEvent> events() {
    std::vector<LocalEvent> out;
    // Takes only what is already queued, without waiting, and skips messages that are not local
    // events.
    while (auto msg = receiver->try_receive())
      if (auto* local = std::get_if<DriveEngineMsg::Local>(&msg->value)) out.push_back(local->event);
    return out;
  }

  std::optional<runtime::Sender<DriveEngineMsg>> sender;
  std::optional<runtime::Receiver<DriveEngineMsg>> receiver;
  std::string content;
  bool serve = true;
  std::vector<DriveFetchStart> started;
};

TEST_F(CallbacksTest, AFetchStartsOneDownloadOfTheWidenedRange) {
  content = std::string(6000, 'x');
  content.replace(5000, 10, "0123456789");
  connect_drive();
  // PlaceholderRecord takes the node id before the table id, and host stat shows file_record("n1")
  // as "t1:n1", so this identity joins "tbl:1" and "node-7" with a colon.
  ASSERT_TRUE(host->create_placeholder("a.bin", PlaceholderRecord{"node-7", "tbl:1", 6000, 1, false, false}));
  auto read = cf.user_read(root / "a.bin", 5000, 10);
  ASSERT_TRUE(read) << platform::describe(read.error());
  EXPECT_EQ(*read, "0123456789");
  auto got = starts();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].table_id, "tbl:1") << "the identity splits at its last colon";
  EXPECT_EQ(got[0].node_id, "node-7");
  // The 10-byte read at 5000 widens to the page at 4096 and stops at the file's 6000 bytes.
  EXPECT_EQ(got[0].range, (DriveFetchRange{5000, 5010, 4096, 6000}));
  EXPECT_EQ(got[0].connection_key, connection);
  EXPECT_EQ(got[0].context->host, host);
}

TEST_F(CallbacksTest, FetchesThatCannotBeServedFailAtOnce) {
  connect_drive();
  platform::CfPlaceholderCreate entry;
  entry.metadata = platform::CfMetadata{1'700'000'000'000, false, false, 100};
  // The identities are empty, without a colon, with an empty table, and with an empty node. Each
  // read fails with the unsuccessful status and starts no download.
  for (const char* identity : {"", "no-colon", ":n1", "t1:"}) {
    entry.name = std::string("f") + identity;
    std::replace(entry.name.begin(), entry.name.end(), ':', '_');
    entry.identity = identity;
    ASSERT_TRUE(cf.create_placeholder(root, entry));
    auto read = cf.user_read(root / entry.name, 0, 10);
    ASSERT_FALSE(read) << identity;
    EXPECT_EQ(read.error().system_code, static_cast<uint32_t>(platform::CfStatus::unsuccessful)) << identity;
  }
  EXPECT_TRUE(starts().empty());

  // Reuses the 100-byte metadata; content is set so the one started download can be served.
  entry.name = "odd";
  entry.identity = "t\xff\xfe:n\x01";
  ASSERT_TRUE(cf.create_placeholder(root, entry));
  content = std::string(100, 'o');
  ASSERT_TRUE(cf.user_read(root / "odd", 0, 10));
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].table_id, "t\xef\xbf\xbd\xef\xbf\xbd") << "bytes that are not UTF-8 are replaced";
  // The byte 0x01 is valid UTF-8, so the node id keeps it unchanged.
  EXPECT_EQ(starts()[0].node_id, "n\x01");
}

TEST_F(CallbacksTest, WithoutAContextEveryFetchFailsAndNothingIsSent) {
  connect_drive(false);
  ASSERT_TRUE(host->create_placeholder("a.txt", file_record("n1", 10)));
  // The fetch fails and the starter is never called.
  ASSERT_FALSE(cf.user_read(root / "a.txt", 0, 10));
  EXPECT_TRUE(starts().empty());
  write_plain("b.txt", "b");
  ASSERT_TRUE(cf.user_rename(root / "b.txt", root / "c.txt"));
  ASSERT_TRUE(cf.user_delete(root / "c.txt"));
  // Neither the rename nor the delete queues an event while the record is empty.
  EXPECT_TRUE(events().empty());
}

TEST_F(CallbacksTest, ACanceledFetchIsMarkedForItsDownload) {
  // The starter records the download but no thread serves it, so the reader stays blocked until
  // the cancel.
  serve = false;
  connect_drive();
  ASSERT_TRUE(host->create_placeholder("slow.bin", file_record("n1", 10000)));
  // On its own thread, since the read blocks until the fetch ends.
  std::thread reader([&] { EXPECT_FALSE(cf.user_read(root / "slow.bin", 0, 100)); });
  // The fetch is pending before the program's callback has taken it; a cancel in between finds no running
  // download to mark, so this one comes once the download is under way.
  while (starts().empty()) std::this_thread::yield();
  cf.user_cancel_reads(root / "slow.bin");
  reader.join();
  ASSERT_EQ(starts().size(), 1u);
  platform::CfTransferKey key = starts()[0].transfer_key;
  // The destructor forgets this key once the test ends.
  EXPECT_TRUE(drive_transfer_is_canceled(key));
}

TEST_F(CallbacksTest, DeletesAndRenamesReachTheEngineOnce) {
  // A frozen clock keeps any echo note from expiring mid-test; every operation here is the user's
  // and is reported.
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  connect_drive();
  write_plain("Docs/a.txt", "a");
  write_plain("b.txt", "b");
  fs::create_directories(dir.path() / "elsewhere");
  write_plain("../in.txt", "from outside");

  ASSERT_TRUE(cf.user_rename(root / "Docs/a.txt", root / "Docs/a2.txt"));
  ASSERT_TRUE(cf.user_rename(root / "Docs/a2.txt", root / "top.txt"));
  // A rename out of the folder reaches the engine as a removal of b.txt.
  ASSERT_TRUE(cf.user_rename(root / "b.txt", dir.path() / "elsewhere/b.txt"));
  // A rename into the folder from outside queues nothing; the later delete of in.txt comes as a
  // removal.
  ASSERT_TRUE(cf.user_rename(dir.path() / "in.txt", root / "in.txt"));
  ASSERT_TRUE(cf.user_delete(root / "in.txt"));
  EXPECT_EQ(events(), (std::vector<LocalEvent>{LocalRenamed{"Docs/a.txt", "Docs/a2.txt"},
                                               LocalRenamed{"Docs/a2.txt", "top.txt"}, LocalRemoved{"b.txt"},
                                               LocalRemoved{"in.txt"}}));
}

TEST_F(CallbacksTest, OnlyEchoesOfTheProgramsOwnWorkAreDropped) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  connect_drive();
  write_plain("Docs/a.txt", "a");
  write_plain("Docs/b.txt", "b");
  write_plain("c.txt", "c");
  // The host's rename notes its own echoes, and note_gone marks c.txt as removed by the program
  // although the file is still there for the user to delete.
  ASSERT_TRUE(host->rename("docs", "Papers"));
  host->own_changes().note_gone("c.txt");
  // Three seconds on, the notes still count; EachOperationNotesItsOwnEchoes shows the rename's
  // note gone by six.
  clock.advance(std::chrono::seconds(3));
  // The user's delete and move inside the folder the program has just renamed are the user's.
  ASSERT_TRUE(cf.user_delete(root / "Papers/a.txt"));
  ASSERT_TRUE(cf.user_rename(root / "Papers/b.txt", root / "e.txt"));
  // This delete matches the note_gone entry and is dropped, so only two events come.
  ASSERT_TRUE(cf.user_delete(root / "c.txt"));
  EXPECT_EQ(events(),
            (std::vector<LocalEvent>{LocalRemoved{"Papers/a.txt"}, LocalRenamed{"Papers/b.txt", "e.txt"}}));
}

}  // namespace
}  // namespace quorvel::drive
