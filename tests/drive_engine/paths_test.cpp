/*
 * Pins down by example the engine's pure string helpers: path handling, extension splitting,
 * comparison that folds A-Z, escaping between service names and local names, ignored names,
 * identities and collision-free local names. Each test calls the helpers directly with literal
 * inputs. Only the last test keeps state, the taken list it grows call by call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

TEST(DrivePathsTest, PathFunctions) {
  EXPECT_EQ(drive_path_normalize("a\\b//c/"), "a/b/c");
  // Only the leading slash goes; dot and dot-dot parts stay as text and are not resolved.
  EXPECT_EQ(drive_path_normalize("/./../x"), "./../x");
  EXPECT_EQ(drive_path_normalize(""), "");
  // The server form is the normalized path under one leading slash, so the empty path becomes the
  // root.
  EXPECT_EQ(drive_server_path("a\\b//c/"), "/a/b/c");
  EXPECT_EQ(drive_server_path(""), "/");

  EXPECT_EQ(drive_path_file_name("a/b/c.txt"), "c.txt");
  EXPECT_EQ(drive_path_file_name("c"), "c");
  EXPECT_EQ(drive_path_parent("a/b/c"), "a/b");
  EXPECT_EQ(drive_path_parent("c"), "");
  EXPECT_EQ(drive_path_join("", "b"), "b");
  EXPECT_EQ(drive_path_join("a", ""), "a");
  EXPECT_EQ(drive_path_join("a", "b"), "a/b");

  struct Split {
    const char* name;
    const char* stem;
    std::optional<std::string_view> ext;
  };
  for (const Split& c :
       {Split{"report.final.docx", "report.final", "docx"}, Split{".gitignore", ".gitignore", {}},
        Split{"notes.", "notes.", {}}, Split{"README", "README", {}}}) {
    // An extension needs text on both sides of the last dot, so .gitignore and notes. keep the
    // whole name as stem.
    auto [stem, ext] = drive_name_split_ext(c.name);
    EXPECT_EQ(stem, c.stem) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }

  // The empty prefix holds every path. Otherwise the prefix must end at a slash or at the path's
  // end, and letter case counts.
  EXPECT_TRUE(drive_path_within("a/b", ""));
  EXPECT_TRUE(drive_path_within("a/b", "a"));
  EXPECT_TRUE(drive_path_within("a", "a"));
  EXPECT_FALSE(drive_path_within("ab", "a"));
  EXPECT_FALSE(drive_path_within("A/b", "a"));
  EXPECT_EQ(drive_path_strip_prefix("a/b/c", "a"), "b/c");
  EXPECT_EQ(drive_path_strip_prefix("a", "a"), "");
  EXPECT_EQ(drive_path_strip_prefix("a", ""), "a");
  // A prefix that is not made of whole path parts gives nullopt, unlike an exact match, whose rest
  // is empty.
  EXPECT_EQ(drive_path_strip_prefix("ab", "a"), std::nullopt);

  EXPECT_TRUE(drive_rel_equal("Docs/Report.TXT", "docs/report.txt"));
  EXPECT_FALSE(drive_rel_equal("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));  // only A-Z fold
}

TEST(DriveNamesTest, SafeNamesAndTheirUndoing) {
  struct Case {
    std::string service;
    std::string local;
    std::string back;  // the local name with its escapes undone
  };
  // Each case is checked both ways. Reserved characters, control bytes and a final dot or space
  // are escaped. A percent sign is not escaped (50%, a%41). Undoing leaves %2F as it is, so no
  // slash comes back inside a name.
  const Case cases[] = {
      {"a:b", "a%3Ab", "a:b"},
      {"notes.", "notes%2E", "notes."},
      {"a.b", "a.b", "a.b"},
      {"trail ", "trail%20", "trail "},
      {"in\tside", "in%09side", "in\tside"},
      {"end\t", "end%09", "end\t"},
      {"50%", "50%", "50%"},
      {"a%41", "a%41", "a%41"},
      {"q\"<>|?*\\", "q%22%3C%3E%7C%3F%2A%5C", "q\"<>|?*\\"},
      {"\xC3\xA9t\xC3\xA9.", "\xC3\xA9t\xC3\xA9%2E", "\xC3\xA9t\xC3\xA9."},
      {"", "", ""},
      // Service names that would leave their folder.
      {".", "%2E", "."},
      {"..", ".%2E", ".."},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"../../x", "..%2F..%2Fx", "..%2F..%2Fx"},
      {"con\x01trol", "con%01trol", "con\x01trol"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drive_local_safe_name(c.service), c.local) << c.service;
    EXPECT_EQ(drive_server_rest_from_local(c.local), c.back) << c.service;
  }
  EXPECT_EQ(drive_server_rest_from_local("a%3ab"), "a:b");
  EXPECT_EQ(drive_server_rest_from_local("x%2"), "x%2");

  // Each part is escaped on its own and the outer slashes go; the reverse also collapses the
  // double slash.
  EXPECT_EQ(drive_local_rest_from_server("/a:/../b./"), "a%3A/.%2E/b%2E");
  EXPECT_EQ(drive_server_rest_from_local("a%3A/.%2E//b%2E"), "a:/../b.");
}

TEST(DriveNamesTest, IgnoredNames) {
  // Letter case is ignored (Thumbs.DB, notes.TMP). ~$ and ._ match even alone, while .tmp counts
  // only as the whole ending of a name.
  for (const char* name :
       {"Thumbs.DB", "ehthumbs.db", "ehthumbs_vista.db", "desktop.ini", ".DS_Store", "~$report.docx",
        "._photo.jpg", ".~lock.notes.odt#", "notes.TMP", ".tmp", "~$", "._"})
    EXPECT_TRUE(drive_is_ignored_name(name)) << name;
  for (const char* name : {"~report.docx", ".tmpfile", "$x", "~", ".~lock#", "tmp", "", "a.tmp.txt"})
    EXPECT_FALSE(drive_is_ignored_name(name)) << name;
  EXPECT_TRUE(drive_path_has_ignored_part("D/~$x/a.txt"));
  EXPECT_FALSE(drive_path_has_ignored_part("D/x/a.txt"));
}

TEST(DriveNamesTest, Identity) {
  using Pair = std::pair<std::string, std::string>;
  // The split is at the last colon, so a table id may itself hold colons; both halves must be
  // non-empty.
  EXPECT_EQ(drive_split_identity("t1:n:7"), (Pair{"t1:n", "7"}));
  EXPECT_EQ(drive_split_identity(drive_identity("t1", "42")), (Pair{"t1", "42"}));
  for (const char* bad : {":7", "t1:", "t1", ""}) EXPECT_EQ(drive_split_identity(bad), std::nullopt) << bad;
}

TEST(DriveNamesTest, UniqueLocalNamesCountBeforeTheExtension) {
  std::vector<std::string> taken;
  // taken stands for the folder: the callback calls a candidate used when any earlier result
  // equals it with A-Z folded.
  auto add = [&](std::string_view name, bool is_dir) {
    taken.push_back(drive_unique_local_name(name, is_dir, [&](std::string_view candidate) {
      for (const auto& t : taken)
        if (drive_rel_equal(t, candidate)) return true;
      return false;
    }));
    return taken.back();
  };
  EXPECT_EQ(add("Plans", true), "Plans");
  EXPECT_EQ(add("plans", true), "plans (2)");
  EXPECT_EQ(add("Plans", true), "Plans (3)");
  EXPECT_EQ(add("notes.txt", false), "notes.txt");
  // A file's counter goes before its extension. A folder's dot starts no extension, so v1.0 gets
  // (2) at the end.
  EXPECT_EQ(add("notes.txt", false), "notes (2).txt");
  EXPECT_EQ(add("README", false), "README");
  EXPECT_EQ(add("README", false), "README (2)");
  EXPECT_EQ(add("v1.0", true), "v1.0");
  EXPECT_EQ(add("v1.0", true), "v1.0 (2)");
}

}  // namespace
}  // namespace quorvel::drive
