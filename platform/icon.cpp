/*
 * Converts an executable's icon resource into RGBA pixels by driving IconSystem step by step: the
 * system's icon size, loading the icon, fetching its bitmaps, then reading pixels. IconHandles
 * ties the icon and both bitmaps to one scope, so each goes back to the system on every return,
 * failures included. The colour bitmap supplies the pixels in blue, green, red, alpha order. When
 * none of its alpha bytes is set, transparency is taken from the mask instead. Red and blue are
 * swapped last.
 */
#include "platform/icon.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::platform {
namespace {

// Gives the icon and its bitmaps back to the system however the steps end.
class IconHandles {
 public:
  IconHandles(IconSystem& system, IconSystem::Handle icon) : system_(system), icon_(icon) {}
  IconHandles(const IconHandles&) = delete;
  IconHandles& operator=(const IconHandles&) = delete;
  // Runs on every return path of load_icon_image. Bitmaps are deleted only once keep_bitmaps has
  // recorded them, and the icon is destroyed last.
  ~IconHandles() {
    if (color_) system_.delete_bitmap(*color_);
    if (mask_) system_.delete_bitmap(*mask_);
    system_.destroy_icon(icon_);
  }
  void keep_bitmaps(const IconSystem::IconBitmaps& bitmaps) {
    color_ = bitmaps.color;
    mask_ = bitmaps.mask;
  }

 private:
  IconSystem& system_;
  IconSystem::Handle icon_;
  std::optional<IconSystem::Handle> color_;
  std::optional<IconSystem::Handle> mask_;
};

// Allocates width * height * 4 bytes for the read. It reports through `rows` how many rows the
// system delivered, capped at `height` so that a larger answer never counts beyond the buffer.
std::expected<std::vector<uint8_t>, PlatformError> read_pixels(IconSystem& system, IconSystem::Handle bitmap,
                                                               int32_t width, int32_t height,
                                                               uint32_t& rows) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  auto read = system.read_bitmap(bitmap, width, height, pixels);
  if (!read) return std::unexpected(std::move(read.error()));
  rows = std::min<uint32_t>(*read, static_cast<uint32_t>(height));
  return pixels;
}

}  // namespace

std::expected<RgbaImage, PlatformError> load_icon_image(IconSystem& system, uint32_t resource_id) {
  IconSystem::Size size = system.icon_size();
  // Each axis falls back to 32 on its own, so a reported 48 x 0 becomes 48 x 32.
  if (size.width <= 0) size.width = 32;
  if (size.height <= 0) size.height = 32;

  auto icon = system.load_icon(resource_id, size.width, size.height);
  if (!icon) return std::unexpected(std::move(icon.error()));
  // From here on, every return releases the icon.
  IconHandles handles(system, *icon);

  auto bitmaps = system.icon_bitmaps(*icon);
  if (!bitmaps) return std::unexpected(std::move(bitmaps.error()));
  // The bitmaps are recorded before the monochrome check, so they are deleted even when that check
  // refuses the icon.
  handles.keep_bitmaps(*bitmaps);
  if (!bitmaps->color)
    return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "monochrome icons are not supported",
                                         kNotSupportedResult});

  uint32_t color_rows = 0;
  auto pixels = read_pixels(system, *bitmaps->color, size.width, size.height, color_rows);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  if (color_rows < static_cast<uint32_t>(size.height)) {
    return std::unexpected(PlatformError{PlatformErrorCode::failed,
                                         "the icon's colour bitmap could not be read whole", kFailResult});
  }

  const size_t pixel_count = pixels->size() / 4;
  bool has_alpha = false;
  // The loop stops at the first pixel whose alpha byte is non-zero; one such pixel is enough to
  // keep the colour bitmap's own alpha.
  for (size_t p = 0; p < pixel_count && !has_alpha; ++p) has_alpha = (*pixels)[p * 4 + 3] != 0;
  if (!has_alpha) {
    uint32_t mask_rows = 0;
    auto mask = read_pixels(system, bitmaps->mask, size.width, size.height, mask_rows);
    if (!mask) return std::unexpected(std::move(mask.error()));
    const size_t masked =
        std::min(pixel_count, static_cast<size_t>(mask_rows) * static_cast<size_t>(size.width));
    // Where the mask's first byte is 0 the pixel becomes opaque (255), elsewhere fully
    // transparent. Rows the mask did not deliver keep alpha 0.
    for (size_t p = 0; p < masked; ++p) (*pixels)[p * 4 + 3] = (*mask)[p * 4] == 0 ? 255 : 0;
  }
  // Swaps bytes 0 and 2 of each pixel, turning blue, green, red, alpha into red, green, blue,
  // alpha.
  for (size_t p = 0; p < pixel_count; ++p) std::swap((*pixels)[p * 4], (*pixels)[p * 4 + 2]);

  return RgbaImage{std::move(*pixels), static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
}

}  // namespace quorvel::platform
