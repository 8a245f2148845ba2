// Drive uploads against the fake service over real sockets: the API calls through the authenticated call,
// the data through the transfer client.

#include <gmock/gmock.h>

#include "drive_engine_fixture.hpp"
#include "src/drive/drive_transfer.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/upload.hpp"

namespace quorvel::testing {
namespace {

using drive::DriveError;
using fake::Behaviour;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Bytes in which a misplaced piece shows.
std::string content_of(std::size_t size) {
  // Each byte is a letter from a 57-character window starting at 'A', chosen by both i * 31 and i
  // / 1000, so a piece sent at the wrong offset or repeated shows up as different bytes; for
  // example i = 0 gives 'A', i = 1 gives 'A' + 31 and i = 2 gives 'A' + 5, that is 'F'.
  std::string out(size, ' ');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('A' + (i * 31 + i / 1000) % 57);
  return out;
}

class DriveUploadTest : public AuthFixture {
 protected:
  // Every test uploads into table "t1" as the signed-in user, so the table and the grant must
  // exist before the first upload runs.
  DriveUploadTest() {
    fake().add_table("t1");
    store_grant();
  }

  fake::Drive& fake() { return service.drive(); }

  // The bytes are written to the in-memory host first because the upload reads the file from the
  // host, not from this string. The declared size is the string's length. With no overwrite the
  // upload creates a new item; with one it writes over the named item, as the tests use it.
  drive::DriveResult<drive::RemoteNode> upload(const std::string& bytes,
                                               std::optional<drive::UploadOverwrite> overwrite = {}) {
    host->user_write("My Drive/f.bin", bytes);
    drive::UploadInput input{"t1", "/", "f.bin", "My Drive/f.bin", std::move(overwrite)};
    return run(drive::drive_api_upload(request, transfer, *host, std::move(input),
                                       static_cast<int64_t>(bytes.size())));
  }
  // The upload steps and transfers the service received, in order, without their queries.
  std::vector<std::string> upload_log() {
    // Only the path is kept, not the query, so the expected lists stay the same whatever addresses
    // the fake hands out.
    std::vector<std::string> out;
    for (const auto& r : service.requests())
      if (r.path.starts_with("/quorveldb/drive/uploads/") || r.path.starts_with(fake::kTransferPrefix))
        out.push_back(r.method + " " + r.path);
    return out;
  }
  // Every line of the Drive API target; none may name a transfer address.
  static void expect_no_address(const log::Capture& capture, std::string_view host_text) {
    // Checks each line logged under the Drive API target for both the transfer path prefix and the
    // caller's fragment of the address.
    for (const auto& line : capture.messages(drive::kApiLogTarget)) {
      EXPECT_THAT(line, Not(HasSubstr(fake::kTransferPrefix)));
      EXPECT_THAT(line, Not(HasSubstr(host_text)));
    }
  }

  // Tests swap `transfer` for a wrapper that calls a saved copy of it, and then put the copy back.
  // The upload helper always uses whatever `transfer` holds at that moment.
  std::shared_ptr<drive::testing::MemoryDriveHost> host = std::make_shared<drive::testing::MemoryDriveHost>();
  drive::DriveRequestFn request = drive::drive_request_fn(app);
  drive::DriveTransferFn transfer = drive::drive_transfer_fn(app);
};

TEST_F(DriveUploadTest, ASinglePutCarriesTheFileAndTheServiceCommitsIt) {
  // Both sizes stay under the part threshold, so each goes up as one PUT to part 0: the empty file
  // and a 300 000-byte file.
  for (std::size_t size : {std::size_t{0}, std::size_t{300'000}}) {
    SCOPED_TRACE(size);
    service.clear_requests();
    const std::string bytes = content_of(size);
    auto node = upload(bytes);
    ASSERT_TRUE(node) << drive::drive_error_debug(node.error());
    EXPECT_EQ(node->path, "/f.bin");
    EXPECT_EQ(node->sha256, base::sha256_hex(bytes));
    EXPECT_EQ(fake().content("t1", node->node_id), bytes);

    // The fake numbers uploads in order, so the empty file is "up-1" and the larger one is "up-2".
    const std::string id = size == 0 ? "up-1" : "up-2";
    EXPECT_THAT(upload_log(),
                ElementsAre("POST /quorveldb/drive/uploads/create", "PUT /drive-transfers/put/" + id + "/0",
                            "POST /quorveldb/drive/uploads/commit"));
    const auto put = service.requests("/drive-transfers/put/" + id + "/0").at(0);
    EXPECT_EQ(put.header("content-length"), std::to_string(size));
    // The length header must be sent exactly once, even for an empty body.
    EXPECT_EQ(
        std::ranges::count(put.headers, std::string("content-length"), &fake::Headers::value_type::first), 1);
    EXPECT_EQ(put.header("x-upload-id"), id);
    EXPECT_EQ(put.header("authorization"), std::nullopt) << "the user's token stays with the API";
    EXPECT_TRUE(service.requests("/quorveldb/drive/uploads/create").at(0).header("authorization"));
    // Trashing the empty file clears the path, so the item left at "/f.bin" after the loop is the
    // 300 000-byte one that the overwrite below targets.
    if (size == 0) fake().trash("t1", node->node_id);
  }
  // A new version over the same item.
  const std::string id = *fake().id_at("t1", "/f.bin");
  // Overwriting the item with the version it had, 1, gives version 2.
  auto again = upload("second", drive::UploadOverwrite{id, 1});
  ASSERT_TRUE(again) << drive::drive_error_debug(again.error());
  EXPECT_EQ(again->version, 2);
  EXPECT_EQ(fake().content("t1", id), "second");
}

TEST_F(DriveUploadTest, ANewVersionIsRefusedAtTheCommitWhenTheItemChangedWhileItsBytesWereSent) {
  struct Case {
    const char* name;
    bool trash;  // else another version is written
    const char* code;
  };
  // When the item is only changed, the commit answers VERSION_CONFLICT. When it is trashed, the
  // commit answers NOT_FOUND.
  const Case cases[] = {{"changed", false, "VERSION_CONFLICT"}, {"trashed", true, "NOT_FOUND"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fake().put_file("t1", std::string("/") + c.name + ".bin", "first");
    drive::DriveTransferFn send = transfer;
    // The wrapper changes the item on the service just as the bytes start to go up. That is after
    // the upload was created and before its commit, so only the commit can notice.
    transfer = [&, send](drive::DriveTransfer t) {
      if (c.trash)
        fake().trash("t1", id);
      else
        fake().put_file("t1", std::string("/") + c.name + ".bin", "theirs");
      return send(std::move(t));
    };
    auto mine = upload("mine", drive::UploadOverwrite{id, 1});
    // This is restored before the checks so that a failed assertion cannot leave the wrapper in
    // place for the next case to wrap again.
    transfer = send;
    ASSERT_FALSE(mine);
    EXPECT_TRUE(mine.error().is(c.code)) << drive::drive_error_debug(mine.error());
    if (!c.trash) {
      // A refused commit leaves the other writer's version in place.
      EXPECT_EQ(fake().content("t1", id), "theirs");
    }
  }
}

TEST_F(DriveUploadTest, AMultipartUploadSendsEveryPartAndCompletesIt) {
  // 251 parts of 1 KiB, the last one 17 bytes: part addresses come 100, 100 and 51 at a time.
  fake().set_upload_parts(1024, 1024);
  // 250 * 1024 + 17 = 256 017 bytes: 250 full parts of 1024 bytes plus a final part of 17 bytes,
  // 251 parts in all.
  const std::string bytes = content_of(250 * 1024 + 17);
  auto node = upload(bytes);
  ASSERT_TRUE(node) << drive::drive_error_debug(node.error());
  EXPECT_EQ(fake().content("t1", node->node_id), bytes);

  std::vector<std::size_t> batches;
  for (const auto& r : service.requests("/quorveldb/drive/uploads/part-urls"))
    batches.push_back(r.json()["partNumbers"].size());
  EXPECT_THAT(batches, ElementsAre(100u, 100u, 51u));
  const auto log = upload_log();
  // The log holds 1 create, 3 requests for part addresses, 251 part PUTs, then the completion and
  // the commit: 257 entries.
  ASSERT_EQ(log.size(), 1u + 3u + 251u + 2u);
  EXPECT_EQ(log[log.size() - 2], "POST /quorveldb/drive/uploads/complete-multipart");
  EXPECT_EQ(log.back(), "POST /quorveldb/drive/uploads/commit");
  // Parts are numbered from 1, so part 251 carries the bytes from offset 250 * 1024 = 256 000
  // onward, which are the last 17 bytes.
  EXPECT_EQ(service.requests("/drive-transfers/put/up-1/251").at(0).body, bytes.substr(250 * 1024));
}

TEST_F(DriveUploadTest, AnExpiredAddressIsOfflineAndTheNextUploadStartsAfresh) {
  struct Case {
    const char* name;
    uint64_t part_threshold;
    std::string line;
  };
  // A threshold of 8u << 20 (8 MiB) sends the 3000 bytes as a single PUT. A threshold of 1024
  // splits them into parts, and the first part is the one that fails.
  const Case cases[] = {
      {"single", 8u << 20, "drive upload PUT answered 403 Forbidden"},
      {"parts", 1024, "drive part 1 PUT answered 403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().set_upload_parts(c.part_threshold, 1024);
    const std::string bytes = content_of(3000);
    // The addresses expire between their handing out and their use.
    drive::DriveTransferFn send = transfer;
    // The addresses expire right before each transfer uses them, so the service answers 403 to the
    // PUT.
    transfer = [this, send](drive::DriveTransfer t) {
      fake().expire_transfer_urls();
      return send(std::move(t));
    };
    log::Capture capture;
    auto expired = upload(bytes);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().kind, DriveError::Kind::Offline);
    EXPECT_TRUE(capture.contains(log::Level::info, drive::kApiLogTarget, c.line));
    expect_no_address(capture, "g=");
    // A failed transfer never reaches the commit.
    EXPECT_EQ(service.count("/quorveldb/drive/uploads/commit"), 0u);

    transfer = send;
    // The retry succeeds only if the upload asks for fresh addresses instead of reusing the
    // expired ones.
    auto retried = upload(bytes);
    ASSERT_TRUE(retried) << drive::drive_error_debug(retried.error());
    EXPECT_EQ(fake().content("t1", retried->node_id), bytes);
    // Trashing the item and clearing the log gives the next case an empty path and a fresh request
    // log.
    fake().trash("t1", retried->node_id);
    service.clear_requests();
  }
}

TEST_F(DriveUploadTest, ATransferThatFailsInTransportIsOfflineWithoutItsAddress) {
  log::Capture capture;
  // The connection closes as the PUT arrives.
  service.behave("/drive-transfers/put/up-1/0", Behaviour::drop());
  auto dropped = upload("abc");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, DriveError::Kind::Offline);

  // No one listens at the address's port: the client's text names the host it tried.
  drive::DriveTransferFn send = transfer;
  transfer = [send](drive::DriveTransfer t) {
    auto port = t.url.find(':', t.url.find("//"));
    t.url = t.url.substr(0, port) + ":1" + t.url.substr(t.url.find('/', port));
    return send(std::move(t));
  };
  auto refused = upload("abc");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DriveError::Kind::Offline);

  auto lines = capture.messages(log::Level::info, drive::kApiLogTarget);
  // Each of the two failed transfers logs exactly one line.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::StartsWith("drive transfer didn't finish: "));
  EXPECT_THAT(lines[1], HasSubstr("the transfer host"));
  // The client's error names the host it tried, but the logged line must carry neither the host's
  // address nor the transfer path.
  expect_no_address(capture, "127.0.0.1");
  EXPECT_EQ(service.count("/quorveldb/drive/uploads/commit"), 0u);
}

TEST_F(DriveUploadTest, AFileThatCannotBeReadWhileItIsSentIsALocalError) {
  drive::DriveTransferFn send = transfer;
  // Reads from the host start failing just as the transfer starts, in the middle of streaming the
  // 100 000-byte body.
  transfer = [this, send](drive::DriveTransfer t) {
    host->fail(drive::testing::MemoryDriveHost::Op::Read);
    return send(std::move(t));
  };
  auto failed = upload(content_of(100'000));
  ASSERT_FALSE(failed);
  // The failure comes back as the host's local read error carrying the injected text, not as a
  // network error.
  EXPECT_EQ(failed.error(), drive::drive_local_read_error("injected failure"));
  EXPECT_EQ(service.count("/drive-transfers/put/up-1/0"), 0u) << "the service never got a whole body";
  EXPECT_EQ(service.count("/quorveldb/drive/uploads/commit"), 0u);
}

TEST_F(DriveEngineTest, ANewFileAndThenItsEditGoUpThroughTheTransferClient) {
  // With a 2048-byte threshold and 1024-byte parts, "first" (5 bytes) goes up as one PUT. The
  // 2500-byte edit goes up in three parts of 1024, 1024 and 452 bytes.
  fake().set_upload_parts(2048, 1024);
  start();
  send({drive::DriveEngineMsg::Local{host->user_write("My Drive/new.txt", "first")}});
  // Each turn advances the manual clock by ten seconds so the engine can run the job it queued for
  // the local change.
  turn(10s);
  auto id = fake().id_at("t1", "/new.txt");
  ASSERT_TRUE(id);
  EXPECT_EQ(fake().content("t1", *id), "first");
  EXPECT_TRUE(host->stat("My Drive/new.txt")->in_sync);

  // Now large enough to go in three parts, as a new version of the same item.
  const std::string edited = content_of(2500);
  send({drive::DriveEngineMsg::Local{host->user_write("My Drive/new.txt", edited)}});
  turn(10s);
  EXPECT_EQ(fake().content("t1", *id), edited);
  EXPECT_EQ(fake().record("t1", *id)->at("version"), 2);
  EXPECT_TRUE(host->stat("My Drive/new.txt")->in_sync);
  // The engine's store must agree with the service: version 2, synced.
  auto row = drive::drive_store_node_by_id(*shared->store, "t1", *id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->version, 2);
  EXPECT_EQ((*row)->state, drive::NodeState::Synced);
  EXPECT_EQ(service.count("/quorveldb/drive/uploads/complete-multipart"), 1u);
  // There is one commit per upload, the single PUT and the multipart edit, and only the edit
  // needed completing.
  EXPECT_EQ(service.count("/quorveldb/drive/uploads/commit"), 2u);
  // No jobs may be left in the store. The -1 stands in for a failed read so that it cannot pass as
  // 0.
  EXPECT_EQ(drive::drive_store_job_counts(*shared->store).value_or(-1), 0);
}

}  // namespace
}  // namespace quorvel::testing
