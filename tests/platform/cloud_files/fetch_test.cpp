/*
 * Drives the emulated cloud-files fetch path end to end: a user read of bytes that are not on disk
 * raises the fetch_data callback, and the fixture's provider answers with transfer_data calls
 * carrying the request's connection, transfer and request keys. When serve is false, the test
 * answers instead. The tests cover what a request reports, which transfers are refused, how a
 * transfer key belongs to the reading handle, and the four ways a fetch ends. They also cover
 * which completions user renames and deletes raise. Blocking reads run on std::async threads, and
 * the test polls fetched() until the callback has recorded the request.
 */
#include <future>

#include "base/clock.hpp"
#include "platform/cloud_files/fixture.hpp"

namespace quorvel::platform::emulated {
namespace {

namespace fs = std::filesystem;

TEST_F(CloudFilesTest, AReadOfMissingDataIsServedInPieces) {
  register_and_connect();
  // Three MiB of the fixture's pattern, so a byte served at the wrong offset or from the wrong
  // page shows up in the comparisons.
  content = pattern(3 * (1 << 20));
  fs::path file = placeholder("big.bin", static_cast<int64_t>(content.size()), "tbl:node");
  // Only the next fetch carries this optional range, and its length must appear in the request as
  // optional_length.
  cf.set_next_optional_range(0, 1 << 20);
  // The provider widens the required 10 bytes at 5000 to the page [4096, 8192) and sends it in one
  // transfer.
  auto read = cf.user_read(file, 5000, 10);
  ASSERT_TRUE(read) << describe(read.error());
  EXPECT_EQ(*read, content.substr(5000, 10));
  // One read raises one request.
  auto requests = fetched();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].identity, "tbl:node");
  EXPECT_EQ(requests[0].path, file);
  EXPECT_EQ(requests[0].file_size, 3 << 20);
  EXPECT_EQ(requests[0].required_offset, 5000);
  EXPECT_EQ(requests[0].required_length, 10);
  EXPECT_EQ(requests[0].optional_length, 1 << 20);
  // The key only has to be non-zero here; its value is whatever connect handed out.
  EXPECT_NE(requests[0].connection_key, 0);

  // The whole file in three transfers of 1 MiB; what is here already is not fetched again.
  transfers = 0;
  // Hydrating needs the provider again, and its server thread sends 1 MiB pieces until the file is
  // whole.
  ASSERT_TRUE(cf.open(file, {}).value()->hydrate());
  EXPECT_EQ(transfers.load(), 3);
  EXPECT_EQ(cf.user_read_all(file).value(), content);
  // The hydrate added a single request to the first read's.
  EXPECT_EQ(fetched().size(), 2u);
}

TEST_F(CloudFilesTest, TransfersOutsideTheRulesAreRefused) {
  register_and_connect();
  // Nothing serves the fetch, so the test must answer it by hand with send.
  serve = false;
  content = pattern(10000);
  fs::path file = placeholder("f.bin", 10000);
  // The read blocks until all 10000 bytes are present, which lets the refused transfers below be
  // tried against a fetch that is still waiting.
  auto reader = std::async(std::launch::async, [&] { return cf.user_read(file, 0, 10000); });
  while (fetched().empty()) std::this_thread::yield();
  CfFetchRequest request = fetched().at(0);
  // Fills the piece with 'z'. The max keeps a negative length from turning into a huge size_t when
  // the buffer is sized.
  auto send = [&](int64_t offset, int64_t length, std::optional<CfTransferKey> key = std::nullopt) {
    std::string piece(static_cast<std::size_t>(std::max<int64_t>(length, 0)), 'z');
    return cf.transfer_data(
        request.connection_key, key.value_or(request.transfer_key), request.request_key, offset, length,
        std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), CfStatus::success);
  };
  EXPECT_EQ(refusal(send(0, 4096, 12345)), CfRefusal::invalid_request) << "unknown key";
  // 100 is not a multiple of 4096.
  EXPECT_EQ(refusal(send(100, 4096)), CfRefusal::invalid_request) << "offset off a page";
  // 0 + 5000 ends neither on a page nor at the size of 10000.
  EXPECT_EQ(refusal(send(0, 5000)), CfRefusal::invalid_request) << "length off a page, not at the end";
  EXPECT_EQ(refusal(send(8192, 4096)), CfRefusal::invalid_request) << "past the size";
  // The offset is page-aligned, but offset + length is 2^63, one past INT64_MAX, so the end check
  // must refuse it without overflowing.
  EXPECT_EQ(refusal(send(INT64_MAX - 4095, 4096)), CfRefusal::invalid_request);
  // 8192 + 1808 = 10000, so the short length is allowed because it ends at the file size.
  ASSERT_TRUE(send(8192, 10000 - 8192)) << "a short piece that ends the file";
  // This fills [0, 8192), so the whole file is now present and the blocked read can return.
  ASSERT_TRUE(send(0, 8192));
  ASSERT_TRUE(reader.get());
  // The keys of a fetch that has completed accept nothing further.
  EXPECT_EQ(refusal(send(0, 4096)), CfRefusal::invalid_request) << "a finished fetch";
}

TEST_F(CloudFilesTest, TheTransferKeyIsTheReadingHandlesAndDiesWithIt) {
  register_and_connect();
  serve = false;
  content = pattern(4 * 4096);
  fs::path file = placeholder("f.bin", 4 * 4096);
  // A failure carries no buffer, and a success sends the real page at offset, so the read must see
  // true content.
  auto send = [&](const CfFetchRequest& request, int64_t offset,
                  CfStatus status = CfStatus::success) -> std::expected<void, PlatformError> {
    if (status != CfStatus::success)
      return cf.transfer_data(request.connection_key, request.transfer_key, request.request_key, offset, 4096,
                              std::nullopt, status);
    std::string piece = content.substr(static_cast<std::size_t>(offset), 4096);
    return cf.transfer_data(request.connection_key, request.transfer_key, request.request_key, offset, 4096,
                            std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), status);
  };
  // Starts the read, waits for its new request, serves one page at offset, and checks the 10 bytes
  // the read returned.
  auto read_served = [&](auto read, int64_t offset) {
    const std::size_t before = fetched().size();
    auto reader = std::async(std::launch::async, read);
    while (fetched().size() == before) std::this_thread::yield();
    CfFetchRequest request = fetched().back();
    EXPECT_TRUE(send(request, offset));
    auto got = reader.get();
    EXPECT_EQ(got.value_or(""), content.substr(static_cast<std::size_t>(offset), 10));
    return request;
  };

  // Both reads below go through this one handle.
  auto handle = cf.user_open(file).value();
  CfFetchRequest first = read_served([&] { return cf.user_read(handle, 0, 10); }, 0);
  CfFetchRequest second = read_served([&] { return cf.user_read(handle, 8192, 10); }, 8192);
  EXPECT_EQ(second.transfer_key, first.transfer_key) << "one handle, one key";
  EXPECT_NE(second.request_key, first.request_key);
  // While the handle is open, data may come beyond what a fetch waits for; a failure needs a waiting fetch.
  EXPECT_TRUE(send(second, 4096));
  // The second fetch completed when its page arrived, so no fetch waits for a failure at 8192.
  EXPECT_EQ(refusal(send(second, 8192, CfStatus::unsuccessful)), CfRefusal::invalid_request);
  // The page sent just above serves this read without a new fetch.
  EXPECT_EQ(cf.user_read(handle, 4096, 10).value(), content.substr(4096, 10));
  EXPECT_EQ(fetched().size(), 2u) << "that page was here already";

  // A read by path opens a handle of its own for the read.
  CfFetchRequest by_path = read_served([&] { return cf.user_read(file, 12288, 10); }, 12288);
  EXPECT_NE(by_path.transfer_key, first.transfer_key);
  // user_read by path closed its own handle when it returned, and the key went with it.
  EXPECT_EQ(refusal(send(by_path, 12288)), CfRefusal::invalid_request) << "its handle closed with the read";
  cf.user_close(handle);
  EXPECT_EQ(refusal(send(second, 0)), CfRefusal::invalid_request) << "the handle is closed";
}

TEST_F(CloudFilesTest, AFetchEndsByFailureCancelDisconnectOrTimeOut) {
  // With the manual clock in scope, the timeout below moves only when the test advances it.
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  register_and_connect();
  serve = false;
  fs::path file = placeholder("f.bin", 100);
  // Waits until at least count requests have been recorded and a fetch is still pending, then
  // returns the latest one.
  auto wait_fetch = [&](std::size_t count) {
    while (fetched().size() < count || cf.pending_fetches() == 0) std::this_thread::yield();
    return fetched().back();
  };

  auto failed = std::async(std::launch::async, [&] { return cf.user_read(file, 0, 100); });
  CfFetchRequest request = wait_fetch(1);
  // The size is 100. So [0, 5000) and [200, 200) lie outside the file, and -1 is a negative
  // offset, so all three must be refused.
  for (auto [offset, length] : {std::pair<int64_t, int64_t>{0, 5000}, {-1, 10}, {200, 0}})
    EXPECT_EQ(refusal(cf.transfer_data(request.connection_key, request.transfer_key, request.request_key,
                                       offset, length, std::nullopt, CfStatus::unsuccessful)),
              CfRefusal::invalid_request)
        << "a failure outside the file or the fetch: " << offset;
  // A failure over the whole waiting range [0, 100) is accepted and ends the read with an error.
  auto reported = cf.transfer_data(request.connection_key, request.transfer_key, request.request_key, 0, 100,
                                   std::nullopt, CfStatus::unsuccessful);
  EXPECT_TRUE(reported) << describe(reported.error());
  EXPECT_EQ(failed.get().error().system_code, 0xC0000001u);

  auto canceled = std::async(std::launch::async, [&] { return cf.user_read(file, 0, 100); });
  request = wait_fetch(2);
  // Cancelling ends the read with canceled and calls cancel_fetch_data exactly once, with that
  // fetch's transfer key.
  cf.user_cancel_reads(file);
  EXPECT_EQ(cf_refusal_of(canceled.get().error()), CfRefusal::canceled);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(this->canceled, std::vector<CfTransferKey>{request.transfer_key});
  }

  auto timed_out = std::async(std::launch::async, [&] { return cf.user_read(file, 0, 100); });
  wait_fetch(3);
  // After 59 seconds of clock time the fetch still waits. The 50 ms real wait confirms it, and one
  // more second reaches 60 and ends it with timed_out.
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(timed_out.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(cf_refusal_of(timed_out.get().error()), CfRefusal::timed_out);

  auto disconnected = std::async(std::launch::async, [&] { return cf.user_read(file, 0, 100); });
  wait_fetch(4);
  // Disconnecting ends the pending fetch, and any later read of a placeholder fails the same way
  // at once, with nothing left pending.
  ASSERT_TRUE(cf.disconnect(connection));
  EXPECT_EQ(cf_refusal_of(disconnected.get().error()), CfRefusal::provider_not_running);
  EXPECT_EQ(cf_refusal_of(cf.user_read(file, 0, 100).error()), CfRefusal::provider_not_running);
  EXPECT_EQ(cf.pending_fetches(), 0u);
}

TEST_F(CloudFilesTest, UserRenamesAndDeletesRaiseTheirCompletions) {
  register_and_connect();
  fs::path file = placeholder("a.txt", 0);
  fs::path outside = dir.path() / "out.txt";
  // A rename that changes only case is accepted for the same item.
  ASSERT_TRUE(cf.user_rename(file, root / "A.TXT")) << "a change of case of the same item";
  placeholder("b.txt", 0);
  // B.txt matches the existing b.txt without regard to case.
  EXPECT_EQ(refusal(cf.user_rename(root / "A.TXT", root / "B.txt")), CfRefusal::already_exists);
  // A rename out of the sync root is still reported through rename_completed.
  ASSERT_TRUE(cf.user_rename(root / "A.TXT", outside));
  ASSERT_TRUE(cf.user_delete(root / "b.txt"));
  std::lock_guard lock(mutex);
  // The fixture stores each rename as (from, to), although the callback receives to first.
  EXPECT_EQ(renamed,
            (std::vector<std::pair<fs::path, fs::path>>{{file, root / "A.TXT"}, {root / "A.TXT", outside}}));
  EXPECT_EQ(deleted, std::vector<fs::path>{root / "b.txt"});
}

}  // namespace
}  // namespace quorvel::platform::emulated
