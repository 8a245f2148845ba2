// The fake service's Drive feed and shares as the client reads them: every change behind the client's back
// enters the feed in order, pages follow their cursors, and an outdated cursor asks for a resync.

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "base/crypto.hpp"
#include "fake_service/accounts.hpp"
#include "fake_service/drive.hpp"
#include "src/drive/drive_api.hpp"

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;

// Runs the Drive client's requests against the fake service from AuthFixture; every test here
// works on table "t1", which is added when the fixture is built.
class DriveFeedTest : public AuthFixture {
 protected:
  DriveFeedTest() { service.drive().add_table("t1"); }

  // Every change after `cursor`, page by page; answers "OP path" lines and the last cursor.
  std::pair<std::vector<std::string>, std::string> read_feed(std::optional<std::string> cursor) {
    std::vector<std::string> lines;
    // At most 20 pages, so a feed that kept answering has_more cannot hang a test; at a page size
    // of 3 that still covers 60 changes.
    for (int page = 0; page < 20; ++page) {
      auto changes = run(drive::drive_api_fetch_changes(request, "t1", cursor));
      // A failed fetch is recorded and ends the loop, so the lines gathered so far and the last
      // good cursor are still returned.
      EXPECT_TRUE(changes) << drive::drive_error_debug(changes.error());
      if (!changes) break;
      // Only healthy cursors come through here; resync replies are checked with direct calls
      // instead.
      EXPECT_FALSE(changes->resync_required);
      for (const auto& c : changes->changes)
        lines.push_back(fmt::format("{} {}", drive::change_op_text(c.op), c.path));
      // Taken from every page, empty ones included, so the returned cursor is the newest the
      // service gave.
      cursor = changes->cursor;
      if (!changes->has_more) break;
    }
    // An empty string stands for no cursor, as when the first read from a null cursor fails.
    return {lines, cursor.value_or("")};
  }

  drive::DriveRequestFn request = drive::drive_request_fn(app);
};

TEST_F(DriveFeedTest, ChangesBehindTheClientsBackEnterTheFeedInOrder) {
  store_grant();
  fake::Drive& drive = service.drive();
  // The id stays the same through the move, trash and restore below, which is why each later step
  // can name it.
  const std::string id = drive.put_file("t1", "/a.txt", "one");
  // Moving into a folder that does not exist yet creates it, so the feed shows "CREATE /F" before
  // the move itself.
  drive.move("t1", id, "/F/b.txt");
  // Writing to a path that already holds the file is an UPDATE, not a second CREATE.
  drive.put_file("t1", "/F/b.txt", "two");
  drive.trash("t1", id);
  drive.restore("t1", id);
  drive.share("t1", id, "EDITOR");
  // An empty role withdraws the share and enters the feed as ACCESS_LOST.
  drive.share("t1", id, "");
  drive.purge("t1", id);
  // Set after the nine changes, so they are read three to a page: three requests, with the third
  // saying has_more is false.
  drive.set_page_size(3);

  auto [lines, cursor] = read_feed(std::nullopt);
  EXPECT_THAT(lines, ElementsAre("CREATE /a.txt", "CREATE /F", "MOVE /F/b.txt", "UPDATE /F/b.txt",
                                 "TRASH /F/b.txt", "RESTORE /F/b.txt", "ACCESS_GAINED /F/b.txt",
                                 "ACCESS_LOST /F/b.txt", "PURGE /F/b.txt"));
  EXPECT_EQ(service.count("/quorveldb/drive/changes"), 3u);
  // After the purge the service keeps no record of the file, though its changes remain in the
  // feed.
  EXPECT_EQ(drive.record("t1", id), std::nullopt);

  // Nothing new: an empty page that keeps the cursor.
  EXPECT_THAT(read_feed(cursor).first, ::testing::IsEmpty());
  // The cursor kept by the empty read still works: only the new file comes back.
  drive.put_file("t1", "/c.txt", "x");
  EXPECT_THAT(read_feed(cursor).first, ElementsAre("CREATE /c.txt"));
}

TEST_F(DriveFeedTest, OutdatedAndNullCursorsAskForAResync) {
  store_grant();
  fake::Drive& drive = service.drive();
  drive.put_file("t1", "/a.txt", "one");
  const std::string old_cursor = read_feed(std::nullopt).second;
  drive.put_file("t1", "/b.txt", "two");
  const std::string latest = read_feed(old_cursor).second;
  // Dropping the older entries leaves old_cursor pointing before the change for "/b.txt", which
  // the feed no longer holds, while latest points past it.
  drive.compact_feed("t1");

  // The old cursor misses a change the feed no longer holds.
  auto resync = run(drive::drive_api_fetch_changes(request, "t1", old_cursor));
  // A resync is a successful reply, not an error.
  ASSERT_TRUE(resync);
  EXPECT_TRUE(resync->resync_required);
  EXPECT_TRUE(resync->changes.empty());
  // A cursor that misses nothing goes on as before.
  drive.put_file("t1", "/c.txt", "three");
  EXPECT_THAT(read_feed(latest).first, ElementsAre("CREATE /c.txt"));

  drive.set_resync_on_null_cursor(true);
  // With this switch on, even a first read with no cursor is answered with a resync.
  auto from_nothing = run(drive::drive_api_fetch_changes(request, "t1", std::nullopt));
  ASSERT_TRUE(from_nothing);
  EXPECT_TRUE(from_nothing->resync_required);
  // The cursor carried by the resync reply is current, so reading from it finds nothing.
  EXPECT_THAT(read_feed(from_nothing->cursor).first, ::testing::IsEmpty());
}

TEST_F(DriveFeedTest, SharedItemsAreListedWithTheirRoles) {
  store_grant();
  fake::Drive& drive = service.drive();
  const std::string plans = drive.make_folder("t1", "/Plans");
  const std::string notes = drive.put_file("t1", "/notes.txt", "n");
  // Not shared, so it must not appear in the list.
  drive.put_file("t1", "/private.txt", "p");
  drive.share("t1", plans, "EDITOR");
  drive.share("t1", notes, "VIEWER");
  // One item per page makes the two shared items take two pages, so next_cursor is followed.
  drive.set_page_size(1);

  std::vector<std::string> listed;
  std::optional<std::string> cursor;
  for (int page = 0; page < 5; ++page) {
    auto shared = run(drive::drive_api_shared_with_me(request, "t1", cursor));
    ASSERT_TRUE(shared);
    // "-" marks an item without a role; none is expected.
    for (const auto& item : shared->items) listed.push_back(item.node.name + " " + item.role.value_or("-"));
    if (!shared->has_more) break;
    cursor = shared->next_cursor;
  }
  EXPECT_THAT(listed, ElementsAre("Plans EDITOR", "notes.txt VIEWER"));
}

TEST_F(DriveFeedTest, TheDriveAnswersInProcessOnlyForALiveToken) {
  fake::Drive& drive = service.drive();
  // Built by hand and given straight to the fake Drive, bypassing the HTTP client and the socket.
  fake::Request request;
  request.method = "POST";
  request.path = "/quorveldb/drive/find";
  request.body = R"({"tableId":"t-my","path":"/","limit":1000,"cursor":null})";
  // No authorization header yet, so the request is refused.
  EXPECT_EQ(drive.handle(request).status, 401);

  // A token for a fresh sign-in, sent under the "OAuth" scheme.
  request.headers = {
      {"authorization", "OAuth " + service.accounts().issue_access_token(service.accounts().sign_in())}};
  fake::Reply reply = drive.handle(request);
  ASSERT_EQ(reply.status, 200);
  std::vector<std::string> paths;
  const nlohmann::json listed = nlohmann::json::parse(reply.body);
  for (const auto& item : listed["items"]) paths.push_back(item["path"]);
  // The seeded drive the standalone binary serves.
  EXPECT_THAT(paths, ElementsAre("/Projects", "/Projects/plan.txt", "/Welcome.txt"));
  // Only requests that came over the socket are counted, so a call to handle leaves the count at
  // zero.
  EXPECT_EQ(service.requests().size(), 0u);  // no socket involved
}

TEST_F(DriveFeedTest, ACommitChecksWhatWasReceived) {
  store_grant();
  // Declares three bytes whose hash is that of "abc".
  base::OrderedJson create = {
      {"tableId", "t1"},
      {"basePath", "/"},
      {"conflict", "FAIL"},
      {"files", {{{"relativePath", "a.txt"}, {"size", 3}, {"sha256", base::sha256_hex("abc")}}}}};
  auto created = run(drive::drive_api_request(request, "uploads/create", create));
  ASSERT_TRUE(created);
  const nlohmann::json upload = nlohmann::json::parse(*created)["uploads"][0];
  HttpRequest put;
  put.method = "PUT";
  put.url = upload["url"];
  // Same length as declared but different bytes, so only the hash check can tell them apart.
  put.body = "abd";
  // The upload goes to the returned address directly, not through the Drive API.
  ASSERT_EQ(http_transfer_client().perform(put).value().status, 200);
  auto committed = run(drive::drive_api_request(request, "uploads/commit",
                                                {{"tableId", "t1"}, {"uploadIds", {upload["uploadId"]}}}));
  ASSERT_TRUE(committed);
  // The commit call itself succeeds; the rejection is in the per-upload result.
  EXPECT_EQ(nlohmann::json::parse(*committed)["results"][0]["error"]["code"], "REJECTED");
  EXPECT_EQ(service.drive().id_at("t1", "/a.txt"), std::nullopt);

  // A download address can be told to fail.
  const std::string id = service.drive().put_file("t1", "/b.txt", "bytes");
  // From now on every download address answers with status 500.
  service.drive().set_download_mode(fake::Drive::DownloadMode::fail, 500);
  HttpRequest get;
  // Getting the address still works; the failure only shows when it is fetched.
  get.url = run(drive::drive_api_download_url(request, "t1", id)).value();
  EXPECT_EQ(http_transfer_client().perform(get).value().status, 500);
}

}  // namespace
}  // namespace quorvel::testing
