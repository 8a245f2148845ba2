/*
 * Checks how drive_shared_roots_named turns shared items into named roots. A name that collides,
 * ignoring case, with an earlier one in the same table gets a numbered suffix. An item whose name
 * comes out empty is dropped and a warning is logged. The item helper builds each input item.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/drive/engine/engine_steps.hpp"

namespace quorvel::drive {
namespace {

// With no path given, the path becomes "/x/" followed by the name; with a path given, the name
// field may be empty.
SharedItem item(std::string table, std::string id, std::string name, bool folder, std::string path = "") {
  SharedItem s;
  s.node.node_id = std::move(id);
  s.node.name = std::move(name);
  s.node.path = path.empty() ? "/x/" + s.node.name : std::move(path);
  s.node.node_type = folder ? NodeType::Folder : NodeType::File;
  s.table_id = std::move(table);
  return s;
}

TEST(SharedRootsNaming, CollidingNamesAreNumberedWithinTheirTable) {
  std::vector<SharedItem> items = {
      item("s1", "1", "Plans", true),
      item("s1", "2", "Plans", true),
      item("s1", "3", "notes.txt", false),
      item("s1", "4", "notes.txt", false),
      item("s1", "5", "README", false),
      item("s1", "6", "README", false),
      item("s1", "7", "plans", true),
      item("s2", "8", "Plans", true),
      item("s1", "9", "", false, "/a/b/from-path.txt"),
  };
  std::vector<std::string> names;
  for (const SharedRoot& root : drive_shared_roots_named(items)) names.push_back(root.name);
  // Collisions ignore case: "plans" is the third Plans-like name in s1, so it gets (3). The number
  // goes before the extension, as in "notes (2).txt". The s2 item keeps plain "Plans" because
  // counting is per table, and the nameless last item takes the last part of its path.
  EXPECT_EQ(names, (std::vector<std::string>{"Plans", "Plans (2)", "notes.txt", "notes (2).txt", "README",
                                             "README (2)", "plans (3)", "Plans", "from-path.txt"}));
}

TEST(SharedRootsNaming, AnItemWhoseNameComesOutEmptyIsLeftOut) {
  log::Capture capture;
  // An empty name with a path of "/" leaves no name to take, so only "ok" becomes a root.
  std::vector<SharedItem> items = {item("s1", "1", "", true, "/"), item("s1", "2", "ok", true)};
  auto roots = drive_shared_roots_named(items);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].name, "ok");
  EXPECT_EQ(capture.messages(log::Level::warn, kEngineLogTarget).size(), 1u);
}

}  // namespace
}  // namespace quorvel::drive
