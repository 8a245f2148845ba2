#pragma once

// A store file of its own per test, in a folder removed afterwards.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/store.hpp"

namespace quorvel::drive::testing {

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture()
      : folder_(std::filesystem::temp_directory_path() /
                ("quorvel-drive-store-" + base::hex_lower(base::random_bytes(8)))) {
    std::filesystem::create_directories(folder_);
  }
  ~StoreFixture() override {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path file() const { return folder_ / "c-1.sqlite"; }

  // Opens the store file (migrating it) and keeps it for the test.
  DriveStore& open(bool* records_reset = nullptr) {
    auto opened = drive_store_open(file());
    EXPECT_TRUE(opened) << opened.error();
    if (records_reset) *records_reset = opened->records_reset;
    store_ = std::move(opened->store);
    return *store_;
  }

  // Runs raw SQL on the open store, as another program or an older version would have written it.
  void raw(const char* batch) {
    auto done = store_->db.exec(batch);
    ASSERT_TRUE(done) << done.error().text;
  }

  static DriveNode node(std::string node_id, std::string rel, std::string table_id = "t1") {
    DriveNode n;
    n.node_id = std::move(node_id);
    n.table_id = std::move(table_id);
    n.root_key = "r1";
    n.server_path = rel;
    n.rel = std::move(rel);
    return n;
  }

  std::filesystem::path folder_;
  std::unique_ptr<DriveStore> store_;
};

}  // namespace quorvel::drive::testing
