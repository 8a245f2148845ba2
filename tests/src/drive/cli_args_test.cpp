/*
 * Checks drive_cli_switch, which finds a --drive-view or --drive-share switch among the arguments.
 * When the path after the switch resolves through the lookup, it builds that Drive item's web
 * address; otherwise it gives the Drive page, no address, or no result at all.
 */
#include "src/drive/cli_args.hpp"

#include <gtest/gtest.h>

namespace quorvel::drive {
namespace {

// Resolves only the one file, under two spellings, to ids containing a space and a slash, so the
// test sees them percent-encoded.
std::optional<DriveItemIds> lookup(std::string_view path) {
  // Letters of the Drive folder's path compare without case, as the platform's lookup does.
  if (path == "/home/u/Quorvel Drive/Docs/a.txt" || path == "/HOME/U/quorvel drive/Docs/a.txt")
    return DriveItemIds{"a b", "x/y"};
  return std::nullopt;
}

TEST(DriveCliSwitch, OpensTheItemsPageOrTheDrivePage) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> address;
    bool present;
  };
  const std::string item = "/home/u/Quorvel Drive/Docs/a.txt";
  // Switches must be exact lowercase and stand alone, so "--DRIVE-VIEW" and "--drive-view=x" give
  // no result. The first switch wins, and --drive-share adds ?share=1. A bare switch is present
  // with no address, and an unknown path gives the Drive page.
  const std::vector<Case> cases = {
      {{"quorvel"}, std::nullopt, false},
      {{"quorvel", "--hidden"}, std::nullopt, false},
      {{"quorvel", "--drive-view"}, std::nullopt, true},
      {{"quorvel", "--drive-view", item}, "https://web.example/quorveldb/drive/a%20b/~file/x%2Fy", true},
      {{"quorvel", "--drive-share", item},
       "https://web.example/quorveldb/drive/a%20b/~file/x%2Fy?share=1",
       true},
      {{"quorvel", "--drive-view", "/HOME/U/quorvel drive/Docs/a.txt"},
       "https://web.example/quorveldb/drive/a%20b/~file/x%2Fy",
       true},
      {{"quorvel", "--drive-view", "/elsewhere/b.txt"}, "https://web.example/quorveldb/drive", true},
      {{"quorvel", "--drive-share", item, "--drive-view", "/elsewhere"},
       "https://web.example/quorveldb/drive/a%20b/~file/x%2Fy?share=1",
       true},
      {{"quorvel", "--DRIVE-VIEW", item}, std::nullopt, false},
      {{"quorvel", "--drive-view=x"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto found = drive_cli_switch(c.args, "https://web.example", lookup);
    EXPECT_EQ(found.has_value(), c.present) << c.args.back();
    if (found) {
      EXPECT_EQ(found->address, c.address) << c.args.back();
    }
  }
}

}  // namespace
}  // namespace quorvel::drive
