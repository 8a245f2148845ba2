/*
 * Checks OwnChanges, which records paths the program itself just changed, moved or removed, so the
 * matching file events can be told apart from the user's. A ManualClock installed with ScopedClock
 * lets each test move time by hand and watch notes expire.
 */
#include "src/drive/own_changes.hpp"

#include <gtest/gtest.h>

namespace quorvel::drive {
namespace {

// The program made "fresh", wrote "docs/a.txt", moved "old" to "new" and removed "gone"; three seconds later,
// which events are its echoes and which the user's.
TEST(DriveOwnChanges, OnlyTheProgramsOwnEchoesAreDropped) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  OwnChanges own;
  // Paths compare without case: "Fresh" noted here matches a change to "fresh".
  own.note("Fresh");
  own.note("docs/a.txt");
  // After a move, a change at the new path, the rename itself, and removals at or below the old
  // path are echoes. A change at the old path, or a removal inside the new path, is not.
  own.note_moved("old", "new");
  // A gone note covers removals of the path and anything below it after a slash, so "gonex" is not
  // covered, nor is a change to "gone".
  own.note_gone("gone");
  clock.advance(std::chrono::seconds(3));
  const struct {
    LocalEvent event;
    bool echo;
  } cases[] = {
      {LocalChanged{"fresh"}, true},
      {LocalChanged{"DOCS/A.TXT"}, true},
      {LocalChanged{"new"}, true},
      {LocalRenamed{"old", "new"}, true},
      {LocalRemoved{"old"}, true},
      {LocalRemoved{"old/inside.txt"}, true},
      {LocalRemoved{"gone"}, true},
      {LocalRemoved{"Gone/deep/x.txt"}, true},
      // The user's work in and around what the program touched.
      {LocalChanged{"fresh/user.txt"}, false},
      {LocalChanged{"docs"}, false},
      {LocalChanged{"old"}, false},
      {LocalRemoved{"fresh"}, false},
      {LocalRemoved{"docs/a.txt"}, false},
      {LocalRemoved{"new/inside.txt"}, false},
      {LocalRemoved{"gonex"}, false},
      {LocalChanged{"gone"}, false},
      {LocalRenamed{"new", "elsewhere"}, false},
      {LocalRenamed{"fresh/x", "fresh/y"}, false},
      {LocalRenamed{"old", "other"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(own.is_echo(c.event), c.echo) << local_event_paths(c.event).front();
  // Three seconds after the notes they still match; at six seconds none does.
  clock.advance(std::chrono::seconds(3));
  EXPECT_FALSE(own.is_echo(LocalChanged{"fresh"})) << "six seconds later it is the user's change";
  EXPECT_FALSE(own.is_echo(LocalRemoved{"gone/x"}));
}

TEST(DriveOwnChanges, ANoteRenewedKeepsItsLaterTimeWhenTheEarlierExpires) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  OwnChanges own;
  own.note_gone("a/b");
  own.note("c");
  clock.advance(std::chrono::seconds(3));
  // Noting the same path in another case renews it. At six seconds the renewed note, three seconds
  // old, still matches, while "c" has expired.
  own.note_gone("A/B");
  clock.advance(std::chrono::seconds(3));
  own.note("other");  // the first notes expire here
  EXPECT_TRUE(own.is_echo(LocalRemoved{"a/b/deep/file.txt"}));
  EXPECT_FALSE(own.is_echo(LocalChanged{"c"}));
  clock.advance(std::chrono::seconds(2));
  own.note("other");
  // At eight seconds the renewed note is five seconds old and no longer matches.
  EXPECT_FALSE(own.is_echo(LocalRemoved{"a/b/deep/file.txt"}));
  EXPECT_TRUE(own.is_echo(LocalChanged{"other"}));
}

}  // namespace
}  // namespace quorvel::drive
