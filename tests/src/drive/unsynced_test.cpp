/*
 * Checks drive_keep_unsynced_file, which moves a file from the Drive folder into the kept-files
 * folder at the given relative path, numbering the name when that place is taken. The setup fills
 * both folders with clashing names.
 */
#include "src/drive/unsynced.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/temp_dir.hpp"

namespace quorvel::drive {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DriveKeepUnsyncedFile, TakesTheNextFreeNumberAndReplacesNothing) {
  platform::emulated::TempDir dir;
  fs::path drive = dir.path() / "Quorvel Drive";
  fs::path kept = dir.path() / "Quorvel Drive - unsynced files";
  fs::create_directories(drive / "Docs");
  fs::create_directories(kept / "Docs");
  std::ofstream(drive / "Docs" / "report.docx") << "mine";
  std::ofstream(kept / "Docs" / "report.docx") << "first";
  std::ofstream(kept / "Docs" / "report (2).docx") << "second";
  std::ofstream(drive / "notes") << "n";
  std::ofstream(kept / "notes") << "old";
  std::ofstream(drive / ".profile") << "p";

  // report.docx and report (2).docx are both taken, so the number goes to 3 before the extension,
  // and the kept files stay as they were.
  auto moved = drive_keep_unsynced_file(drive / "Docs" / "report.docx", kept, "Docs/report.docx");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, kept / "Docs" / "report (3).docx");
  EXPECT_EQ(read(*moved), "mine");
  EXPECT_EQ(read(kept / "Docs" / "report.docx"), "first");
  // A name with no extension gets the number at its end.
  EXPECT_EQ(drive_keep_unsynced_file(drive / "notes", kept, "notes").value(), kept / "notes (2)");
  // Leading slashes of the relative path are dropped, and the dot file lands under its own name.
  EXPECT_EQ(drive_keep_unsynced_file(drive / ".profile", kept, "//.profile").value(), kept / ".profile");
  // A source that does not exist gives no result.
  EXPECT_FALSE(drive_keep_unsynced_file(drive / "missing", kept, "missing"));
}

}  // namespace
}  // namespace quorvel::drive
