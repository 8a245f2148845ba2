// Moves made here racing what the service does meanwhile: the feed catching up with a folder the user
// moved, and the job pass moving items into folders.

#include <gmock/gmock.h>

#include <fmt/format.h>

#include "engine_fixture.hpp"

namespace quorvel::drive {
namespace {

class MovesTest : public testing::JobPassFixture {
 protected:
  MovesTest() {
    synced_folder("f1", "My Drive/Plans");
    synced_file("n2", "My Drive/Plans/a.txt");
  }

  // One feed page for the first drive, empty ones for the others.
  void poll(const std::string& changes) {
    service_.answer(200,
                    fmt::format(R"({{"changes":[{}],"cursor":"c{}","hasMore":false}})", changes, ++polls_));
    service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
    service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
    rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
    rt.settle();
  }
  static std::string file_change(const char* op, const char* id, const char* path, int64_t version) {
    return fmt::format(
        R"({{"op":"{}","nodeId":"{}","parentId":"f1","path":"{}","name":"x","nodeType":"FILE","version":{},)"
        R"("sha256":"s{}{}","sizeBytes":3,"contentUpdatedAt":"2026-03-05T10:00:00Z"}})",
        op, id, path, version, id, version);
  }

  std::optional<std::string> identity_at(const std::string& rel) {
    auto meta = host_->stat(rel);
    return meta ? meta->identity : std::nullopt;
  }

  int polls_ = 0;
};

TEST_F(MovesTest, AMoveIntoAFolderTheServiceHasNotYetMakesThatFolderFirst) {
  ASSERT_TRUE(host_->create_folder("My Drive/Docs"));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs/Plans"));
  // The new folder's own event came late: its mkdir is queued behind the move.
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs/Plans"}, LocalChanged{"My Drive/Docs"}}, 0);
  constexpr const char* kDocs =
      R"({"nodeId":"n7","path":"/Docs","name":"Docs","nodeType":"FOLDER","contentUpdatedAt":"2026-03-05T10:00:00Z"})";
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})");
  service_.answer(200, R"({"nodeId":"f1","path":"/Plans","name":"Plans","nodeType":"FOLDER"})");
  service_.answer(200, fmt::format(R"({{"folders":[{}]}})", kDocs));
  service_.answer(200, R"({"moved":1})");
  service_.answer(200, fmt::format(R"({{"folders":[{}]}})", kDocs));
  pass();

  ASSERT_EQ(service_.sent.size(), 5u);
  EXPECT_THAT(service_.sent[3], ::testing::StartsWith("/quorveldb/drive/move "));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n7").value_or(DriveNode{}).rel, "My Drive/Docs");
  EXPECT_EQ(row("f1")->server_path, "Docs/Plans");
  EXPECT_EQ(identity_at("My Drive/Docs"), "t1:n7");
}

TEST_F(MovesTest, AMoveOfAnItemTheServiceNoLongerHasIsDone) {
  ASSERT_TRUE(host_->create_folder("My Drive/Docs"));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs/Plans"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs/Plans"}}, 0);
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  pass();
  EXPECT_EQ(service_.sent.size(), 2u);
  EXPECT_TRUE(all().empty());
}

}  // namespace
}  // namespace quorvel::drive
