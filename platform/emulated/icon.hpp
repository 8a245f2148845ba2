#pragma once

// The icon facility here: icon resources are .ico files (the form a resource compiler takes them in), held in
// memory by resource id as the executable's resources. Loading picks the image that fits the requested size
// best and scales it; bitmaps come out as a real system gives them. Every step can be told to fail, and the
// handles still out are counted, so tests see that each path releases what it took.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/emulated/failure_switches.hpp"
#include "platform/icon.hpp"

namespace quorvel::platform::emulated {

// One image of an .ico file.
struct IcoImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits_per_pixel = 32;  // 32 (with alpha), 24 (without) or 1 (monochrome)
  std::vector<uint8_t> bgra;     // width * height pixels, blue, green, red, alpha; rows top-down
  std::vector<uint8_t> mask;     // width * height entries, 1 where the pixel is transparent; rows top-down
};

std::vector<uint8_t> encode_ico(std::span<const IcoImage> images);
std::expected<std::vector<IcoImage>, std::string> decode_ico(std::span<const uint8_t> file);

class EmulatedIconSystem final : public IconSystem {
 public:
  // `resources`: the executable's icon groups by resource id, as .ico file bytes (not copied; they must
  // outlive this object, as the executable's resources do).
  explicit EmulatedIconSystem(std::map<uint32_t, std::span<const uint8_t>> resources);

  // What the system reports as its icon size (32 x 32 unless set).
  void set_icon_size(int32_t width, int32_t height);
  // Every later read of a colour ("icon.read_color") or mask ("icon.read_mask") bitmap delivers only `rows`
  // rows.
  void short_read(std::string_view operation, uint32_t rows);

  // Operations "icon.load" (subject: the resource id in decimal), "icon.bitmaps", "icon.read_color",
  // "icon.read_mask".
  FailureSwitches& failures() { return failures_; }

  // Handles given out and not yet released.
  size_t live_icons() const;
  size_t live_bitmaps() const;
  // The size the last load asked for.
  Size last_requested_size() const;

  Size icon_size() override;
  std::expected<Handle, PlatformError> load_icon(uint32_t resource_id, int32_t width,
                                                 int32_t height) override;
  std::expected<IconBitmaps, PlatformError> icon_bitmaps(Handle icon) override;
  std::expected<uint32_t, PlatformError> read_bitmap(Handle bitmap, int32_t width, int32_t height,
                                                     std::span<uint8_t> out) override;
  void delete_bitmap(Handle bitmap) override;
  void destroy_icon(Handle icon) override;

 private:
  struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;  // top-down
    const char* read_operation = "icon.read_color";
  };

  FailureSwitches failures_{{"icon.load", "icon.bitmaps", "icon.read_color", "icon.read_mask"}};
  mutable std::mutex mutex_;
  std::map<uint32_t, std::span<const uint8_t>> resources_;
  Size icon_size_{32, 32};
  Size last_requested_{0, 0};
  std::map<std::string, uint32_t, std::less<>> short_reads_;
  std::map<Handle, IcoImage> icons_;
  std::map<Handle, Bitmap> bitmaps_;
  Handle next_handle_ = 0x100;
};

}  // namespace quorvel::platform::emulated
