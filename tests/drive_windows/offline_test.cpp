/*
 * Tests the command that keeps Drive items on this device or frees up their space, and the
 * background hydration it starts. Each test builds a sync root through the DriveFolderTest fixture
 * and adds placeholders whose data is either only on the service (remote_file) or already on disk
 * (local_file). It then calls drive_platform_set_offline or drive_apply_pin_state and waits for
 * the host's hydrator to go idle. Only then does it check disk contents, pin states, fetch counts
 * and log lines. Tests that download call connect_serving first, so fetches are answered from the
 * fixture's `contents` map, which is read on other threads and so is always touched under `mutex`.
 */
#include "src/drive/windows/offline.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "drive_windows/fixture.hpp"

namespace quorvel::drive {
namespace {

// Adds two ways to seed the drive: placeholders whose bytes the fixture serves when fetched, and
// files written locally and then converted into in-sync placeholders.
class OfflineTest : public DriveFolderTest {
 protected:
  // A placeholder whose data is not here, served as `data` when fetched.
  fs::path remote_file(std::string_view rel, std::string node_id, std::string data) {
    {
      // Fetch callbacks read `contents` from hydrator threads, so the write happens under the
      // fixture's mutex; the key is "t1:" followed by the node id.
      std::lock_guard lock(mutex);
      contents["t1:" + node_id] = data;
    }
    // The record carries data.size(), so the placeholder shows its full size while none of its
    // bytes are local; "alpha", for example, gives a 5-byte placeholder.
    EXPECT_TRUE(host->create_placeholder(rel, file_record(node_id, static_cast<int64_t>(data.size()))));
    return root / rel;
  }
  // A placeholder in sync whose data is here.
  fs::path local_file(std::string_view rel, std::string node_id, std::string_view data) {
    // Writing plain data first and converting afterwards leaves the content on disk, so the
    // placeholder starts hydrated and in sync.
    fs::path path = write_plain(rel, data);
    EXPECT_TRUE(host->convert_to_placeholder(
        rel, file_record(std::move(node_id), static_cast<int64_t>(data.size()))));
    return path;
  }
  // Dereferences the placeholder info without a check, so `path` must already be a placeholder.
  bool hydrated(const fs::path& path) { return cf.placeholder_info(path)->hydrated; }
};

TEST_F(OfflineTest, OnlyItemsInsideARunningDriveCanChange) {
  make_host();
  write_plain("a.txt", "a");
  // Every path that does not name an item inside the running drive's root gets this one error.
  const CommandError not_in_drive{error_code::kNotAllowed, "That item isn't in Quorvel Drive."};
  // With no host the drive is off, and that message is returned in place of the scope error.
  EXPECT_EQ(drive_platform_set_offline(nullptr, (root / "a.txt").string(), true).error(),
            (CommandError{error_code::kNotAllowed, "Turn on Quorvel Drive first."}));
  // Rejected in turn: the root itself, with and without a trailing slash; a file beside the root;
  // a file in the unsynced folder; a ".." escape; a relative path; a doubled separator; and the
  // empty string.
  for (const std::string& path :
       {root.string(), root.string() + "/", (dir.path() / "a.txt").string(), unsynced.string() + "/a.txt",
        root.string() + "/../a.txt", std::string("a.txt"), root.string() + "//a.txt", std::string()}) {
    auto answer = drive_platform_set_offline(host, path, true);
    // Streaming `path` names the input that failed.
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), not_in_drive) << path;
  }
  const CommandError cannot{error_code::kIo, "Quorvel couldn't change that item."};
  // A missing path inside the drive passes the scope check, so it fails later as kIo instead of
  // kNotAllowed.
  EXPECT_EQ(drive_platform_set_offline(host, (root / "missing.txt").string(), true).error(), cannot);
  EXPECT_EQ(drive_platform_set_offline(host, (root / "a.txt").string(), true).error(), cannot)
      << "a plain file has no pin state to set";
}

TEST_F(OfflineTest, KeepingAFolderReadsInEveryFileWhoseDataIsNotHere) {
  connect_serving();
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  ASSERT_TRUE(host->create_folder("Docs/Sub"));
  fs::path a = remote_file("Docs/a.txt", "n1", "alpha");
  fs::path b = remote_file("Docs/Sub/b.txt", "n2", "beta");
  fs::path here = local_file("Docs/here.txt", "n3", "already here");
  // The folder is "Docs" but the command is given "docs", so the lookup has to match names without
  // regard to case.
  ASSERT_TRUE(drive_platform_set_offline(host, (root / "docs").string(), true));
  // Fetches run in the background; waiting for idle makes the reads below see the downloaded
  // bytes.
  host->hydrator().wait_idle();
  EXPECT_EQ(read_disk(a), "alpha");
  EXPECT_EQ(read_disk(b), "beta");
  EXPECT_EQ(read_disk(here), "already here");
  // b.txt sits one folder down, so the pin reaches nested items and not only direct children.
  EXPECT_EQ(cf.placeholder_info(b)->pin, platform::CfPinState::pinned);
  std::lock_guard lock(mutex);
  // here.txt was already hydrated and is not fetched, which leaves two fetches: one for a.txt and
  // one for b.txt.
  EXPECT_EQ(fetches.size(), 2u) << "one fetch per file whose data was not here";
}

TEST_F(OfflineTest, FreeingUpAFolderKeepsFilesWithLocalEdits) {
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  fs::path synced = local_file("Docs/synced.txt", "n1", "synced");
  fs::path edited = local_file("Docs/edited.txt", "n2", "before");
  // Writing after conversion puts the file out of sync with the service, so freeing it would lose
  // "after!".
  ASSERT_TRUE(cf.user_write(edited, 0, "after!"));
  fs::path plain = write_plain("Docs/plain.txt", "plain");
  ASSERT_TRUE(drive_platform_set_offline(host, (root / "Docs").string(), false));
  EXPECT_FALSE(hydrated(synced));
  // A freed placeholder reads back as zeros of its recorded length: 6 bytes for "synced".
  EXPECT_EQ(read_disk(synced), std::string(6, '\0')) << "its data is gone, its size kept";
  EXPECT_EQ(host->stat("Docs/synced.txt")->size, 6);
  EXPECT_TRUE(hydrated(edited));
  EXPECT_EQ(read_disk(edited), "after!");
  // A plain file has no placeholder state, so freeing its folder leaves it as it was.
  EXPECT_EQ(read_disk(plain), "plain");
}

TEST_F(OfflineTest, AnItemThatInheritsFollowsItsFolder) {
  connect_serving();
  make_host();
  struct Case {
    platform::CfPinState folder;
    bool data_here;
    bool data_after;
  };
  // Each case gives the top folder's state, whether the file's data starts local, and whether it
  // should be local afterwards. Pinned fetches missing data, unpinned frees local data, and
  // unspecified and excluded leave either state as it is.
  const Case cases[] = {
      {platform::CfPinState::pinned, false, true},     {platform::CfPinState::unpinned, true, false},
      {platform::CfPinState::unspecified, true, true}, {platform::CfPinState::unspecified, false, false},
      {platform::CfPinState::excluded, false, false},  {platform::CfPinState::excluded, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    SCOPED_TRACE(n);
    // The file inherits through a folder that inherits too.
    const std::string folder = fmt::format("F{}", n);
    ASSERT_TRUE(host->create_folder(folder));
    ASSERT_TRUE(host->create_folder(folder + "/Sub"));
    const std::string rel = folder + "/Sub/f.txt";
    fs::path file = c.data_here ? local_file(rel, fmt::format("n{}", n), "data")
                                : remote_file(rel, fmt::format("n{}", n), "data");
    // Sub is set to inherit and the top folder to the case's state, so the file's effective state
    // has to be found two levels above it.
    ASSERT_TRUE(cf.set_pin_state(root / folder / "Sub", platform::CfPinState::inherit, true));
    ASSERT_TRUE(cf.set_pin_state(root / folder, c.folder, false));
    // As the command carries it out from the folder, and the watcher from the file.
    drive_apply_pin_state(*host, root / folder);
    drive_apply_pin_state(*host, file);
    host->hydrator().wait_idle();
    EXPECT_EQ(hydrated(file), c.data_after);
    // The file's own state stays inherit; applying the folder's state does not copy it onto the
    // file.
    EXPECT_EQ(cf.placeholder_info(file)->pin, platform::CfPinState::inherit);
  }
}

TEST_F(OfflineTest, AnExcludedItemIsNeverPinnedNorFetched) {
  connect_serving();
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  fs::path excluded = remote_file("Docs/excluded.txt", "n1", "data");
  fs::path other = remote_file("Docs/other.txt", "n2", "more");
  ASSERT_TRUE(cf.set_pin_state(excluded, platform::CfPinState::excluded, false));

  // Keeping and freeing an excluded item both fail with the same kIo error.
  for (bool keep : {true, false})
    EXPECT_EQ(drive_platform_set_offline(host, excluded.string(), keep).error(),
              (CommandError{error_code::kIo, "Quorvel couldn't change that item."}));
  // Keeping the parent folder has to skip the excluded child while still fetching its sibling.
  ASSERT_TRUE(drive_platform_set_offline(host, (root / "Docs").string(), true));
  host->hydrator().wait_idle();
  EXPECT_EQ(cf.placeholder_info(excluded)->pin, platform::CfPinState::excluded);
  EXPECT_FALSE(hydrated(excluded));
  EXPECT_TRUE(hydrated(other));
  std::lock_guard lock(mutex);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].path, other);
}

TEST_F(OfflineTest, AFileInUseKeepsItsDataAndTheFailureIsLogged) {
  make_host();
  fs::path file = local_file("busy.txt", "n1", "busy");
  // An open handle makes the platform refuse to dehydrate the file with in_use.
  auto handle = cf.user_open(file);
  ASSERT_TRUE(handle);
  log::Capture capture;
  // The command still reports success; the refusal is only logged, and the file keeps its data.
  ASSERT_TRUE(drive_platform_set_offline(host, file.string(), false));
  EXPECT_TRUE(hydrated(file));
  EXPECT_EQ(capture.messages(kWindowsLogTarget),
            std::vector<std::string>{"drive: couldn't free up space for a file: " +
                                     platform::describe(platform::cf_error(platform::CfRefusal::in_use))});
  // Closes the handle so teardown is not blocked by it.
  cf.user_close(*handle);
}

TEST_F(OfflineTest, HydrationRunsOncePerFileOnAtMostFourThreads) {
  // Fetches wait until the test serves them, so that every thread is busy at once.
  std::vector<platform::CfFetchRequest> waiting;
  platform::CfCallbacks callbacks;
  // The callback only records each request, so every fetch stays pending, and holds its hydrator
  // thread, until the loop below serves it.
  callbacks.fetch_data = [&](const platform::CfFetchRequest& request) {
    std::lock_guard lock(mutex);
    waiting.push_back(request);
  };
  ASSERT_TRUE(cf.connect(root, callbacks));
  std::atomic<int> threads{0};
  // The spawner counts each thread it starts and reports success by returning an empty expected.
  make_host([&](std::function<void()> body) -> std::expected<void, std::string> {
    ++threads;
    std::thread(std::move(body)).detach();
    return {};
  });
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i)
    files.push_back(remote_file(fmt::format("f{}.txt", i), fmt::format("n{}", i), "data"));
  for (const fs::path& file : files) drive_hydrate_in_background(*host, file);
  // files[0] is asked for a second time while its first request may still be pending; this must
  // not add a second fetch.
  drive_hydrate_in_background(*host, files[0]);
  int served = 0;
  while (served < 6) {
    std::vector<platform::CfFetchRequest> now;
    {
      std::lock_guard lock(mutex);
      // Takes the batch under the lock and serves it outside it, so the callback can keep queuing
      // requests in the meantime.
      now.swap(waiting);
    }
    if (now.empty()) {
      std::this_thread::yield();
      continue;
    }
    // No more than four fetches are outstanding at once, matching the four-thread limit.
    EXPECT_LE(cf.pending_fetches(), 4u);
    for (const auto& request : now) {
      ++served;
      const std::string data = "data";
      // Answers each request with all 4 bytes at offset 0 and success, which completes that file.
      ASSERT_TRUE(cf.transfer_data(request.connection_key, request.transfer_key, request.request_key, 0, 4,
                                   std::span(reinterpret_cast<const uint8_t*>(data.data()), 4),
                                   platform::CfStatus::success));
    }
  }
  host->hydrator().wait_idle();
  // Six files were fetched with only four threads started, so queued work reuses running threads
  // instead of spawning one per file.
  EXPECT_EQ(threads.load(), 4);
  for (const fs::path& file : files) EXPECT_EQ(read_disk(file), "data");
  std::lock_guard lock(mutex);
  // Once all six are served nothing more arrives, so the repeated request for files[0] was merged
  // with the first.
  EXPECT_TRUE(waiting.empty()) << "a file asked for twice is read in once";
}

TEST_F(OfflineTest, WithoutAThreadTheFileStaysAPlaceholder) {
  connect_serving();
  // Every spawn fails, so no hydration can run.
  make_host([](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  fs::path file = remote_file("kept.txt", "n1", "data");
  log::Capture capture;
  // The command succeeds even though the download could not start.
  ASSERT_TRUE(drive_platform_set_offline(host, file.string(), true));
  host->hydrator().wait_idle();
  EXPECT_FALSE(hydrated(file));
  // The pin is set despite the failed spawn; only the fetch is missing.
  EXPECT_EQ(cf.placeholder_info(file)->pin, platform::CfPinState::pinned);
  EXPECT_EQ(capture.messages(kWindowsLogTarget),
            std::vector<std::string>{
                "drive: couldn't download a file kept on this device: Resource temporarily unavailable"});
}

TEST_F(OfflineTest, AFailedDownloadIsLoggedAndLeavesAPlaceholder) {
  connect_serving();
  make_host();
  // No content is stored for node "nobody", so the served fetch fails.
  ASSERT_TRUE(host->create_placeholder("unknown.txt", file_record("nobody", 10)));
  log::Capture capture;
  drive_hydrate_in_background(*host, root / "unknown.txt");
  host->hydrator().wait_idle();
  EXPECT_FALSE(hydrated(root / "unknown.txt"));
  ASSERT_EQ(capture.messages(kWindowsLogTarget).size(), 1u);
  // Only the prefix is compared, since the text after "failed:" comes from the fetch error.
  EXPECT_TRUE(capture.messages(kWindowsLogTarget)[0].starts_with(
      "drive: couldn't download a file kept on this device: failed:"));
}

}  // namespace
}  // namespace quorvel::drive
