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

}  // namespace
}  // namespace quorvel::drive
