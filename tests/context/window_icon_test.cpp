/*
 * Writes icon files in memory with emulated::encode_ico, loads them through load_icon_image on an
 * EmulatedIconSystem, and checks the RGBA pixels, the size the loader asked for and the error it
 * returns. After each load the tests read the system's live icon and bitmap counts. Zero means
 * every handle the loader took was released, whether the load succeeded or failed. The last test
 * checks that decode_ico gives back exactly what encode_ico wrote.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/emulated/icon.hpp"
#include "platform/icon.hpp"

namespace quorvel::platform {
namespace {

using emulated::EmulatedIconSystem;
using emulated::IcoImage;

// A 4 x 4 icon: pixel (x, y) has blue x, green y, red 7; the left half shows, the right half is masked.
IcoImage test_image(uint16_t bits, uint8_t alpha) {
  // Pixels are appended row by row in blue, green, red, alpha order. The mask holds one entry per
  // pixel, 1 for masked. With alpha 0 the loader has to get transparency from the mask.
  IcoImage image;
  image.width = image.height = 4;
  image.bits_per_pixel = bits;
  for (uint8_t y = 0; y < 4; ++y) {
    for (uint8_t x = 0; x < 4; ++x) {
      image.bgra.insert(image.bgra.end(), {x, y, 7, alpha});
      image.mask.push_back(x >= 2 ? 1 : 0);
    }
  }
  return image;
}

// A load's outcome together with the system's state afterwards: handles still open and the size
// the loader last asked for.
struct Loaded {
  std::expected<RgbaImage, PlatformError> result;
  size_t live_icons;
  size_t live_bitmaps;
  IconSystem::Size requested;
};

Loaded load(const std::vector<IcoImage>& images, const std::function<void(EmulatedIconSystem&)>& setup = {}) {
  const std::vector<uint8_t> file = emulated::encode_ico(images);
  EmulatedIconSystem system({{kApplicationIconResource, file}});
  // The size is set before setup runs, so a setup that sets its own size overrides this 4 x 4.
  system.set_icon_size(4, 4);
  if (setup) setup(system);
  auto result = load_icon_image(system, kApplicationIconResource);
  // The live counts are read after load_icon_image has returned, so anything it failed to release
  // shows up here.
  return {std::move(result), system.live_icons(), system.live_bitmaps(), system.last_requested_size()};
}

TEST(WindowIcon, IconWithAlphaComesOutInRgbaOrder) {
  const auto loaded = load({test_image(32, 200)});
  ASSERT_TRUE(loaded.result) << describe(loaded.result.error());
  const RgbaImage& image = *loaded.result;
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(image.height, 4u);
  // Pixel (3, 1): red 7, green 1, blue 3, its own alpha (the mask is not consulted).
  const uint8_t* px = &image.rgba[(1 * 4 + 3) * 4];
  EXPECT_EQ((std::vector<uint8_t>{px[0], px[1], px[2], px[3]}), (std::vector<uint8_t>{7, 1, 3, 200}));
  // The success path must release its handles as well as the failure paths.
  EXPECT_EQ(loaded.live_icons, 0u);
  EXPECT_EQ(loaded.live_bitmaps, 0u);
}

TEST(WindowIcon, IconWithoutAlphaTakesItFromTheMask) {
  // Both 32-bit pixels with zero alpha and 24-bit pixels, which have no alpha of their own, take
  // their alpha from the mask.
  for (uint16_t bits : {uint16_t{32}, uint16_t{24}}) {
    const auto loaded = load({test_image(bits, 0)});
    ASSERT_TRUE(loaded.result) << bits;
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        const uint8_t* px = &loaded.result->rgba[(y * 4 + x) * 4];
        // For example x = 3 has mask 1 and comes out with alpha 0. x = 0 has mask 0 and comes out
        // with alpha 255.
        EXPECT_EQ(px[3], x < 2 ? 255 : 0) << bits << " " << x << "," << y;
        EXPECT_EQ(px[0], 7);
        EXPECT_EQ(px[2], x);
      }
    }
    EXPECT_EQ(loaded.live_bitmaps, 0u);
  }
}

TEST(WindowIcon, SystemSizeOfZeroLoadsAt32Pixels) {
  IcoImage big = test_image(32, 255);
  // A zero width and a negative height are not usable, and the loader then asks for 32 x 32.
  const auto loaded = load({big}, [](EmulatedIconSystem& s) { s.set_icon_size(0, -1); });
  ASSERT_TRUE(loaded.result);
  EXPECT_EQ(loaded.requested.width, 32);
  EXPECT_EQ(loaded.requested.height, 32);
  EXPECT_EQ(loaded.result->width, 32u);
  // The 4 x 4 image comes back at 32 x 32: 32 * 32 * 4 = 4096 bytes.
  EXPECT_EQ(loaded.result->rgba.size(), 32u * 32u * 4u);
}

TEST(WindowIcon, MonochromeIconIsRefused) {
  const auto loaded = load({test_image(1, 0)});
  ASSERT_FALSE(loaded.result);
  // A 1-bit icon is refused with the not-supported code before any handle stays open.
  EXPECT_EQ(loaded.result.error().system_code, kNotSupportedResult);
  EXPECT_EQ(loaded.result.error().message, "monochrome icons are not supported");
  EXPECT_EQ(loaded.live_icons, 0u);
  EXPECT_EQ(loaded.live_bitmaps, 0u);
}

TEST(WindowIcon, EveryFailingStepFailsAndReleasesWhatItTook) {
  struct Case {
    const char* name;
    uint8_t alpha;  // 0 makes the mask be read
    std::function<void(EmulatedIconSystem&)> setup;
    uint32_t code;
  };
  // A made-up system failure. Each case expects its code to come back unchanged as the error's
  // system_code.
  const PlatformError boom{PlatformErrorCode::failed, "Not enough memory resources are available.",
                           0x80070008};
  // Each case fails one named step of the emulated system. A short colour read has no system error
  // of its own and is reported with kFailResult.
  const Case cases[] = {
      {"load", 255, [&](EmulatedIconSystem& s) { s.failures().fail("icon.load", boom); }, boom.system_code},
      {"bitmaps", 255, [&](EmulatedIconSystem& s) { s.failures().fail("icon.bitmaps", boom); },
       boom.system_code},
      {"colour read", 255, [&](EmulatedIconSystem& s) { s.failures().fail("icon.read_color", boom); },
       boom.system_code},
      {"short colour read", 255, [](EmulatedIconSystem& s) { s.short_read("icon.read_color", 3); },
       kFailResult},
      {"mask read", 0, [&](EmulatedIconSystem& s) { s.failures().fail("icon.read_mask", boom); },
       boom.system_code},
  };
  for (const auto& c : cases) {
    // Every case starts from a new file and a new system, so one case's failures never carry over
    // to the next.
    const auto loaded = load({test_image(32, c.alpha)}, c.setup);
    ASSERT_FALSE(loaded.result) << c.name;
    EXPECT_EQ(loaded.result.error().system_code, c.code) << c.name;
    EXPECT_EQ(loaded.live_icons, 0u) << c.name;
    EXPECT_EQ(loaded.live_bitmaps, 0u) << c.name;
  }
}

TEST(WindowIcon, ShortMaskReadMasksOnlyTheRowsRead) {
  // Only part of the mask is read. Pixels in rows it covered get alpha from the mask, and the
  // other rows keep the zero alpha of their colour data.
  const auto loaded =
      load({test_image(32, 0)}, [](EmulatedIconSystem& s) { s.short_read("icon.read_mask", 2); });
  ASSERT_TRUE(loaded.result);
  EXPECT_EQ(loaded.result->rgba[(1 * 4 + 0) * 4 + 3], 255);  // row 1, shown
  EXPECT_EQ(loaded.result->rgba[(3 * 4 + 0) * 4 + 3], 0);    // row 3, never read: left as it was
}

TEST(WindowIcon, MissingResourceFails) {
  // The system holds no resources at all, so the lookup of the application icon itself fails.
  EmulatedIconSystem system({});
  const auto result = load_icon_image(system, kApplicationIconResource);
  ASSERT_FALSE(result);
  EXPECT_EQ(system.live_icons(), 0u);
}

TEST(WindowIcon, LoadPicksTheBestImageForTheSize) {
  // Two images in one file: a 4-pixel one with alpha 255 and an 8-pixel one with alpha 77.
  // rgba[3], the first pixel's alpha, shows which of the two was loaded.
  IcoImage small = test_image(32, 255);
  IcoImage large = test_image(32, 255);
  large.width = large.height = 8;
  large.bgra.assign(8 * 8 * 4, 0);
  large.mask.assign(8 * 8, 0);
  for (size_t p = 0; p < 64; ++p) large.bgra[p * 4 + 3] = 77;
  const std::vector<uint8_t> file = emulated::encode_ico(std::vector<IcoImage>{small, large});
  EmulatedIconSystem system({{kApplicationIconResource, file}});
  // Size 8 matches the large image exactly and size 6 scales it down. Both pick it over the
  // 4-pixel one.
  for (int32_t size : {8, 6}) {
    system.set_icon_size(size, size);
    const auto result = load_icon_image(system, kApplicationIconResource);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rgba[3], 77) << size;  // the 8-pixel image, exact or scaled down
  }
  system.set_icon_size(4, 4);
  // At 4 x 4 the small image fits exactly and is chosen.
  EXPECT_EQ(load_icon_image(system, kApplicationIconResource)->rgba[3], 255);
}

// The load checks every image of the file, not only the one it picks: a damaged image it would not have
// chosen still fails it.
TEST(WindowIcon, LoadFailsOnADamagedImageItWouldNotChoose) {
  IcoImage large = test_image(32, 255);
  large.width = large.height = 8;
  large.bgra.assign(8 * 8 * 4, 0);
  large.mask.assign(8 * 8, 0);
  std::vector<uint8_t> file = emulated::encode_ico(std::vector<IcoImage>{test_image(32, 255), large});
  // In an ICO file the 6-byte header is followed by 16-byte directory entries, and an image's
  // offset sits at byte 12 of its entry. This reads the low two bytes, little-endian, of the
  // second entry.
  const size_t second = file[6 + 16 + 12] | file[6 + 16 + 13] << 8;  // the 8-pixel image's offset
  // The undamaged pair loads. This shows the later failure comes only from the changed byte.
  ASSERT_TRUE(load({test_image(32, 255), large}).result);
  // Byte 14 of the image's bitmap header is its bits-per-pixel field.
  file[second + 14] = 16;  // a colour depth no image may have
  EmulatedIconSystem system({{kApplicationIconResource, file}});
  // At 4 x 4 the loader would pick the first image, which was not changed.
  system.set_icon_size(4, 4);
  EXPECT_FALSE(load_icon_image(system, kApplicationIconResource));
  EXPECT_EQ(system.live_icons(), 0u);
}

// An icon file reads back as written, whatever the depth, and for widths whose mask rows end inside a byte
// (1, 13) as well as on one (8, 16), with the mask's bits set in a pattern that differs along the row.
TEST(WindowIcon, IconFileReadsBackAsWritten) {
  for (uint16_t bits : {uint16_t{32}, uint16_t{24}, uint16_t{1}}) {
    for (uint32_t width : {1u, 8u, 13u, 16u}) {
      IcoImage image;
      image.width = width;
      image.height = 3;
      image.bits_per_pixel = bits;
      for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          // Every third pixel along a diagonal is white. This gives 1-bit images black and white
          // pixels in a changing pattern.
          const bool white = (x + y) % 3 == 0;
          if (bits == 1) {
            // A 1-bit image can only hold black or white, with alpha 0, so only those values can
            // come back unchanged.
            image.bgra.insert(image.bgra.end(), {uint8_t(white ? 255 : 0), uint8_t(white ? 255 : 0),
                                                 uint8_t(white ? 255 : 0), 0});
          } else {
            // Channel values stay under 256 for every width tried (x * 9 + 1 is at most 136).
            // Alpha is 0 except at 32 bits, where it varies along the row.
            image.bgra.insert(image.bgra.end(),
                              {uint8_t(x * 9 + 1), uint8_t(y * 50 + 2), uint8_t(x + y), uint8_t(bits == 32 ? x * 7 : 0)});
          }
          // (x * 5 + y) % 4 == 1 sets mask bits at intervals that shift from row to row, so a bit
          // written to the wrong position changes the result.
          image.mask.push_back((x * 5 + y) % 4 == 1 ? 1 : 0);
        }
      }
      const auto read = emulated::decode_ico(emulated::encode_ico(std::vector<IcoImage>{image}));
      ASSERT_TRUE(read) << read.error();
      ASSERT_EQ(read->size(), 1u);
      const IcoImage& back = read->front();
      EXPECT_EQ(back.width, width);
      EXPECT_EQ(back.height, 3u);
      EXPECT_EQ(back.bits_per_pixel, bits);
      EXPECT_EQ(back.bgra, image.bgra) << bits << " bits, " << width << " wide";
      EXPECT_EQ(back.mask, image.mask) << bits << " bits, " << width << " wide";
    }
  }
}

}  // namespace
}  // namespace quorvel::platform
