// Where the system refuses what the program might take for granted: an application's open file, the
// provider's own exclusive handle, a rename by the user, a folder no longer registered.

#include <fstream>

#include "platform/cloud_files/fixture.hpp"

namespace quorvel::platform::emulated {
namespace {

namespace fs = std::filesystem;

// Three handles are held at once: on a placeholder, on a file inside the Docs folder, and on a
// plain file. Each refused call below targets one of those items or a folder that contains one.
TEST_F(CloudFilesTest, AnItemAnApplicationHoldsOpenCannotBeMovedOrDeleted) {
  register_and_connect();
  fs::path file = placeholder("open.txt", 0);
  fs::create_directories(root / "Docs");
  std::ofstream(root / "Docs" / "inner.txt") << "inner";
  std::ofstream(root / "plain.txt") << "plain";
  auto held = cf.user_open(file);
  auto inner = cf.user_open(root / "Docs" / "inner.txt");
  auto plain = cf.user_open(root / "plain.txt");
  ASSERT_TRUE(held && inner && plain);
  // Every result is computed while all three handles are still open, so each entry expects
  // sharing_violation. The second and fifth entries show that an open file inside Docs also blocks
  // moving or deleting Docs itself.
  const std::pair<const char*, std::expected<void, PlatformError>> refused[] = {
      {"move", cf.move_item(file, root / "moved.txt")},
      {"move of its folder", cf.move_item(root / "Docs", root / "Papers")},
      {"delete", cf.delete_item(root / "plain.txt")},
      {"user's rename", cf.user_rename(root / "plain.txt", root / "other.txt")},
      {"user's delete of its folder", cf.user_delete(root / "Docs")},
  };
  // The label streamed after the check names which entry failed.
  for (const auto& [what, result] : refused) EXPECT_EQ(refusal(result), CfRefusal::sharing_violation) << what;
  // The refused calls must leave both files where they were.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(root / "plain.txt"));

  // Closing every handle first is what lets the next move of Docs succeed.
  for (auto handle : {*held, *inner, *plain}) cf.user_close(handle);
  EXPECT_TRUE(cf.move_item(root / "Docs", root / "Papers"));
  // Docs has just become Papers, so "PAPERS" collides with it despite the different letter case,
  // and the move is refused rather than overwriting.
  EXPECT_EQ(refusal(cf.move_item(root / "plain.txt", root / "PAPERS")), CfRefusal::already_exists)
      << "a name taken in any letter case";
  // plain.txt is still in the root because the move above was refused.
  EXPECT_TRUE(cf.delete_item(root / "plain.txt"));
  // Papers still holds inner.txt, so this delete fails.
  EXPECT_FALSE(cf.delete_item(root / "Papers")) << "a folder is deleted only once empty";
}

TEST_F(CloudFilesTest, TheProvidersExclusiveHandleShutsOutEveryOtherOpen) {
  register_and_connect();
  content = "data";
  fs::path file = placeholder("a.txt", 4);
  {
    // The enclosing block ends this handle's lifetime at its closing brace. The opens after the
    // block succeed, so the shut-out lasts only while the handle lives.
    auto exclusive = cf.open(file, {true, true});
    ASSERT_TRUE(exclusive);
    // The same conflict is reported as in_use to a second provider open but as sharing_violation
    // to the user-side calls below.
    EXPECT_EQ(cf_refusal_of(cf.open(file, {false, false}).error()), CfRefusal::in_use);
    EXPECT_EQ(cf_refusal_of(cf.user_open(file).error()), CfRefusal::sharing_violation);
    EXPECT_EQ(refusal(cf.user_write(file, 0, "edit")), CfRefusal::sharing_violation);
    EXPECT_EQ(refusal(cf.delete_item(file)), CfRefusal::sharing_violation);
    EXPECT_TRUE(cf.placeholder_info(file)) << "reading attributes needs no sharing";
  }
  EXPECT_TRUE(cf.open(file, {false, false}));
  EXPECT_TRUE(cf.user_write(file, 0, "edit"));
}

TEST_F(CloudFilesTest, AUsersRenameTakesAPlaceholderOutOfSync) {
  register_and_connect();
  fs::path file = placeholder("a.txt", 5000);
  fs::create_directories(root / "Docs");
  // A single user_rename both moves the file into Docs and gives it a new name.
  ASSERT_TRUE(cf.user_rename(file, root / "Docs" / "b.txt"));
  auto info = cf.placeholder_info(root / "Docs" / "b.txt");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->in_sync);
  // Its data was never read, so the rename moved the placeholder without hydrating it.
  EXPECT_FALSE(info->hydrated) << "its data is still not here";
}

TEST_F(CloudFilesTest, NoPlaceholderIsKnownOutsideARegisteredFolder) {
  register_and_connect();
  fs::path file = placeholder("a.txt", 10);
  // Disconnecting alone keeps the placeholder known. Only unregistering the root below makes
  // placeholder_info fail.
  ASSERT_TRUE(cf.disconnect(connection));
  EXPECT_TRUE(cf.placeholder_info(file)) << "disconnected, still registered";
  ASSERT_TRUE(cf.unregister_sync_root(root));
  EXPECT_FALSE(cf.placeholder_info(file));
}

TEST_F(CloudFilesTest, HydratingAPlainFileIsRefused) {
  register_and_connect();
  std::ofstream(root / "plain.txt") << "plain";
  // plain.txt was written directly rather than made through placeholder(), so hydrating it is
  // refused.
  auto handle = cf.open(root / "plain.txt", {false, false});
  ASSERT_TRUE(handle);
  EXPECT_EQ(refusal((*handle)->hydrate()), CfRefusal::invalid_request);
  // The refusal happens before anything is recorded in fetched().
  EXPECT_TRUE(fetched().empty());
}

}  // namespace
}  // namespace quorvel::platform::emulated
