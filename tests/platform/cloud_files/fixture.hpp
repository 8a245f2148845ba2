/*
 * Each test builds the fixture, calls register_and_connect before anything that raises callbacks,
 * then makes placeholders and drives user actions on cf. The callbacks append to the vectors under
 * mutex, and tests read them back through fetched() or by taking mutex. serve and content decide
 * whether and what serve_fetch sends. Threads started for fetches are joined in the destructor.
 */
#pragma once

// A sync root in a temporary folder with a provider that records each fetch and, when told to, serves it from
// a byte source in 1 MiB transfers on a thread of its own, as the program's download task would.

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "platform/temp_dir.hpp"

namespace quorvel::platform::emulated {

// Byte i is 'a' + (i*7 + i/4096) % 26. For example, byte 0 is 'a', byte 1 is 'h', and byte 4096 is
// 'a' + 28673 % 26, which is 'v'. Neighbouring bytes and the same spot in different pages
// therefore differ.
inline std::string pattern(int64_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return data;
}

class CloudFilesTest : public ::testing::Test {
 protected:
  // The lambda gives the emulation its base folder. dir is declared before cf, so the folder
  // exists by the time cf is built.
  CloudFilesTest() : cf([this] { return std::expected<std::filesystem::path, PlatformError>(dir.path()); }) {
    root = dir.path() / "Drive";
    std::filesystem::create_directories(root);
  }
  // The server threads call cf.transfer_data. Joining them here, before the members are destroyed,
  // keeps cf alive until every server has returned.
  ~CloudFilesTest() override {
    for (auto& thread : servers) thread.join();
  }

  // Registers the root, then connects with callbacks that only record what they receive, storing
  // the key in connection for later disconnects.
  void register_and_connect() {
    ASSERT_TRUE(cf.register_sync_root(root, CfSyncRootRegistration{}));
    CfCallbacks callbacks;
    callbacks.fetch_data = [this](const CfFetchRequest& request) {
      std::lock_guard lock(mutex);
      fetches.push_back(request);
      // When serve is set, each request gets its own server thread. The thread is added to servers
      // under the lock, since callbacks may come from several threads.
      if (serve) servers.emplace_back([this, request] { serve_fetch(request); });
    };
    callbacks.cancel_fetch_data = [this](CfTransferKey key) {
      std::lock_guard lock(mutex);
      canceled.push_back(key);
    };
    callbacks.delete_completed = [this](const std::filesystem::path& path) {
      std::lock_guard lock(mutex);
      deleted.push_back(path);
    };
    callbacks.rename_completed = [this](const std::filesystem::path& to, const std::filesystem::path& from) {
      std::lock_guard lock(mutex);
      renamed.emplace_back(from, to);
    };
    auto key = cf.connect(root, callbacks);
    ASSERT_TRUE(key) << describe(key.error());
    connection = *key;
  }

  // Serves the required range widened to pages and cut at the size, in 1 MiB pieces.
  void serve_fetch(const CfFetchRequest& request) {
    // The first fetch test gives an example: required 5000 + 10 widens to start 4096 and end min(3
    // MiB, 8192) = 8192, which is one 4096-byte piece.
    int64_t start = request.required_offset / 4096 * 4096;
    int64_t end =
        std::min(request.file_size, (request.required_offset + request.required_length + 4095) / 4096 * 4096);
    for (int64_t at = start; at < end; at += 1 << 20) {
      int64_t length = std::min<int64_t>(1 << 20, end - at);
      if (length % 4096 != 0 && at + length != request.file_size) length = request.file_size - at;
      transfers.fetch_add(1);
      std::string piece = content.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
      auto sent = cf.transfer_data(
          request.connection_key, request.transfer_key, request.request_key, at, length,
          std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), CfStatus::success);
      // Stops at the first refused transfer, as happens once a fetch was cancelled, timed out or
      // disconnected.
      if (!sent) return;
    }
  }

  // The metadata time is in milliseconds; the placeholder test sees it as 1'700'000'000 seconds. A
  // failed creation is recorded as a test failure but still returns the path.
  std::filesystem::path placeholder(std::string_view name, int64_t size, std::string identity = "t1:n1") {
    CfPlaceholderCreate entry;
    entry.name = std::string(name);
    entry.metadata = CfMetadata{1'700'000'000'000, false, false, size};
    entry.identity = std::move(identity);
    auto made = cf.create_placeholder(root, entry);
    EXPECT_TRUE(made) << describe(made.error());
    return root / name;
  }

  // Returns a copy so that polling loops never hold the lock while server threads and callbacks
  // append.
  std::vector<CfFetchRequest> fetched() {
    std::lock_guard lock(mutex);
    return fetches;
  }

  TempDir dir;
  std::filesystem::path root;
  EmulatedCloudFiles cf;
  CfConnectionKey connection = 0;
  // Server threads read this, so a test sets it before the read that raises the fetch.
  std::string content;
  bool serve = true;
  // Atomic because each server thread counts its own transfers.
  std::atomic<int> transfers{0};
  std::mutex mutex;
  std::vector<CfFetchRequest> fetches;
  std::vector<CfTransferKey> canceled;
  std::vector<std::filesystem::path> deleted;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed;
  std::vector<std::thread> servers;
};

// Turns a success into nullopt and a failure into its refusal kind, so an EXPECT_EQ can compare
// either.
inline std::optional<CfRefusal> refusal(const std::expected<void, PlatformError>& result) {
  if (result) return std::nullopt;
  return cf_refusal_of(result.error());
}

}  // namespace quorvel::platform::emulated
