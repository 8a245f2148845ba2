// What the service's side changes here (the feed, the server check, the roots check) never takes the user's
// data, nor puts it where it does not belong.

#include <gmock/gmock.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "engine_fixture.hpp"

namespace quorvel::drive {
namespace {

using nlohmann::json;
using testing::MemoryDriveHost;

class ServiceChangesTest : public testing::JobPassFixture {
 protected:
  void run(std::function<boost::asio::awaitable<void>()> step) {
    rt.spawn(std::move(step));
    rt.settle();
  }
  // One page of t1's feed; the next drive's page ends the pass.
  void poll(json changes) {
    service_.answer(200,
                    json{{"changes", std::move(changes)}, {"cursor", "seq-9"}, {"hasMore", false}}.dump());
    run([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
  }
  void check_step() {
    run([this]() -> boost::asio::awaitable<void> { co_await drive_engine_check_step(engine_); });
  }
  // A server check of t1 whose feed asks for a relist, answered by one listing page.
  void relist(const json& page) {
    drive_engine_check_drives(engine_, {"t1"});
    service_.answer(200, R"({"changes":[],"cursor":"c1","resyncRequired":true})");
    service_.answer(200, page.dump());
    check_step();
  }
  // The user saved My Drive/a.txt ("new a") over version 3; the records were rebuilt before its upload
  // went, and the relist lists version 4 holding `listed_bytes`. The save's notice comes after (as the
  // start-up scan's does) and plans the upload again from the row; the upload then meets that version.
  void relist_over_saved_file(const std::string& listed_bytes) {
    LocalEvent saved = host_->user_write("My Drive/a.txt", "new a");
    queue(job(JobKind::Upload, "My Drive/a.txt", "a", 3));
    engine_.loop.relisting = true;
    json listed = item("a", "/a.txt");
    listed["version"] = 4;
    listed["sizeBytes"] = static_cast<int64_t>(listed_bytes.size());
    listed["sha256"] = base::sha256_hex(listed_bytes);
    relist(listing({listed}));
    ASSERT_FALSE(engine_.loop.check);
    batch({saved}, 1000);
    service_.sent.clear();
    service_.answer(200, R"({"uploads":[{"error":{"code":"VERSION_CONFLICT","message":"changed"}}]})");
    service_.answer(200, listed.dump());
    service_.down = DriveRequestFailure{"offline", "m"};
    pass();
    // Sent expecting the listed version, the save would have replaced it: nothing was left to conflict.
    for (const std::string& call : service_.sent) {
      if (call.find("uploads/create") != std::string::npos) {
        EXPECT_NE(call.find(R"("expectedVersion":3)"), std::string::npos) << call;
      }
    }
    ASSERT_TRUE(row("a"));
    EXPECT_EQ(row("a")->version, 4);
  }
  void relist_lists_folder_elsewhere(bool another_at_old_name);
  void roots_check() {
    run([this]() -> boost::asio::awaitable<void> { co_await drive_engine_roots_check(engine_); });
  }
  static json roots_reply(std::vector<json> drives) {
    drives.push_back({{"rootKey", "r3"},
                      {"displayName", "Shared with me"},
                      {"tableId", "sw"},
                      {"kind", "SHARED_WITH_ME"}});
    return json{{"roots", std::move(drives)}};
  }
  static json drive(std::string key, std::string name, std::string table) {
    return {{"rootKey", std::move(key)},
            {"displayName", std::move(name)},
            {"tableId", std::move(table)},
            {"kind", "SHARED_SPACE"},
            {"writable", true}};
  }
  // The user removes My Drive/P/Docs (with x.bin in it, if asked), then My Drive/P: two trashes, the
  // inner folder's first.
  void remove_docs_then_its_folder(bool with_file = false) {
    synced_folder("p", "My Drive/P");
    synced_folder("d", "My Drive/P/Docs");
    if (with_file) synced_file("x", "My Drive/P/Docs/x.bin");
    batch({host_->user_remove("My Drive/P/Docs")}, 1000);
    batch({host_->user_remove("My Drive/P")}, 2000);
    ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/P/Docs", "d"),
                                               job(JobKind::Trash, "My Drive/P", "p")));
  }
  // A roots check whose reply lists these drives besides the shared-with-me root, which shares nothing.
  void roots_check(std::vector<json> drives) {
    service_.answer(200, roots_reply(std::move(drives)).dump());
    service_.answer(200, R"({"items":[],"hasMore":false})");
    roots_check();
  }
  // The user saves the file and its upload's commit goes through with the answer lost: the job stays.
  void save_with_answer_lost(const std::string& rel, const std::string& bytes, const char* lost = "offline") {
    batch({host_->user_write(rel, bytes)}, 1000);
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
    service_.fail(lost);  // the commit: the service acted, the answer never came
    pass();
    ASSERT_THAT(jobs(), ::testing::SizeIs(1));
  }
  static json item(std::string id, std::string path) {
    return json{{"nodeId", std::move(id)},
                {"path", std::move(path)},
                {"nodeType", "FILE"},
                {"version", 3},
                {"sizeBytes", 3}};
  }
  // The later listing of a drive a relist left an item out of: its time comes and the service answers it.
  void listed_again(const json& listed) {
    advance(60'000);
    drive_engine_start_due_recheck(engine_, base::now_ms());
    ASSERT_TRUE(engine_.loop.check);
    service_.answer(200, listed.dump());
    check_step();
    ASSERT_FALSE(engine_.loop.check);
  }
  static json folder_item(std::string id, std::string path) {
    json f = item(std::move(id), std::move(path));
    f["nodeType"] = "FOLDER";
    return f;
  }
  // What a start-up scan notes of a placeholder while the records are rebuilt.
  static ScannedPlaceholder scanned(std::string identity, bool is_dir = false, int64_t size = 3,
                                    int64_t mtime_ms = 0, std::optional<std::string> digest = {}) {
    return ScannedPlaceholder{std::move(identity), is_dir, size, mtime_ms, std::move(digest), {}};
  }
  // While the records are rebuilt, the user renames My Drive/old (item g, holding in.txt) to `to`.
  void folder_renamed_during_relist(const std::string& to) {
    ASSERT_TRUE(host_->create_placeholder("My Drive/old", PlaceholderRecord{"g", "t1", 0, 0, true, false}));
    ASSERT_TRUE(
        host_->create_placeholder("My Drive/old/in.txt", PlaceholderRecord{"in", "t1", 3, 0, false, false}));
    engine_.loop.relisting = true;
    engine_.loop.scanned = {{"My Drive/old", scanned("t1:g", true)},
                            {"My Drive/old/in.txt", scanned("t1:in")}};
    engine_.loop.pending_events.push_back(host_->user_rename("My Drive/old", to));
  }
  static json listing(json items, bool more = false) {
    json page{{"items", std::move(items)}, {"hasMore", more}};
    return page;
  }
  static json move(std::string id, std::string from, std::string to, std::optional<std::string> parent = {}) {
    json change = item(std::move(id), std::move(to));
    change["op"] = "MOVE";
    change["oldPath"] = std::move(from);
    if (parent) change["parentId"] = *parent;
    return change;
  }
  // The pass sent the folder's trash up whole, moving nothing out of it first, and left nothing queued.
  void expect_trashed_whole() {
    EXPECT_TRUE(jobs().empty());
    ASSERT_FALSE(service_.sent.empty());
    EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr("trash"));
    for (const std::string& sent : service_.sent)
      EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("move")));
  }
  static json trash(std::string id, std::string path, bool folder) {
    return json{{"op", "TRASH"},
                {"nodeId", std::move(id)},
                {"path", std::move(path)},
                {"nodeType", folder ? "FOLDER" : "FILE"}};
  }
};

// The service tells a.txt from A.TXT, the Drive folder does not: the newcomer is left out while the other is
// here. Seen in the simulation: it stayed out after the user removed the other, until a restart's check.
TEST_F(ServiceChangesTest, AnItemKeptOutByASiblingInOtherLetterCaseComesInOnceTheSiblingIsGone) {
  synced_file("n1", "My Drive/A.TXT");
  json created = item("n2", "/a.txt");
  created["op"] = "CREATE";
  poll(json::array({created}));
  EXPECT_FALSE(row("n2"));
  poll(json::array());
  EXPECT_THAT(service_.sent, ::testing::Not(::testing::Contains(::testing::HasSubstr("/find "))));

  // The user's removal of A.TXT went up: its file and row are gone, nothing waits.
  host_->user_remove("My Drive/A.TXT");
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n1"));
  service_.answer(200, listing(json::array({item("n2", "/a.txt")})).dump());
  poll(json::array());
  EXPECT_TRUE(row("n2"));
  ASSERT_TRUE(host_->item("My Drive/a.txt"));
  EXPECT_EQ(host_->item("My Drive/a.txt")->identity, "t1:n2");
}

// Moved by the service onto a name that differs only in letter case from one shown here, the item is left out
// at its new place, so it leaves view: its row must not keep the service path it left, and its file goes, set
// aside first when it holds what the user wrote. Seen in the simulation: the row kept the old path for good.
TEST_F(ServiceChangesTest, AnItemMovedOntoTheNameOfASiblingInOtherLetterCaseLeavesView) {
  struct Case {
    const char *shown, *moved, *from, *to;
    bool edited;
  };
  for (const Case c : {Case{"A", "n2", "b", "a", false}, Case{"C", "n4", "d", "c", true}}) {
    SCOPED_TRACE(c.edited ? "edited here" : "in sync");
    const std::string shown = fmt::format("My Drive/{}.TXT", c.shown);
    const std::string local = fmt::format("My Drive/{}.txt", c.from);
    synced_file(std::string(c.shown), shown);
    synced_file(c.moved, local);
    if (c.edited) host_->user_write(local, "mine", 7000);
    poll(json::array({move(c.moved, fmt::format("/{}.txt", c.from), fmt::format("/{}.txt", c.to))}));
    EXPECT_FALSE(row(c.moved));
    EXPECT_FALSE(host_->item(local));
    ASSERT_TRUE(host_->item(shown));
    EXPECT_EQ(host_->item(shown)->identity, fmt::format("t1:{}", c.shown));
    std::vector<std::string> kept;
    for (const std::string& name : host_->list_dir("My Drive").value_or(std::vector<std::string>{}))
      if (name.starts_with(fmt::format("{} (conflict", c.from))) kept.push_back("My Drive/" + name);
    if (!c.edited) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(host_->item(kept[0])->bytes, "mine");
    EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Upload, kept[0])));
  }
}

// A folder that cannot be listed may hold anything. Seen: a synced folder held the user's new file, its
// listing failed and read as empty, and the folder went whole, the file with it.
TEST_F(ServiceChangesTest, AFolderThatCannotBeListedKeepsWhatItHoldsWhicheverWayItIsTakenAway) {
  synced_folder("f1", "My Drive/Trashed");  // trashed in the feed
  synced_file("n1", "My Drive/Trashed/a.txt");
  synced_folder("f2", "My Drive/Unlisted");  // no longer in the service's listing: stale
  synced_file("n2", "My Drive/Unlisted/b.txt");
  // A placeholder folder that matches no row: tidied away
  ASSERT_TRUE(host_->create_placeholder("My Drive/Kept", PlaceholderRecord{"f3", "t1", 0, 0, true, false}));
  const std::vector<std::string> folders = {"My Drive/Trashed", "My Drive/Unlisted", "My Drive/Kept", "Team"};
  for (const std::string& folder : folders) {
    host_->user_write(folder + "/mine.txt", "mine");
    host_->fail(MemoryDriveHost::Op::ListDir, folder);
  }

  poll({trash("f1", "/Trashed", true)});
  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"items":[],"hasMore":false})");
  check_step();
  ASSERT_FALSE(engine_.loop.check);
  // The roots check finds the drive of "Team" gone.
  roots_check({drive("r1", "My Drive", "t1")});
  ASSERT_EQ(drive_engine_roots_snapshot(*shared_).drives.size(), 2u);

  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    auto mine = host_->item(folder + "/mine.txt");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->bytes, "mine");
  }
  EXPECT_TRUE(host_->moved_out().empty());
}

// Seen in the simulation: the user made a folder inside one the service had removed, and the check took the
// removed folder away before the new one's notice came in; the user's folder went with it.
TEST_F(ServiceChangesTest, AFolderMadeHereInsideAStaleFolderStays) {
  synced_folder("f1", "My Drive/Gone");
  synced_folder("f2", "My Drive/Gone/Docs");
  synced_file("n1", "My Drive/Gone/Docs/a.txt");
  (void)host_->user_make_folder("My Drive/Gone/Docs/New");  // its notice not yet here
  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1"})");
  service_.answer(200, R"({"items":[],"hasMore":false})");
  check_step();
  ASSERT_FALSE(engine_.loop.check);
  auto made = host_->stat("My Drive/Gone/Docs/New");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->is_dir);
  EXPECT_FALSE(host_->stat("My Drive/Gone/Docs/a.txt")) << "what the service removed still goes";
}

// Seen: a page claimed more but gave no way to it; the check finished on what it had and removed the files of
// the pages it never read, which the service still had.
TEST_F(ServiceChangesTest, AListingCutShortFailsTheCheckAndRemovesNothing) {
  synced_file("n1", "My Drive/a.txt");
  synced_file("n2", "My Drive/b.txt");
  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1"})");
  service_.answer(200, listing({item("n1", "/a.txt")}, true).dump());
  check_step();
  ASSERT_TRUE(engine_.loop.check) << "the check stays, to try again";
  EXPECT_GT(engine_.loop.check->retry_at_ms, 0);
  EXPECT_TRUE(row("n2"));
  EXPECT_TRUE(host_->stat("My Drive/b.txt"));
}

// A step merges four pages and asks for the next step's first while it merges the last. The next step takes
// that page only when nothing was asked of the service in between: a job or the feed's poll that went out
// since may have changed, or told of a change to, what the page lists, and merged, the older page would undo it.
class PageAskedAheadTest : public ServiceChangesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PageAskedAheadTest, IsTakenOnlyIfNothingWasAskedSince) {
  const bool asked_between = GetParam();
  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1"})");
  for (const char* name : {"a", "b", "c", "d"}) {
    json page = listing({item(name, fmt::format("/{}.txt", name))}, true);
    page["nextCursor"] = fmt::format("after-{}", name);
    service_.answer(200, page.dump());
  }
  service_.answer(200, listing({item("e", "/e.txt")}).dump());
  check_step();
  ASSERT_TRUE(engine_.loop.check);
  ASSERT_EQ(service_.sent.size(), 6u);
  EXPECT_TRUE(row("d"));
  EXPECT_FALSE(row("e")) << "the fifth page waits for the next step";

  if (asked_between) {
    service_.answer(200, "{}");
    run([this]() -> boost::asio::awaitable<void> { (void)co_await shared_->app.request("/elsewhere", {}); });
    service_.answer(200, listing({item("f", "/f.txt")}).dump());
  }
  check_step();
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_EQ(service_.sent.size(), asked_between ? 8u : 6u);
  EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr("after-d"));
  EXPECT_EQ(row("e").has_value(), !asked_between);
  EXPECT_EQ(host_->stat("My Drive/e.txt").has_value(), !asked_between);
  EXPECT_EQ(row("f").has_value(), asked_between);
}

INSTANTIATE_TEST_SUITE_P(BetweenTheSteps, PageAskedAheadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ARequest" : "Nothing"; });

// The pages asked for ahead of the merges may run a whole step ahead; each is asked for once while nothing
// else is asked between the steps, and all of them again after anything else was.
TEST_P(PageAskedAheadTest, ARunOfPagesIsKeptOrDroppedWhole) {
  const bool asked_between = GetParam();
  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1"})");
  auto page_of = [](int n, std::string_view tag) {
    json page = listing({item(fmt::format("{}{}", tag, n), fmt::format("/{}{}.txt", tag, n))}, n < 9);
    if (n < 9) page["nextCursor"] = fmt::format("after-{}", n);
    return page.dump();
  };
  // The first step merges pages 0 to 3 and may ask for 4 to 7 ahead.
  for (int n = 0; n < 8; ++n) service_.answer(200, page_of(n, "a"));
  check_step();
  ASSERT_TRUE(engine_.loop.check);
  ASSERT_EQ(service_.sent.size(), 9u);
  EXPECT_TRUE(row("a3"));
  EXPECT_FALSE(row("a4")) << "pages asked for ahead wait for their step";

  if (asked_between) {
    service_.answer(200, "{}");
    run([this]() -> boost::asio::awaitable<void> { (void)co_await shared_->app.request("/elsewhere", {}); });
  }
  for (int n = asked_between ? 4 : 8; n < 10; ++n) service_.answer(200, page_of(n, "b"));
  check_step();
  if (engine_.loop.check) check_step();
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_EQ(service_.sent.size(), asked_between ? 16u : 11u);
  for (int n = 4; n < 10; ++n) {
    const bool fresh = asked_between || n >= 8;
    EXPECT_EQ(row(fmt::format("a{}", n)).has_value(), !fresh) << n;
    EXPECT_EQ(row(fmt::format("b{}", n)).has_value(), fresh) << n;
  }
}

// Seen in the simulation: a file went up while a relist waited for the feed's place, and the service trashed
// it before that place was taken. No change after the place told of it, the listing did not show it, and its
// file stayed here, its row naming an item the service no longer had. A file that went up after the place
// was taken is the feed's to tell of, listed or not.
TEST_F(ServiceChangesTest, ARelistRemovesAFileThatWentUpAndWentAwayBeforeTheFeedWasSeeded) {
  drive_engine_check_drives(engine_, {"t1"});
  synced_file("n1", "My Drive/early.bin");
  service_.answer(200, R"({"changes":[],"cursor":"c1","resyncRequired":true})");
  service_.fail("offline");
  check_step();
  ASSERT_TRUE(engine_.loop.check) << "the listing is tried again";
  synced_file("n2", "My Drive/late.bin");
  service_.answer(200, listing(json::array()).dump());
  check_step();
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("n1"));
  EXPECT_FALSE(host_->stat("My Drive/early.bin"));
  EXPECT_TRUE(row("n2"));
  EXPECT_TRUE(host_->stat("My Drive/late.bin"));
}

// Seen with a full disk: the feed's place could not be stored, and the same page was asked for again and
// again within one turn, the stop never reached.
TEST_F(ServiceChangesTest, AFeedWhosePlaceCannotBeStoredEndsThePass) {
  ASSERT_TRUE(store().db.exec(
      "CREATE TRIGGER full_disk BEFORE INSERT ON cursor BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  service_.answer(200, R"({"changes":[],"cursor":"c1","hasMore":true})");
  service_.answer(200, R"({"changes":[],"cursor":"c2","hasMore":false})");
  log::Capture capture;
  run([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
  ASSERT_EQ(service_.sent.size(), 1u);
  EXPECT_THAT(service_.sent[0], ::testing::HasSubstr(R"("cursor":null)"));
  EXPECT_TRUE(capture.contains(log::Level::warn, kEngineLogTarget,
                               "drive: couldn't keep the place in the change feed: step: disk full"));
}

// While the records are rebuilt, the start-up scan's changes wait for the relist; what the user does
// meanwhile does not, and the relist must not undo it.
TEST_F(ServiceChangesTest, ARemovalOrRenameDuringARelistIsNotUndoneByIt) {
  for (const char* name : {"a", "b", "d", "scanned"})
    ASSERT_TRUE(host_->create_placeholder(fmt::format("My Drive/{}.txt", name),
                                          PlaceholderRecord{name, "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.pending_events = {LocalChanged{"My Drive/scanned.txt"}};
  engine_.loop.scan_events = 1;
  engine_.loop.scanned = {{"My Drive/a.txt", scanned("t1:a")},
                          {"My Drive/b.txt", scanned("t1:b")},
                          {"My Drive/d.txt", scanned("t1:d")},
                          {"My Drive/scanned.txt", scanned("t1:scanned")}};
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/a.txt"));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/b.txt", "My Drive/c.txt"));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/d.txt", "Team/d.txt"));

  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1"})");
  service_.answer(200, listing({item("a", "/a.txt"), item("b", "/b.txt"), item("d", "/d.txt"),
                                item("scanned", "/scanned.txt")})
                           .dump());
  check_step();
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(host_->stat("My Drive/a.txt"));
  EXPECT_FALSE(host_->stat("My Drive/b.txt"));
  EXPECT_TRUE(host_->stat("My Drive/c.txt"));
  EXPECT_FALSE(host_->stat("My Drive/d.txt"));
  EXPECT_TRUE(row("scanned")) << "the scan's change holds nothing back";

  // Left out by the check, the items have no rows: the held removal and renames still go up, for the items
  // the scan saw there. Seen: the removal, finding no row, was planned as nothing, and the file came back;
  // the move to another drive went up as a new file there only, and its item stayed on this drive.
  batch({}, 5000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/a.txt", "a"),
                                             job(JobKind::Move, "My Drive/c.txt", "b"),
                                             job(JobKind::Upload, "Team/d.txt"),
                                             job(JobKind::Trash, "My Drive/d.txt", "d")));
}

// Seen in the simulation: while the records were rebuilt, the user removed A.TXT and renamed b.txt onto its
// name in other letter case. The scan's notice of A.TXT, planned after the relist, found b.txt's placeholder
// there and moved that item to A.TXT; the removal then found it at the path and took nothing to the trash,
// and the removed file came back.
TEST_F(ServiceChangesTest, AFileRemovedDuringARelistGoesUpThoughAnotherIsRenamedOntoItsName) {
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/A.TXT", PlaceholderRecord{"old", "t1", 3, 0, false, false}));
  ASSERT_TRUE(host_->create_placeholder("My Drive/b.txt", PlaceholderRecord{"b", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.pending_events = {LocalChanged{"My Drive/A.TXT"}, LocalChanged{"My Drive/b.txt"}};
  engine_.loop.scan_events = 2;
  engine_.loop.scanned = {{"My Drive/A.TXT", scanned("t1:old")}, {"My Drive/b.txt", scanned("t1:b")}};
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/A.TXT"));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/b.txt", "My Drive/a.txt"));

  relist(listing({item("old", "/A.TXT"), item("b", "/b.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  batch({}, 5000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/A.TXT", "old"),
                                             job(JobKind::Move, "My Drive/a.txt", "b")));
}

// Seen in the simulation: while the records were rebuilt, the user renamed a file and saved it anew by
// replace at its new name. The relist left the item out (its old place was busy); the rename, finding no row
// and no placeholder at the new name, sent the saved file up as new, and the item stayed at its old place on
// the service without a row. It moves, and the saved bytes go onto it from the version the user saw.
TEST_F(ServiceChangesTest, AFileRenamedAndSavedAnewDuringARelistKeepsItsItem) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/b.txt", PlaceholderRecord{"b", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/b.txt", scanned("t1:b")}};
  auto& pending = engine_.loop.pending_events;
  pending.push_back(host_->user_rename("My Drive/b.txt", "My Drive/c.txt"));
  pending.push_back(host_->user_write("My Drive/0A1B2C3D", "mine"));
  pending.push_back(host_->user_remove("My Drive/c.txt"));
  pending.push_back(host_->user_rename("My Drive/0A1B2C3D", "My Drive/c.txt"));

  relist(listing({item("b", "/b.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("b"));

  batch({}, 5000);
  expire(20000);
  std::vector<DriveJob> planned = jobs();
  ASSERT_FALSE(planned.empty());
  EXPECT_EQ(planned.front(), job(JobKind::Move, "My Drive/c.txt", "b"));
  EXPECT_THAT(planned, ::testing::Contains(job(JobKind::Upload, "My Drive/c.txt", "b", 3)));
  EXPECT_THAT(planned,
              ::testing::Each(::testing::Field(&DriveJob::node_id, std::optional<std::string>("b"))));
  ASSERT_TRUE(row("b"));
  EXPECT_EQ(row("b")->rel, "My Drive/c.txt");
  EXPECT_EQ(row("b")->state, NodeState::Modified);
}

// Seen in the simulation: while the records were rebuilt, the user moved a folder into another folder and
// then removed that one. The relist left the moved folder out and the rename never reached the service; the
// removal trashed only the folder it named (nothing at all of another drive), so the moved folder stayed on
// the service without a row. It goes to the trash itself, with what the scan saw in it.
class FolderMovedAndRemovedDuringARelist : public ServiceChangesTest,
                                           public ::testing::WithParamInterface<bool> {};

TEST_P(FolderMovedAndRemovedDuringARelist, GoesToTheTrash) {
  const bool same_drive = GetParam();
  ASSERT_TRUE(host_->create_placeholder("My Drive/f", PlaceholderRecord{"f", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/f/a.txt", PlaceholderRecord{"a", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/f", scanned("t1:f", true)}, {"My Drive/f/a.txt", scanned("t1:a")}};
  json folder = item("f", "/f");
  folder["nodeType"] = "FOLDER";
  json listed = json::array({folder, item("a", "/f/a.txt")});
  std::vector<DriveJob> expected;
  auto& pending = engine_.loop.pending_events;
  if (same_drive) {
    ASSERT_TRUE(host_->create_placeholder("My Drive/d", PlaceholderRecord{"d", "t1", 0, 0, true, false}));
    engine_.loop.scanned.emplace("My Drive/d", scanned("t1:d", true));
    json into = item("d", "/d");
    into["nodeType"] = "FOLDER";
    listed.push_back(into);
    pending.push_back(host_->user_rename("My Drive/f", "My Drive/d/f"));
    pending.push_back(host_->user_remove("My Drive/d"));
    expected.push_back(job(JobKind::Trash, "My Drive/d", "d"));
    expected.push_back(job(JobKind::Trash, "My Drive/d/f", "f"));
  } else {
    pending.push_back(host_->user_make_folder("Team/Docs"));
    pending.push_back(host_->user_rename("My Drive/f", "Team/Docs/f"));
    pending.push_back(host_->user_remove("Team/Docs"));
    expected.push_back(job(JobKind::Trash, "My Drive/f", "f"));
  }

  relist(listing(listed));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("f"));

  batch({}, 5000);
  EXPECT_EQ(jobs(), expected);
  auto taken = drive_store_trash_content(store(), "t1", "f");
  ASSERT_TRUE(taken);
  EXPECT_THAT(*taken, ::testing::Contains(::testing::Key("a")));
}

INSTANTIATE_TEST_SUITE_P(IntoAnotherDriveOrTheSame, FolderMovedAndRemovedDuringARelist, ::testing::Bool());

// The records were rebuilt and the item has no row yet when the user renames its placeholder and writes into
// it; the feed then reports a newer version at the old place. Seen in the simulation: taken in, it made the
// item again there, the rename took that row along marked in sync with the newer version, and the user's
// edit went up over it with no conflict copy. The rename moves the item by its placeholder instead.
TEST_F(ServiceChangesTest, AChangeOfAnUnrecordedItemRenamedHereWaitsForTheRename) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/b.txt", PlaceholderRecord{"b", "t1", 3, 0, false, false}));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/b.txt", "My Drive/c.txt"));
  engine_.loop.pending_events.push_back(host_->user_write("My Drive/c.txt", "mine"));
  json newer = item("b", "/b.txt");
  newer["op"] = "UPDATE";
  newer["version"] = 4;
  poll(json::array({newer}));
  EXPECT_FALSE(host_->stat("My Drive/b.txt"));
  EXPECT_FALSE(row("b"));
  ASSERT_TRUE(host_->item("My Drive/c.txt"));
  EXPECT_EQ(host_->item("My Drive/c.txt")->bytes, "mine");

  // The item moves by its placeholder, and nothing is sent onto the newer version as if it were the base.
  batch({}, 5000);
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Move, "My Drive/c.txt", "b")));
  EXPECT_THAT(jobs(), ::testing::Each(::testing::Field(&DriveJob::expected_version, std::nullopt)));
}

// The same with a folder the service moved meanwhile, reported at its new place. Seen: taken in, it made a
// second placeholder of the folder there, and the rename, finding the item shown elsewhere, sent the renamed
// folder up anew with all it held, leaving the item at the service's place beside it.
TEST_F(ServiceChangesTest, AServiceMoveOfAnUnrecordedFolderRenamedHereWaitsForTheRename) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/Shared", PlaceholderRecord{"s", "t1", 0, 0, true, false}));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Shared", "My Drive/q"));
  json moved = move("s", "/Shared", "/Docs");
  moved["nodeType"] = "FOLDER";
  poll(json::array({moved}));
  EXPECT_FALSE(host_->stat("My Drive/Docs"));
  EXPECT_FALSE(row("s"));

  batch({}, 5000);
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Move, "My Drive/q", "s")));
  EXPECT_THAT(jobs(), ::testing::Not(::testing::Contains(::testing::Field(&DriveJob::kind, JobKind::Mkdir))));
}

// An editor's save during a relist: the file the scan saw as the item's placeholder is removed (or set aside
// under an ignored name) and a new file takes its name. Seen: the check took the item in, set the new file
// aside as a conflict copy and brought the old bytes back; the removal found the item's placeholder there
// and never went up.
TEST_F(ServiceChangesTest, AFileSavedAnewDuringARelistReplacesTheItemTheScanSaw) {
  for (const char* name : {"a", "b"})
    ASSERT_TRUE(host_->create_placeholder(fmt::format("My Drive/{}.txt", name),
                                          PlaceholderRecord{name, "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/a.txt", scanned("t1:a")}, {"My Drive/b.txt", scanned("t1:b")}};
  auto& pending = engine_.loop.pending_events;
  pending.push_back(host_->user_write("My Drive/0A1B2C3D", "new a"));
  pending.push_back(host_->user_remove("My Drive/a.txt"));
  pending.push_back(host_->user_rename("My Drive/0A1B2C3D", "My Drive/a.txt"));
  pending.push_back(host_->user_write("My Drive/4E5F6A7B", "new b"));
  pending.push_back(host_->user_rename("My Drive/b.txt", "My Drive/b.txt~RF1.TMP"));
  pending.push_back(host_->user_rename("My Drive/4E5F6A7B", "My Drive/b.txt"));
  pending.push_back(host_->user_remove("My Drive/b.txt~RF1.TMP"));

  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1"})");
  service_.answer(200, listing({item("a", "/a.txt"), item("b", "/b.txt")}).dump());
  check_step();
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_THAT(host_->list_dir("My Drive").value(), ::testing::UnorderedElementsAre("a.txt", "b.txt"));
  for (const char* name : {"a", "b"}) {
    auto left = host_->item(fmt::format("My Drive/{}.txt", name));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->bytes, fmt::format("new {}", name));
    EXPECT_FALSE(row(name));
  }

  batch({}, 5000);
  expire(20000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/a.txt", "a"),
                                             job(JobKind::Upload, "My Drive/a.txt"),
                                             job(JobKind::Trash, "My Drive/b.txt", "b"),
                                             job(JobKind::Upload, "My Drive/b.txt")));
}

// Seen in the simulation: while the records were rebuilt, the user removed a folder. The relist left it out
// (its path was busy); with no row, the removal went up as nothing, and the folder stayed on the service
// without a row, or came back with the files the user removed. It goes to the trash by the item the scan saw,
// taking the versions its files showed: by their bytes where they were here (a file sent from here keeps its
// own time), else by size and time. A version the service made that the user never saw moves out first.
TEST_F(ServiceChangesTest, AFolderRemovedDuringARelistTakesToTheTrashWhatItsFilesShowed) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/f", PlaceholderRecord{"f", "t1", 0, 0, true, false}));
  for (const char* id : {"shown", "sent", "grown", "rewritten"})
    ASSERT_TRUE(host_->create_placeholder(fmt::format("My Drive/f/{}.txt", id),
                                          PlaceholderRecord{id, "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/f", scanned("t1:f", true)},
                          {"My Drive/f/shown.txt", scanned("t1:shown")},
                          {"My Drive/f/sent.txt", scanned("t1:sent", false, 3, 7000, "d-sent")},
                          {"My Drive/f/grown.txt", scanned("t1:grown")},
                          {"My Drive/f/rewritten.txt", scanned("t1:rewritten", false, 3, 0, "d-old")}};
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/f"));
  auto file = [](std::string id, std::string path, int64_t size, std::string digest) {
    json f = item(std::move(id), std::move(path));
    f["sizeBytes"] = size;
    f["sha256"] = std::move(digest);
    return f;
  };
  json folder = item("f", "/f");
  folder["nodeType"] = "FOLDER";

  relist(
      listing({folder, file("shown", "/f/shown.txt", 3, "d-shown"), file("sent", "/f/sent.txt", 3, "d-sent"),
               file("grown", "/f/grown.txt", 5, "d-5"), file("rewritten", "/f/rewritten.txt", 3, "d-new")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(host_->stat("My Drive/f"));

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/f", "f")));
  auto taken = drive_store_trash_content(store(), "t1", "f");
  ASSERT_TRUE(taken);
  // The files the service changed keep what their placeholders showed, which their versions now differ from.
  EXPECT_THAT(*taken, ::testing::ElementsAre(::testing::Key("f"), ::testing::Key("grown"),
                                             ::testing::Key("rewritten"), ::testing::Key("sent"),
                                             ::testing::Key("shown")));
  EXPECT_EQ(taken->at("sent").sha256, "d-sent");
  EXPECT_EQ(taken->at("rewritten").sha256, "d-old");
  EXPECT_FALSE(taken->at("grown").version);
}

// Seen in the simulation: the user saved over a synced file and renamed it while the save waited for the
// service, and the records were rebuilt before it went up. The relist listed the item at the new name with
// the version the save replaced: the file, with no row and no work queued at its name, was set aside as a
// conflict, and the replaced version came back in its place. The waiting save follows its file.
TEST_F(ServiceChangesTest, ASaveWaitingToGoUpFollowsItsFileRenamedBeforeTheRecordsWereRebuilt) {
  synced_file("r", "My Drive/readme.txt", 4);
  batch({host_->user_write("My Drive/readme.txt", "saved")}, 1000);
  batch({host_->user_rename("My Drive/readme.txt", "My Drive/a.txt")}, 5000);
  // The save's try is refused for now; the rename's move goes through.
  service_.answer(503, R"({"error":{"code":"UNAVAILABLE","message":"busy"}})");
  service_.answer(200, R"({"moved":1})");
  pass();
  ASSERT_THAT(jobs(), ::testing::ElementsAre(::testing::Field(&DriveJob::kind, JobKind::Upload)));
  ASSERT_TRUE(store().db.exec("DELETE FROM node"));
  engine_.loop.relisting = true;
  json listed = item("r", "/a.txt");
  listed["version"] = 4;
  listed["sha256"] = base::sha256_hex("old");
  relist(listing({listed}));
  ASSERT_FALSE(engine_.loop.check);

  std::vector<std::string> files;
  for (const auto& entry : host_->items())
    if (!entry.is_dir && entry.rel.starts_with("My Drive/")) files.push_back(entry.rel);
  EXPECT_THAT(files, ::testing::ElementsAre("My Drive/a.txt"));
  EXPECT_EQ(host_->item("My Drive/a.txt")->bytes, "saved");

  service_.sent.clear();
  service_.down = DriveRequestFailure{"offline", "m"};
  advance(3'600'000);
  pass();
  ASSERT_FALSE(service_.sent.empty());
  const std::string& sent = service_.sent.front();
  EXPECT_NE(sent.find("uploads/create"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"("expectedVersion":4,"overwriteNodeId":"r","relativePath":"a.txt")"), std::string::npos)
      << sent;
}

// Seen in the simulation: the user renamed a file sent up from here (a conflict copy), and the records were
// rebuilt before the rename's move was answered; the move went through, and the relist listed the item at the
// new name. Out of sync by the rename, and with the time it was written here, the file was taken for an edit
// the service had not seen: set aside and sent up again, its bytes stood twice on the service. A file that
// holds the listed bytes (by digest) is only marked in sync; one holding other bytes is still set aside.
class ARelistOverAnOutOfSyncFile : public ServiceChangesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ARelistOverAnOutOfSyncFile, SetsItAsideOnlyWhenItHoldsOtherBytes) {
  const bool same_bytes = GetParam();
  for (const auto& entry : host_->items())
    if (entry.rel.find('/') != std::string::npos) host_->user_remove(entry.rel);
  ASSERT_TRUE(store().db.exec("DELETE FROM node; DELETE FROM job"));
  ASSERT_TRUE(host_->create_placeholder("My Drive/Report.docx", PlaceholderRecord{"r", "t1", 4, 0, false, false}));
  host_->user_write("My Drive/Report.docx", "mine");
  auto meta = host_->stat("My Drive/Report.docx");
  ASSERT_TRUE(meta && meta->is_placeholder && !meta->in_sync);
  engine_.loop.relisting = true;
  json listed = item("r", "/Report.docx");
  listed["sizeBytes"] = 4;
  listed["sha256"] = base::sha256_hex(same_bytes ? "mine" : "else");
  listed["contentUpdatedAt"] = "2026-01-01T00:00:34Z";
  relist(listing({listed}));
  ASSERT_FALSE(engine_.loop.check);

  auto here = host_->stat("My Drive/Report.docx");
  ASSERT_TRUE(here);
  EXPECT_TRUE(here->is_placeholder && here->in_sync);
  std::vector<std::string> files;
  for (const auto& entry : host_->items())
    if (!entry.is_dir && entry.rel.find('/') != std::string::npos) files.push_back(entry.rel);
  if (same_bytes) {
    EXPECT_THAT(files, ::testing::ElementsAre("My Drive/Report.docx"));
    EXPECT_EQ(host_->item("My Drive/Report.docx")->bytes, "mine");
  } else {
    EXPECT_EQ(files.size(), 2u) << "the file's own bytes are kept aside";
  }
  ASSERT_TRUE(row("r"));
  EXPECT_EQ(row("r")->state, NodeState::Synced);
}

INSTANTIATE_TEST_SUITE_P(ServiceChanges, ARelistOverAnOutOfSyncFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("TheListedBytes") : std::string("OtherBytes");
                         });

// Seen in the simulation: a stop ended the relist before it listed a folder the user had removed meanwhile.
// The removal went up as nothing, and the next start's relist made the folder again with the files the user
// removed. Its trash takes what the placeholders showed: a file by the bytes the scan found here, one without
// its bytes here by the size and time it showed, one shown there since the reset by its row; a file the
// service changed since moves out first.
TEST_F(ServiceChangesTest, AFolderRemovedBeforeTheRelistListedItTakesWhatItsPlaceholdersShowed) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/u", PlaceholderRecord{"u", "t1", 0, 0, true, false}));
  synced_file("sent", "My Drive/u/sent.txt");
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/u", scanned("t1:u", true)},
                          {"My Drive/u/sub", scanned("t1:sub", true)},
                          {"My Drive/u/kept.txt", scanned("t1:kept", false, 3, 0, "d-kept")},
                          {"My Drive/u/bare.txt", scanned("t1:bare", false, 3, 5000)},
                          {"My Drive/u/grown.txt", scanned("t1:grown", false, 3, 5000)},
                          {"My Drive/u/touched.txt", scanned("t1:touched", false, 3, 5000)}};
  batch({host_->user_remove("My Drive/u")}, base::now_ms());
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/u", "u")));
  EXPECT_FALSE(row("sent"));
  auto taken = drive_store_trash_content(store(), "t1", "u");
  ASSERT_TRUE(taken);
  ASSERT_TRUE(taken->contains("sent"));
  EXPECT_EQ(taken->at("sent").version, 3);

  auto file = [](std::string id, int64_t size, std::string at, std::string digest) {
    json f = item(id, "/u/" + id + ".txt");
    f["sizeBytes"] = size;
    f["contentUpdatedAt"] = std::move(at);
    f["sha256"] = std::move(digest);
    return f;
  };
  json sub = item("sub", "/u/sub");
  sub["nodeType"] = "FOLDER";
  service_.answer(200, R"({"nodeId":"u","path":"/u","nodeType":"FOLDER"})");
  service_.answer(200, listing({file("kept", 3, "1970-01-01T00:00:09Z", "d-kept"),
                                file("bare", 3, "1970-01-01T00:00:05Z", "d-bare"),
                                file("grown", 5, "1970-01-01T00:00:05Z", "d-grown"),
                                file("touched", 3, "1970-01-01T00:00:06Z", "d-touched"),
                                file("sent", 3, "1970-01-01T00:00:07Z", base::sha256_hex("old")), sub})
                           .dump());
  service_.answer(200, listing(json::array()).dump());
  pass();
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/grown.txt", "grown"),
                                             job(JobKind::Move, "My Drive/touched.txt", "touched"),
                                             job(JobKind::Trash, "My Drive/u", "u")));
}

// Seen in the simulation: while the records were relisted, the service changed a file the start-up scan had
// seen, and a conflict kept the user's edit aside and put the service's version here, with a row. The user
// then removed the folder: the removal noted what the scan had seen, the trash found the service's version
// unseen and moved it out, and the file the user removed came back. The row tells what was shown last.
TEST_F(ServiceChangesTest, AFolderRemovedDuringARelistTakesTheVersionShownSinceTheScan) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/u", PlaceholderRecord{"u", "t1", 0, 0, true, false}));
  synced_file("x", "My Drive/u/x.bin", 5);
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/u", scanned("t1:u", true)},
                          {"My Drive/u/x.bin", scanned("t1:x", false, 3, 0, "d-before")}};
  batch({host_->user_remove("My Drive/u")}, base::now_ms());
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/u", "u")));

  json shown = item("x", "/u/x.bin");
  shown["version"] = 5;
  shown["sha256"] = base::sha256_hex("old");
  service_.answer(200, R"({"nodeId":"u","path":"/u","nodeType":"FOLDER"})");
  service_.answer(200, listing({shown}).dump());
  service_.answer(200, R"({"trashed":1})");
  pass();
  expect_trashed_whole();
}

// Seen in the simulation: a relist left a renamed folder's files out until its move went up, and the listing
// that then gives them rows had not come when the user removed the folder, which had its row again by then.
// Its trash took a file the user saw in it for one the service put there since, and moved it out: the
// removed file came back.
TEST_F(ServiceChangesTest, AFolderRemovedBeforeTheListingAfterItsMoveTakesWhatTheScanSawInIt) {
  synced_folder("f", "My Drive/f");
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/f/a.txt", PlaceholderRecord{"a", "t1", 3, 5000, false, false}));
  engine_.loop.scanned = {{"My Drive/f", scanned("t1:f", true)},
                          {"My Drive/f/a.txt", scanned("t1:a", false, 3, 5000)}};
  engine_.loop.recheck = {"t1"};
  batch({}, 1000);  // the first batch after the relist
  batch({host_->user_remove("My Drive/f")}, 2000);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/f", "f")));
  auto taken = drive_store_trash_content(store(), "t1", "f");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->contains("a"));
}

// Seen in the simulation, the same removal in two more shapes: a folder renamed and then removed at its new
// place, and a folder removed and then made anew at its place. The first removal found nothing the scan
// saw at the new place; the second took the new folder for the removed one, and the new folder went up onto
// the old item. Either way what the removed folder held stayed on the service without a row.
TEST_F(ServiceChangesTest, AFolderRenamedThenRemovedOrRemovedThenMadeAnewDuringARelistGoesToTheTrash) {
  for (const char* id : {"a", "b"}) {
    const std::string folder = fmt::format("My Drive/{}", id);
    ASSERT_TRUE(host_->create_placeholder(folder, PlaceholderRecord{id, "t1", 0, 0, true, false}));
    ASSERT_TRUE(host_->create_placeholder(
        folder + "/in.txt", PlaceholderRecord{fmt::format("{}-in", id), "t1", 3, 0, false, false}));
    engine_.loop.scanned.emplace(folder, scanned(fmt::format("t1:{}", id), true));
    engine_.loop.scanned.emplace(folder + "/in.txt", scanned(fmt::format("t1:{}-in", id)));
  }
  engine_.loop.relisting = true;
  engine_.loop.pending_events = {host_->user_rename("My Drive/a", "My Drive/gone"),
                                 host_->user_remove("My Drive/gone"), host_->user_remove("My Drive/b"),
                                 host_->user_make_folder("My Drive/b")};

  relist(listing({folder_item("a", "/a"), item("a-in", "/a/in.txt"), folder_item("b", "/b"),
                  item("b-in", "/b/in.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  for (const char* id : {"a", "a-in", "b", "b-in"}) EXPECT_FALSE(row(id)) << id;

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/gone", "a"),
                                             job(JobKind::Trash, "My Drive/b", "b"),
                                             job(JobKind::Mkdir, "My Drive/b")));
  for (const char* id : {"a", "b"}) {
    auto taken = drive_store_trash_content(store(), "t1", id);
    ASSERT_TRUE(taken);
    EXPECT_THAT(*taken, ::testing::Contains(::testing::Key(fmt::format("{}-in", id)))) << id;
  }
}

// Seen in the simulation: while the records were rebuilt, the user moved a folder the scan saw to a second
// drive. With no row, the move went up as a new folder there alone, and the next check showed the folder at
// its old place again beside the moved copy. As with a row, the folder's item goes to the trash, taking what
// the scan saw in it: a file the service put there meanwhile, unseen here, moves out first.
TEST_F(ServiceChangesTest, AFolderTheScanSawMovedToAnotherDriveDuringARelistLeavesItsItemForTheTrash) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/f", PlaceholderRecord{"f", "t1", 0, 0, true, false}));
  ASSERT_TRUE(host_->create_placeholder("My Drive/f/shown.txt",
                                        PlaceholderRecord{"shown", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/f", scanned("t1:f", true)},
                          {"My Drive/f/shown.txt", scanned("t1:shown")}};
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/f", "Team/f"));
  json folder = item("f", "/f");
  folder["nodeType"] = "FOLDER";

  relist(listing({folder, item("shown", "/f/shown.txt"), item("put", "/f/put.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("f"));

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(),
              ::testing::ElementsAre(job(JobKind::Mkdir, "Team/f"), job(JobKind::Trash, "My Drive/f", "f")));
  auto taken = drive_store_trash_content(store(), "t1", "f");
  ASSERT_TRUE(taken);
  EXPECT_THAT(*taken, ::testing::ElementsAre(::testing::Key("f"), ::testing::Key("shown")));
}

// Seen in the simulation: while the records were relisted, the service put an item into a folder made there
// after the start (a folder's trash had moved an item out under a new name). The folder had no row and was
// not here, so the change was taken for one into a folder removed on this computer and left out for good.
// Only a folder the start-up scan saw (or whose trash is queued) was removed here.
TEST_F(ServiceChangesTest, WhileRelistingOnlyAFolderTheScanSawCountsAsRemovedHere) {
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/gone", scanned("t1:gone", true)}};
  auto created = [](std::string id, std::string path, std::string parent) {
    json change = item(std::move(id), std::move(path));
    change["op"] = "CREATE";
    change["parentId"] = std::move(parent);
    return change;
  };
  poll({created("a", "/new/a.txt", "new"), created("b", "/gone/b.txt", "gone")});
  EXPECT_TRUE(host_->stat("My Drive/new/a.txt"));
  EXPECT_FALSE(host_->stat("My Drive/gone"));
}

// Seen in the simulation: while the records were relisted, the service moved a file shown here into a folder
// made there after the start, then trashed that folder. The folder was made here as a plain one for the file,
// with no row: the trash found nothing of it to take away, and it stayed for good. Made as the placeholder of
// its own item, it goes with its trash.
TEST_F(ServiceChangesTest, AFolderMadeHereForAServiceChangeDuringARelistGoesWithItsTrash) {
  synced_file("r", "My Drive/Report.docx");
  engine_.loop.relisting = true;
  poll({move("r", "/Report.docx", "/Plans/b.txt", "plans")});
  auto folder = host_->stat("My Drive/Plans");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_placeholder);
  EXPECT_EQ(folder->identity, "t1:plans");
  EXPECT_TRUE(row("plans"));
  EXPECT_TRUE(host_->stat("My Drive/Plans/b.txt"));

  poll({trash("plans", "/Plans", true)});
  EXPECT_FALSE(host_->stat("My Drive/Plans"));
  EXPECT_FALSE(row("plans"));
  EXPECT_FALSE(row("r"));
}

// Seen in the simulation: while the records were rebuilt, the user renamed a file the scan saw, and before
// the rename was planned the service moved another item onto its new name. The renamed file was set aside
// under a conflict name and went up as a file of its own, and its item stayed at its old place on the
// service with the same bytes. The item left that place, as by a removal: it goes to the trash, unless the
// copy set aside has none of its bytes here and still needs the item for them.
TEST_F(ServiceChangesTest, AFileRenamedDuringARelistOntoANameTheServiceThenGaveAnotherItemLeavesItsItem) {
  // a.txt has its bytes here, c.txt none; each is renamed, and another item (o, p) takes the new name.
  host_->user_write("My Drive/a.txt", "old");
  ASSERT_TRUE(
      host_->convert_to_placeholder("My Drive/a.txt", PlaceholderRecord{"a", "t1", 3, 0, false, false}));
  ASSERT_TRUE(host_->create_placeholder("My Drive/c.txt", PlaceholderRecord{"c", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/a.txt", scanned("t1:a")}, {"My Drive/c.txt", scanned("t1:c")}};
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/a.txt", "My Drive/b.txt"));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/c.txt", "My Drive/d.txt"));

  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1","resyncRequired":true})");
  service_.answer(
      200,
      listing({item("a", "/a.txt"), item("c", "/c.txt"), item("o", "/o.txt"), item("p", "/p.txt")}).dump());
  check_step();
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("a"));
  poll(json::array({move("o", "/o.txt", "/b.txt"), move("p", "/p.txt", "/d.txt")}));
  ASSERT_TRUE(host_->item("My Drive/b.txt"));
  EXPECT_EQ(host_->item("My Drive/b.txt")->identity, "t1:o");

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, "My Drive/a.txt", "a")));
  EXPECT_THAT(jobs(), ::testing::Not(::testing::Contains(::testing::Field(&DriveJob::rel, "My Drive/c.txt"))))
      << "a copy with none of its bytes here still needs its item";
  for (const char* taken : {"My Drive/b.txt", "My Drive/d.txt"})
    EXPECT_THAT(jobs(), ::testing::Not(::testing::Contains(::testing::Field(&DriveJob::rel, taken))));
}

// Seen in the simulation: while the records were rebuilt, the user renamed a folder the scan saw (its file
// uploaded since, with a row) into a folder made since, and removed that one. The made folder had nothing of
// the scan's, so its removal took nothing: the renamed folder stayed on the service, and its file's row named
// the place before the rename. The renamed folder goes to the trash with its file.
TEST_F(ServiceChangesTest, AFolderRenamedDuringARelistIntoOneMadeSinceGoesWithItsRemoval) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/D", PlaceholderRecord{"d", "t1", 0, 0, true, false}));
  synced_file("a", "My Drive/D/a.txt");
  engine_.loop.scanned = {{"My Drive/D", scanned("t1:d", true)}};
  LocalEvent made = host_->user_make_folder("My Drive/P");
  LocalEvent renamed = host_->user_rename("My Drive/D", "My Drive/P/D");
  batch({made, renamed, host_->user_remove("My Drive/P")}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/P/D", "d")));
  EXPECT_FALSE(row("a"));
  auto taken = drive_store_trash_content(store(), "t1", "d");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->contains("a"));
}

// Seen in the simulation: while the records were rebuilt, the user moved a file into a folder and renamed
// that folder on, both planned in one batch. The file's new name was gone by then; taken for a file renamed
// away, its item went to the trash with the version the service had put there meanwhile. It follows the
// folder instead, moved once the folder is.
TEST_F(ServiceChangesTest, AFileMovedIntoAFolderRenamedOnDuringARelistFollowsTheFolder) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/a.txt", PlaceholderRecord{"a", "t1", 3, 0, false, false}));
  ASSERT_TRUE(host_->create_placeholder("My Drive/E", PlaceholderRecord{"e", "t1", 0, 0, true, false}));
  engine_.loop.scanned = {{"My Drive/a.txt", scanned("t1:a")}, {"My Drive/E", scanned("t1:e", true)}};
  batch({host_->user_rename("My Drive/a.txt", "My Drive/E/x.bin"),
         host_->user_rename("My Drive/E", "My Drive/F")},
        0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/F", "e"),
                                             job(JobKind::Move, "My Drive/F/x.bin", "a")));
}

// Seen in the simulation: while the records were rebuilt, the user renamed a file and renamed it on again,
// both planned in one batch. Its first new name was gone by then; taken for a file renamed away, its item went
// to the trash with the version the service had put there meanwhile, and the file went up as new. The
// second rename moves the item; renamed on into the other drive, the file goes up there and the item to the
// trash.
TEST_F(ServiceChangesTest, AFileRenamedTwiceDuringARelistMovesItsItemOnce) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/a.txt", PlaceholderRecord{"a", "t1", 3, 0, false, false}));
  ASSERT_TRUE(host_->create_placeholder("My Drive/c.txt", PlaceholderRecord{"c", "t1", 3, 0, false, false}));
  engine_.loop.scanned = {{"My Drive/a.txt", scanned("t1:a")}, {"My Drive/c.txt", scanned("t1:c")}};
  batch({host_->user_rename("My Drive/a.txt", "My Drive/b.txt"),
         host_->user_rename("My Drive/b.txt", "My Drive/x.bin"),
         host_->user_rename("My Drive/c.txt", "My Drive/d.txt"),
         host_->user_rename("My Drive/d.txt", "Team/d.txt")},
        0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/x.bin", "a"),
                                             job(JobKind::Trash, "My Drive/c.txt", "c"),
                                             job(JobKind::Upload, "Team/d.txt")));
}

// Seen in the simulation: while the records were rebuilt, the user renamed a file into a folder, wrote it
// there, and renamed the folder on, all planned in one batch. Written, the file no longer holds only the
// service's bytes, so the folder's rename took it for a new file: it went up beside its item, which stayed at
// its old place on the service without a row (and the next check showed it here again). The item moves with
// its placeholder, once the folder has; a folder made here, which goes up as new, moves nothing into it.
TEST_F(ServiceChangesTest, AFileRenamedAndWrittenInAFolderRenamedOnDuringARelistMovesItsItem) {
  for (const bool folder_made_here : {false, true}) {
    SCOPED_TRACE(folder_made_here ? "folder made here" : "folder the scan saw");
    ASSERT_TRUE(store().db.exec("DELETE FROM job"));
    ASSERT_TRUE(
        host_->create_placeholder("My Drive/a.txt", PlaceholderRecord{"a", "t1", 3, 0, false, false}));
    if (folder_made_here)
      host_->user_make_folder("My Drive/E");
    else
      ASSERT_TRUE(host_->create_placeholder("My Drive/E", PlaceholderRecord{"e", "t1", 0, 0, true, false}));
    engine_.loop.scanned = {{"My Drive/a.txt", scanned("t1:a")}};
    if (!folder_made_here) engine_.loop.scanned.emplace("My Drive/E", scanned("t1:e", true));
    LocalEvent renamed = host_->user_rename("My Drive/a.txt", "My Drive/E/x.bin");
    LocalEvent written = host_->user_write("My Drive/E/x.bin", "mine");
    batch({renamed, written, host_->user_rename("My Drive/E", "My Drive/F")}, 0);
    if (folder_made_here)
      EXPECT_THAT(jobs(), ::testing::Not(::testing::Contains(job(JobKind::Move, "My Drive/E/x.bin", "a"))));
    else
      EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/F", "e"),
                                                 job(JobKind::Move, "My Drive/F/x.bin", "a"),
                                                 job(JobKind::Upload, "My Drive/F/x.bin")));
    host_->user_remove("My Drive/F");
  }
}

// Seen in the simulation: as above, but the file left its drive: moved into a folder of the other drive and
// that folder renamed on, or moved within its drive into a folder that then went to the other drive. It goes
// up anew there, and the old item goes to the trash with what its folder's removal noted, which names no
// file without a row: planned as nothing, the file stayed on the service at its old place, later taken for
// the service's own. It goes to the trash itself.
TEST_F(ServiceChangesTest, AFileCarriedIntoTheOtherDriveDuringARelistLeavesItsOwnDrive) {
  const struct {
    const char* id;
    const char* folder_table;
    const char* folder;
    const char* folder_to;
  } cases[] = {{"a", "t1", "My Drive/E", "Team/F"}, {"b", "t2", "Team/G", "Team/H"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string file = fmt::format("My Drive/{}.txt", c.id);
    const std::string folder_id = fmt::format("{}-folder", c.id);
    ASSERT_TRUE(host_->create_placeholder(file, PlaceholderRecord{c.id, "t1", 3, 0, false, false}));
    ASSERT_TRUE(
        host_->create_placeholder(c.folder, PlaceholderRecord{folder_id, c.folder_table, 0, 0, true, false}));
    engine_.loop.scanned = {{file, scanned(fmt::format("t1:{}", c.id))},
                            {c.folder, scanned(fmt::format("{}:{}", c.folder_table, folder_id), true)}};
    batch({host_->user_rename(file, fmt::format("{}/x.bin", c.folder)),
           host_->user_rename(c.folder, c.folder_to)},
          0);
    EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, file, c.id)));
  }
}

// Seen in the simulation: the records were rebuilt and the roots call failed, so the relist waited for the
// next roots check; meanwhile a folder coming into view could not be listed, and its drive was to be checked
// again. That check of one drive ran first, ended the relist and tidied the Drive folder: the other drive's
// placeholders, with no rows yet, went for matching nothing, a new version from the service among them. It
// waits for the relist's own check.
TEST_F(ServiceChangesTest, ACheckOfOneDriveDuringARelistWaitsForTheRelistsCheck) {
  ASSERT_TRUE(host_->create_placeholder("Team/x.bin", PlaceholderRecord{"x", "t2", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.roots_loaded = false;
  engine_.loop.recheck = {"t1"};
  drive_engine_start_due_recheck(engine_, base::now_ms());
  EXPECT_FALSE(engine_.loop.check);
  EXPECT_THAT(engine_.loop.recheck, ::testing::ElementsAre("t1"));
  EXPECT_TRUE(host_->stat("Team/x.bin"));
}

// Seen in the simulation: while the records were rebuilt, the user moved a folder to a second drive. The
// relist left it out (its path was busy); with no row, the move went up as a new folder there, and the folder
// stayed at its old place on the service without a row until the next start. Once the move is planned, the
// drive is listed again and the folder is shown again.
TEST_F(ServiceChangesTest, AFolderMovedAwayDuringARelistIsShownAgainOnceTheMoveIsPlanned) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/g", PlaceholderRecord{"g", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/g/in.txt", PlaceholderRecord{"in", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/g", "Team/g"));
  const json root = listing({folder_item("g", "/g"), item("in", "/g/in.txt")});

  relist(root);
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("g"));
  ASSERT_THAT(engine_.loop.recheck, ::testing::ElementsAre("t1"));

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Mkdir, "Team/g")));
  listed_again(root);
  for (const char* id : {"g", "in"}) EXPECT_TRUE(row(id)) << id;
  for (const char* rel : {"My Drive/g/in.txt", "Team/g"}) EXPECT_TRUE(host_->stat(rel)) << rel;
}

// Seen in the simulation: the user removed a file whose item the service had moved away, and the service put
// a new file at its name; the records were rebuilt before the trash went up. The relist left the new file out
// for the trash waiting at its path, and nothing listed the drive again: it stayed on the service without a
// row. Once the trash is through, the drive is listed again and the new file shown.
TEST_F(ServiceChangesTest, AFileLeftOutForTheTrashOfAnotherAtItsPathIsShownOnceTheTrashIsThrough) {
  queue(job(JobKind::Trash, "My Drive/a.txt", "old", 3));
  engine_.loop.relisting = true;
  const json root = listing({item("old", "/b.txt"), item("new", "/a.txt")});

  relist(root);
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("new"));
  EXPECT_FALSE(host_->stat("My Drive/a.txt"));

  service_.answer(200, R"({"trashed":1})");
  pass();
  ASSERT_TRUE(jobs().empty());
  drive_engine_start_due_recheck(engine_, base::now_ms());
  listed_again(listing({item("new", "/a.txt")}));
  EXPECT_TRUE(row("new"));
  auto shown = host_->stat("My Drive/a.txt");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->identity, "t1:new");
}

// Seen in the simulation: while the records were rebuilt, the user removed a folder of their own whose name
// the service had given a folder meanwhile, never shown here. The relist left the service's folder out for
// the removal, which took nothing of it, and it stayed on the service without a row until the next start. It
// is listed again and shown; a folder whose placeholder the scan saw goes with its removal.
TEST_F(ServiceChangesTest, AFolderLeftOutForTheRemovalOfAnotherIsShownAgain) {
  host_->user_make_folder("My Drive/q");
  ASSERT_TRUE(host_->create_placeholder("My Drive/p", PlaceholderRecord{"p", "t1", 0, 0, true, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/p", scanned("t1:p", true)}};
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/q"));
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/p"));
  const json root = listing({folder_item("q", "/q"), folder_item("p", "/p")});

  relist(root);
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(row("q"));
  ASSERT_THAT(engine_.loop.recheck, ::testing::ElementsAre("t1"));

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/p", "p")));
  listed_again(root);
  EXPECT_TRUE(row("q"));
  EXPECT_TRUE(host_->stat("My Drive/q"));
  EXPECT_FALSE(row("p"));
  EXPECT_FALSE(host_->stat("My Drive/p"));
}

// Seen in the simulation: a folder renamed just before the program stopped, its move queued, and the records
// rebuilt at the next start. The relist's listing still gave the folder its old place, where it was made
// again beside the user's (one item's placeholder twice); the move's echo then set the user's folder aside
// as a copy whose content never got rows. It comes in at its new place, with all it holds, once moved.
TEST_F(ServiceChangesTest, AFolderWhoseMoveWaitsIsNotMadeAgainAtItsOldPlaceByARelist) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/new", PlaceholderRecord{"g", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/new/in.txt", PlaceholderRecord{"in", "t1", 3, 0, false, false}));
  queue(job(JobKind::Move, "My Drive/new", "g"));
  engine_.loop.relisting = true;
  json folder = item("g", "/old");
  folder["nodeType"] = "FOLDER";

  relist(listing({folder, item("in", "/old/in.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(host_->stat("My Drive/old"));
  for (const char* id : {"g", "in"}) EXPECT_FALSE(row(id)) << id;

  service_.answer(200, R"({"moved":1})");
  pass();
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
  ASSERT_THAT(engine_.loop.recheck, ::testing::ElementsAre("t1"));
  json echo = move("g", "/old", "/new");
  echo["nodeType"] = "FOLDER";
  poll({echo});
  folder["path"] = "/new";
  listed_again(listing({folder, item("in", "/new/in.txt")}));
  EXPECT_THAT(host_->list_dir("My Drive").value(), ::testing::ElementsAre("new"));
  for (auto [id, rel] : {std::pair{"g", "My Drive/new"}, std::pair{"in", "My Drive/new/in.txt"}}) {
    auto stored = row(id);
    ASSERT_TRUE(stored) << id;
    EXPECT_EQ(stored->rel, rel);
  }
}

// Seen in the simulation: while the records were rebuilt, the user renamed a folder and the service moved it
// elsewhere. The relist's listing made it again at the service's place (one item's placeholders twice), and
// the rename, finding the item shown there, sent the user's folder up as a new one whose placeholders never
// got rows. The rename moves the item by its placeholder instead; the listing leaves it and what it holds
// out.
TEST_F(ServiceChangesTest, AFolderRenamedHereDuringARelistWhileTheServiceMovedItIsMovedNotMadeTwice) {
  folder_renamed_during_relist("My Drive/mine");
  json folder = item("g", "/away");
  folder["nodeType"] = "FOLDER";

  relist(listing({folder, item("in", "/away/in.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(host_->stat("My Drive/away"));
  for (const char* id : {"g", "in"}) EXPECT_FALSE(row(id)) << id;

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/mine", "g")));
}

// Seen in the simulation: while the records were rebuilt, the user renamed a folder to a name the service had
// just given a folder of its own. The relist took the renamed folder for that one, so the rename found no
// item to move, and what the folder held went up as new beside the originals left at the old place.
TEST_F(ServiceChangesTest, AFolderRenamedDuringARelistOntoANameTheServiceGaveAnotherFolderKeepsItsItem) {
  folder_renamed_during_relist("My Drive/q");

  relist(listing({folder_item("g", "/old"), item("in", "/old/in.txt"), folder_item("q", "/q")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_EQ(host_->stat("My Drive/q")->identity, "t1:g");
  EXPECT_FALSE(row("q"));

  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/q", "g")));
}

// Seen in the simulation: while the records were rebuilt, the feed reported the service's move of a folder
// the relist had not given a row yet. Made anew at the new place, the folder stood here twice: the old one,
// emptied of what had rows (a subfolder the feed had shown since), and the new one; what the user then
// removed in one and renamed from the other left a row with no item. The folder here moves instead, with all
// it holds and their rows.
TEST_F(ServiceChangesTest, AFolderTheServiceMovesBeforeTheRelistGaveItARowIsMovedNotMadeTwice) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/A", PlaceholderRecord{"g", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/A/in.txt", PlaceholderRecord{"in", "t1", 3, 0, false, false}));
  synced_folder("s", "My Drive/A/Sub");
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/A", scanned("t1:g", true)}, {"My Drive/A/in.txt", scanned("t1:in")}};
  json folder = move("g", "/A", "/B");
  folder["nodeType"] = "FOLDER";

  poll(json::array({folder}));
  EXPECT_FALSE(host_->stat("My Drive/A"));
  EXPECT_EQ(host_->stat("My Drive/B").value_or(LocalMeta{}).identity, "t1:g");
  EXPECT_TRUE(host_->stat("My Drive/B/in.txt"));
  EXPECT_EQ(row("g").value_or(DriveNode{}).rel, "My Drive/B");
  EXPECT_EQ(row("s").value_or(DriveNode{}).rel, "My Drive/B/Sub");
}

// The same when the relist lists the folder at its new place. Seen in the simulation: the folder was made anew
// there and took the service's items one by one, while its placeholder stayed at the old place with what the
// user keeps in it (a folder moved in, a new file), taken over by another folder the service lists at that
// name, or sent up as a new folder of its own. The placeholder moves with all it holds.
void ServiceChangesTest::relist_lists_folder_elsewhere(bool another_at_old_name) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/Plans", PlaceholderRecord{"p", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/Plans/a.txt", PlaceholderRecord{"a", "t1", 3, 0, false, false}));
  host_->user_write("My Drive/Plans/mine.txt", "mine");
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/Plans", scanned("t1:p", true)}, {"My Drive/Plans/a.txt", scanned("t1:a")}};
  std::vector<json> listed{folder_item("p", "/Archive"), item("a", "/Archive/a.txt")};
  if (another_at_old_name) listed.push_back(folder_item("q", "/Plans"));

  relist(listing(listed));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_EQ(host_->stat("My Drive/Archive").value_or(LocalMeta{}).identity, "t1:p");
  EXPECT_EQ(host_->stat("My Drive/Archive/a.txt").value_or(LocalMeta{}).identity, "t1:a");
  EXPECT_EQ(host_->item("My Drive/Archive/mine.txt").value_or(testing::MemoryItem{}).bytes, "mine");
  EXPECT_EQ(row("p").value_or(DriveNode{}).rel, "My Drive/Archive");
  EXPECT_EQ(row("a").value_or(DriveNode{}).rel, "My Drive/Archive/a.txt");
  // The user's own file, never sent, goes up from where it is now.
  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/Archive/mine.txt")));
}

TEST_F(ServiceChangesTest, AFolderTheRelistListsElsewhereMovesHereWithAllItHolds) {
  relist_lists_folder_elsewhere(false);
  EXPECT_FALSE(host_->stat("My Drive/Plans"));
}

TEST_F(ServiceChangesTest, AFolderTheRelistListsElsewhereLeavesItsPlaceToTheFolderListedThere) {
  relist_lists_folder_elsewhere(true);
  EXPECT_EQ(host_->stat("My Drive/Plans").value_or(LocalMeta{}).identity, "t1:q");
  EXPECT_EQ(host_->list_dir("My Drive/Plans").value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
}

// The same for a file: its placeholder goes to the new place while it holds nothing of the user's. Made anew
// there, the old one stayed beside it, and the user's rename of it later went up as a new file it could not
// read. A placeholder holding the user's edit stays where it is, and the item is made at its new place.
TEST_F(ServiceChangesTest, AFileTheServiceMovesBeforeTheRelistGaveItARowIsMovedUnlessItHoldsAnEdit) {
  enum class Held { Nothing, SyncedBytes, AnEdit };
  for (const Held held : {Held::Nothing, Held::SyncedBytes, Held::AnEdit}) {
    SCOPED_TRACE(static_cast<int>(held));
    const PlaceholderRecord record{"n8", "t1", 3, 0, false, false};
    if (held == Held::Nothing) {
      ASSERT_TRUE(host_->create_placeholder("My Drive/a.txt", record));
    } else {
      host_->user_write("My Drive/a.txt", "old");
      ASSERT_TRUE(host_->convert_to_placeholder("My Drive/a.txt", record));
      if (held == Held::AnEdit) host_->user_write("My Drive/a.txt", "new");
    }
    engine_.loop.relisting = true;

    poll(json::array({move("n8", "/a.txt", "/b.txt")}));
    EXPECT_EQ(host_->stat("My Drive/b.txt").value_or(LocalMeta{}).identity, "t1:n8");
    EXPECT_EQ(row("n8").value_or(DriveNode{}).rel, "My Drive/b.txt");
    EXPECT_EQ(host_->stat("My Drive/a.txt").has_value(), held == Held::AnEdit);
    (void)host_->remove("My Drive/a.txt");
    (void)host_->remove("My Drive/b.txt");
    ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n8"));
  }
}

// Seen in the simulation: the service moved a file away, then moved its folder, while the records were
// rebuilt. The folder's move here took the file's placeholder along, with no row; noticed again, it held the
// relist off, stayed beside the item listed at its new place, and went up as a second copy. It is a copy left
// behind and goes.
TEST_F(ServiceChangesTest, ACopyLeftBehindInAFolderTheServiceMovesDuringARelistGoes) {
  synced_folder("f", "My Drive/A");
  host_->user_write("My Drive/A/x.bin", "old");
  ASSERT_TRUE(
      host_->convert_to_placeholder("My Drive/A/x.bin", PlaceholderRecord{"x", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  json folder = move("f", "/A", "/B");
  folder["nodeType"] = "FOLDER";
  poll(json::array({folder}));
  ASSERT_TRUE(host_->stat("My Drive/B/x.bin"));

  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, listing({folder_item("f", "/B"), item("x", "/b.txt")}).dump());
  check_step();
  batch({}, base::now_ms());
  EXPECT_FALSE(host_->stat("My Drive/B/x.bin"));
  EXPECT_EQ(host_->stat("My Drive/b.txt").value_or(LocalMeta{}).identity, "t1:x");
  EXPECT_TRUE(jobs().empty());
}

// Seen in the simulation: the user renamed a file out of that folder before the move came, the rename not
// planned yet. The listing of the folder at its new place made the file again there, and the rename then took
// that copy's row, so the user's later edit went up over the service's newer version.
TEST_F(ServiceChangesTest, AFileRenamedOutOfAFolderTheServiceMovesIsNotListedAgainAtItsNewPlace) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/A", PlaceholderRecord{"g", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/A/in.txt", PlaceholderRecord{"in", "t1", 3, 0, false, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/A", scanned("t1:g", true)}, {"My Drive/A/in.txt", scanned("t1:in")}};
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/A/in.txt", "My Drive/out.txt"));
  json folder = move("g", "/A", "/B");
  folder["nodeType"] = "FOLDER";
  service_.answer(200, json{{"changes", json::array({folder})}, {"cursor", "seq-9"}, {"hasMore", false}}.dump());
  service_.answer(200, listing(json::array({item("in", "/B/in.txt")})).dump());

  run([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
  EXPECT_EQ(row("g").value_or(DriveNode{}).rel, "My Drive/B");
  EXPECT_FALSE(host_->stat("My Drive/B/in.txt"));
  EXPECT_FALSE(row("in"));
  EXPECT_EQ(host_->stat("My Drive/out.txt").value_or(LocalMeta{}).identity, "t1:in");
}

// Seen in the simulation: the user removed a file, and before its trash went up the service moved its folder
// and the records were rebuilt. The relist made the file again at the folder's new place, where the user
// found it back, until the trash's echo took it away with what the user did to it since; and the folder's
// old placeholder, kept for the trash's sake, stayed there without a row.
TEST_F(ServiceChangesTest, AFileWhoseTrashWaitsIsNotMadeAgainByARelistNorKeepsItsOldFolder) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/q", PlaceholderRecord{"q", "t1", 0, 0, true, false}));
  queue(job(JobKind::Trash, "My Drive/q/A.TXT", "a"));
  engine_.loop.relisting = true;

  relist(
      listing({folder_item("p", "/Plans"), folder_item("q", "/Plans/Docs"), item("a", "/Plans/Docs/A.TXT")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(host_->stat("My Drive/Plans/Docs/A.TXT"));
  EXPECT_FALSE(row("a"));
  EXPECT_FALSE(host_->stat("My Drive/q"));
  auto moved = row("q");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->rel, "My Drive/Plans/Docs");
}

// Seen in the simulation: an editor saved a file anew and the program stopped before the records were
// rebuilt; the save's upload onto the item waited in the queue. The relist took the item in at the file's
// name, set the saved file aside as a conflicting copy and brought back the version the user had saved over.
// When the service has a newer version than the one the edit started from, the two are in conflict as ever.
TEST_F(ServiceChangesTest, AFileSavedAnewBeforeTheRecordsWereRebuiltStaysTheItemsNewVersion) {
  // a: the service is still at the version the edit started from; b: it has a newer one.
  for (const char* name : {"a", "b"}) {
    host_->user_write(fmt::format("My Drive/{}.txt", name), fmt::format("new {}", name));
    queue(job(JobKind::Upload, fmt::format("My Drive/{}.txt", name), name, 3));
  }
  engine_.loop.relisting = true;
  json newer = item("b", "/b.txt");
  newer["version"] = 4;

  relist(listing({item("a", "/a.txt"), newer}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_EQ(host_->item("My Drive/a.txt")->bytes, "new a");
  ASSERT_TRUE(row("a"));
  EXPECT_EQ(row("a")->state, NodeState::Modified);

  EXPECT_NE(host_->item("My Drive/b.txt")->bytes, "new b");
  std::vector<std::string> names = host_->list_dir("My Drive").value();
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(std::ranges::any_of(names, [&](const std::string& name) {
    return name.starts_with("b (") && host_->item("My Drive/" + name)->bytes == "new b";
  }));
}

// Seen in the simulation: the saved file's upload reached the service before the records were rebuilt, but
// its answer was lost. The newer version the relist lists is the saved file itself: set aside as in conflict
// with it, the same bytes stood twice, at the item and as a copy that went up as a file of its own. When the
// newer version is another's edit, the save is still kept aside rather than sent over it (seen too: the
// upload, planned again from the item's row, went up onto that version and the other edit was lost).
TEST_F(ServiceChangesTest, AFileSavedAnewWhoseUploadArrivedUnansweredBeforeARebuildIsOnlyMarkedInSync) {
  relist_over_saved_file("new a");
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(host_->list_dir("My Drive").value(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(host_->item("My Drive/a.txt")->bytes, "new a");
  EXPECT_TRUE(host_->stat("My Drive/a.txt")->in_sync);
  EXPECT_EQ(row("a")->state, NodeState::Synced);
}

TEST_F(ServiceChangesTest, AFileSavedAnewBeforeARebuildIsKeptAsideFromAnotherEditListedSince) {
  relist_over_saved_file("other a");
  std::vector<std::string> names = host_->list_dir("My Drive").value();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(names, [&](const std::string& name) {
    return name.starts_with("a (") && host_->item("My Drive/" + name)->bytes == "new a";
  }));
}

// The same when the page holds nothing else to do: the item's row is kept all the same. Seen in the
// simulation: dropped with the page's empty work, the row was gone, the start-up scan's change sent the saved
// file up as new, and the item stayed on the service without a row.
TEST_F(ServiceChangesTest, AFileSavedAnewBeforeTheRecordsWereRebuiltKeepsItsRowOnAPageWithNothingToDo) {
  host_->user_write("My Drive/a.txt", "new a");
  queue(job(JobKind::Upload, "My Drive/a.txt", "a", 3));
  engine_.loop.relisting = true;

  relist(listing({item("a", "/a.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_EQ(host_->item("My Drive/a.txt")->bytes, "new a");
  ASSERT_TRUE(row("a"));
  EXPECT_EQ(row("a")->state, NodeState::Modified);
}

// Seen in the simulation: a file none of whose data was here was renamed (which takes it out of sync), and an
// upload waited at its new place when the records were rebuilt; the relist lists a newer version there. The
// file holds nothing of the user's: taken for a saved edit, its row went back to the older version and the
// upload failed for want of bytes, the newer version never came here.
TEST_F(ServiceChangesTest, ARenamedFileWithNoDataHereIsNoSavedEditWhenTheRecordsAreRebuilt) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/b.txt", PlaceholderRecord{"a", "t1", 3, 5000, false, false}));
  host_->user_rename("My Drive/b.txt", "My Drive/a.txt");
  queue(job(JobKind::Upload, "My Drive/a.txt", "a", 3));
  engine_.loop.relisting = true;
  json newer = item("a", "/a.txt");
  newer["version"] = 4;
  newer["sha256"] = base::sha256_hex("new");

  relist(listing({newer}));
  ASSERT_FALSE(engine_.loop.check);
  ASSERT_TRUE(row("a"));
  EXPECT_EQ(row("a")->version, 4);
  EXPECT_NE(row("a")->state, NodeState::Modified);
}

// The same saved file, removed by the user while the relist waits: the scan saw no placeholder there, and the
// waiting upload is all that names the item. Seen in the simulation: the removal went up as nothing, and the
// next check made the item again here.
TEST_F(ServiceChangesTest, AFileSavedAnewBeforeTheRecordsWereRebuiltAndRemovedSinceGoesToTheTrash) {
  host_->user_write("My Drive/a.txt", "new a");
  queue(job(JobKind::Upload, "My Drive/a.txt", "a", 3));
  engine_.loop.relisting = true;
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/a.txt"));

  relist(listing({item("a", "/a.txt")}));
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(host_->stat("My Drive/a.txt"));
  batch({}, base::now_ms());
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, "My Drive/a.txt", "a")));
}

// The same saved file, renamed by the user while the relist waits. Seen in the simulation: planned as a new
// file, the content went up a second time and the item stayed at its old place, where the next check showed
// it here again. In this drive the item moves and its edit follows it; to another drive it goes up new there
// and the item goes to the trash. So it does when renamed on, or removed, before the batch: seen in the
// simulation, the first rename found its new name empty and took nothing along.
TEST_F(ServiceChangesTest, AFileSavedAnewBeforeTheRecordsWereRebuiltAndRenamedSinceTakesItsItemAlong) {
  struct Case {
    const char* to;
    const char* then_to;  // renamed on to there, "" for removed after the rename, or nothing more
    std::vector<DriveJob> planned;
  };
  const Case cases[] = {
      {"My Drive/b.txt",
       nullptr,
       {job(JobKind::Move, "My Drive/b.txt", "a"), job(JobKind::Upload, "My Drive/b.txt", "a", 3)}},
      {"Team/b.txt",
       nullptr,
       {job(JobKind::Upload, "Team/b.txt"), job(JobKind::Trash, "My Drive/a.txt", "a")}},
      {"My Drive/b.txt",
       "Team/b.txt",
       {job(JobKind::Move, "My Drive/b.txt", "a"), job(JobKind::Upload, "Team/b.txt"),
        job(JobKind::Trash, "My Drive/b.txt", "a")}},
      {"My Drive/b.txt",
       "",
       {job(JobKind::Move, "My Drive/b.txt", "a"), job(JobKind::Upload, "My Drive/b.txt", "a", 3),
        job(JobKind::Trash, "My Drive/b.txt", "a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} then {}", c.to, c.then_to ? c.then_to : "-"));
    ASSERT_TRUE(store().db.exec("DELETE FROM job"));
    host_->user_write("My Drive/a.txt", "new a");
    queue(job(JobKind::Upload, "My Drive/a.txt", "a", 3));
    engine_.loop.relisting = true;
    auto& pending = engine_.loop.pending_events;
    pending.push_back(host_->user_rename("My Drive/a.txt", c.to));
    if (c.then_to)
      pending.push_back(*c.then_to ? host_->user_rename(c.to, c.then_to) : host_->user_remove(c.to));

    relist(listing({item("a", "/a.txt")}));
    ASSERT_FALSE(engine_.loop.check);
    EXPECT_FALSE(host_->stat("My Drive/a.txt"));
    batch({}, base::now_ms());
    EXPECT_EQ(jobs(), c.planned);
    const char* last = c.then_to ? c.then_to : c.to;
    if (*last) host_->user_remove(last);
  }
}

// The same saved file, renamed by the user while the relist waits and then saved anew by an editor at its new
// name, the old file stepping aside (under a temporary name, or removed) for the new one. Seen in the
// simulation: the item went to the trash while its move waited and the new file went up as new; the move
// then found its name taken and set the new file aside under a conflict name, leaving the new item's row
// with no file. The new file continues the item, as it would with a row.
TEST_F(ServiceChangesTest, AFileSavedAnewBeforeTheRecordsWereRebuiltRenamedAndSavedAnewAgainKeepsItsItem) {
  for (const bool through_backup : {true, false}) {
    SCOPED_TRACE(through_backup ? "old file renamed aside" : "old file removed");
    ASSERT_TRUE(store().db.exec("DELETE FROM job"));
    engine_.loop.safe_saves.clear();
    host_->user_write("My Drive/a.txt", "new a");
    queue(job(JobKind::Upload, "My Drive/a.txt", "a", 3));
    engine_.loop.relisting = true;
    auto& pending = engine_.loop.pending_events;
    pending.push_back(host_->user_rename("My Drive/a.txt", "My Drive/b.txt"));
    pending.push_back(host_->user_write("My Drive/0A1B2C3D", "newer b"));
    if (through_backup) {
      pending.push_back(host_->user_rename("My Drive/b.txt", "My Drive/b.txt~RF12.TMP"));
      pending.push_back(host_->user_rename("My Drive/0A1B2C3D", "My Drive/b.txt"));
      pending.push_back(host_->user_remove("My Drive/b.txt~RF12.TMP"));
    } else {
      pending.push_back(host_->user_remove("My Drive/b.txt"));
      pending.push_back(host_->user_rename("My Drive/0A1B2C3D", "My Drive/b.txt"));
    }

    relist(listing({item("a", "/a.txt")}));
    ASSERT_FALSE(engine_.loop.check);
    batch({}, base::now_ms());
    EXPECT_THAT(jobs(), ::testing::UnorderedElementsAre(job(JobKind::Move, "My Drive/b.txt", "a"),
                                                        job(JobKind::Upload, "My Drive/b.txt", "a", 3)));
    EXPECT_EQ(host_->item("My Drive/b.txt")->bytes, "newer b");
    host_->user_remove("My Drive/b.txt");
  }
}

// Seen in the simulation: the user removed a file while the feed still held the echo of the engine's own move
// (or upload) of it; applied, the echo made the file again, the removal found it back and never went up, and
// the file came back for good. A newer version from the service is taken in and stays.
TEST_F(ServiceChangesTest, AChangeNoNewerThanTheRowDoesNotBringBackAFileRemovedHere) {
  struct Case {
    const char* what;
    std::string id;
    const char* op;
    int version;
    bool removal_planned;  // waiting out its save window, or still a pending event
    // Where the change has the file, when not at the row's place: an upload's echo read after the user
    // renamed the file and the rename went up.
    const char* at = nullptr;
  };
  for (const Case& c :
       {Case{"the echo of its own move", "moved", "MOVE", 2, false},
        Case{"the echo of its own move, in the save window", "moved2", "MOVE", 2, true},
        Case{"the echo of its own upload, in the save window", "put", "UPDATE", 3, true},
        Case{"the echo of its upload from before its rename", "renamed", "UPDATE", 3, true, "/a.txt"}}) {
    SCOPED_TRACE(c.what);
    const std::string rel = "My Drive/" + c.id + ".txt";
    synced_file(c.id, rel);
    LocalEvent removed = host_->user_remove(rel);
    if (c.removal_planned)
      batch({removed}, 1000);
    else
      engine_.loop.pending_events.push_back(removed);
    json change = item(c.id, c.at ? std::string(c.at) : "/" + c.id + ".txt");
    change["op"] = c.op;
    change["version"] = c.version;
    if (std::string_view(c.op) == "MOVE") change["oldPath"] = "/before.txt";
    poll({change});
    EXPECT_FALSE(host_->stat(rel));
    if (c.at) {
      EXPECT_FALSE(host_->stat(std::string("My Drive") + c.at));
    }
    batch({}, 1000);
    expire(20000);
    EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, rel, c.id)));
    EXPECT_FALSE(row(c.id));
  }

  synced_file("newer", "My Drive/newer.txt");
  batch({host_->user_remove("My Drive/newer.txt")}, 1000);
  json newer = item("newer", "/newer.txt");
  newer["op"] = "UPDATE";
  newer["version"] = 4;
  poll({newer});
  expire(20000);
  EXPECT_EQ(host_->stat("My Drive/newer.txt")->identity, "t1:newer");
  EXPECT_THAT(jobs(),
              ::testing::Not(::testing::Contains(job(JobKind::Trash, "My Drive/newer.txt", "newer"))));
}

// Seen in the simulation: the service trashed a folder and made one of the same name, the engine's upload of
// a file by that path went into the new one, and the user then removed the file here. The feed's trash of the
// old folder, read before the new one was reported, took the file's row with it, so the echo of the upload
// made the file again and the removal had nothing to send.
TEST_F(ServiceChangesTest, AFileRemovedHereKeepsItsRowWhenTheFeedTakesItsFolderAway) {
  for (bool removal_planned : {false, true}) {
    SCOPED_TRACE(removal_planned ? "waiting out its save window" : "not planned yet");
    synced_folder("d", "My Drive/Docs");
    synced_file("a", "My Drive/Docs/a.txt");
    LocalEvent removed = host_->user_remove("My Drive/Docs/a.txt");
    if (removal_planned)
      batch({removed}, 1000);
    else
      engine_.loop.pending_events.push_back(removed);
    json made = folder_item("d2", "/Docs");
    made["op"] = "CREATE";
    json echo = item("a", "/Docs/a.txt");
    echo["op"] = "CREATE";
    echo["parentId"] = "d2";
    poll({trash("d", "/Docs", true)});
    poll({made, echo});
    EXPECT_FALSE(host_->stat("My Drive/Docs/a.txt"));
    batch({}, 1000);
    expire(20000);
    EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Docs/a.txt", "a")));
    EXPECT_FALSE(row("a"));
    for (const DriveJob& done : all()) ASSERT_TRUE(drive_store_delete_job(store(), done.id));
    host_->user_remove("My Drive/Docs");
    ASSERT_TRUE(store().db.exec("DELETE FROM node"));
  }
}

// Seen in the simulation: the user saved a file, its commit went through with the answer lost, and the user
// removed the file. The feed's newer version holds the very bytes the user removed: it does not bring the
// file back, and the removal still goes up. Someone else's newer version stays (above).
TEST_F(ServiceChangesTest, ANewerVersionOfBytesSentFromHereDoesNotBringBackAFileRemovedHere) {
  synced_file("a", "My Drive/a.txt");
  save_with_answer_lost("My Drive/a.txt", "saved");

  batch({host_->user_remove("My Drive/a.txt")}, 2000);
  json saved = item("a", "/a.txt");
  saved["op"] = "UPDATE";
  saved["version"] = 4;
  saved["sha256"] = base::sha256_hex("saved");
  poll({saved});
  EXPECT_FALSE(host_->stat("My Drive/a.txt"));
  expire(20000);
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, "My Drive/a.txt", "a")));
  EXPECT_FALSE(row("a"));
}

// Seen in the simulation: a new file's commit went through while its answer was lost, and the user then
// removed the file here. The service's item, known by no row, came back here from the feed or the next check.
// It holds the bytes this computer sent from that path and nothing is there now: the user's removal goes up,
// a trash. An item there with other bytes is someone else's, and comes in. Renamed instead, the file waited
// for the feed, whose report gives it the item: the item moves to the new name, and nothing goes up as new.
TEST_F(ServiceChangesTest, AFileRemovedAfterItsUploadAnswerWasLostGoesToTheTrash) {
  struct Case {
    const char* what;
    bool renamed;            // else removed
    bool listed;             // by a relist, else by the feed
    bool upload_tried_again;  // the upload's retry found the file gone before the service told
    const char* service_bytes;
    bool trashed;
    bool move_waits = false;  // a move of the item is queued: the file went elsewhere, its row since gone
  };
  const Case cases[] = {
      {"removed, the feed tells", false, false, false, "mine", true},
      {"removed, the retry first, then the feed", false, false, true, "mine", true},
      {"removed, the retry first, then a relist lists it", false, true, true, "mine", true},
      {"renamed, the feed tells", true, false, true, "mine", false},
      {"removed, the item holds other bytes", false, false, false, "else", false},
      {"moved away, its move still queued", false, false, true, "mine", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : host_->items())
      if (entry.rel.find('/') != std::string::npos) host_->user_remove(entry.rel);
    ASSERT_TRUE(
        store().db.exec("DELETE FROM node; DELETE FROM job; DELETE FROM sent_upload; DELETE FROM cursor"));
    engine_.loop = {};
    engine_.loop.roots_loaded = true;
    save_with_answer_lost("My Drive/new.txt", "mine");

    if (c.renamed)
      batch({host_->user_rename("My Drive/new.txt", "My Drive/b.txt")}, 2000);
    else
      batch({host_->user_remove("My Drive/new.txt")}, 2000);
    if (c.move_waits) queue(job(JobKind::Move, "My Drive/Archive/new.txt", "new"));
    if (c.upload_tried_again) {
      advance(60'000);
      service_.down = DriveRequestFailure{"offline", "m"};
      pass();
      service_.down.reset();
    }
    json made = item("new", "/new.txt");
    made["sha256"] = base::sha256_hex(c.service_bytes);
    made["sizeBytes"] = 4;
    if (c.listed) {
      relist(listing({made}));
    } else {
      made["op"] = "CREATE";
      poll({made});
    }

    EXPECT_EQ(!host_->stat("My Drive/new.txt"), c.trashed || c.renamed);
    const std::vector<DriveJob> queued = jobs();
    EXPECT_EQ(std::ranges::count_if(queued,
                                    [](const DriveJob& j) {
                                      return j.kind == JobKind::Trash && j.node_id == "new" &&
                                             j.table_id == "t1";
                                    }),
              c.trashed ? 1 : 0);
    if (c.renamed) {
      ASSERT_TRUE(row("new"));
      EXPECT_EQ(row("new")->rel, "My Drive/b.txt");
      EXPECT_THAT(queued, ::testing::Contains(job(JobKind::Move, "My Drive/b.txt", "new")));
      const std::size_t asked = service_.sent.size();
      service_.answer(200, R"({"moved":1})");
      advance(60'000);
      pass();
      ASSERT_THAT(service_.sent, ::testing::SizeIs(asked + 1));
      EXPECT_THAT(service_.sent.back(), ::testing::StartsWith("/quorveldb/drive/move "));
      EXPECT_THAT(jobs(), ::testing::IsEmpty());
    }
  }
}

// Seen in the simulation: the service trashed a file the user then edited, the edit went up as a new item at
// the same path, and the user removed the file. The feed then told of the old item's creation and trash and
// of the new one's: the old one, made here for a moment, took the new one's row, its trash by path took what
// was left, and the new one's echo made the removed file again.
TEST_F(ServiceChangesTest, AnItemGoneBeforeAnotherTookItsPathTakesNothingOfTheOneThereNow) {
  json created_old = item("old", "/notes.md");
  created_old["op"] = "CREATE";
  json created_new = item("new", "/notes.md");
  created_new["op"] = "CREATE";
  json trashed_old = trash("old", "/notes.md", false);
  for (const json& page : {json{created_old, trashed_old, created_new}, json{trashed_old, created_new}}) {
    SCOPED_TRACE(page.dump());
    synced_file("new", "My Drive/notes.md");
    engine_.loop.pending_events.push_back(host_->user_remove("My Drive/notes.md"));
    poll(page);
    EXPECT_FALSE(host_->stat("My Drive/notes.md"));
    EXPECT_FALSE(row("old"));
    batch({}, 1000);
    expire(20000);
    EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/notes.md", "new")));
    for (const DriveJob& done : all()) ASSERT_TRUE(drive_store_delete_job(store(), done.id));
  }
}

// Seen: drives that share a display name were numbered by their place in the list, so when the first went
// away the second took its folder name, its items moved onto the old folder's and were kept as edits there.
TEST_F(ServiceChangesTest, ADriveKeepsItsFolderWhateverHappensToTheOthersAndMovesWholeWhenRenamed) {
  roots_check({drive("r1", "My Drive", "t1"), drive("r2", "Team", "t2"), drive("r4", "Team", "t4")});
  ASSERT_TRUE(host_->stat("Team (2)"));
  synced_file("x", "Team (2)/x.txt", 3, "t4");
  synced_file("y", "Team/y.txt", 3, "t2");

  roots_check({drive("r4", "Team", "t4"), drive("r1", "My Drive", "t1")});  // "Team" of t2 went away
  EXPECT_EQ(drive_engine_local_rel(drive_engine_roots_snapshot(*shared_), "t4", "/x.txt"),
            (LocalRel{"r4", "Team (2)/x.txt"}));
  roots_check({drive("r5", "Team", "t5"), drive("r4", "Team", "t4"), drive("r1", "My Drive", "t1")});
  EXPECT_EQ(drive_engine_local_rel(drive_engine_roots_snapshot(*shared_), "t5", "/z.txt"),
            (LocalRel{"r5", "Team (3)/z.txt"}))
      << "a new drive is named clear of the names kept, and of the folder the gone drive left";

  // A new start names the drives as they were named, whatever the order of the list.
  const std::vector<Root> drives = drive_engine_roots_snapshot(*shared_).drives;
  DriveRoots restarted;
  restarted.drives = {drives[1], drives[0]};
  drive_engine_keep_root_folders(*shared_, restarted);
  EXPECT_EQ(drive_engine_local_rel(restarted, "t4", "/x.txt"), (LocalRel{"r4", "Team (2)/x.txt"}));

  roots_check({drive("r5", "Team", "t5"), drive("r4", "Plans", "t4"), drive("r1", "My Drive", "t1")});
  EXPECT_FALSE(host_->stat("Team (2)"));
  EXPECT_EQ(host_->stat("Plans/x.txt")->identity, "t4:x");
  EXPECT_EQ(row("x", "t4")->rel, "Plans/x.txt");
  EXPECT_TRUE(jobs().empty());
}

// Seen in the simulation: the service moved /b.txt into /q, the user removed q here, and q's trash went up
// before this computer heard of the move: the trash took b.txt, which the user never removed.
TEST_F(ServiceChangesTest, AFolderTrashFirstMovesOutWhatTheServiceMovedIntoIt) {
  synced_file("n2", "My Drive/b.txt");
  synced_folder("q", "My Drive/q");
  synced_file("n3", "My Drive/q/c.txt");
  batch({host_->user_remove("My Drive/q")}, 1000);
  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(200, listing({item("n3", "/q/c.txt"), item("n2", "/q/b.txt")}).dump());
  pass();
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/b.txt", "n2"),
                                             job(JobKind::Trash, "My Drive/q", "q")));
  for (const std::string& sent : service_.sent)
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("trash")));

  // The move back and the trash go up; the feed then tells of the service's move in, after the trash.
  // Seen: the move in made the folder again here, and nothing was left to remove it.
  service_.answer(200, R"({"moved":1})");
  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(200, listing({item("n3", "/q/c.txt")}).dump());
  service_.answer(200, R"({"trashed":1})");
  pass();
  ASSERT_TRUE(jobs().empty());
  EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr("trash"));
  poll({move("n2", "/b.txt", "/q/b.txt", "q"), move("n2", "/q/b.txt", "/b.txt"), trash("q", "/q", true)});
  EXPECT_FALSE(host_->stat("My Drive/q"));
  EXPECT_EQ(host_->stat("My Drive/b.txt")->identity, "t1:n2");
  EXPECT_EQ(row("n2")->rel, "My Drive/b.txt");
  EXPECT_TRUE(jobs().empty());
}

// Seen in the simulation: the service put a file into a folder (or changed one there) that the user then
// removed here before this computer heard of it, and the folder's trash took the file nobody here ever saw.
TEST_F(ServiceChangesTest, AFolderTrashMovesOutWhatTheServicePutThereSinceTheUserSawIt) {
  synced_folder("q", "My Drive/q");
  synced_file("seen", "My Drive/q/seen.txt");
  synced_file("changed", "My Drive/q/changed.txt");
  synced_folder("sub", "My Drive/q/sub");
  host_->user_write("My Drive/added.txt", "the user's own file, not yet sent up");
  batch({host_->user_remove("My Drive/q")}, 1000);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/q", "q")));

  json changed = item("changed", "/q/changed.txt");
  changed["version"] = 4;
  json folder = item("sub", "/q/sub");
  folder["nodeType"] = "FOLDER";
  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(
      200, listing({item("seen", "/q/seen.txt"), changed, folder, item("added", "/q/added.txt")}).dump());
  service_.answer(200, listing({item("deep", "/q/sub/deep.txt")}).dump());
  pass();
  const std::string added = jobs().at(1).rel;
  EXPECT_THAT(added, ::testing::StartsWith("My Drive/added (conflict ")) << "the user's file keeps its name";
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/changed.txt", "changed"),
                                             job(JobKind::Move, added, "added"),
                                             job(JobKind::Move, "My Drive/deep.txt", "deep"),
                                             job(JobKind::Trash, "My Drive/q", "q")));
  for (const std::string& sent : service_.sent)
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("trash")));

  // Once they are out, the folder goes with what the user saw in it; what it held is forgotten once the
  // feed reports the trash.
  service_.sent.clear();
  for (int i = 0; i < 3; ++i) service_.answer(200, R"({"moved":1})");
  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(200, listing({item("seen", "/q/seen.txt"), folder}).dump());
  service_.answer(200, listing(json::array()).dump());
  service_.answer(200, R"({"trashed":1})");
  pass();
  EXPECT_TRUE(jobs().empty());
  EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr("trash"));
  EXPECT_FALSE(drive_store_trash_content(store(), "t1", "q")->empty());
  poll({trash("q", "/q", true)});
  EXPECT_TRUE(drive_store_trash_content(store(), "t1", "q")->empty());
}

// Seen in the simulation: a folder's listing holds its whole tree, so the walk down the removed folder met
// what the service put into a folder inside it twice, and moved it out twice: the second time under a
// conflict name, beside the name the first move gave it.
TEST_F(ServiceChangesTest, AFolderTrashMovesOutOnceWhatItsListingAndASubfoldersBothHold) {
  synced_folder("q", "My Drive/q");
  synced_folder("sub", "My Drive/q/sub");
  batch({host_->user_remove("My Drive/q")}, 1000);
  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(200, listing({folder_item("sub", "/q/sub"), item("late", "/q/sub/late.txt")}).dump());
  service_.answer(200, listing({item("late", "/q/sub/late.txt")}).dump());
  pass();
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/late.txt", "late"),
                                             job(JobKind::Trash, "My Drive/q", "q")));
}

// Seen in the simulation: what the service put into a removed folder under the folder's own name was moved
// out beside it under that name, which the folder still holds on the service until its trash: refused, it
// moved again under a conflict name, one a folder the user renamed here meanwhile then took in turn.
TEST_F(ServiceChangesTest, AFolderTrashMovesOutAnItemOfTheFoldersOwnNameUnderAConflictName) {
  synced_folder("q", "My Drive/q");
  batch({host_->user_remove("My Drive/q")}, 1000);
  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(200, listing({item("late", "/q/q")}).dump());
  pass();
  const std::vector<DriveJob> queued = jobs();
  ASSERT_THAT(queued, ::testing::SizeIs(2));
  EXPECT_THAT(queued[0].rel, ::testing::StartsWith("My Drive/q (conflict "));
  EXPECT_EQ(queued[0].node_id, "late");
  EXPECT_EQ(queued[1], job(JobKind::Trash, "My Drive/q", "q"));
}

// The same walk where the removed folder is gone on the service and folders made again at its place hold
// only what the user saw: the one at its place goes to the trash in its stead, not the last folder whose
// item the listing of the whole tree named.
TEST_F(ServiceChangesTest, AFolderTrashTakesTheFolderMadeAgainAtItsPlaceNotOneBelowIt) {
  synced_folder("q", "My Drive/q");
  synced_file("seen", "My Drive/q/seen.txt");
  synced_folder("sub", "My Drive/q/sub");
  synced_file("deep", "My Drive/q/sub/deep.txt");
  batch({host_->user_remove("My Drive/q")}, 1000);
  json seen = item("seen", "/q/seen.txt");
  seen["parentId"] = "q2";
  json sub = folder_item("sub2", "/q/sub");
  sub["parentId"] = "q2";
  json deep = item("deep", "/q/sub/deep.txt");
  deep["parentId"] = "sub2";
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  service_.answer(200, listing({seen, sub, deep}).dump());
  service_.answer(200, listing({deep}).dump());
  pass();
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/q", "q2")));
}

// Seen in the simulation: a new file's commit (or an edit's) went through while its answer was lost, and the
// user then removed its folder here. The folder's trash found the file without a row (or in a version the
// row never held) and took it for one the service put there after the removal: it moved it out, and the file
// the user had removed came back. So did an edited file renamed here after its unanswered commit: the rename
// moved the item away from the path the edit went up at. An item there with other bytes is still the
// service's, and moves out.
TEST_F(ServiceChangesTest, AFolderTrashTakesTheFileWhoseUploadAnswerWasLost) {
  struct Case {
    const char* what;
    bool edit;  // of a file the folder held, else a new file
    const char* service_bytes;
    bool moves_out;
    const char* lost = "offline";  // how the commit's answer failed to come
    const char* listed_at = "/q/new.txt";  // where the folder's listing shows the item
  };
  const Case cases[] = {
      {"a new file, the bytes sent from here", false, "mine", false},
      {"a new file, other bytes", false, "else", true},
      {"a new file, the call cut with a code of no refusal", false, "mine", false, "timeout"},
      {"an edit, the bytes sent from here", true, "mine", false},
      {"an edit, other bytes", true, "else", true},
      {"an edit, the bytes sent from here, renamed since", true, "mine", false, "offline", "/q/renamed.txt"},
      {"an edit, other bytes, renamed since", true, "else", true, "offline", "/q/renamed.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : host_->items())
      if (entry.rel.find('/') != std::string::npos && entry.rel.find('/', 9) == std::string::npos)
        host_->user_remove(entry.rel);
    ASSERT_TRUE(store().db.exec(
        "DELETE FROM node; DELETE FROM job; DELETE FROM trash_content; DELETE FROM sent_upload"));
    service_.sent.clear();
    synced_folder("q", "My Drive/q");
    if (c.edit) synced_file("new", "My Drive/q/new.txt");
    save_with_answer_lost("My Drive/q/new.txt", "mine", c.lost);

    batch({host_->user_remove("My Drive/q")}, 2000);
    json sent = item("new", c.listed_at);
    sent["sha256"] = base::sha256_hex(c.service_bytes);
    service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
    service_.answer(200, listing({sent}).dump());
    if (!c.moves_out) service_.answer(200, R"({"trashed":1})");
    pass();
    const std::vector<DriveJob> queued = jobs();
    const bool moved = std::ranges::any_of(queued, [](const DriveJob& j) { return j.kind == JobKind::Move; });
    EXPECT_EQ(moved, c.moves_out);
    EXPECT_EQ(service_.sent.back().find("/trash ") != std::string::npos, !c.moves_out)
        << service_.sent.back();
  }
}

// Seen in the simulation: the service moved a folder while the user renamed it here; the feed made the
// folder again at the service's place, and the rename, finding no row, sent a second copy of it all up.
TEST_F(ServiceChangesTest, AFolderRenamedOnBothSidesStaysOneFolderWhereTheUserPutIt) {
  synced_folder("d", "My Drive/Docs");
  synced_folder("f", "My Drive/Docs/Archive");
  synced_file("a", "My Drive/Docs/Archive/a.txt");
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Docs/Archive", "My Drive/Archive"));
  json moved = move("f", "/Docs/Archive", "/Docs/q");
  moved["nodeType"] = "FOLDER";
  poll({moved});
  EXPECT_FALSE(host_->stat("My Drive/Docs/q"));
  batch({}, 5000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Archive", "f")));
  auto moved_row = row("a");
  ASSERT_TRUE(moved_row);
  EXPECT_EQ(moved_row->rel, "My Drive/Archive/a.txt");
}

// Seen in the simulation: the user removed a folder, then the folder holding it. That one's trash moved the
// first out to the top of the drive (the user had not seen it as it now was) and went to the trash. The
// first trash then moved what the service had put into it to where the folder used to be, a place the
// service no longer had, and looked again, without end. It goes where the folder now is instead.
TEST_F(ServiceChangesTest, AFolderTrashWhoseOldFolderIsGoneTooMovesOutToWhereTheFolderNowIs) {
  remove_docs_then_its_folder();
  service_.answer(200, R"({"nodeId":"d","path":"/Old Docs","nodeType":"FOLDER"})");
  service_.answer(200, listing({item("late", "/Old Docs/a.txt")}).dump());
  service_.answer(200, R"({"nodeId":"p","path":"/P","nodeType":"FOLDER"})");
  service_.answer(200, listing(json::array()).dump());
  service_.answer(200, R"({"trashed":1})");
  pass();
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/a.txt", "late"),
                                             job(JobKind::Trash, "My Drive/P/Docs", "d")));
}

// Seen in the simulation: the user removed a folder, then the folder holding it, and the first trash failed.
// The second one found the first folder without a row and not among what its own removal took, and moved
// it out with what the user had seen in it: the removed file came back. What the first removal took goes
// with the trash; what the service put in the folder since still moves out.
TEST_F(ServiceChangesTest, AFolderTrashTakesAFolderInsideRemovedHereFirst) {
  remove_docs_then_its_folder(true);
  // The first trash failed and waits to try again.
  ASSERT_TRUE(store().db.exec("UPDATE job SET attempts = 1, next_at_ms = 9000000000000 WHERE node_id = 'd'"));
  service_.answer(200, R"({"nodeId":"p","path":"/P","nodeType":"FOLDER"})");
  json docs = item("d", "/P/Docs");
  docs["nodeType"] = "FOLDER";
  service_.answer(200, listing({docs, item("x", "/P/Docs/x.bin"), item("late", "/P/Docs/late.txt")}).dump());
  pass();
  const std::vector<DriveJob> queued = jobs();
  EXPECT_THAT(queued, ::testing::Contains(job(JobKind::Move, "My Drive/late.txt", "late")));
  EXPECT_FALSE(std::ranges::any_of(queued, [](const DriveJob& j) {
    return j.kind == JobKind::Move && (j.node_id == "d" || j.node_id == "x");
  }));
}

// Seen in the simulation: the name outside was taken on the service, the move out failed, and the trash,
// queued again at once behind it, looked again and queued another move, without end.
TEST_F(ServiceChangesTest, AMoveOutOfAFolderBeingTrashedTakesAnotherNameAndTheTrashWaitsForIt) {
  synced_folder("q", "My Drive/q");
  batch({host_->user_remove("My Drive/q")}, 1000);
  const std::string folder = R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})";
  service_.answer(200, folder);
  service_.answer(200, listing({item("added", "/q/a.txt")}).dump());
  pass();
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/a.txt", "added"),
                                             job(JobKind::Trash, "My Drive/q", "q")));

  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  service_.answer(200, folder);
  service_.answer(200, listing({item("added", "/q/a.txt")}).dump());
  pass();
  std::vector<DriveJob> queued = all();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_THAT(queued[0].rel, ::testing::StartsWith("My Drive/a (conflict "));
  EXPECT_EQ(queued[0].node_id, "added");
  EXPECT_EQ(queued[1].kind, JobKind::Trash);
  EXPECT_GT(queued[1].next_at_ms, base::now_ms()) << "the trash looks again later, not at once";
  for (const std::string& sent : service_.sent)
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("trash")));
}

// Seen in the simulation: the user removed a folder and this computer came to show it again before its trash
// went up: a folder made at its place took the service's folder for its own (a mkdir answers with the folder
// already there), or a start's check brought back what the service had moved into it. The trash found the
// items shown there, "moved them back" to where they already were and looked again, without end; and had it
// gone up, it would have taken them. Another folder of the drive renamed to its place is not it: the trash
// goes whole. One moved there from another drive is: it is made anew in this drive, at that path.
enum class AtItsPlace { ItsRowAgain, AFolderWithoutRow, AnotherFoldersPlaceholder, AFolderOfAnotherDrive };

class FolderShownAgainTest : public ServiceChangesTest, public ::testing::WithParamInterface<AtItsPlace> {};

TEST_P(FolderShownAgainTest, KeepsWhatItShowsAndTrashesOnlyWhatItsRemovalTook) {
  const AtItsPlace at = GetParam();
  synced_folder("q", "My Drive/q");
  synced_file("seen", "My Drive/q/seen.txt");
  batch({host_->user_remove("My Drive/q")}, 1000);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/q", "q")));
  json listed = json::array({item("seen", "/q/seen.txt")});
  switch (at) {
    case AtItsPlace::ItsRowAgain:
      synced_folder("q", "My Drive/q");
      break;
    case AtItsPlace::AFolderWithoutRow:
      host_->user_make_folder("My Drive/q");
      break;
    case AtItsPlace::AnotherFoldersPlaceholder:
      ASSERT_TRUE(
          host_->create_placeholder("My Drive/q", PlaceholderRecord{"other", "t1", 0, 0, true, false}));
      break;
    case AtItsPlace::AFolderOfAnotherDrive:
      ASSERT_TRUE(
          host_->create_placeholder("My Drive/q", PlaceholderRecord{"other", "t2", 0, 0, true, false}));
      break;
  }
  synced_file("new", "My Drive/q/new.txt");
  if (at != AtItsPlace::AnotherFoldersPlaceholder) listed.push_back(item("new", "/q/new.txt"));

  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(200, listing(listed).dump());
  if (at == AtItsPlace::AnotherFoldersPlaceholder) {
    service_.answer(200, R"({"trashed":1})");
    pass();
    EXPECT_TRUE(jobs().empty());
    EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr("trash"));
    return;
  }
  pass();
  std::vector<DriveJob> expected = {job(JobKind::Trash, "My Drive/q/seen.txt", "seen")};
  // A folder brought back without its row gets it from its mkdir, which answers with the service's folder.
  if (at != AtItsPlace::ItsRowAgain) expected.push_back(job(JobKind::Mkdir, "My Drive/q"));
  EXPECT_THAT(jobs(), ::testing::ElementsAreArray(expected));
  for (const std::string& sent : service_.sent) {
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("trash")));
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("move")));
  }
  EXPECT_TRUE(drive_store_trash_content(store(), "t1", "q")->empty());
}

// Seen in the simulation: of a removed folder shown here again, a subfolder the removal took goes to the
// trash on its own. Its trash knew nothing of what the user had seen in it, and took a file the service put
// there after the removal.
TEST_F(ServiceChangesTest, ASubfolderTrashedFromAFolderShownAgainTakesOnlyWhatTheRemovalTook) {
  synced_folder("q", "My Drive/q");
  synced_folder("sub", "My Drive/q/sub");
  synced_file("deep", "My Drive/q/sub/deep.txt");
  batch({host_->user_remove("My Drive/q")}, 1000);
  synced_folder("q", "My Drive/q");
  json folder = item("sub", "/q/sub");
  folder["nodeType"] = "FOLDER";
  service_.answer(200, R"({"nodeId":"q","path":"/q","nodeType":"FOLDER"})");
  service_.answer(200, listing({folder}).dump());
  pass();
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/q/sub", "sub")));

  service_.answer(200, R"({"nodeId":"sub","path":"/q/sub","nodeType":"FOLDER"})");
  service_.answer(200, listing({item("deep", "/q/sub/deep.txt"), item("late", "/q/sub/late.txt")}).dump());
  pass();
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/q/late.txt", "late"),
                                             job(JobKind::Trash, "My Drive/q/sub", "sub")));
  for (const std::string& sent : service_.sent)
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("trash")));
}

// Seen in the simulation: work that settled after the user removed a folder left a row inside it, with
// nothing here; or a rename here left the rows of what the folder held at its old name, a folder this
// computer no longer shows. The trash "moved back" the row's item to a place the service did not have, or
// to where it already was, and looked again, without end. The item goes with the folder the user removed.
TEST_F(ServiceChangesTest, ARowLeftWhereNothingIsShownGoesWithTheTrash) {
  struct Case {
    const char* folder;   // the removed one
    const char* left_at;  // where a row of an item now in it was left
  };
  const Case cases[] = {{"q", "My Drive/q/late.txt"}, {"r", "My Drive/Old/late.txt"}};
  int64_t now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_at);
    service_.sent.clear();
    const std::string folder = c.folder;
    const std::string left_at = c.left_at;
    synced_folder(folder, "My Drive/" + folder);
    synced_file("a" + folder, "My Drive/" + folder + "/a.txt");
    batch({host_->user_remove("My Drive/" + folder)}, now += 1000);
    DriveNode left = node("late" + folder, left_at);
    left.server_path = left_at.substr(left_at.find('/') + 1);
    ASSERT_TRUE(drive_store_upsert_node(store(), left));

    service_.answer(200, json{{"nodeId", folder}, {"path", "/" + folder}, {"nodeType", "FOLDER"}}.dump());
    service_.answer(200, listing({item("a" + folder, "/" + folder + "/a.txt"),
                                  item("late" + folder, "/" + folder + "/late.txt")})
                             .dump());
    service_.answer(200, R"({"trashed":1})");
    pass();
    expect_trashed_whole();
    EXPECT_FALSE(row("late" + folder));
  }
}

// Seen in the simulation: the user renamed a folder, removed it before the rename went up, and made a folder
// of its old name, whose contents went up into the removed one (still at that path on the service). The
// trash "moved back" those items to where they already were and looked again, without end. The folder made
// there keeps them and becomes the service's folder; what the removal took goes to the trash.
TEST_F(ServiceChangesTest, AFolderMadeAtTheRemovedFoldersServicePathKeepsWhatWentUpIntoIt) {
  synced_folder("q", "My Drive/q");
  synced_file("seen", "My Drive/q/seen.txt");
  batch({host_->user_remove("My Drive/q")}, 1000);
  host_->user_make_folder("My Drive/Archive");
  synced_file("new", "My Drive/Archive/new.txt");

  service_.answer(200, R"({"nodeId":"q","path":"/Archive","nodeType":"FOLDER"})");
  service_.answer(200, listing({item("seen", "/Archive/seen.txt"), item("new", "/Archive/new.txt")}).dump());
  pass();
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Archive/seen.txt", "seen"),
                                             job(JobKind::Mkdir, "My Drive/Archive")));
  for (const std::string& sent : service_.sent) {
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("trash")));
    EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("move")));
  }
}

INSTANTIATE_TEST_SUITE_P(Each, FolderShownAgainTest,
                         ::testing::Values(AtItsPlace::ItsRowAgain, AtItsPlace::AFolderWithoutRow,
                                           AtItsPlace::AnotherFoldersPlaceholder,
                                           AtItsPlace::AFolderOfAnotherDrive));

}  // namespace
}  // namespace quorvel::drive
