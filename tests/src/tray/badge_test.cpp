// The unread badge: its label, its pixels on the taskbar and in the tray, and the count behind it.

#include "src/tray/badge.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "src/support/menu_fixture.hpp"

namespace quorvel::tray {
namespace {

using Pixel = std::array<uint8_t, 4>;

struct Canvas {
  explicit Canvas(uint32_t side) : side(side), rgba(side * side * 4, 0) {}
  Pixel at(uint32_t x, uint32_t y) const {
    const auto* p = &rgba[(y * side + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  bool white(uint32_t x, uint32_t y) const { return at(x, y) == Pixel{255, 255, 255, 255}; }
  // The smallest box around the white pixels with x in [from, to]: {left, top, right, bottom}, and their
  // count.
  std::array<int, 4> white_box(uint32_t from, uint32_t to, int* count = nullptr) const {
    std::array<int, 4> box{INT32_MAX, INT32_MAX, -1, -1};
    int found = 0;
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = from; x <= to && x < side; ++x) {
        if (!white(x, y)) continue;
        ++found;
        box = {std::min<int>(box[0], x), std::min<int>(box[1], y), std::max<int>(box[2], x),
               std::max<int>(box[3], y)};
      }
    }
    if (count) *count = found;
    return box;
  }
  uint32_t side;
  std::vector<uint8_t> rgba;
};

TEST(BadgeLabel, NineAndBelowInDigitsAboveAsNinePlus) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0"}, {1, "1"}, {9, "9"}, {10, "9+"}, {4294967295u, "9+"}};
  for (const auto& [count, label] : cases) EXPECT_EQ(badge_label(count), label) << count;
}

TEST(BadgeRender, TheTaskbarDiscFadesOverOnePixelAtItsEdge) {
  Canvas c(32);
  badge_render(c.rgba, 32, 16, 16, 15, "1");
  const uint8_t left[] = {0, 252, 255, 255};
  const uint8_t right[] = {255, 255, 252, 0};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.at(i, 16)[3], left[i]) << "x " << i;
    EXPECT_EQ(c.at(28 + i, 16)[3], right[i]) << "x " << 28 + i;
  }
  EXPECT_EQ(c.at(1, 16), (Pixel{217, 45, 32, 252}));
  EXPECT_EQ(c.at(5, 5), (Pixel{217, 45, 32, 165}));
  EXPECT_EQ(c.at(0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(c.at(0, 16), (Pixel{0, 0, 0, 0}));
}

TEST(BadgeRender, LabelsSitInTheMiddleInThreePixelCells) {
  struct Case {
    const char* label;
    std::array<int, 4> box;  // of the whole label
    int white;               // pixels: set cells x 9
  };
  const Case cases[] = {
      {"1", {12, 9, 20, 23}, (1 + 2 + 1 + 1 + 3) * 9},
      {"8", {12, 9, 20, 23}, 13 * 9},
      {"x8y", {12, 9, 20, 23}, 13 * 9},  // characters without a glyph are skipped
      {"9+", {6, 9, 26, 23}, (12 + 5) * 9},
  };
  for (const auto& k : cases) {
    Canvas c(32);
    badge_render(c.rgba, 32, 16, 16, 15, k.label);
    int white = 0;
    EXPECT_EQ(c.white_box(0, 31, &white), k.box) << k.label;
    EXPECT_EQ(white, k.white) << k.label;
  }
  Canvas nine_plus(32);
  badge_render(nine_plus.rgba, 32, 16, 16, 15, "9+");
  EXPECT_EQ(nine_plus.white_box(0, 16), (std::array<int, 4>{6, 9, 14, 23}));
  // The "+" cell area is x 18 to 26, y 9 to 23; its top and bottom rows of cells are empty.
  EXPECT_EQ(nine_plus.white_box(17, 31), (std::array<int, 4>{18, 12, 26, 20}));
}

TEST(BadgeRender, TheDiscReplacesColourAndNeverLowersAlpha) {
  Canvas c(32);
  for (std::size_t i = 0; i < c.rgba.size(); i += 4) {
    c.rgba[i] = 1, c.rgba[i + 1] = 2, c.rgba[i + 2] = 3, c.rgba[i + 3] = 255;
  }
  badge_render(c.rgba, 32, 16, 16, 15, "");
  EXPECT_EQ(c.at(1, 16), (Pixel{217, 45, 32, 255}));
  EXPECT_EQ(c.at(0, 0), (Pixel{1, 2, 3, 255}));  // outside the disc
  EXPECT_EQ(c.white_box(0, 31)[2], -1);          // no label, no white
}

TEST(BadgeRender, TrayCellsGrowWithTheIcon) {
  const std::pair<uint32_t, int> cases[] = {{16, 1}, {26, 1}, {27, 2}, {32, 2}, {39, 2}, {64, 4}, {128, 9}};
  for (const auto& [side, cell] : cases) {
    Canvas c(side);
    const float r = 0.32f * static_cast<float>(side);
    const float centre = static_cast<float>(side) - r - 0.5f;
    badge_render(c.rgba, side, centre, centre, r, "8");
    const auto box = c.white_box(0, side - 1);
    EXPECT_EQ(box[3] - box[1] + 1, 5 * cell) << side;
    EXPECT_EQ(box[2] - box[0] + 1, 3 * cell) << side;
    // The disc touches the right and bottom edges.
    EXPECT_GT(c.at(side - 1, static_cast<uint32_t>(centre))[3], 0) << side;
    EXPECT_EQ(c.at(0, 0)[3], 0) << side;
  }
}

TEST(BadgeRender, LabelsOverTheEdgeAreClippedAndSmallBuffersLeftAlone) {
  Canvas corner(8);
  badge_render(corner.rgba, 8, 0, 0, 15, "88");  // the label hangs over the top-left edges
  EXPECT_TRUE(corner.white(1, 0));
  std::vector<uint8_t> short_buffer(31 * 32 * 4, 7);
  badge_render(short_buffer, 32, 16, 16, 15, "1");
  EXPECT_EQ(short_buffer, std::vector<uint8_t>(31 * 32 * 4, 7));
}

TEST(BadgeSetCount, TheMainWindowCarriesTheBadgeOnItsTaskbarButton) {
  testing::MenuFixture f;
  f.h.window("main");
  auto overlay = [&] { return f.h.desktop.window("main")->overlay_icon(); };

  badge_set_count(f.app(), 3);
  ASSERT_TRUE(overlay());
  Canvas expected(32);
  badge_render(expected.rgba, 32, 16, 16, 15, "3");
  EXPECT_EQ(*overlay(), (framework::Image{32, 32, expected.rgba}));
  EXPECT_EQ(f.notify().unread.load(), 3u);

  badge_set_count(f.app(), 12);
  Canvas nine_plus(32);
  badge_render(nine_plus.rgba, 32, 16, 16, 15, "9+");
  EXPECT_EQ(overlay()->rgba, nine_plus.rgba);

  badge_set_count(f.app(), 0);
  EXPECT_FALSE(overlay());
}

TEST(BadgeSetCount, OnlyAChangedCountRefreshesTheTray) {
  testing::MenuFixture f;
  auto window = f.h.window("main");
  badge_set_count(f.app(), 2);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 2 unread");
  const auto menu = f.tray_icon().menu;
  f.clock.advance(std::chrono::seconds(5));

  // The same count: the overlay is set again, the tray is not touched.
  ASSERT_TRUE(window.set_overlay_icon(std::nullopt));
  badge_set_count(f.app(), 2);
  EXPECT_TRUE(f.h.desktop.window("main")->overlay_icon());
  EXPECT_EQ(f.tray_icon().menu, menu);

  // No main window, or one that refuses the overlay: the tray still follows the count.
  f.h.fail("window.set_overlay_icon", "main");
  badge_set_count(f.app(), 1);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 1 unread");
  ASSERT_TRUE(window.destroy());
  f.clock.advance(std::chrono::seconds(5));
  badge_set_count(f.app(), 0);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel");
}

}  // namespace
}  // namespace quorvel::tray
