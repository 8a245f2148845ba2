/*
 * Checks the two-way mapping between paths under the local Drive folder and drive locations. Each
 * root gets a top-level folder, shared-with-me items get subfolders of it, and names are escaped
 * and told apart on the way. sample() builds one set of roots that is resolved against in both
 * directions. The second test also checks that each mapped path resolves back to its table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/drive/engine/error.hpp"
#include "src/drive/engine/roots.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;

// Arguments follow Root's field order. By default the root is writable and of My Drive kind, and
// its empty path puts it at the top of its table.
Root root(std::string key, std::string name, std::string table, std::string path = "", bool writable = true,
          RootKind kind = RootKind::MyDrive) {
  return Root{std::move(key), std::move(name), std::move(table), std::move(path), writable, kind};
}

SharedRoot shared(std::string table, std::string node, std::string path, std::string name, bool writable) {
  return SharedRoot{std::move(table), std::move(node), std::move(path), std::move(name), true, writable};
}

DriveRoots sample() {
  DriveRoots roots;
  // proj and p24 share table t-team at nested paths; p24's path carries stray slashes that
  // resolving ignores.
  roots.drives = {
      root("my", "My Drive", "t-my"),
      root("proj", "Projects", "t-team", "Projects", false, RootKind::SharedSpace),
      root("p24", "2024", "t-team", "/Projects/2024/"),
      root("swm", "Shared with me", "t-swm", "", false, RootKind::SharedWithMe),
  };
  // The fourth field is the local name, so the share at x/Plans is shown as Plans (2) beside
  // Plans.
  roots.shared = {shared("t-swm", "s1", "Plans", "Plans", true),
                  shared("t-swm", "s2", "deep/Notes", "Notes", false),
                  shared("t-swm", "s3", "x/Plans", "Plans (2)", false)};
  return roots;
}

TEST(DriveRootsTest, ResolvesLocalPathsToDriveLocations) {
  const DriveRoots roots = sample();
  struct Case {
    const char* rel;
    std::optional<RootMatch> match;
  };
  // A bare root folder or an empty path resolves to nothing. Root folders and share names match
  // ignoring case, backslashes read as slashes, and escapes in the rest are undone. writable comes
  // from the share, or else from the root.
  const Case cases[] = {
      {"My Drive", std::nullopt},
      {"Shared with me", std::nullopt},
      {"Elsewhere/a", std::nullopt},
      {"", std::nullopt},
      {"my drive/Docs/a%3Ab.txt", RootMatch{"my", "t-my", "Docs/a:b.txt", true}},
      {"My Drive\\x", RootMatch{"my", "t-my", "x", true}},
      {"Projects/plan.txt", RootMatch{"proj", "t-team", "Projects/plan.txt", false}},
      {"2024/a", RootMatch{"p24", "t-team", "Projects/2024/a", true}},
      {"Shared with me/Plans", RootMatch{"swm", "t-swm", "Plans", true}},
      {"Shared with me/plans/a.txt", RootMatch{"swm", "t-swm", "Plans/a.txt", true}},
      {"Shared with me/Notes/x", RootMatch{"swm", "t-swm", "deep/Notes/x", false}},
      {"Shared with me/Plans (2)/y", RootMatch{"swm", "t-swm", "x/Plans/y", false}},
      {"Shared with me/Unknown/y", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_resolve_root(roots, c.rel), c.match) << c.rel;

  // A bare root folder, or a path with an ignored part, counts as outside.
  EXPECT_TRUE(drive_path_outside_roots(roots, "My Drive"));
  EXPECT_TRUE(drive_path_outside_roots(roots, "My Drive/~$a.docx"));
  EXPECT_FALSE(drive_path_outside_roots(roots, "My Drive/a.docx"));

  // Only items shared with the user are ever view-only.
  EXPECT_TRUE(drive_engine_path_writable(roots, "Projects/plan.txt"));
  EXPECT_TRUE(drive_engine_path_writable(roots, "Shared with me/Plans/a"));
  EXPECT_FALSE(drive_engine_path_writable(roots, "Shared with me/Notes/a"));
  // A path under no root is writable too.
  EXPECT_TRUE(drive_engine_path_writable(roots, "Nowhere/a"));
}

TEST(DriveRootsTest, MapsServiceItemsToLocalPaths) {
  const DriveRoots roots = sample();
  struct Case {
    const char* table;
    const char* path;
    std::optional<LocalRel> local;
  };
  // Mapping back prefixes the root's folder and escapes each part. A root's own folder, a path
  // outside every root's path, an unshared item or an unknown table maps to nothing.
  // Projects/2024/a.txt goes to the deeper root, p24.
  const Case cases[] = {
      {"t-my", "/Docs/a:b.txt", LocalRel{"my", "My Drive/Docs/a%3Ab.txt"}},
      {"t-my", "", std::nullopt},
      {"t-team", "Projects/2024/a.txt", LocalRel{"p24", "2024/a.txt"}},
      {"t-team", "Projects/2024", std::nullopt},  // the second root's own folder
      {"t-team", "Projects", std::nullopt},
      {"t-team", "Other/x", std::nullopt},
      {"t-swm", "Plans/a.txt", LocalRel{"swm", "Shared with me/Plans/a.txt"}},
      {"t-swm", "x/Plans", LocalRel{"swm", "Shared with me/Plans (2)"}},
      {"t-swm", "unshared/z", std::nullopt},
      {"t-none", "a", std::nullopt},
      // Hostile names stay inside their root's folder.
      {"t-my", "../../etc/passwd", LocalRel{"my", "My Drive/.%2E/.%2E/etc/passwd"}},
      {"t-my", "./x", LocalRel{"my", "My Drive/%2E/x"}},
      {"t-my", "dir/trailing. ", LocalRel{"my", "My Drive/dir/trailing.%20"}},
      {"t-my", "a\x01/b", LocalRel{"my", "My Drive/a%01/b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_engine_local_rel(roots, c.table, c.path), c.local) << c.path;

  // Every mapped path resolves back to the same drive location.
  for (const Case& c : cases) {
    if (!c.local) continue;
    auto back = drive_resolve_root(roots, c.local->rel);
    ASSERT_TRUE(back) << c.local->rel;
    // Only the table is compared, because the cases' service paths may have a leading slash that
    // the resolved rest lacks.
    EXPECT_EQ(back->table_id, c.table);
  }
}

TEST(DriveRootsTest, RootNamesThatCollideOrVanishAreToldApart) {
  // Team and team clash ignoring case, so the later one is numbered. c has no name, gets no
  // folder, and index 2 is skipped. A slash and a final dot are escaped as in any name.
  DriveRoots roots;
  roots.drives = {root("a", "Team", "t-a"), root("b", "team", "t-b"), root("c", "", "t-c"),
                  root("d", "x/y", "t-d"), root("e", "..", "t-e")};
  log::Capture capture;
  EXPECT_THAT(drive_roots_local_names(roots), ElementsAre(RootFolder{0, "Team"}, RootFolder{1, "team (2)"},
                                                          RootFolder{3, "x%2Fy"}, RootFolder{4, ".%2E"}));
  EXPECT_THAT(capture.messages(log::Level::warn, kEngineLogTarget),
              ElementsAre("drive: a drive without a name gets no folder (c)"));

  EXPECT_EQ(drive_engine_local_rel(roots, "t-b", "f.txt"), (LocalRel{"b", "team (2)/f.txt"}));
  // Folder names match ignoring case, so TEAM (2) finds t-b and team finds t-a.
  EXPECT_EQ(drive_resolve_root(roots, "TEAM (2)/f.txt")->table_id, "t-b");
  EXPECT_EQ(drive_resolve_root(roots, "team/f.txt")->table_id, "t-a");
  EXPECT_EQ(drive_engine_local_rel(roots, "t-c", "f.txt"), std::nullopt);
  EXPECT_EQ(drive_engine_local_rel(roots, "t-d", "f.txt"), (LocalRel{"d", "x%2Fy/f.txt"}));
  // x/y would be a folder y inside x; only the escaped name x%2Fy reaches this drive.
  EXPECT_EQ(drive_resolve_root(roots, "x/y/f.txt"), std::nullopt);
}

TEST(DriveRootsTest, SharedWithMeRootIsFoundByTable) {
  const DriveRoots roots = sample();
  // Only a shared-with-me root matches; the My Drive table gives null.
  ASSERT_NE(drive_roots_shared_with_me_root(roots.drives, "t-swm"), nullptr);
  EXPECT_EQ(drive_roots_shared_with_me_root(roots.drives, "t-swm")->root_key, "swm");
  EXPECT_EQ(drive_roots_shared_with_me_root(roots.drives, "t-my"), nullptr);
}

}  // namespace
}  // namespace quorvel::drive
