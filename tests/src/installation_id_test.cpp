/*
 * Tests installation_id_in, which returns the id stored in an "installation-id" file in the given
 * folder or else creates, stores and returns a new version-4 UUID. Each test gets its own
 * temporary folder, removed before and after it runs. write() puts raw bytes in the file and
 * stored() reads them back, so the tests can check both the returned id and what was persisted.
 */
#include "src/installation_id.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class InstallationIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests from sharing a folder.
    folder_ = fs::temp_directory_path() / ("quorvel-installation-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left over from an earlier run that did not reach TearDown.
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& bytes) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "installation-id", std::ios::binary) << bytes;
  }
  std::string stored() const {
    std::ifstream in(folder_ / "installation-id", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A new id must parse as version 4 and match its own hyphenated rendering exactly, which rules
  // out braces, prefixes and the unhyphenated form.
  static bool is_new_form(const std::string& id) {
    auto uuid = base::Uuid::parse(id);
    return uuid && uuid->version() == 4 && uuid->hyphenated() == id;
  }

  fs::path folder_;
};

TEST_F(InstallationIdTest, KeepsAStoredIdInAnyOfItsForms) {
  // Surrounding whitespace is trimmed but letter case, braces, the urn prefix and the unhyphenated
  // form are all returned as stored, and the file is left byte for byte as it was.
  const std::pair<std::string, std::string> cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {"\n  67E55044-10B1-426F-9247-BB680E5FE0C8 \r\n", "67E55044-10B1-426F-9247-BB680E5FE0C8"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", "{67e55044-10b1-426f-9247-bb680e5fe0c8}"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {"67e5504410b1426f9247bb680e5fe0c8\n", "67e5504410b1426f9247bb680e5fe0c8"},
  };
  for (const auto& [file, expected] : cases) {
    write(file);
    EXPECT_EQ(installation_id_in(folder_), expected);
    EXPECT_EQ(stored(), file) << "a kept id is not rewritten";
  }
}

TEST_F(InstallationIdTest, ReplacesAnythingElseWithANewId) {
  // Text that is not an id, an empty file, a truncated id and an id followed by an invalid byte
  // are all replaced, and a second call returns the replacement from the file.
  for (const std::string& file : {std::string("not an id"), std::string(""), std::string("67e55044-10b1"),
                                  std::string("67e55044-10b1-426f-9247-bb680e5fe0c8\xff")}) {
    write(file);
    std::string id = installation_id_in(folder_);
    EXPECT_TRUE(is_new_form(id)) << id;
    EXPECT_EQ(stored(), id);
    EXPECT_EQ(installation_id_in(folder_), id);
  }
}

TEST_F(InstallationIdTest, MakesTheFolderAndTheFileOnFirstNeed) {
  std::string id = installation_id_in(folder_ / "deeper");
  EXPECT_TRUE(is_new_form(id));
  folder_ /= "deeper";
  EXPECT_EQ(stored(), id);
  EXPECT_EQ(fs::directory_iterator(folder_)->path().filename(), "installation-id")
      << "no temporary file is left";
}

TEST_F(InstallationIdTest, AnUnwritableFolderGivesAFreshIdEachTime) {
  // Makes the folder, then puts a plain file where a directory would have to be, so the target
  // folder can never be created.
  write("");
  fs::remove(folder_ / "installation-id");
  std::ofstream(folder_ / "file") << "x";
  auto unwritable = folder_ / "file" / "app";
  std::string first = installation_id_in(unwritable);
  std::string second = installation_id_in(unwritable);
  EXPECT_TRUE(is_new_form(first));
  EXPECT_TRUE(is_new_form(second));
  // Nothing can be stored, so no id carries over between calls.
  EXPECT_NE(first, second);
}

TEST_F(InstallationIdTest, FirstCallersAtOnceGetOneId) {
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  // Eight threads make the first call together; they must all see the one id that ends up in the
  // file.
  for (auto& id : ids) threads.emplace_back([&] { id = installation_id_in(folder_); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(stored(), ids.front());
}

}  // namespace
}  // namespace quorvel
