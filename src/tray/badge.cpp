#include "src/tray/badge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "src/notify/notify_state.hpp"
#include "src/tray/tray.hpp"

namespace quorvel::tray {

namespace {

// Glyphs of 3 x 5 cells, one row value per row from the top; 4 is the left column, 1 the right.
using Glyph = std::array<uint8_t, 5>;
constexpr std::array<Glyph, 10> kDigits = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};
constexpr Glyph kPlus = {0, 2, 7, 2, 0};

constexpr uint8_t kDiscRed = 217, kDiscGreen = 45, kDiscBlue = 32;
constexpr uint32_t kTaskbarBadgeSide = 32;

void draw_disc(std::span<uint8_t> rgba, uint32_t side, float cx, float cy, float r) {
  for (uint32_t y = 0; y < side; ++y) {
    const float dy = static_cast<float>(y) + 0.5f - cy;
    for (uint32_t x = 0; x < side; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (!(d <= r + 0.5f)) continue;
      const float coverage = std::clamp(std::clamp(r + 0.5f - d, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f);
      uint8_t* pixel = &rgba[(static_cast<size_t>(y) * side + x) * 4];
      pixel[0] = kDiscRed;
      pixel[1] = kDiscGreen;
      pixel[2] = kDiscBlue;
      pixel[3] = std::max(pixel[3], static_cast<uint8_t>(coverage));
    }
  }
}

void fill_block(std::span<uint8_t> rgba, uint32_t side, int64_t left, int64_t top, int64_t n) {
  for (int64_t y = top; y < top + n; ++y) {
    if (y < 0 || y >= side) continue;
    for (int64_t x = left; x < left + n; ++x) {
      if (x < 0 || x >= side) continue;
      uint8_t* pixel = &rgba[(static_cast<size_t>(y) * side + static_cast<size_t>(x)) * 4];
      pixel[0] = pixel[1] = pixel[2] = pixel[3] = 255;
    }
  }
}

}  // namespace

std::string badge_label(uint32_t count) {
  return count > 9 ? std::string("9+") : std::to_string(count);
}

void badge_render(std::span<uint8_t> rgba, uint32_t side, float cx, float cy, float r,
                  std::string_view label) {
  if (rgba.size() / 4 / std::max<uint32_t>(side, 1) < side) return;
  draw_disc(rgba, side, cx, cy, r);

  const float cell = std::floor(r * 1.2f / 5.0f);
  if (!(cell < 1e9f)) return;
  const int64_t n = cell < 1.0f ? 1 : static_cast<int64_t>(cell);
  std::vector<const Glyph*> glyphs;
  for (char c : label) {
    if (c >= '0' && c <= '9') glyphs.push_back(&kDigits[static_cast<size_t>(c - '0')]);
    if (c == '+') glyphs.push_back(&kPlus);
  }
  const auto k = static_cast<int64_t>(glyphs.size());
  const int64_t columns = 3 * k + std::max<int64_t>(k - 1, 0);
  // std::round takes halves away from zero, which is where the label's corner belongs.
  const float left = std::round(cx - static_cast<float>(columns * n) / 2.0f);
  const float top = std::round(cy - static_cast<float>(5 * n) / 2.0f);
  // A corner that no whole number can hold cannot put a block inside the image.
  if (!(std::fabs(left) < 1e9f) || !(std::fabs(top) < 1e9f)) return;
  const auto x0 = static_cast<int64_t>(left);
  const auto y0 = static_cast<int64_t>(top);
  for (int64_t g = 0; g < k; ++g) {
    for (int64_t row = 0; row < 5; ++row) {
      const uint8_t bits = (*glyphs[static_cast<size_t>(g)])[static_cast<size_t>(row)];
      for (int64_t column = 0; column < 3; ++column) {
        if ((bits & (4 >> column)) == 0) continue;
        fill_block(rgba, side, x0 + 4 * n * g + n * column, y0 + n * row, n);
      }
    }
  }
}

void badge_set_count(const framework::App& app, uint32_t count) {
  const uint32_t old = app.state<notify::NotifyState>().unread.exchange(count);
  if (auto main = app.window("main")) {
    if (count == 0) {
      (void)main->set_overlay_icon(std::nullopt);
    } else {
      framework::Image badge{kTaskbarBadgeSide, kTaskbarBadgeSide,
                             std::vector<uint8_t>(kTaskbarBadgeSide * kTaskbarBadgeSide * 4, 0)};
      badge_render(badge.rgba, kTaskbarBadgeSide, 16.0f, 16.0f, 15.0f, badge_label(count));
      (void)main->set_overlay_icon(std::move(badge));
    }
  }
  if (count != old) tray_request_refresh(app);
}

}  // namespace quorvel::tray
