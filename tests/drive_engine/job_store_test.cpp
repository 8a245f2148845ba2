/*
 * Tests for the persistent job queue: how jobs are stored and read back by due time, retried and
 * deleted, how a newer upload replaces a queued one, how bad rows and planning errors are handled,
 * and how busy paths are gathered. Each test opens a fresh store from the fixture. Most checks
 * read the queue back through `drive_store_due_jobs`, so they depend on the store's queue order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "drive_engine/store_fixture.hpp"
#include "src/drive/engine/job_store.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;
using JobStoreTest = testing::StoreFixture;

// Reads up to 100 jobs due at `now` and turns each into "kind rel", so a test can compare queue
// order as plain strings. `value()` throws if the read fails.
std::vector<std::string> due_rels(DriveStore& store, int64_t now = 0) {
  std::vector<std::string> out;
  const auto jobs = drive_store_due_jobs(store, now, 100).value();
  for (const DriveJob& job : jobs) out.push_back(fmt::format("{} {}", job_kind_text(job.kind), job.rel));
  return out;
}

TEST_F(JobStoreTest, AJobRoundTripsWithEveryField) {
  DriveStore& store = open();
  DriveJob job = drive_job_new(JobKind::Replace, "D/a.txt");
  job.node_id = "n1";
  job.table_id = "t1";
  job.expected_version = 4;
  job.target = "n2";
  job.attempts = 3;
  job.next_at_ms = 50;
  job.last_error = "boom";
  drive_store_enqueue_job(store, std::vector{job});
  // A job becomes due when `now` reaches `next_at_ms`: at 49 nothing is due, and at 50 this job
  // is.
  EXPECT_EQ(drive_store_due_jobs(store, 49, 10).value().size(), 0u);
  auto due = drive_store_due_jobs(store, 50, 10).value();
  ASSERT_EQ(due.size(), 1u);
  // The store assigns the id, so it is copied into `job` before comparing; every other field must
  // then come back unchanged.
  job.id = due[0].id;
  EXPECT_GT(job.id, 0);
  EXPECT_EQ(due[0], job);

  ASSERT_TRUE(drive_store_job_retry(store, job.id, 4, 900, "later"));
  // The retry moved `next_at_ms` to 900, so the earliest due time follows it.
  EXPECT_EQ(drive_store_earliest_job_ms(store).value(), 900);
  due = drive_store_due_jobs(store, 900, 10).value();
  EXPECT_EQ(due[0].attempts, 4u);
  EXPECT_EQ(due[0].last_error, "later");
  ASSERT_TRUE(drive_store_delete_job(store, job.id));
  EXPECT_EQ(drive_store_earliest_job_ms(store).value(), std::nullopt);
}

TEST_F(JobStoreTest, ANewerUploadReplacesOnlyAQueuedUploadOfThePath) {
  DriveStore& store = open();
  for (JobKind kind : {JobKind::Move, JobKind::Trash, JobKind::Mkdir, JobKind::Replace})
    drive_store_enqueue_job(store, std::vector{drive_job_new(kind, "D/x.txt")});
  // The upload of "D/x.txt" is then replaced by the one for "D/X.TXT", matched without regard to
  // letter case. That leaves 6 jobs rather than 7, and the other kinds at the same path remain
  // queued.
  drive_store_enqueue_job(store, std::vector{drive_job_new(JobKind::Upload, "D/x.txt")});
  drive_store_enqueue_job(
      store, std::vector{drive_job_new(JobKind::Upload, "D/X.TXT"), drive_job_new(JobKind::Upload, "D/y")});
  EXPECT_THAT(due_rels(store), ElementsAre("move D/x.txt", "trash D/x.txt", "mkdir D/x.txt",
                                           "replace D/x.txt", "upload D/X.TXT", "upload D/y"));
  EXPECT_EQ(drive_store_job_counts(store).value(), 6);
  EXPECT_EQ(drive_store_job_counts(store, JobKind::Upload).value(), 2);

  // An upload of another item at the path (a new file at the old name of one renamed away) leaves it queued.
  DriveJob of_node = drive_job_new(JobKind::Upload, "D/z");
  of_node.node_id = "n1";
  of_node.table_id = "t1";
  // An upload that carries a node id does not replace a plain upload at the same path, so there
  // are 2 + 2 = 4. Enqueuing `of_node` again replaces only its own queued copy, and the count
  // stays at 4.
  drive_store_enqueue_job(store, std::vector{of_node, drive_job_new(JobKind::Upload, "D/z")});
  EXPECT_EQ(drive_store_job_counts(store, JobKind::Upload).value(), 4);
  drive_store_enqueue_job(store, std::vector{of_node});
  EXPECT_EQ(drive_store_job_counts(store, JobKind::Upload).value(), 4);
}

TEST_F(JobStoreTest, APlanningErrorIsLoggedAndStoresNothing) {
  DriveStore& store = open();
  log::Capture capture;
  // `drive_store_enqueue_job` takes an expected value. An error is logged as a warning and nothing
  // is stored.
  drive_store_enqueue_job(store, std::unexpected(StoreError{"disk full"}));
  EXPECT_THAT(capture.messages(log::Level::warn, kEngineLogTarget),
              ElementsAre("drive: couldn't plan a local change: disk full"));
  EXPECT_EQ(drive_store_job_counts(store).value(), 0);
}

TEST_F(JobStoreTest, RowsThatCannotRunAreDroppedNotSkippedForever) {
  DriveStore& store = open();
  raw("INSERT INTO job (kind, rel) VALUES ('copy', 'D/1');"
      "INSERT INTO job (kind, rel) VALUES ('upload', 'D/good');"
      "INSERT INTO job (kind, rel, attempts) VALUES ('trash', 'D/2', 'many');"
      "INSERT INTO job (kind, rel, attempts) VALUES ('Upload', 'D/3', -5);"
      "INSERT INTO job (kind, rel, attempts) VALUES ('mkdir', 'D/4', -5);");
  log::Capture capture;
  // With a limit of 3, the read covers copy, good and trash. The unknown kind and the non-numeric
  // attempts are dropped with a warning, and only "D/good" is returned.
  auto due = drive_store_due_jobs(store, 0, 3);
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ((*due)[0].rel, "D/good");
  EXPECT_THAT(capture.messages(log::Level::warn, kEngineLogTarget),
              ElementsAre("drive: dropped a queued change it can't run (copy at D/1)",
                          "drive: dropped a queued change it can't run (trash at D/2)"));
  // The next read reaches the rows behind them.
  EXPECT_THAT(due_rels(store), ElementsAre("upload D/good", "mkdir D/4"));
  // A negative attempts value is read back as 0.
  EXPECT_EQ(drive_store_due_jobs(store, 0, 10).value()[1].attempts, 0u);
  EXPECT_EQ(drive_store_job_counts(store).value(), 2);
}

TEST_F(JobStoreTest, BusyPathsListEventsSafeSavesThenQueuedRels) {
  DriveStore& store = open();
  drive_store_enqueue_job(
      store, std::vector{drive_job_new(JobKind::Upload, "D/q"), drive_job_new(JobKind::Trash, "D/q"),
                         drive_job_new(JobKind::Move, "D/r")});
  std::vector<LocalEvent> events = {LocalRenamed{"D/a", "D/b"}, LocalChanged{"D/c"}, LocalRemoved{"D/a"}};
  SafeSaveEntry with_temp;
  with_temp.rel = "D/s";
  with_temp.temp_path = "D/s~tmp";
  SafeSaveEntry without_temp;
  without_temp.rel = "D/t";
  std::vector<SafeSaveEntry> saves = {with_temp, without_temp};
  // Paths come from the events in order, with both sides of a rename and repeats kept. Next come
  // each save's rel and its temp path if it has one. Last come the queued rels, with "D/q" listed
  // once.
  EXPECT_THAT(drive_busy_paths(store, events, saves).value(),
              ElementsAre("D/a", "D/b", "D/c", "D/a", "D/s", "D/s~tmp", "D/t", "D/q", "D/r"));
}

}  // namespace
}  // namespace quorvel::drive
