#pragma once

// Icons of the executable's own resources: the system's icon facility, shaped after the steps that turn an
// icon resource into RGBA pixels (the system's icon size, loading the icon, its colour and mask bitmaps,
// reading their pixels, releasing each handle), and load_icon_image(), which performs those steps.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform {

// ERROR_NOT_SUPPORTED as an HRESULT: the system code of a refused monochrome icon.
inline constexpr uint32_t kNotSupportedResult = 0x80070032;
// E_FAIL: a read that delivered less than asked.
inline constexpr uint32_t kFailResult = 0x80004005;
// The icon group of the application's own icon.
inline constexpr uint32_t kApplicationIconResource = 32512;

struct RgbaImage {
  std::vector<uint8_t> rgba;  // width * height pixels, 4 bytes each, rows top-down
  uint32_t width = 0;
  uint32_t height = 0;
};

// The system's icon functions. One caller at a time (the context thread at start-up). Every handle it gives
// out must be handed back (destroy_icon, delete_bitmap).
class IconSystem {
 public:
  using Handle = uint64_t;
  struct Size {
    int32_t width;
    int32_t height;
  };
  struct IconBitmaps {
    std::optional<Handle> color;  // absent for a monochrome icon
    Handle mask;
  };

  virtual ~IconSystem() = default;

  // The system's icon size in pixels; 0 or less when the system reports none.
  virtual Size icon_size() = 0;
  // Loads icon group `resource_id` of the executable at this size; the system picks the image that fits best
  // and scales it. Fails when the resource is missing or unreadable.
  virtual std::expected<Handle, PlatformError> load_icon(uint32_t resource_id, int32_t width,
                                                         int32_t height) = 0;
  // The icon's bitmaps, each to be deleted by the caller.
  virtual std::expected<IconBitmaps, PlatformError> icon_bitmaps(Handle icon) = 0;
  // Reads the bitmap as `height` rows of `width` pixels, 32 bits each in blue, green, red, alpha order, rows
  // top-down, into `out` (width * height * 4 bytes). Answers the number of rows read.
  virtual std::expected<uint32_t, PlatformError> read_bitmap(Handle bitmap, int32_t width, int32_t height,
                                                             std::span<uint8_t> out) = 0;
  virtual void delete_bitmap(Handle bitmap) = 0;
  virtual void destroy_icon(Handle icon) = 0;
};

// The icon group `resource_id` as RGBA pixels at the system's icon size (32 x 32 when the system reports
// none). An icon without an alpha channel takes its transparency from the mask; a monochrome icon is refused
// with "monochrome icons are not supported" (system code kNotSupportedResult). Every handle is released on
// every path.
std::expected<RgbaImage, PlatformError> load_icon_image(IconSystem& system, uint32_t resource_id);

}  // namespace quorvel::platform
