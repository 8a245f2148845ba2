// The Drive service client against the fake service over real sockets, through the authenticated call.

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "base/crypto.hpp"
#include "fake_service/drive.hpp"
#include "src/drive/drive_api.hpp"

namespace quorvel::testing {
namespace {

using drive::DriveError;
using fake::Behaviour;
using fake::Reply;
using nlohmann::json;
using ::testing::ElementsAre;

// Each test starts with one table, t1, and one root, r1, a writable shared space named "Team" at
// "/".
class DriveApiTest : public AuthFixture {
 protected:
  DriveApiTest() {
    fake().add_table("t1");
    fake().set_roots(json::array({{{"rootKey", "r1"},
                                   {"displayName", "Team"},
                                   {"tableId", "t1"},
                                   {"kind", "SHARED_SPACE"},
                                   {"writable", true},
                                   {"path", "/"}}}));
  }

  // The drive data held by the fake service, which tests seed and inspect directly.
  fake::Drive& fake() { return service.drive(); }
  // What the service received at an operation, body text as sent.
  std::vector<std::string> bodies(std::string_view operation) {
    std::vector<std::string> out;
    for (const auto& r : service.requests(fmt::format("/quorveldb/drive/{}", operation)))
      out.push_back(r.body);
    return out;
  }
  // Every item of a folder, page after page; the pages' cursors as sent.
  std::vector<std::string> find_all(const std::string& folder) {
    // Stops after at most 20 pages, so a listing that never ends fails the test instead of
    // hanging. A failed page records the failure and returns the paths gathered so far.
    std::vector<std::string> paths;
    std::optional<std::string> cursor;
    for (int page = 0; page < 20; ++page) {
      auto found = run(drive::drive_api_find(request, "t1", folder, cursor));
      EXPECT_TRUE(found) << drive::drive_error_debug(found.error());
      if (!found) break;
      for (const auto& item : found->items) paths.push_back(item.path);
      if (!found->has_more) break;
      // The first page is sent without a cursor, and each later page sends the previous reply's
      // next_cursor.
      cursor = found->next_cursor;
    }
    return paths;
  }

  // Every drive_api call in these tests goes through this function, bound to the fixture's
  // application.
  drive::DriveRequestFn request = drive::drive_request_fn(app);
};

TEST_F(DriveApiTest, EachBodyGoesOutWithItsKeysSortedAtEveryDepth) {
  store_grant();
  const std::string file = fake().put_file("t1", "/Docs/a.txt", "hello");
  const std::string other = fake().put_file("t1", "/Docs/b.txt", "world");

  ASSERT_TRUE(run(drive::drive_api_roots(request)));
  ASSERT_TRUE(run(drive::drive_api_fetch_changes(request, "t1", std::nullopt)));
  ASSERT_TRUE(run(drive::drive_api_find(request, "t1", "Docs\\", std::nullopt)));
  ASSERT_TRUE(run(drive::drive_api_stat(request, "t1", file)));
  ASSERT_TRUE(run(drive::drive_api_mkdir(request, "t1", "New/Deep")));
  ASSERT_TRUE(run(drive::drive_api_move(request, "t1", file, "New/Deep", "c.txt")));
  ASSERT_TRUE(run(drive::drive_api_replace(request, "t1", other, file, std::nullopt)));
  ASSERT_TRUE(run(drive::drive_api_download_url(request, "t1", file)));
  ASSERT_TRUE(run(drive::drive_api_trash(request, "t1", file)));
  ASSERT_TRUE(run(drive::drive_api_shared_with_me(request, "t1", std::nullopt)));
  base::OrderedJson upload = {{"tableId", "t1"},
                              {"files", {{{"size", 1}, {"sha256", "x"}, {"relativePath", "z"}}}},
                              {"conflict", "FAIL"},
                              {"basePath", "/"}};
  ASSERT_TRUE(run(drive::drive_api_request(request, "uploads/create", upload)));

  EXPECT_THAT(bodies("desktop/roots"), ElementsAre("{}"));
  // A missing cursor is sent as an explicit null. The limit is 500 for changes and 1000 for find
  // and shared-with-me.
  EXPECT_THAT(bodies("changes"), ElementsAre(R"({"cursor":null,"limit":500,"tableId":"t1"})"));
  EXPECT_THAT(bodies("find"), ElementsAre(R"({"cursor":null,"limit":1000,"path":"/Docs","tableId":"t1"})"));
  EXPECT_THAT(bodies("stat"), ElementsAre(fmt::format(R"({{"nodeId":"{}","tableId":"t1"}})", file)));
  // "New/Deep" goes out as a one-element list with a leading slash and parents set to true.
  EXPECT_THAT(bodies("mkdir"), ElementsAre(R"({"parents":true,"paths":["/New/Deep"],"tableId":"t1"})"));
  EXPECT_THAT(
      bodies("move"),
      ElementsAre(fmt::format(
          R"({{"confirm":true,"destinationPath":"/New/Deep","newName":"c.txt","nodeIds":["{}"],"tableId":"t1"}})",
          file)));
  EXPECT_THAT(
      bodies("fs/replace"),
      ElementsAre(fmt::format(
          R"({{"expectedTargetVersion":null,"sourceNodeId":"{}","tableId":"t1","targetNodeId":"{}"}})", other,
          file)));
  EXPECT_THAT(bodies("trash"), ElementsAre(fmt::format(R"({{"nodeIds":["{}"],"tableId":"t1"}})", file)));
  EXPECT_THAT(bodies("shared-with-me"), ElementsAre(R"({"cursor":null,"limit":1000,"tableId":"t1"})"));
  EXPECT_THAT(
      bodies("uploads/create"),
      ElementsAre(
          R"({"basePath":"/","conflict":"FAIL","files":[{"relativePath":"z","sha256":"x","size":1}],"tableId":"t1"})"));

  // Replacing with "other" as the source and "file" as the target leaves the target holding
  // "world".
  EXPECT_EQ(fake().content("t1", file), "world");
  // "file" was moved to /New/Deep/c.txt and then trashed, so nothing is found at that path.
  EXPECT_EQ(fake().id_at("t1", "/New/Deep/c.txt"), std::nullopt);  // trashed
}

TEST_F(DriveApiTest, ServiceRecordsDecodeAndRefusalsCarryTheirCodes) {
  store_grant();
  // With the service's ids sent as JSON integers, node_id must still equal the string that
  // put_file returned.
  fake().set_integer_ids(true);
  const std::string id = fake().put_file("t1", "/a.txt", "abc");
  auto node = run(drive::drive_api_stat(request, "t1", id));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->node_id, id);
  EXPECT_EQ(node->path, "/a.txt");
  // "abc" is 3 bytes.
  EXPECT_EQ(node->size_bytes, 3);
  EXPECT_EQ(node->sha256, base::sha256_hex("abc"));

  auto roots = run(drive::drive_api_roots(request));
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->roots.size(), 1u);
  EXPECT_EQ(roots->roots[0].kind, drive::RootKind::SharedSpace);

  EXPECT_EQ(run(drive::drive_api_stat(request, "t1", "nope")).error().code, "NOT_FOUND");
  EXPECT_EQ(run(drive::drive_api_find(request, "t1", "missing", std::nullopt)).error().code, "NOT_FOUND");
  fake().put_file("t1", "/b.txt", "b");
  // Moving a.txt to the root under the name b.txt collides with the b.txt just created.
  EXPECT_EQ(run(drive::drive_api_move(request, "t1", id, "", "b.txt")).error(),
            DriveError::drive("NAME_CONFLICT", "the name is taken"));
  // Passing 7 as the expected target version is refused with VERSION_CONFLICT.
  EXPECT_EQ(run(drive::drive_api_replace(request, "t1", id, id, 7)).error().code, "VERSION_CONFLICT");

  // The 1 applies the answer to the next call only. A 403 with an HTML body becomes REJECTED with
  // an empty message.
  service.behave("/quorveldb/drive/stat", Behaviour::answer(Reply::html(403, "<h1>Denied</h1>")), 1);
  EXPECT_EQ(run(drive::drive_api_stat(request, "t1", id)).error(), DriveError::drive("REJECTED", ""));
  // A 502 with a plain-text body becomes offline, not a drive error.
  service.behave("/quorveldb/drive/stat", Behaviour::answer(Reply::text(502, "Bad gateway")), 1);
  EXPECT_EQ(run(drive::drive_api_stat(request, "t1", id)).error(), DriveError::offline());
  // A 200 whose body repeats the key nodeId must fail as bad_response.
  service.behave("/quorveldb/drive/stat", Behaviour::answer(Reply::text(200, R"({"nodeId":1,"nodeId":2})")),
                 1);
  EXPECT_EQ(run(drive::drive_api_stat(request, "t1", id)).error().code, "bad_response");
  service.behave("/quorveldb/drive/stat", Behaviour::drop(), 1);
  EXPECT_EQ(run(drive::drive_api_stat(request, "t1", id)).error(), DriveError::offline());
}

TEST_F(DriveApiTest, NobodySignedInAndA401CostingOneRefresh) {
  // With no grant stored, the call fails as signed_out.
  EXPECT_EQ(run(drive::drive_api_roots(request)).error(), DriveError::signed_out());
  store_grant();
  ASSERT_TRUE(run(drive::drive_api_roots(request)));
  service.accounts().expire_access_tokens();
  service.clear_requests();
  // The clock is moved on as in the ApiRequestTest retry test, so that the forced refresh asks the
  // service.
  advance(std::chrono::seconds(6));
  ASSERT_TRUE(run(drive::drive_api_roots(request)));
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
  // The route sees two requests: the refused one and its retry.
  EXPECT_EQ(service.count("/quorveldb/drive/desktop/roots"), 2u);
}

TEST_F(DriveApiTest, FindPagesToTheEndAndFailsOnPagesThatLeadNowhere) {
  store_grant();
  // Three of the files are under F. /G/y.txt must not appear in F's listing.
  for (const char* path : {"/F/b.txt", "/F/a/x.txt", "/F/c.txt", "/G/y.txt"})
    fake().put_file("t1", path, "x");
  // With 2 items per page, F's four entries (the folder /F/a among them) take two find requests,
  // listed in path order.
  fake().set_page_size(2);
  EXPECT_THAT(find_all("F"), ElementsAre("/F/a", "/F/a/x.txt", "/F/b.txt", "/F/c.txt"));
  EXPECT_EQ(service.count("/quorveldb/drive/find"), 2u);

  // A page that claims more without a way forward (no cursor, or the one just sent) cuts the listing short.
  for (json page : {json{{"items", json::array()}, {"hasMore", true}},
                    json{{"items", json::array()}, {"hasMore", true}, {"nextCursor", "find-2"}}}) {
    service.behave("/quorveldb/drive/find", Behaviour::answer(Reply::json(200, page)), 1);
    auto found = run(drive::drive_api_find(request, "t1", "F", "find-2"));
    ASSERT_FALSE(found) << page.dump();
    EXPECT_TRUE(found.error().is("bad_response"));
  }
}

TEST_F(DriveApiTest, UploadsInOnePieceAndInPartsAreCommitted) {
  store_grant();
  fake().set_upload_parts(10, 4);
  struct Case {
    std::string name;
    std::string bytes;
  };
  for (const Case& c : {Case{"small.txt", "tiny"}, Case{"big.bin", "0123456789ab"}}) {
    base::OrderedJson create = {
        {"tableId", "t1"},
        {"basePath", "/Up"},
        {"conflict", "FAIL"},
        {"files",
         {{{"relativePath", c.name}, {"size", c.bytes.size()}, {"sha256", base::sha256_hex(c.bytes)}}}}};
    auto created = run(drive::drive_api_request(request, "uploads/create", create));
    ASSERT_TRUE(created);
    json upload = json::parse(*created)["uploads"][0];
    const std::string id = upload["uploadId"];
    // Sends the bytes with the transfer client, outside the authenticated call, adding the headers
    // the service listed. Returns the etag, or "" if the reply has none.
    auto put = [&](const std::string& url, const json& headers, std::string body) {
      HttpRequest r;
      r.method = "PUT";
      r.url = url;
      r.body = std::move(body);
      for (const auto& [name, value] : headers.items())
        r.headers.emplace_back(name, value.get<std::string>());
      auto response = http_transfer_client().perform(r);
      EXPECT_TRUE(response);
      EXPECT_EQ(response->status, 200);
      return response->header("etag").value_or("");
    };
    if (upload.contains("multipart")) {
      EXPECT_EQ(upload["multipart"], json({{"partSize", 4}, {"partsTotal", 3}}));
      auto urls = run(drive::drive_api_request(
          request, "uploads/part-urls", {{"tableId", "t1"}, {"uploadId", id}, {"partNumbers", {3, 1, 2}}}));
      ASSERT_TRUE(urls);
      base::OrderedJson parts = base::OrderedJson::array();
      const json listed = json::parse(*urls);
      for (const json& part : listed["parts"]) {
        const int n = part["partNumber"];
        std::string etag = put(part["url"], part["headers"], c.bytes.substr((n - 1) * 4, 4));
        // The parts are reported with their etags in the order the service listed them.
        parts.push_back({{"partNumber", n}, {"etag", etag}});
      }
      ASSERT_TRUE(run(drive::drive_api_request(request, "uploads/complete-multipart",
                                               {{"tableId", "t1"}, {"uploadId", id}, {"parts", parts}})));
    } else {
      put(upload["url"], upload["headers"], c.bytes);
    }
    auto committed =
        run(drive::drive_api_request(request, "uploads/commit", {{"tableId", "t1"}, {"uploadIds", {id}}}));
    ASSERT_TRUE(committed);
    // Each commit result carries the new node, which is decoded like any other service record.
    auto node = drive::drive_api_parse_reply(json::parse(*committed)["results"][0]["node"].dump());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->path, "/Up/" + c.name);
    EXPECT_EQ(fake().content("t1", node->node_id), c.bytes);
  }
  // A per-file refusal comes back inside the created upload.
  fake().fail_next_upload("QUOTA_EXCEEDED", "full");
  auto refused =
      run(drive::drive_api_request(request, "uploads/create",
                                   {{"tableId", "t1"},
                                    {"basePath", "/"},
                                    {"conflict", "FAIL"},
                                    {"files", {{{"relativePath", "q"}, {"size", 1}, {"sha256", "00"}}}}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(json::parse(*refused)["uploads"][0]["error"]["code"], "QUOTA_EXCEEDED");
}

TEST_F(DriveApiTest, RangedDownloadsGiveTheAskedBytesUntilTheAddressExpires) {
  store_grant();
  const std::string id = fake().put_file("t1", "/d.bin", "0123456789");
  auto url = run(drive::drive_api_download_url(request, "t1", id));
  ASSERT_TRUE(url);
  auto get = [&](std::optional<std::string> range) {
    HttpRequest r;
    r.url = *url;
    if (range) r.headers.emplace_back("Range", *range);
    return http_transfer_client().perform(r).value();
  };
  // The range is inclusive, so 2-5 gives 4 bytes, a 206 status and a content-range over the
  // 10-byte total.
  auto part = get("bytes=2-5");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.header("content-range"), "bytes 2-5/10");
  EXPECT_EQ(get("bytes=0-9").body, "0123456789");
  fake().set_download_mode(fake::Drive::DownloadMode::ignore_range);
  // When the service ignores the range, it answers 200 instead of 206.
  EXPECT_EQ(get("bytes=2-5").status, 200);
  fake().set_download_mode(fake::Drive::DownloadMode::short_body);
  // In short_body mode the service sends only "234", one byte short of the range.
  EXPECT_EQ(get("bytes=2-5").body, "234");
  fake().set_download_mode(fake::Drive::DownloadMode::normal);
  fake().expire_transfer_urls();
  // An expired address is refused with 403, and asking again gives a new address.
  EXPECT_EQ(get("bytes=2-5").status, 403);
  auto fresh = run(drive::drive_api_download_url(request, "t1", id));
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *url);
}

}  // namespace
}  // namespace quorvel::testing
