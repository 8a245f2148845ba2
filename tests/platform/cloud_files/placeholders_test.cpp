/*
 * Checks the emulated placeholder store. It covers how a placeholder looks on disk and how
 * identities, case-insensitive names and batched creation behave. It also covers in-sync marking,
 * pin states, hydration and dehydration, exclusive opens, sync-root registrations, and the round
 * trip of encode_state and parse_state. Every test but the last uses the CloudFilesTest fixture.
 * Items are made through the emulation, then changed both through it and directly through the file
 * system, to see which changes the emulation notices at the next lookup.
 */
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>

#include "platform/cloud_files/fixture.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"

namespace quorvel::platform::emulated {
namespace {

namespace fs = std::filesystem;

TEST_F(CloudFilesTest, APlaceholderKeepsItsStateAndTakesNoSpace) {
  EXPECT_TRUE(cf.is_supported());
  register_and_connect();
  fs::path file = placeholder("report.docx", 10 << 20, "table:node");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10 << 20);
  // st_blocks counts 512-byte units, so 10 MiB of size may occupy at most one 4096-byte block.
  EXPECT_LE(st.st_blocks * 512, 4096) << "a dehydrated file is sparse";
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
  auto info = cf.placeholder_info(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->identity, "table:node");
  EXPECT_TRUE(info->in_sync);
  EXPECT_FALSE(info->hydrated);
  // A new item with no pinned folder above it starts unspecified.
  EXPECT_EQ(info->pin, CfPinState::unspecified);

  // A folder placeholder, and an item the emulation never made.
  CfPlaceholderCreate folder{"Docs", CfMetadata{1'700'000'000'000, true, false, 0}, "", true, true};
  ASSERT_TRUE(cf.create_placeholder(root, folder));
  EXPECT_TRUE(fs::is_directory(root / "Docs"));
  EXPECT_TRUE(cf.placeholder_info(root / "Docs")->in_sync);
  std::ofstream(root / "plain.txt") << "x";
  // A file with no placeholder state, and a path that does not exist, both give no info.
  EXPECT_FALSE(cf.placeholder_info(root / "plain.txt"));
  EXPECT_FALSE(cf.placeholder_info(root / "missing"));
}

TEST_F(CloudFilesTest, IdentityLimitsLeaveNothingBehind) {
  register_and_connect();
  // An identity of 4097 bytes is refused before anything is written, so no file is left behind.
  CfPlaceholderCreate entry{"big", CfMetadata{1, false, false, 10}, std::string(4097, 'x'), true, false};
  auto over = cf.create_placeholder(root, entry);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, PlatformErrorCode::invalid_argument);
  EXPECT_FALSE(fs::exists(root / "big"));

  // A long identity comes back whole beside the state.
  entry.identity = std::string(1000, 'z');
  ASSERT_TRUE(cf.create_placeholder(root, entry));
  auto long_one = cf.placeholder_info(root / "big");
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->identity, entry.identity);
  // Removed so the same name can be tried again below.
  fs::remove(root / "big");

  // 4096 bytes is the system's limit, but this file system keeps less beside the state: refused cleanly.
  entry.identity = std::string(4096, 'y');
  // Either outcome is accepted, but a refusal must leave no file behind, and success must keep the
  // identity whole.
  auto at_limit = cf.create_placeholder(root, entry);
  if (!at_limit) {
    EXPECT_FALSE(fs::exists(root / "big"));
  } else {
    EXPECT_EQ(cf.placeholder_info(root / "big")->identity, entry.identity);
  }
}

TEST_F(CloudFilesTest, NamesCompareWithoutCase) {
  register_and_connect();
  placeholder("Report.txt", 5);
  CfPlaceholderCreate sibling{"report.TXT", CfMetadata{1, false, false, 5}, "t:n2", true, false};
  // The new name differs from Report.txt only in case, so it counts as the same name.
  EXPECT_EQ(refusal(cf.create_placeholder(root, sibling)), CfRefusal::already_exists);
  fs::create_directories(root / "Docs" / "Sub");
  // Each existing component is mapped to its spelling on disk, and the last component, which does
  // not exist, is kept as given.
  EXPECT_EQ(cf.resolve(root / "docs" / "SUB" / "new.txt"), root / "Docs" / "Sub" / "new.txt");
  EXPECT_EQ(cf.resolve(root / "REPORT.TXT"), root / "Report.txt");
}

// The names are kept between calls: what else changes the folder must show at the next lookup all the same.
TEST_F(CloudFilesTest, NamesChangedBesideTheEmulationAreFoundAtTheNextLookup) {
  register_and_connect();
  placeholder("a.txt", 1);
  CfPlaceholderCreate entry{"b.txt", CfMetadata{1, false, false, 1}, "t:n2", true, false};
  // A file written directly, not through the emulation, whose name differs from b.txt only in
  // case.
  std::ofstream(root / "B.TXT") << "the user's";
  EXPECT_EQ(refusal(cf.create_placeholder(root, entry)), CfRefusal::already_exists);
  EXPECT_EQ(cf.resolve(root / "b.txt"), root / "B.TXT");
  // Renamed behind the emulation's back, so the next lookups must read the folder again.
  fs::rename(root / "B.TXT", root / "C.txt");
  EXPECT_EQ(cf.resolve(root / "c.TXT"), root / "C.txt");
  // Nothing now matches b.txt, so it resolves to itself, and the creation below succeeds.
  EXPECT_EQ(cf.resolve(root / "b.txt"), root / "b.txt");
  ASSERT_TRUE(cf.create_placeholder(root, entry));
  fs::remove(root / "C.txt");
  entry.name = "c.txt";
  // The removal of C.txt freed the name c.txt.
  EXPECT_TRUE(cf.create_placeholder(root, entry));
  ASSERT_TRUE(cf.user_rename(root / "a.txt", root / "D.txt"));
  EXPECT_EQ(cf.resolve(root / "d.txt"), root / "D.txt");
  // a.txt is gone after the rename, so A.txt has nothing to map to.
  EXPECT_EQ(cf.resolve(root / "A.txt"), root / "A.txt");
}

// One call makes a folder's placeholders; a refused entry stops none of the others.
TEST_F(CloudFilesTest, ManyPlaceholdersAreMadeInOneCall) {
  register_and_connect();
  const fs::path folder = root / "Kept";
  ASSERT_TRUE(cf.create_placeholder(root, {"Kept", CfMetadata{1, true, false, 0}, "t:0", true, true}));
  // Pinning the folder first lets the check below see that new items take its pin state.
  ASSERT_TRUE(cf.set_pin_state(folder, CfPinState::pinned, false));
  ASSERT_TRUE(
      cf.create_placeholder(folder, {"taken.txt", CfMetadata{1, false, false, 1}, "t:t", true, false}));
  // Entries are made in order. ONE.TXT collides with one.txt made earlier in this same call, and
  // TAKEN.txt collides with the file already there.
  const std::vector<CfPlaceholderCreate> entries = {
      {"one.txt", CfMetadata{1'700'000'000'000, false, false, 3}, "t:1", true, false},
      {"TAKEN.txt", CfMetadata{1, false, false, 1}, "t:2", true, false},
      {"Sub", CfMetadata{1, true, false, 0}, "t:3", true, true},
      {"ONE.TXT", CfMetadata{1, false, false, 1}, "t:4", true, false},
      {"..", CfMetadata{1, false, false, 1}, "t:5", true, false},
      {"two.txt", CfMetadata{1, false, false, 0}, "t:6", false, false},
      {"three.txt", CfMetadata{1, false, false, 0}, "t:7", true, false},
  };
  // Injects access_denied at the creation step only for the path of three.txt, so that entry fails
  // while the others proceed.
  cf.failures().fail("cloud_files.create_placeholder", {PlatformErrorCode::access_denied, "denied", 5},
                     {.subject = (folder / "three.txt").string()});
  auto made = cf.create_placeholders(folder, entries);
  ASSERT_EQ(made.size(), entries.size());
  EXPECT_TRUE(made[0]);
  EXPECT_EQ(refusal(made[1]), CfRefusal::already_exists);
  EXPECT_TRUE(made[2]);
  EXPECT_EQ(refusal(made[3]), CfRefusal::already_exists);
  // ".." is refused, though the test does not check which error.
  EXPECT_FALSE(made[4]);
  EXPECT_TRUE(made[5]);
  ASSERT_FALSE(made[6]);
  EXPECT_EQ(made[6].error().code, PlatformErrorCode::access_denied);
  // The injected failure leaves no file behind.
  EXPECT_FALSE(fs::exists(folder / "three.txt"));
  auto one = cf.placeholder_info(folder / "one.txt");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->identity, "t:1");
  EXPECT_TRUE(one->in_sync);
  EXPECT_EQ(one->pin, CfPinState::pinned) << "a new item takes its folder's pin state";
  EXPECT_EQ(fs::file_size(folder / "one.txt"), 3u);
  EXPECT_TRUE(fs::is_directory(folder / "Sub"));
  // The false fourth field of the two.txt entry leaves it out of sync.
  EXPECT_FALSE(cf.placeholder_info(folder / "two.txt")->in_sync);
  // The existing taken.txt keeps its identity after the refused TAKEN.txt entry.
  EXPECT_EQ(cf.placeholder_info(folder / "taken.txt")->identity, "t:t");

  // A parent folder outside the sync root refuses every entry with not_under_sync_root.
  auto outside = cf.create_placeholders(dir.path(), std::span(entries).first(1));
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(refusal(outside[0]), CfRefusal::not_under_sync_root);
}

TEST_F(CloudFilesTest, AnOutsideWriteClearsInSyncAndACopyIsPlain) {
  register_and_connect();
  content = "abc";
  fs::path file = placeholder("a.txt", 0);
  {
    auto handle = cf.open(file, {});
    ASSERT_TRUE(handle);
    ASSERT_TRUE((*handle)->update(CfUpdate{CfMetadata{2'000, false, false, 3}, std::nullopt, true, false}));
  }
  // A change made through a placeholder handle leaves the file in sync.
  EXPECT_TRUE(cf.placeholder_info(file)->in_sync);
  // A user write through the emulation clears in_sync.
  ASSERT_TRUE(cf.user_write(file, 0, "new"));
  EXPECT_FALSE(cf.placeholder_info(file)->in_sync);

  // Another writer than the emulation: size and time move.
  fs::path other = placeholder("b.txt", 0);
  // Appending changes the size and modification time, and the emulation notices this at the next
  // info call.
  std::ofstream(other, std::ios::app) << "appended";
  EXPECT_FALSE(cf.placeholder_info(other)->in_sync);

  // A copy that kept the attributes lives on another inode.
  fs::path copy = root / "copy.txt";
  std::ofstream(copy) << "x";
  {
    // Copies the state attribute's bytes exactly onto a plain file.
    std::string value(5000, '\0');
    ssize_t got = ::getxattr(file.c_str(), kPlaceholderAttribute, value.data(), value.size());
    ASSERT_GT(got, 0);
    ASSERT_EQ(::setxattr(copy.c_str(), kPlaceholderAttribute, value.data(), static_cast<std::size_t>(got), 0),
              0);
  }
  // Identical attribute bytes on a different file are not taken as that file's placeholder state.
  EXPECT_FALSE(cf.placeholder_info(copy));
}

TEST_F(CloudFilesTest, PinningAndFreeingUpFollowWindowsRules) {
  register_and_connect();
  content = pattern(9000);
  fs::create_directories(root / "Docs");
  // Turns an existing plain folder into a placeholder with an empty identity.
  ASSERT_TRUE(cf.open(root / "Docs", {}).value()->convert_to_placeholder("", true));
  CfPlaceholderCreate entry{"f.bin", CfMetadata{1'700'000'000'000, false, false, 9000}, "t:f", true, false};
  ASSERT_TRUE(cf.create_placeholder(root / "Docs", entry));
  fs::path file = root / "Docs" / "f.bin";

  // The pin is recursive, so it reaches the file inside Docs.
  ASSERT_TRUE(cf.user_pin(root / "Docs", true));
  EXPECT_EQ(cf.placeholder_info(file)->pin, CfPinState::pinned);
  // Hydration runs through the fixture's server threads, which send the pattern.
  ASSERT_TRUE(cf.open(file, {}).value()->hydrate());
  EXPECT_TRUE(cf.placeholder_info(file)->hydrated);
  EXPECT_TRUE(cf.placeholder_info(file)->in_sync) << "the provider's transfers keep it in sync";
  EXPECT_EQ(cf.user_read_all(file).value(), content);
  // {true, true} is the exclusive open that dehydration uses; a pinned file refuses it.
  EXPECT_EQ(refusal(cf.open(file, {true, true}).value()->dehydrate()), CfRefusal::pinned);

  ASSERT_TRUE(cf.user_pin(root / "Docs", false));
  struct stat before {};
  ::stat(file.c_str(), &before);
  ASSERT_TRUE(cf.open(file, {true, true}).value()->dehydrate());
  // Dehydrating frees the blocks but keeps the size of 9000 and the modification time.
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(after.st_size, 9000);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_LT(after.st_blocks, before.st_blocks);
  EXPECT_FALSE(cf.placeholder_info(file)->hydrated);

  ASSERT_TRUE(cf.user_write(file, 0, "edit"));
  // The write left changes only on this side, so the file is not in sync and cannot be freed.
  EXPECT_EQ(refusal(cf.open(file, {true, true}).value()->dehydrate()), CfRefusal::not_in_sync);
}

TEST_F(CloudFilesTest, AnItemThatInheritsActsOnItsFoldersPinState) {
  register_and_connect();
  fs::create_directories(root / "Docs" / "Sub");
  for (const fs::path& folder : {root / "Docs", root / "Docs" / "Sub"})
    ASSERT_TRUE(cf.open(folder, {}).value()->convert_to_placeholder("", true));
  // With Sub set to inherit, f inherits through Sub up to Docs.
  ASSERT_TRUE(cf.set_pin_state(root / "Docs" / "Sub", CfPinState::inherit, false));

  struct Case {
    CfPinState docs;
    std::optional<CfRefusal> refused;
  };
  int n = 0;
  // Only a pinned Docs refuses dehydration. An unpinned or unspecified Docs lets it through, both
  // by dehydrate and by an update that drops the data.
  for (const Case& c : {Case{CfPinState::pinned, CfRefusal::pinned}, Case{CfPinState::unpinned, std::nullopt},
                        Case{CfPinState::unspecified, std::nullopt}}) {
    SCOPED_TRACE(static_cast<int>(c.docs));
    fs::path file = root / "Docs" / "Sub" / ("f" + std::to_string(++n));
    // Written directly and then converted, so each file starts hydrated.
    std::ofstream(file) << "here";
    ASSERT_TRUE(cf.open(file, {}).value()->convert_to_placeholder("t:f", true));
    ASSERT_TRUE(cf.set_pin_state(file, CfPinState::inherit, false));
    ASSERT_TRUE(cf.set_pin_state(root / "Docs", c.docs, false));
    EXPECT_EQ(cf.placeholder_info(file)->pin, CfPinState::inherit) << "the system answers the state as set";
    EXPECT_EQ(refusal(cf.open(file, {true, true}).value()->dehydrate()), c.refused);
    CfUpdate drop;
    drop.mark_in_sync = true;
    drop.dehydrate = true;
    EXPECT_EQ(refusal(cf.open(file, {true, true}).value()->update(drop)), c.refused);
    // The file keeps its data only in the pinned case.
    EXPECT_EQ(cf.placeholder_info(file)->hydrated, c.refused.has_value());
  }
}

TEST_F(CloudFilesTest, ARecursivePinPassesOverWhatTheProviderExcluded) {
  register_and_connect();
  fs::create_directories(root / "Docs" / "Private");
  for (const fs::path& folder : {root / "Docs", root / "Docs" / "Private"})
    ASSERT_TRUE(cf.open(folder, {}).value()->convert_to_placeholder("", true));
  CfPlaceholderCreate entry{"f.bin", CfMetadata{1'700'000'000'000, false, false, 10}, "t:f", true, false};
  ASSERT_TRUE(cf.create_placeholder(root / "Docs", entry));
  ASSERT_TRUE(cf.create_placeholder(root / "Docs" / "Private", entry));
  ASSERT_TRUE(cf.set_pin_state(root / "Docs" / "f.bin", CfPinState::excluded, false));
  ASSERT_TRUE(cf.set_pin_state(root / "Docs" / "Private", CfPinState::excluded, false));

  // Runs once pinning and once unpinning; both passes must skip excluded items.
  for (bool keep : {true, false}) {
    ASSERT_TRUE(cf.user_pin(root / "Docs", keep));
    EXPECT_EQ(cf.placeholder_info(root / "Docs")->pin, keep ? CfPinState::pinned : CfPinState::unpinned);
    EXPECT_EQ(cf.placeholder_info(root / "Docs" / "f.bin")->pin, CfPinState::excluded);
    EXPECT_EQ(cf.placeholder_info(root / "Docs" / "Private")->pin, CfPinState::excluded);
    // Private is excluded, so the recursive pin never descends into it.
    EXPECT_EQ(cf.placeholder_info(root / "Docs" / "Private" / "f.bin")->pin, CfPinState::unspecified)
        << "what an excluded folder holds is left as it was";
  }
}

TEST_F(CloudFilesTest, AnExclusiveOpenFailsWhileTheFileIsOpenElsewhere) {
  register_and_connect();
  fs::path file = placeholder("a.txt", 0);
  auto user = cf.user_open(file);
  ASSERT_TRUE(user);
  // The user handle is still open, so the exclusive open is refused as in_use.
  auto busy = cf.open(file, {true, true});
  ASSERT_FALSE(busy);
  EXPECT_EQ(cf_refusal_of(busy.error()), CfRefusal::in_use);
  cf.user_close(*user);
  {
    std::ifstream held(file);  // any open a lease finds
    ASSERT_FALSE(cf.open(file, {true, true}));
  }
  EXPECT_TRUE(cf.open(file, {true, true}));
  EXPECT_TRUE(cf.open(file, {false, false})) << "a shared open never conflicts";
}

TEST_F(CloudFilesTest, RegistrationsAndTheirRefusals) {
  fs::create_directories(root / "inner");
  ShellSyncRootInfo info;
  info.id = "QuorvelDrive!S-1!c1";
  info.path = root;
  info.display_name = "Quorvel Drive";
  ASSERT_TRUE(cf.shell_register(info));
  EXPECT_EQ(cf.shell_registrations().at(info.id), info);
  EXPECT_EQ(cf.shell_sync_roots().value(), std::vector<std::string>{info.id});

  ShellSyncRootInfo nested = info;
  nested.id = "other";
  nested.path = root / "inner";
  // A root inside the registered root is refused, as is a root that contains it.
  EXPECT_EQ(refusal(cf.shell_register(nested)), CfRefusal::invalid_request);
  nested.path = dir.path();
  EXPECT_EQ(refusal(cf.shell_register(nested)), CfRefusal::invalid_request) << "around another root";
  nested.path = dir.path() / "missing";
  // A missing folder fails with not_found rather than a refusal.
  EXPECT_EQ(cf.shell_register(nested).error().code, PlatformErrorCode::not_found);
  // Registering with the filter inside a registered root is refused just as the shell registration
  // is.
  EXPECT_EQ(refusal(cf.register_sync_root(root / "inner", {})), CfRefusal::invalid_request);

  // Not registered with the filter, but the shell registration serves the connection.
  ASSERT_TRUE(cf.connect(root, {}));
  // Only one connection per root is allowed at a time.
  EXPECT_EQ(cf_refusal_of(cf.connect(root, {}).error()), CfRefusal::already_connected);
  EXPECT_EQ(cf_refusal_of(cf.connect(dir.path(), {}).error()), CfRefusal::not_under_sync_root);
  CfPlaceholderCreate outside{"x", CfMetadata{}, "t:n", true, false};
  EXPECT_EQ(refusal(cf.create_placeholder(dir.path(), outside)), CfRefusal::not_under_sync_root);

  // Unregistering by id removes the registration from the shell's list.
  ASSERT_TRUE(cf.shell_unregister(info.id));
  EXPECT_TRUE(cf.shell_registrations().empty());
  // The SID is "S-1-22-1-" followed by the process's uid.
  EXPECT_EQ(cf.user_sid(), "S-1-22-1-" + std::to_string(::getuid()));
}

TEST(PlaceholderState, EncodingRoundTripsAndRejectsWhatItNeverWrote) {
  PlaceholderState state{42, CfPinState::pinned, true, 10, 99, {{0, 4096}, {8192, 9000}}};
  // Encoding a state and parsing it back must give the same value.
  EXPECT_EQ(parse_state(encode_state(state)), state);
  for (CfPinState pin : {CfPinState::excluded, CfPinState::inherit}) {
    state.pin = pin;
    EXPECT_EQ(parse_state(encode_state(state)), state);
  }
  // Each of these texts must fail to parse, including the empty one.
  for (std::string_view bad :
       {"", "qcf1", "qcf1 1 5 0 0 0 0", "qcf1 1 0 0 0 0 1 5 5", "qcf1 1 0 0 0 0 2 0 10 5 20",
        "qcf1 1 0 0 0 0 0 extra", "xcf1 1 0 0 0 0 0", "qcf1 -1 0 0 0 0 0"})
    EXPECT_FALSE(parse_state(bad)) << bad;
}

}  // namespace
}  // namespace quorvel::platform::emulated
