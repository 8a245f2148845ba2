#include "src/drive/own_changes.hpp"

#include <gtest/gtest.h>

namespace quorvel::drive {
namespace {

TEST(DriveOwnChanges, CountForFiveSecondsInsideNotedFoldersWithoutCase) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  OwnChanges own;
  own.note("docs");
  clock.advance(std::chrono::seconds(3));
  EXPECT_TRUE(own.is_recent("Docs/a.txt"));
  EXPECT_TRUE(own.is_recent("DOCS"));
  EXPECT_FALSE(own.is_recent("docsx/a.txt"));
  EXPECT_FALSE(own.is_recent("doc"));
  clock.advance(std::chrono::seconds(3));
  EXPECT_FALSE(own.is_recent("Docs/a.txt")) << "six seconds later it is the user's change";
  own.note("b.txt");
  EXPECT_TRUE(own.is_recent("B.TXT"));
}

TEST(DriveOwnChanges, ANoteRenewedKeepsItsLaterTimeWhenTheEarlierExpires) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  OwnChanges own;
  own.note("a/b");
  clock.advance(std::chrono::seconds(3));
  own.note("A/B");
  clock.advance(std::chrono::seconds(3));
  own.note("other");  // the first note of a/b expires here
  EXPECT_TRUE(own.is_recent("a/b/deep/file.txt"));
  EXPECT_FALSE(own.is_recent("a/c"));
  clock.advance(std::chrono::seconds(2));
  own.note("other");
  EXPECT_FALSE(own.is_recent("a/b/deep/file.txt"));
  EXPECT_TRUE(own.is_recent("other"));
}

}  // namespace
}  // namespace quorvel::drive
