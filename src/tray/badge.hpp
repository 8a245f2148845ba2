#pragma once

// The red unread badge: its label, its pixels, and the count behind it (the taskbar button of the main
// window and, through a tray refresh, the tray picture).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace quorvel::tray {

// "9+" above 9, else the count in decimal.
std::string badge_label(uint32_t count);

// Draws the badge into a square RGBA image of `side` pixels (rows from the top, 4 bytes a pixel, alpha not
// premultiplied): a disc of radius `r` centred at (cx, cy) in pixel units, edge-antialiased, and the digits
// and "+" of `label` in white blocks centred on it; other characters of `label` are skipped. A buffer
// smaller than side x side pixels is left untouched. Any thread.
void badge_render(std::span<uint8_t> rgba, uint32_t side, float cx, float cy, float r,
                  std::string_view label);

// Stores the unread count, puts the badge on the main window's taskbar button (removes it for 0), and asks
// for a tray refresh when the count changed. Failures of the window are ignored. Any thread.
void badge_set_count(const framework::App& app, uint32_t count);

}  // namespace quorvel::tray
