/*
 * Base fixture for the Drive tests on the emulated cloud files. The constructor registers the
 * folder as a sync root, make_host builds a WindowsDriveHost over it, and connect_serving installs
 * a fetch callback that records the request and serves it on a new thread. Those threads are kept
 * in `servers` under `mutex` and joined by join_servers or the destructor. Helpers write and read
 * plain files and count allocated blocks. file_record and folder_record build records with table
 * id "t1".
 */
#pragma once

// A Drive folder in a temporary folder, registered and connected through the emulated cloud files, with a
// host over it. Until a test connects callbacks of its own, fetches are served from `contents` (by identity)
// on threads of the fixture, as the download task would.

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "platform/temp_dir.hpp"
#include "src/drive/windows/host.hpp"

namespace quorvel::drive {

namespace fs = std::filesystem;
using platform::emulated::EmulatedCloudFiles;

class DriveFolderTest : public ::testing::Test {
 protected:
  // dir is declared before the other members, so root and unsynced can be built from its path;
  // unsynced sits beside root, not inside it.
  DriveFolderTest()
      : cf([this] { return std::expected<fs::path, platform::PlatformError>(dir.path()); }),
        root(dir.path() / "Quorvel Drive"),
        unsynced(dir.path() / "Quorvel Drive - unsynced files") {
    fs::create_directories(root);
    EXPECT_TRUE(cf.register_sync_root(root, platform::CfSyncRootRegistration{}));
  }
  ~DriveFolderTest() override {
    // Waits for the host's hydrator first, since its work can raise fetches that add serving
    // threads; a thread added after the join would still be joinable when destroyed.
    if (host) host->hydrator().wait_idle();
    join_servers();
  }

  void make_host(DriveThreadSpawn spawn = {}) {
    host = std::make_shared<WindowsDriveHost>(cf, root, unsynced, std::move(spawn));
  }

  // Connects a provider that serves each fetch whole from `contents`, or fails it when the identity has none.
  void connect_serving() {
    platform::CfCallbacks callbacks;
    callbacks.fetch_data = [this](const platform::CfFetchRequest& request) {
      std::lock_guard lock(mutex);
      fetches.push_back(request);
      servers.emplace_back([this, request] { serve(request); });
    };
    auto key = cf.connect(root, callbacks);
    ASSERT_TRUE(key);
    connection = *key;
  }

  void serve(const platform::CfFetchRequest& request) {
    std::string data;
    {
      std::lock_guard lock(mutex);
      auto found = contents.find(request.identity);
      // The stored content must match the requested file size exactly; otherwise the required
      // range is failed instead of served short.
      if (found == contents.end() || static_cast<int64_t>(found->second.size()) != request.file_size) {
        (void)cf.transfer_data(request.connection_key, request.transfer_key, request.request_key,
                               request.required_offset, request.required_length, std::nullopt,
                               platform::CfStatus::unsuccessful);
        return;
      }
      // Copied out under the lock and transferred whole, from offset 0, after the lock is
      // released.
      data = found->second;
    }
    (void)cf.transfer_data(
        request.connection_key, request.transfer_key, request.request_key, 0, request.file_size,
        std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), platform::CfStatus::success);
  }

  void join_servers() {
    // Takes the threads out under the lock and joins them after releasing it, because each serving
    // thread locks the same mutex and would otherwise deadlock.
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex);
      running.swap(servers);
    }
    for (auto& thread : running) thread.join();
  }

  // Writes a plain file (with its folders) at a relative path.
  fs::path write_plain(std::string_view rel, std::string_view data) {
    fs::path path = root / rel;
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
    return path;
  }

  static std::string read_disk(const fs::path& path) {
    std::string out;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      // A missing or unreadable file gives an empty string.
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, got);
      std::fclose(file);
    }
    return out;
  }

  static int64_t allocated_blocks(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // st_blocks counts 512-byte units; a failed stat leaves the zeroed struct, giving 0.
    return st.st_blocks;
  }

  platform::emulated::TempDir dir;
  EmulatedCloudFiles cf;
  fs::path root;
  fs::path unsynced;
  std::shared_ptr<WindowsDriveHost> host;
  platform::CfConnectionKey connection = 0;
  std::mutex mutex;
  std::map<std::string, std::string> contents;
  std::vector<platform::CfFetchRequest> fetches;
  std::vector<std::thread> servers;
};

inline PlaceholderRecord file_record(std::string node_id, int64_t size,
                                     int64_t mtime_ms = 1'700'000'000'000) {
  // Fields run node id, table id, size, mtime in milliseconds, the folder flag that folder_record
  // sets, and one more flag left false.
  return PlaceholderRecord{std::move(node_id), "t1", size, mtime_ms, false, false};
}

inline PlaceholderRecord folder_record(std::string node_id) {
  return PlaceholderRecord{std::move(node_id), "t1", 0, 1'700'000'000'000, true, false};
}

}  // namespace quorvel::drive
