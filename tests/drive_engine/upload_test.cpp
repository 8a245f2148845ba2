// Uploads: the protocol against a scripted service and transfers, and the upload job around it.

#include <gmock/gmock.h>

#include "base/crypto.hpp"
#include "base/log.hpp"
#include "engine_fixture.hpp"
#include "src/drive/engine/jobs.hpp"
#include "src/drive/engine/local_plan.hpp"
#include "src/drive/engine/upload.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

constexpr const char* kCommitted =
    R"({"results":[{"node":{"nodeId":"%s","nodeType":"FILE","path":"/%s","version":%d,"sizeBytes":3}}]})";

std::string committed(const std::string& id, const std::string& path, int version) {
  char out[512];
  std::snprintf(out, sizeof out, kCommitted, id.c_str(), path.c_str(), version);
  return out;
}

class UploadTest : public testing::JobPassFixture {
 protected:
  DriveResult<RemoteNode> upload(std::string rel, int64_t size) {
    std::optional<DriveResult<RemoteNode>> out;
    DriveRequestFn request = service_.fn();
    DriveTransferFn transfer = transfer_.fn();
    rt.spawn([&]() -> boost::asio::awaitable<void> {
      UploadInput input{"t1", "/", "f.bin", rel, {}};
      auto result = co_await drive_api_upload(request, transfer, *host_, std::move(input), size);
      out.emplace(std::move(result));
    });
    rt.settle();
    return std::move(*out);
  }
  void multipart(int64_t part_size, int64_t total) {
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","multipart":{"partSize":)" +
                             std::to_string(part_size) + R"(,"partsTotal":)" + std::to_string(total) +
                             "}}]}");
  }
  // A synced file's edit to "one" whose commit goes through with its answer lost.
  void edit_whose_commit_answer_is_lost(const std::string& id, const std::string& rel) {
    synced_file(id, rel);
    host_->user_write(rel, "one");
    queue(job(JobKind::Upload, rel, id, 3));
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
    service_.fail("offline");  // the commit's answer
    pass();
  }
  // The next try meets a newer version 4 of the item, holding `bytes`.
  void next_try_meets_version_4_holding(const std::string& id, const std::string& bytes) {
    service_.answer(200, R"({"uploads":[{"error":{"code":"VERSION_CONFLICT","message":"changed"}}]})");
    service_.answer(200, R"({"nodeId":")" + id + R"(","nodeType":"FILE","path":"/)" + id +
                             R"(.txt","version":4,"sizeBytes":3,"sha256":")" + base::sha256_hex(bytes) +
                             R"("})");
  }
  // A new file in My Drive/Plans (f1) whose commit lands in f9, a folder the service made at the old path.
  void upload_landing_in_folder_made_again() {
    synced_folder("f1", "My Drive/Plans");
    host_->user_write("My Drive/Plans/b.txt", "abc");
    queue(job(JobKind::Upload, "My Drive/Plans/b.txt"));
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
    service_.answer(200, R"({"results":[{"node":{"nodeId":"n9","nodeType":"FILE","path":"/Plans/b.txt",)"
                         R"("name":"b.txt","parentId":"f9","version":1,"sizeBytes":3}}]})");
  }
  std::string part_urls(int64_t first, int64_t last) {
    std::string body = R"({"parts":[)";
    for (int64_t n = first; n <= last; ++n)
      body += std::string(n == first ? "" : ",") + R"({"partNumber":)" + std::to_string(n) +
              R"(,"url":"https://x/p)" + std::to_string(n) + R"(","headers":{"x-a":"b","x-n":1}})";
    return body + "]}";
  }
};

TEST(UploadPartRange, Table) {
  struct Case {
    int64_t part, part_size, size, offset, length;
  };
  const Case cases[] = {{1, 4, 10, 0, 4},
                        {2, 4, 10, 4, 4},
                        {3, 4, 10, 8, 2},
                        {4, 4, 10, 10, 0},
                        {0, 4, 10, 0, 0},
                        {1, 0, 10, 0, 0},
                        {INT64_MAX, INT64_MAX / 2, 10, 10, 0},
                        {2, INT64_MAX, INT64_MAX, INT64_MAX, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(drive_upload_part_range(c.part, c.part_size, c.size), std::make_pair(c.offset, c.length))
        << c.part;
}

TEST_F(UploadTest, ASinglePutStreamsTheFileAndCommits) {
  std::string content(10'000, 'x');
  host_->user_write("My Drive/f.bin", content);
  service_.answer(200,
                  R"({"uploads":[{"uploadId":"u1","url":"https://x/put","headers":{"x-a":"b","x-n":2}}]})");
  service_.answer(200, committed("n1", "f.bin", 1));
  auto node = upload("My Drive/f.bin", 10'000);
  ASSERT_TRUE(node) << drive_error_debug(node.error());
  EXPECT_EQ(node->node_id, "n1");
  ASSERT_THAT(transfer_.sent, SizeIs(1));
  EXPECT_EQ(transfer_.sent[0].body, content);
  using H = std::pair<std::string, std::string>;
  EXPECT_THAT(transfer_.sent[0].headers, ElementsAre(H{"Content-Length", "10000"}, H{"x-a", "b"}));
  ASSERT_THAT(service_.sent, SizeIs(2));
  EXPECT_THAT(service_.sent[0], HasSubstr("uploads/create"));
  EXPECT_THAT(service_.sent[0], HasSubstr(base::sha256_hex(content)));
  EXPECT_THAT(service_.sent[0], HasSubstr(R"("conflict":"FAIL")"));
  EXPECT_EQ(service_.sent[1], R"(/quorveldb/drive/uploads/commit {"tableId":"t1","uploadIds":["u1"]})");
}

TEST_F(UploadTest, PartsOfFourFourAndTwoBytesCompleteInOrder) {
  host_->user_write("My Drive/f.bin", "0123456789");
  multipart(4, 3);
  service_.answer(200, part_urls(1, 3));
  service_.answer(200, "{}");
  service_.answer(200, committed("n1", "f.bin", 1));
  ASSERT_TRUE(upload("My Drive/f.bin", 10));
  ASSERT_THAT(transfer_.sent, SizeIs(3));
  EXPECT_EQ(transfer_.sent[0].body, "0123");
  EXPECT_EQ(transfer_.sent[1].body, "4567");
  EXPECT_EQ(transfer_.sent[2].body, "89");
  EXPECT_EQ(service_.sent[1],
            R"(/quorveldb/drive/uploads/part-urls {"partNumbers":[1,2,3],"tableId":"t1","uploadId":"u1"})");
  EXPECT_EQ(service_.sent[2],
            R"(/quorveldb/drive/uploads/complete-multipart {"parts":[{"etag":"\"e1\"","partNumber":1},)"
            R"({"etag":"\"e2\"","partNumber":2},{"etag":"\"e3\"","partNumber":3}],)"
            R"("tableId":"t1","uploadId":"u1"})");
}

TEST_F(UploadTest, TwoHundredFiftyPartsAreAskedForInThreeCalls) {
  host_->user_write("My Drive/f.bin", std::string(250, 'y'));
  multipart(1, 250);
  service_.answer(200, part_urls(1, 100));
  service_.answer(200, part_urls(101, 200));
  service_.answer(200, part_urls(201, 250));
  service_.answer(200, "{}");
  service_.answer(200, committed("n1", "f.bin", 1));
  ASSERT_TRUE(upload("My Drive/f.bin", 250));
  EXPECT_EQ(transfer_.sent.size(), 250u);
  ASSERT_THAT(service_.sent, SizeIs(6));
  EXPECT_THAT(service_.sent[1], HasSubstr("[1,2,"));
  EXPECT_THAT(service_.sent[2], HasSubstr("[101,"));
  EXPECT_THAT(service_.sent[3], HasSubstr("[201,"));
  EXPECT_THAT(service_.sent[3], HasSubstr(",250]"));
}

TEST_F(UploadTest, BadRepliesAndShortFilesFail) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int64_t size;
    DriveError error;
  };
  const DriveError offline = DriveError::unusable_answer();
  const Case cases[] = {
      {"part 0",
       {R"({"uploads":[{"uploadId":"u1","multipart":{"partSize":4,"partsTotal":1}}]})",
        R"({"parts":[{"partNumber":0,"url":"https://x"}]})"},
       4,
       offline},
      {"no url",
       {R"({"uploads":[{"uploadId":"u1","multipart":{"partSize":4,"partsTotal":1}}]})",
        R"({"parts":[{"partNumber":1}]})"},
       4,
       offline},
      {"part size 0",
       {R"({"uploads":[{"uploadId":"u1","multipart":{"partSize":0,"partsTotal":1}}]})"},
       4,
       offline},
      {"no upload", {R"({"uploads":[]})"}, 4, offline},
      {"no upload id", {R"({"uploads":[{"url":"https://x"}]})"}, 4, offline},
      {"early eof",
       {R"({"uploads":[{"uploadId":"u1","multipart":{"partSize":4,"partsTotal":3}}]})", part_urls(1, 3)},
       12,
       drive_local_read_error("early eof")},
      {"early eof in one PUT",
       {R"({"uploads":[{"uploadId":"u1","url":"https://x"}]})"},
       12,
       drive_local_read_error("early eof")},
      {"refused entry",
       {R"({"uploads":[{"error":{"code":"NAME_CONFLICT","message":"taken"}}]})"},
       4,
       DriveError::drive("NAME_CONFLICT", "taken")},
  };
  host_->user_write("My Drive/f.bin", "0123456789");
  for (const Case& c : cases) {
    for (const std::string& a : c.answers) service_.answer(200, a);
    auto result = upload("My Drive/f.bin", c.size);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// Seen in the simulation: a part-urls reply without its list led to completing with no parts, which the
// service refuses for good, and the edit was given up.
TEST_F(UploadTest, APartUrlsReplyShortOfAPartIsRetriedNotCompleted) {
  const std::pair<int64_t, std::string> replies[] = {
      {1, R"({"changes":7,"cursor":null})"},
      {3, part_urls(1, 2)},
      {2, R"({"parts":[{"partNumber":1,"url":"https://x"},{"partNumber":1,"url":"https://x"}]})"},
  };
  host_->user_write("My Drive/f.bin", "0123456789");
  for (const auto& [total, reply] : replies) {
    service_.sent.clear();
    multipart(4, total);
    service_.answer(200, reply);
    auto result = upload("My Drive/f.bin", std::min<int64_t>(4 * total, 10));
    ASSERT_FALSE(result) << reply;
    EXPECT_EQ(result.error(), DriveError::unusable_answer()) << reply;
    for (const std::string& sent : service_.sent)
      EXPECT_THAT(sent, ::testing::Not(HasSubstr("complete-multipart")));
  }
}

TEST_F(UploadTest, AFailedPutIsOfflineAndItsLineNamesTheStatusWithoutTheAddress) {
  host_->user_write("My Drive/f.bin", "abc");
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put?sig=secret"}]})");
  transfer_.answers.push_back(DriveTransferReply{503, "Service Unavailable", {}});
  log::Capture capture;
  EXPECT_EQ(upload("My Drive/f.bin", 3).error(), DriveError::offline());
  EXPECT_TRUE(
      capture.contains(log::Level::info, kApiLogTarget, "drive upload PUT answered 503 Service Unavailable"));
  for (const auto& line : capture.messages(log::Level::info, kApiLogTarget))
    EXPECT_THAT(line, ::testing::Not(HasSubstr("sig")));

  // A refusal of the PUT itself is an answer, which no retry soon will change.
  service_.answer(200, R"({"uploads":[{"uploadId":"u2","url":"https://x/put"}]})");
  transfer_.answers.push_back(DriveTransferReply{403, "Forbidden", {}});
  EXPECT_EQ(upload("My Drive/f.bin", 3).error(), DriveError::unusable_answer());
}

TEST_F(UploadTest, AReadFailureWhileThePutStreamsIsALocalError) {
  host_->user_write("My Drive/f.bin", std::string(10'000, 'r'));
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  transfer_.during = [this] { host_->fail(testing::MemoryDriveHost::Op::Read); };
  EXPECT_EQ(upload("My Drive/f.bin", 10'000).error(), drive_local_read_error("injected failure"));
  EXPECT_THAT(transfer_.sent, SizeIs(0));
  EXPECT_THAT(service_.sent, SizeIs(1)) << "no commit";
}

TEST_F(UploadTest, AnUploadJobSettlesTheNewFile) {
  host_->user_write("My Drive/new.txt", "abc");
  queue(job(JobKind::Upload, "My Drive/new.txt"));
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n9", "new.txt", 1));
  pass();
  EXPECT_TRUE(all().empty());
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(row("n9")->state, NodeState::Synced);
  EXPECT_TRUE(host_->stat("My Drive/new.txt")->in_sync);
}

// Seen in the simulation: a new file's job waited at a.txt while the user wrote A.TXT there. The file goes up
// under the name the folder gives it, and its row names it so.
TEST_F(UploadTest, ANewFileJobFindingItsFileCasedOtherwiseSendsTheFoldersName) {
  host_->user_write("My Drive/A.TXT", "abc");
  queue(job(JobKind::Upload, "My Drive/a.txt"));
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n9", "A.TXT", 1));
  pass();
  ASSERT_THAT(service_.sent, SizeIs(2));
  EXPECT_THAT(service_.sent[0], HasSubstr(R"("relativePath":"A.TXT")"));
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(row("n9")->rel, "My Drive/A.TXT");
  EXPECT_TRUE(host_->stat("My Drive/A.TXT")->in_sync);
}

// Seen in the simulation, two ways to one state: a new file's job still queued while its file is the
// placeholder of an item with a row, edited. The upload went through and settled the file as its item, but the
// program stopped with the job queued; or the file was set aside under a conflict name while the job waited
// and the service's item took its place. Sent as a new file, the edit met the item's own name and was set
// aside as a conflicting copy, the item's row left naming nothing here. It goes up onto the item, from the
// version its row shows.
TEST_F(UploadTest, ANewFileJobFindingAnEditedPlaceholderOfTheItemThereSendsItsVersion) {
  synced_file("n1", "My Drive/a.txt");
  host_->user_write("My Drive/a.txt", "edited");
  queue(job(JobKind::Upload, "My Drive/a.txt"));
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n1", "a.txt", 4));
  pass();
  ASSERT_THAT(service_.sent, SizeIs(2));
  EXPECT_THAT(service_.sent[0], HasSubstr(R"("expectedVersion":3,"overwriteNodeId":"n1")"));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(host_->list_dir("My Drive").value(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(row("n1")->version, 4);
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
  EXPECT_TRUE(host_->stat("My Drive/a.txt")->in_sync);
}

TEST_F(UploadTest, AnUnchangedDigestMakesNoCall) {
  synced_file("n1", "My Drive/a.txt");
  DriveNode n = *row("n1");
  n.sha256 = base::sha256_hex("same");
  n.state = NodeState::Modified;
  ASSERT_TRUE(drive_store_upsert_node(store(), n));
  host_->user_write("My Drive/a.txt", "same");
  queue(job(JobKind::Upload, "My Drive/a.txt", "n1", 3));
  pass();
  EXPECT_TRUE(service_.sent.empty());
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
  EXPECT_TRUE(host_->stat("My Drive/a.txt")->in_sync);
}

TEST_F(UploadTest, AnEditDuringTheUploadIsSentAgain) {
  // Same length, so the PUT still carries the announced number of bytes; the second edit may keep the time.
  for (int64_t edited_at : {20, 10}) {
    SCOPED_TRACE(edited_at);
    synced_file("n1", "My Drive/a.txt");
    host_->user_write("My Drive/a.txt", std::string(5000, 'a'), 10);
    queue(job(JobKind::Upload, "My Drive/a.txt", "n1", 3));
    transfer_.during = [this, edited_at] {
      host_->user_write("My Drive/a.txt", std::string(5000, 'b'), edited_at);
    };
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
    service_.answer(200, committed("n1", "a.txt", 4));
    pass();
    EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, "My Drive/a.txt", "n1", 4)));
    EXPECT_EQ(row("n1")->state, NodeState::Modified);
    EXPECT_EQ(row("n1")->version, 4);
    EXPECT_FALSE(host_->stat("My Drive/a.txt")->in_sync);
    for (const DriveJob& queued : all()) ASSERT_TRUE(drive_store_delete_job(store(), queued.id));
  }
}

// Seen in the simulation: an edited file moved onto one just deleted was planned as a replace, which makes
// the service keep its own bytes of the moved file; the local file was then marked in sync with the edit in
// it.
TEST_F(UploadTest, AnEditedFileMovedOntoADeletedOneSendsTheEdit) {
  synced_file("n1", "My Drive/a.txt");
  synced_file("n2", "My Drive/b.txt", 7);
  batch({host_->user_write("My Drive/a.txt", "edited")}, 1000);
  batch({host_->user_remove("My Drive/b.txt")}, 2000);
  batch({host_->user_rename("My Drive/a.txt", "My Drive/b.txt")}, 4000);
  service_.answer(200, R"({"node":{"nodeId":"n2","nodeType":"FILE","path":"/b.txt","version":8,)"
                       R"("sizeBytes":3,"sha256":")" +
                           base::sha256_hex("old") + R"("}})");
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n2", "b.txt", 9));
  pass();
  pass();
  ASSERT_THAT(transfer_.sent, SizeIs(1));
  EXPECT_EQ(transfer_.sent[0].body, "edited");
  EXPECT_THAT(service_.sent[1], HasSubstr(R"("expectedVersion":8)"));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n2")->version, 9);
  EXPECT_EQ(row("n2")->state, NodeState::Synced);
  EXPECT_TRUE(host_->stat("My Drive/b.txt")->in_sync);
}

// Seen in the simulation: the user removed a file and moved one from another drive to its place within the
// save window. Sent up as new, the moved file found the name still taken and went up under a conflict name,
// while the removed item stayed on the service, its row naming a file no longer here.
TEST_F(UploadTest, AFileMovedFromAnotherDriveOntoADeletedOneContinuesItsItem) {
  synced_file("n1", "My Drive/a.txt");
  synced_file("n2", "Team/b.txt", 7, "t2");
  DriveNode removed = *row("n2", "t2");
  removed.sha256 = base::sha256_hex("the removed file");
  ASSERT_TRUE(drive_store_upsert_node(store(), removed));
  batch({host_->user_remove("Team/b.txt")}, 1000);
  batch({host_->user_rename("My Drive/a.txt", "Team/b.txt")}, 2000);
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, "Team/b.txt", "n2", 7, {}, "t2"),
                                  job(JobKind::Trash, "My Drive/a.txt", "n1")));

  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n2", "b.txt", 8));
  service_.answer(200, R"({"nodeId":"n1","nodeType":"FILE","path":"/a.txt"})");
  service_.answer(200, R"({"trashed":1})");
  pass();
  ASSERT_THAT(transfer_.sent, SizeIs(1));
  EXPECT_EQ(transfer_.sent[0].body, "old");
  EXPECT_THAT(service_.sent[0], HasSubstr(R"("overwriteNodeId":"n2")"));
  EXPECT_THAT(service_.sent[0], HasSubstr(R"("expectedVersion":7)"));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n2", "t2")->version, 8);
  EXPECT_EQ(row("n2", "t2")->state, NodeState::Synced);
  EXPECT_EQ(host_->stat("Team/b.txt")->identity, "t2:n2");
}

// The same onto the removed file's name in other letter case: the item takes the name the folder shows
// before the bytes go up, so that its row and the service name the file as the user does.
TEST_F(UploadTest, AFileMovedFromAnotherDriveOntoADeletedOneInOtherLetterCaseTakesItsName) {
  synced_file("n1", "My Drive/a.txt");
  synced_file("n2", "Team/b.txt", 7, "t2");
  batch({host_->user_remove("Team/b.txt")}, 1000);
  batch({host_->user_rename("My Drive/a.txt", "Team/B.TXT")}, 2000);
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Move, "Team/B.TXT", "n2", {}, {}, "t2"),
                                  job(JobKind::Upload, "Team/B.TXT", "n2", 7, {}, "t2"),
                                  job(JobKind::Trash, "My Drive/a.txt", "n1")));
  EXPECT_EQ(row("n2", "t2")->rel, "Team/B.TXT");
}

TEST_F(UploadTest, AnEditKeepingSizeAndTimeGoesUp) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_write("My Drive/a.txt", "new", 0)}, 1000);
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n1", "a.txt", 4));
  pass();
  ASSERT_THAT(transfer_.sent, SizeIs(1));
  EXPECT_EQ(transfer_.sent[0].body, "new");
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
}

// The service may have changed only the letter case of the name meanwhile: the folder keeps the user's name
// (the feed's move brings the service's), and the row names the file as the folder shows it.
TEST_F(UploadTest, ACommitCasedOtherwiseLeavesTheNameAndTheRowAsTheFolderShowsThem) {
  synced_file("n1", "My Drive/b.txt");
  batch({host_->user_write("My Drive/b.txt", "new")}, 0);
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n1", "B.TXT", 4));
  pass();
  EXPECT_THAT(*host_->list_dir("My Drive"), ElementsAre("b.txt"));
  EXPECT_EQ(row("n1")->rel, "My Drive/b.txt");
  EXPECT_EQ(row("n1")->server_path, "B.TXT");
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
  EXPECT_TRUE(host_->stat("My Drive/b.txt")->in_sync);
}

TEST_F(UploadTest, AnEditThenARenameReachesTheService) {
  synced_file("n1", "My Drive/a.txt");
  synced_file("n2", "My Drive/c.txt");
  // Planned in two batches: the queued upload follows its node.
  batch({host_->user_write("My Drive/a.txt", "new")}, 0);
  batch({host_->user_rename("My Drive/a.txt", "My Drive/b.txt")}, 3000);
  // Planned in one batch: the change finds nothing at the old path, and the move sends the edit.
  batch(
      {host_->user_write("My Drive/c.txt", "newer"), host_->user_rename("My Drive/c.txt", "My Drive/d.txt")},
      6000);
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n1", "b.txt", 4));
  service_.answer(200, "{}");  // move of n1
  service_.answer(200, "{}");  // move of n2
  service_.answer(200, R"({"uploads":[{"uploadId":"u2","url":"https://x/put"}]})");
  service_.answer(200, committed("n2", "d.txt", 4));
  pass();
  pass();
  ASSERT_THAT(transfer_.sent, SizeIs(2));
  EXPECT_EQ(transfer_.sent[0].body, "new");
  EXPECT_EQ(transfer_.sent[1].body, "newer");
  EXPECT_THAT(service_.sent[0], HasSubstr(R"("relativePath":"b.txt")"));
  EXPECT_TRUE(all().empty());
  for (const char* id : {"n1", "n2"}) {
    EXPECT_EQ(row(id)->version, 4);
    EXPECT_EQ(row(id)->state, NodeState::Synced);
  }
  EXPECT_TRUE(host_->stat("My Drive/b.txt")->in_sync);
  EXPECT_TRUE(host_->stat("My Drive/d.txt")->in_sync);
}

// Seen in the simulation: the user renamed an edited file, or its folder, while its upload waited for its
// next try, and the try came before the rename was planned: it found nothing at the row's place and was
// done, the edit never sent.
TEST_F(UploadTest, AnUploadWhoseFileLeftByAChangeNotYetPlannedWaitsForThePlan) {
  struct Case {
    std::string from, to, now_at, committed_at;
  };
  const Case cases[] = {{"My Drive/a.txt", "My Drive/b.txt", "My Drive/b.txt", "b.txt"},
                        {"My Drive/F", "My Drive/G", "My Drive/G/a.txt", "G/a.txt"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const std::string id = "n" + std::to_string(++n);
    const std::string file = c.now_at == c.to ? c.from : c.from + "/a.txt";
    if (file != c.from) synced_folder("f" + id, c.from);
    synced_file(id, file);
    batch({host_->user_write(file, "edited")}, 0);
    engine_.loop.pending_events.push_back(host_->user_rename(c.from, c.to));
    pass();
    EXPECT_TRUE(service_.sent.empty());
    batch({}, 3000);
    service_.answer(200, "{}");  // the move
    pass();
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
    service_.answer(200, committed(id, c.committed_at, 4));
    advance(2000);
    pass();
    ASSERT_THAT(transfer_.sent, SizeIs(n));
    EXPECT_EQ(transfer_.sent.back().body, "edited");
    EXPECT_EQ(row(id)->state, NodeState::Synced);
    EXPECT_TRUE(host_->stat(c.now_at)->in_sync);
    EXPECT_TRUE(all().empty());
    service_.sent.clear();
  }
}

// Seen in the simulation: a file not on this computer, renamed, was taken for an edit and its
// upload failed to read it twelve times, leaving the row modified for good.
TEST_F(UploadTest, ARenamedFileNotOnThisComputerIsOnlyMoved) {
  dehydrated_file("n1", "My Drive/a.txt");
  batch({host_->user_rename("My Drive/a.txt", "My Drive/b.txt")}, 3000);
  service_.answer(200, "{}");  // the move
  pass();
  EXPECT_TRUE(transfer_.sent.empty());
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
  EXPECT_TRUE(host_->stat("My Drive/b.txt")->in_sync);
}

// Seen in the simulation: a rename reported twice (by the watcher and the rename completion) plans the second
// report as a change of the renamed file, out of sync with the row's size and time; its job must neither
// send it (it is not on this computer) nor leave it out of sync.
TEST_F(UploadTest, ARenameReportedTwiceOfAFileNotOnThisComputerIsOnlyMoved) {
  dehydrated_file("n1", "My Drive/a.txt");
  LocalEvent renamed = host_->user_rename("My Drive/a.txt", "My Drive/b.txt");
  batch({renamed, renamed}, 1000);
  service_.answer(200, "{}");  // the move
  pass();
  EXPECT_TRUE(transfer_.sent.empty());
  EXPECT_THAT(service_.sent, SizeIs(1));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
  EXPECT_TRUE(host_->stat("My Drive/b.txt")->in_sync);
}

// Seen in the simulation: the service trashed a file and the user edited it here before the feed told; the
// upload onto the gone item was refused for good and the edit never reached the service; so it was too when
// the question whether the item is gone went unanswered.
TEST_F(UploadTest, AnEditOfAnItemTheServiceRemovedGoesUpAsANewFile) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_write("My Drive/a.txt", "edited")}, 1000);
  service_.answer(200, R"({"uploads":[{"error":{"code":"NOT_FOUND","message":"no such item"}}]})");
  service_.fail("offline");
  pass();
  ASSERT_THAT(all(), SizeIs(1));
  EXPECT_EQ(all()[0].node_id, "n1");
  EXPECT_EQ(row("n1")->state, NodeState::Modified);
  advance(60'000);

  service_.answer(200, R"({"uploads":[{"error":{"code":"NOT_FOUND","message":"no such item"}}]})");
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, committed("n9", "a.txt", 1));
  pass();
  EXPECT_FALSE(row("n1"));
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, "My Drive/a.txt")));
  pass();
  ASSERT_THAT(transfer_.sent, SizeIs(1));
  EXPECT_EQ(transfer_.sent[0].body, "edited");
  EXPECT_THAT(service_.sent[4], HasSubstr(R"("conflict":"FAIL")"));
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(row("n9")->rel, "My Drive/a.txt");
  EXPECT_TRUE(all().empty());
}

// Seen in the simulation: the look-up that tells a removed item from a missing folder failed (the service
// was busy), and the upload was given up on its refusal; the next check took the item away and the edit
// with it. The job waits for an answer instead.
TEST_F(UploadTest, AnEditRefusedForAnItemThatCouldNotBeLookedUpIsTriedAgain) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_write("My Drive/a.txt", "edited")}, 1000);
  service_.answer(200, R"({"uploads":[{"error":{"code":"NOT_FOUND","message":"no such item"}}]})");
  service_.answer(503, "<html>busy</html>");
  pass();
  ASSERT_THAT(all(), SizeIs(1));
  EXPECT_EQ(all()[0].kind, JobKind::Upload);
  EXPECT_EQ(all()[0].node_id, "n1");
  EXPECT_EQ(row("n1")->state, NodeState::Modified);
  EXPECT_EQ(host_->item("My Drive/a.txt")->bytes, "edited");
}

// Seen in the simulation: the service moved the folder of a new file just before its upload, which made the
// folder again at the old path and put the file there, apart from the folder the user put it in.
TEST_F(UploadTest, ANewFileWhoseFolderMovedOnTheServiceGoesIntoThatFolder) {
  upload_landing_in_folder_made_again();
  service_.answer(200, R"({"nodeId":"f1","nodeType":"FOLDER","path":"/Docs","name":"Docs","version":2})");
  service_.answer(200, R"({"moved":1})");
  pass();
  ASSERT_THAT(service_.sent, SizeIs(4));
  EXPECT_THAT(service_.sent[3], HasSubstr(R"("destinationPath":"/Docs")"));
  EXPECT_THAT(service_.sent[3], HasSubstr(R"("nodeIds":["n9"])"));
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(row("n9")->rel, "My Drive/Plans/b.txt");
  EXPECT_EQ(row("n9")->server_path, "Plans/b.txt");
  EXPECT_TRUE(all().empty());
}

// Seen in the simulation: the service moved (or trashed) the folder of a new file, the upload landed in a
// folder made again at the old path, and where the folder went got no answer. The file stayed in the folder
// made again while the feed took the folder here to its new place. The file is this computer's item from the
// commit on; the job's next try asks again.
class FolderAnsweredLate : public UploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderAnsweredLate, ANewFileFollowsItsFolderOnceTheServiceAnswers) {
  const bool moved = GetParam();
  const std::string gone = R"({"error":{"code":"NOT_FOUND","message":"no such item"}})";
  upload_landing_in_folder_made_again();
  if (!moved) service_.answer(404, gone);
  service_.fail("offline");
  pass();
  ASSERT_THAT(all(), SizeIs(1));
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(host_->stat("My Drive/Plans/b.txt")->identity, "t1:n9");

  advance(2000);
  if (moved) {
    service_.answer(200, R"({"nodeId":"f1","nodeType":"FOLDER","path":"/Docs","name":"Docs","version":2})");
    service_.answer(200, R"({"moved":1})");
  } else {
    service_.answer(404, gone);
    service_.answer(200, R"({"nodeId":"f9","nodeType":"FOLDER","path":"/Plans","name":"Plans","version":1})");
    service_.answer(200,
                    R"({"hasMore":false,"items":[{"nodeId":"n9","nodeType":"FILE","path":"/Plans/b.txt",)"
                    R"("name":"b.txt","parentId":"f9","version":1,"sizeBytes":3}]})");
  }
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n9")->rel, "My Drive/Plans/b.txt");
  if (moved) {
    EXPECT_THAT(service_.sent.back(), HasSubstr(R"("destinationPath":"/Docs")"));
    EXPECT_THAT(service_.sent.back(), HasSubstr(R"("nodeIds":["n9"])"));
    EXPECT_EQ(row("n9")->server_path, "Plans/b.txt");
  } else {
    EXPECT_FALSE(row("f1"));
    EXPECT_EQ(row("f9").value_or(DriveNode{}).rel, "My Drive/Plans");
    EXPECT_EQ(host_->stat("My Drive/Plans")->identity, "t1:f9");
  }
}

INSTANTIATE_TEST_SUITE_P(MovedOrTrashed, FolderAnsweredLate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Moved" : "Trashed"; });

// Seen in the simulation: the next try to follow the folder was refused by a busy service or a lost session,
// and the follow was given up: the file stayed in the folder made again, apart from the folder the user saw
// it in. The user's removal of that folder sent it to the trash without the file, and a folder made at the
// old path later brought the file back. The follow waits until the service answers it.
class FollowRefusedForNow : public UploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FollowRefusedForNow, ANewFileStillFollowsItsFolderOnceTheServiceAnswers) {
  const bool move_refused = GetParam();  // else the look at where the folder went
  const std::string folder = R"({"nodeId":"f1","nodeType":"FOLDER","path":"/Docs","name":"Docs","version":2})";
  upload_landing_in_folder_made_again();
  service_.fail("offline");
  pass();
  ASSERT_THAT(all(), SizeIs(1));

  advance(2000);
  if (move_refused) service_.answer(200, folder);
  service_.answer(503, R"({"error":{"code":"UNAVAILABLE","message":"busy"}})");
  pass();
  ASSERT_THAT(all(), SizeIs(1)) << "the follow waits";

  advance(4000);
  service_.answer(200, folder);
  service_.answer(200, R"({"moved":1})");
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_THAT(service_.sent.back(), HasSubstr(R"("destinationPath":"/Docs")"));
  EXPECT_THAT(service_.sent.back(), HasSubstr(R"("nodeIds":["n9"])"));
  EXPECT_EQ(row("n9").value_or(DriveNode{}).server_path, "Plans/b.txt");
}

INSTANTIATE_TEST_SUITE_P(LookOrMove, FollowRefusedForNow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Move" : "Look"; });

// Seen in the simulation: the user saved the file again before the job asked again where its folder went,
// and the next try sent it as a new file. It met the job's own item at its name and was set aside under a
// conflict name, while the item kept the older bytes. A try that fails after the folder is followed must
// still send onto the item.
// The save's own job, planned when the file changed, takes the earlier job's place in the queue.
class SavedBeforeTheFollow : public UploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SavedBeforeTheFollow, GoesUpOntoTheItemTheCommitMade) {
  const bool own_job = GetParam();
  upload_landing_in_folder_made_again();
  service_.fail("offline");
  pass();
  ASSERT_TRUE(row("n9"));
  host_->user_write("My Drive/Plans/b.txt", "saved again");
  if (own_job) queue(job(JobKind::Upload, "My Drive/Plans/b.txt"));

  advance(2000);
  service_.answer(200, R"({"nodeId":"f1","nodeType":"FOLDER","path":"/Docs","name":"Docs","version":2})");
  service_.answer(200, R"({"moved":1})");
  service_.fail("offline");  // the upload's own request
  pass();
  ASSERT_THAT(all(), SizeIs(1));

  advance(4000);
  service_.answer(200, R"({"uploads":[{"uploadId":"u2","url":"https://x/put"}]})");
  service_.answer(200, R"({"results":[{"node":{"nodeId":"n9","nodeType":"FILE","path":"/Docs/b.txt",)"
                       R"("name":"b.txt","parentId":"f1","version":2,"sizeBytes":11}}]})");
  pass();
  EXPECT_TRUE(all().empty());
  const std::string& create = service_.sent[service_.sent.size() - 2];
  EXPECT_THAT(create, HasSubstr(R"("overwriteNodeId":"n9")"));
  EXPECT_THAT(create, HasSubstr(R"("expectedVersion":1)"));
  EXPECT_THAT(*host_->list_dir("My Drive/Plans"), ::testing::ElementsAre("b.txt"));
  EXPECT_EQ(row("n9")->version, 2);
}

INSTANTIATE_TEST_SUITE_P(ByTheSameOrItsOwnJob, SavedBeforeTheFollow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OwnJob" : "SameJob"; });

// Seen in the simulation: the service trashed the folder of a new file before this computer heard of it;
// the upload made the folder again at its path. The folder here stands for the new one from then on, and
// what the old one held goes as the trash would take it: left for the feed, whose trash found no row
// naming the old folder any more, its files stayed here.
TEST_F(UploadTest, ANewFileWhoseFolderWasTrashedOnTheServiceTakesTheFolderMadeAgain) {
  synced_folder("f1", "My Drive/Plans");
  synced_file("n2", "My Drive/Plans/old.txt");
  synced_file("n3", "My Drive/Plans/mine.txt");
  host_->user_write("My Drive/Plans/mine.txt", "edited");
  synced_file("n4", "My Drive/Plans/earlier.txt");  // went up into the new folder already
  host_->user_write("My Drive/Plans/b.txt", "abc");
  queue(job(JobKind::Upload, "My Drive/Plans/b.txt"));
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, R"({"results":[{"node":{"nodeId":"n9","nodeType":"FILE","path":"/Plans/b.txt",)"
                       R"("name":"b.txt","parentId":"f9","version":1,"sizeBytes":3}}]})");
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  service_.answer(200, R"({"nodeId":"f9","nodeType":"FOLDER","path":"/Plans","name":"Plans","version":1})");
  service_.answer(200,
                  R"({"hasMore":false,"items":[{"nodeId":"n4","nodeType":"FILE","path":"/Plans/earlier.txt",)"
                  R"("name":"earlier.txt","parentId":"f9","version":1,"sizeBytes":3}]})");
  pass();
  EXPECT_FALSE(row("f1"));
  ASSERT_TRUE(row("f9"));
  EXPECT_EQ(row("f9")->rel, "My Drive/Plans");
  EXPECT_EQ(host_->stat("My Drive/Plans")->identity, "t1:f9");
  EXPECT_FALSE(row("n2"));
  EXPECT_FALSE(host_->stat("My Drive/Plans/old.txt"));
  EXPECT_FALSE(row("n3"));
  EXPECT_FALSE(host_->stat("My Drive/Plans/mine.txt"));
  auto names = host_->list_dir("My Drive/Plans");
  ASSERT_TRUE(names);
  ASSERT_THAT(*names, ::testing::UnorderedElementsAre("b.txt", "earlier.txt",
                                                      ::testing::StartsWith("mine (conflict ")));
  std::string kept;
  for (const std::string& name : *names)
    if (name.starts_with("mine")) kept = "My Drive/Plans/" + name;
  EXPECT_EQ(host_->item(kept)->bytes, "edited");
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, kept)));
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(row("n9")->rel, "My Drive/Plans/b.txt");
  EXPECT_TRUE(row("n4"));
}

// Seen in the simulation: marking an uploaded file in sync failed for a while (the file held open, say), and
// nothing tried again before the next start; the file stayed a plain file out of sync.
TEST_F(UploadTest, AFailedMarkingInSyncIsTriedAgainWithoutSendingTheFileAgain) {
  host_->user_write("My Drive/new.txt", "abc");
  queue(job(JobKind::Upload, "My Drive/new.txt"));
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, R"({"results":[{"node":{"nodeId":"n9","nodeType":"FILE","path":"/new.txt",)"
                       R"("version":1,"sizeBytes":3,"sha256":")" +
                           base::sha256_hex("abc") + R"("}}]})");
  host_->fail(testing::MemoryDriveHost::Op::Convert);
  pass();
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, "My Drive/new.txt", "n9", 1)));
  pass();  // still failing: the job waits for its next try
  auto waiting = all();
  ASSERT_THAT(waiting, SizeIs(1));
  EXPECT_EQ(waiting[0].attempts, 1u);
  host_->clear_failures();
  advance(2000);
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(host_->stat("My Drive/new.txt")->in_sync);
  EXPECT_EQ(service_.sent.size(), 2u);
  EXPECT_EQ(transfer_.sent.size(), 1u);
}

// The item holding the name is another file; or, as seen in the simulation, the file itself, sent by an
// earlier try whose commit went through and whose answer was lost (it went up again as a conflict copy).
TEST_F(UploadTest, ANewFileWhoseNameIsTakenGoesUpUnderAConflictNameUnlessTheItemIsItsOwnEarlierTry) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own);
    host_->user_write("My Drive/new.txt", "abc");
    queue(job(JobKind::Upload, "My Drive/new.txt"));
    engine_.loop.next_poll_ms = 99'999;
    service_.answer(200, R"({"uploads":[{"error":{"code":"NAME_CONFLICT","message":"taken"}}]})");
    service_.answer(200, R"({"hasMore":false,"items":[{"nodeId":"n9","nodeType":"FILE","name":"new.txt",)"
                         R"("path":"/new.txt","version":1,"sizeBytes":3,"sha256":")" +
                             base::sha256_hex(own ? "abc" : "xyz") + R"("}]})");
    service_.down = DriveRequestFailure{"offline", "m"};
    pass();
    auto left = all();
    if (own) {
      EXPECT_TRUE(left.empty());
      ASSERT_TRUE(row("n9"));
      EXPECT_EQ(row("n9")->rel, "My Drive/new.txt");
      EXPECT_TRUE(host_->stat("My Drive/new.txt")->in_sync);
      continue;
    }
    ASSERT_THAT(left, SizeIs(1));
    EXPECT_NE(left[0].rel, "My Drive/new.txt");
    EXPECT_FALSE(left[0].node_id);
    EXPECT_FALSE(host_->stat("My Drive/new.txt"));
    EXPECT_EQ(host_->item(left[0].rel)->bytes, "abc");
    EXPECT_EQ(engine_.loop.next_poll_ms, 0);
    ASSERT_TRUE(drive_store_delete_job(store(), left[0].id));
  }
}

// Seen in the simulation: a new file's commit went through while its answer was lost, and the user saved the
// file anew before the next try. That try met the earlier one's item at the name, with the bytes saved over,
// and went up under a conflict name beside it: the replaced bytes stayed at the file's name and came back here.
// The file goes up onto that item as its next version instead.
TEST_F(UploadTest, ANewFileSavedOverAfterAnUnansweredCommitGoesUpOntoItsEarlierTry) {
  host_->user_write("My Drive/new.txt", "abc");
  queue(job(JobKind::Upload, "My Drive/new.txt"));
  engine_.loop.next_poll_ms = 99'999;
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.fail("offline");  // the commit: the service acted, the answer never came
  pass();
  ASSERT_THAT(all(), SizeIs(1));

  host_->user_write("My Drive/new.txt", "xyz");
  advance(2000);
  service_.answer(200, R"({"uploads":[{"error":{"code":"NAME_CONFLICT","message":"taken"}}]})");
  service_.answer(200, R"({"hasMore":false,"items":[{"nodeId":"n9","nodeType":"FILE","name":"new.txt",)"
                       R"("path":"/new.txt","version":1,"sizeBytes":3,"sha256":")" +
                           base::sha256_hex("abc") + R"("}]})");
  service_.down = DriveRequestFailure{"offline", "m"};
  pass();
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, "My Drive/new.txt", "n9", 1)));
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(row("n9")->rel, "My Drive/new.txt");
  EXPECT_EQ(row("n9")->state, NodeState::Modified);
  EXPECT_EQ(host_->item("My Drive/new.txt")->bytes, "xyz");
}

// Seen in the simulation: an edit's commit went through but its answer was lost. The next try met that
// version as a newer one from elsewhere and set the file aside as a conflict copy of itself, the same bytes
// then at two places. Another's version still keeps the edit aside.
TEST_F(UploadTest, AnEditMeetingItsOwnUnansweredCommitSettlesOnIt) {
  for (bool own : {true, false}) {
    SCOPED_TRACE(own);
    const std::string id = own ? "n1" : "n2";
    const std::string rel = "My Drive/" + id + ".txt";
    edit_whose_commit_answer_is_lost(id, rel);
    advance(2000);
    next_try_meets_version_4_holding(id, own ? "one" : "two");
    pass();
    auto left = all();
    EXPECT_EQ(row(id)->version, 4);
    if (own) {
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(row(id)->state, NodeState::Synced);
      EXPECT_TRUE(host_->stat(rel)->in_sync);
      EXPECT_EQ(host_->item(rel)->bytes, "one");
      continue;
    }
    ASSERT_THAT(left, SizeIs(1));
    EXPECT_NE(left[0].rel, rel);
    EXPECT_EQ(host_->item(left[0].rel)->bytes, "one");
    ASSERT_TRUE(drive_store_delete_job(store(), left[0].id));
  }
}

// Seen in the simulation: an edit's commit went through while its answer was lost, and the user saved the file
// again before the next try. That try met the version it had sent as a newer one from elsewhere and set the
// new save aside as a conflict copy: the bytes the user saved over stayed the item's and came back. The save
// goes up onto that version instead, also when the records were rebuilt in between (a start over a store of
// the first layout) and the relist has not given the item its row again yet.
TEST_F(UploadTest, AnEditSavedOverAfterItsUnansweredCommitGoesUpOntoThatVersion) {
  for (bool rebuilt : {false, true}) {
    SCOPED_TRACE(rebuilt ? "records rebuilt" : "row kept");
    const std::string id = rebuilt ? "n2" : "n1";
    const std::string rel = "My Drive/" + id + ".txt";
    edit_whose_commit_answer_is_lost(id, rel);
    if (rebuilt) {
      ASSERT_TRUE(drive_store_delete_node(store(), "t1", id));
    }

    host_->user_write(rel, "three");
    advance(2000);
    next_try_meets_version_4_holding(id, "one");
    service_.down = DriveRequestFailure{"offline", "m"};
    pass();
    service_.down.reset();
    EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, rel, id, 4)));
    ASSERT_TRUE(row(id));
    EXPECT_EQ(row(id)->rel, rel);
    EXPECT_EQ(row(id)->version, 4);
    EXPECT_EQ(row(id)->state, NodeState::Modified);
    for (const auto& item : host_->items()) EXPECT_EQ(item.rel.find("conflict"), std::string::npos) << item.rel;
    EXPECT_EQ(host_->item(rel)->bytes, "three");
    for (const DriveJob& left : all()) ASSERT_TRUE(drive_store_delete_job(store(), left.id));
  }
}

// Seen in the simulation: a new file's upload waited for the feed after its commit went unanswered; the feed
// took the file in as the item that commit made, and the user saved the file by replace before the job ran
// again. The new file's job sent the file as new, met the item's name and set the save aside as a conflict
// copy, the item keeping the bytes the save replaced. The save's own upload onto the item sends it.
TEST_F(UploadTest, ANewFilesUploadLeavesASaveOverTheItemItBecameToThatItemsUpload) {
  queue(job(JobKind::Upload, "My Drive/a.txt"));
  synced_file("n3", "My Drive/a.txt", 1);
  host_->user_remove("My Drive/a.txt");
  host_->user_write("My Drive/a.txt", "saved");
  queue(job(JobKind::Upload, "My Drive/a.txt", "n3", 1));
  ASSERT_THAT(jobs(), SizeIs(2));
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200, R"({"results":[{"node":{"nodeId":"n3","nodeType":"FILE","path":"/a.txt","version":2,)"
                       R"("sizeBytes":5,"sha256":")" + base::sha256_hex("saved") + R"("}}]})");
  service_.down = DriveRequestFailure{"offline", "m"};
  pass();
  for (const std::string& call : service_.sent)
    EXPECT_EQ(call.find(R"("conflict":"FAIL")"), std::string::npos) << call;
  for (const auto& item : host_->items()) EXPECT_EQ(item.rel.find("conflict"), std::string::npos) << item.rel;
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
  EXPECT_EQ(row("n3")->version, 2);
  EXPECT_EQ(host_->item("My Drive/a.txt")->bytes, "saved");
}

// Seen in the simulation: the service moved the folder of a file edited here, and put a newer version of the
// file, before the feed told of the move. The edit is kept aside, and the service's version goes where this
// computer shows the file, since its new path has no folder here yet. Made nowhere, its row named a place with
// nothing in it, and the next start took that for a removal and sent the service's version to the trash.
TEST_F(UploadTest, AConflictingVersionWhoseFolderMovedOnTheServiceIsShownWhereTheFileIs) {
  synced_folder("f1", "My Drive/Plans");
  synced_file("n1", "My Drive/Plans/a.txt");
  host_->user_write("My Drive/Plans/a.txt", "mine");
  queue(job(JobKind::Upload, "My Drive/Plans/a.txt", "n1", 3));
  service_.answer(200, R"({"uploads":[{"error":{"code":"VERSION_CONFLICT","message":"changed"}}]})");
  service_.answer(200, R"({"nodeId":"n1","nodeType":"FILE","parentId":"f1","path":"/q/a.txt","name":"a.txt",)"
                       R"("version":4,"sizeBytes":6,"sha256":"theirs"})");
  pass();
  EXPECT_EQ(host_->stat("My Drive/Plans/a.txt").value_or(LocalMeta{}).identity, "t1:n1");
  EXPECT_FALSE(host_->stat("My Drive/q"));
  EXPECT_EQ(row("n1")->rel, "My Drive/Plans/a.txt");
  EXPECT_EQ(row("n1")->version, 4);
  ASSERT_THAT(all(), SizeIs(1));
  EXPECT_EQ(host_->item(all()[0].rel)->bytes, "mine");
}

}  // namespace
}  // namespace quorvel::drive
