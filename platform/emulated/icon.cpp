/*
 * Converts between .ico file bytes and in-memory images, and runs an emulated icon facility on top
 * of them. encode_ico writes a directory of 16-byte entries followed by each image as a 40-byte
 * bitmap header, an optional two-colour palette, bottom-up colour rows and bottom-up mask rows;
 * read_ico and decode_image read the same layout back. load_icon picks one entry with best_image,
 * decodes only that entry, scales it to the requested size and stores it under a new handle.
 * icon_bitmaps turns a stored icon into bitmap handles that read_bitmap copies out and
 * delete_bitmap releases. One mutex guards every map, and icons and bitmaps draw their handles
 * from the same counter.
 */
#include "platform/emulated/icon.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvel::platform::emulated {
namespace {

// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_INVALID_HANDLE and ERROR_INVALID_DATA as HRESULTs.
constexpr uint32_t kResourceNotFound = 0x80070715;
constexpr uint32_t kInvalidHandle = 0x80070006;
constexpr uint32_t kInvalidData = 0x8007000D;

// Each error pairs the platform code with the system's message text and the matching HRESULT from
// the constants above.
PlatformError not_found() {
  return {PlatformErrorCode::not_found, "The specified resource type cannot be found in the image file.",
          kResourceNotFound};
}
PlatformError invalid_handle() {
  return {PlatformErrorCode::invalid_argument, "The handle is invalid.", kInvalidHandle};
}
PlatformError invalid_data() {
  return {PlatformErrorCode::invalid_data, "The data is invalid.", kInvalidData};
}

// Little-endian writers: the low byte goes first, as the .ico and bitmap headers store their
// fields.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The caller must already know that `at` + 1 (or `at` + 3) lies inside the span, because these
// readers do no range check of their own.
uint16_t get16(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint16_t>(in[at] | in[at + 1] << 8);
}
uint32_t get32(std::span<const uint8_t> in, size_t at) {
  return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 |
         uint32_t(in[at + 3]) << 24;
}

// Bytes per stored row, rounded up to a whole number of 4-byte words. For example, width 5 at 1
// bit is 5 bits, so (5 + 31) / 32 = 1 word, or 4 bytes. Width 5 at 24 bits is 120 bits, so 4
// words, or 16 bytes.
size_t row_stride(uint32_t width, uint32_t bits) {
  return ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
}

// The image as an .ico entry stores it: header, palette, colour rows and mask rows, both bottom-up.
std::vector<uint8_t> encode_image(const IcoImage& image) {
  const uint32_t w = image.width, h = image.height, bits = image.bits_per_pixel;
  const size_t color_stride = row_stride(w, bits), mask_stride = row_stride(w, 1);
  std::vector<uint8_t> out;
  // Header size 40 and the width come first, then the height doubled, because the header's height
  // counts the colour rows and the mask rows together.
  put32(out, 40);
  put32(out, w);
  put32(out, h * 2);
  put16(out, 1);
  put16(out, static_cast<uint16_t>(bits));
  // Compression 0, then the image size covering the colour and mask rows, two zero resolution
  // fields, the colours used (2 for the monochrome palette, else 0) and the colours important.
  put32(out, 0);
  put32(out, static_cast<uint32_t>((color_stride + mask_stride) * h));
  put32(out, 0);
  put32(out, 0);
  put32(out, bits == 1 ? 2 : 0);
  put32(out, 0);
  // A 1-bit image gets a two-entry palette: index 0 is black and index 1 is white, each stored as
  // blue, green, red and a reserved byte.
  if (bits == 1) {
    put32(out, 0x00000000);
    put32(out, 0x00FFFFFF);
  }
  // Rows are written last row first, since the format stores them bottom-up. The test `row-- > 0`
  // visits h-1 down to 0 and stops before the unsigned counter wraps.
  for (uint32_t row = h; row-- > 0;) {
    std::vector<uint8_t> line(color_stride, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = &image.bgra[(static_cast<size_t>(row) * w + x) * 4];
      if (bits == 32) {
        std::memcpy(&line[x * 4], px, 4);
      } else if (bits == 24) {
        std::memcpy(&line[x * 3], px, 3);
      } else if (px[0] + px[1] + px[2] > 3 * 127) {
        line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  // Mask rows follow all the colour rows, also bottom-up, at one bit per pixel with 1 meaning
  // transparent, and each row is padded to row_stride(w, 1).
  for (uint32_t row = h; row-- > 0;) {
    std::vector<uint8_t> line(mask_stride, 0);
    for (uint32_t x = 0; x < w; ++x) {
      if (image.mask[static_cast<size_t>(row) * w + x]) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// A mask byte's eight pixels, the highest bit first, as one byte each (1 where the pixel is transparent).
constexpr std::array<std::array<uint8_t, 8>, 256> kMaskBytes = [] {
  std::array<std::array<uint8_t, 8>, 256> table{};
  for (size_t byte = 0; byte < 256; ++byte) {
    for (size_t bit = 0; bit < 8; ++bit) table[byte][bit] = static_cast<uint8_t>((byte >> (7 - bit)) & 1);
  }
  return table;
}();

// Reads an image's header and checks that its rows are all there; its pixels only when `pixels` is set.
std::expected<IcoImage, std::string> decode_image(std::span<const uint8_t> data, bool pixels) {
  // Only a 40-byte header is accepted; any other declared header size is rejected.
  if (data.size() < 40 || get32(data, 0) != 40) return std::unexpected(std::string("not a bitmap image"));
  IcoImage image;
  image.width = get32(data, 4);
  const uint32_t double_height = get32(data, 8);
  image.bits_per_pixel = get16(data, 14);
  const uint32_t bits = image.bits_per_pixel;
  image.height = double_height / 2;
  const uint32_t w = image.width, h = image.height;
  // Each side must be 1 to 1024 and the stored height must be even, since it counts colour and
  // mask rows. These bounds keep `needed` small, at about 4.3 million bytes for the largest 32-bit
  // image.
  if (w == 0 || h == 0 || w > 1024 || h > 1024 || double_height % 2 != 0) {
    return std::unexpected(std::string("bad image size"));
  }
  if (bits != 32 && bits != 24 && bits != 1) return std::unexpected(std::string("unsupported colour depth"));
  // Two 4-byte palette entries, matching what encode_image writes for 1-bit images.
  const size_t palette = bits == 1 ? 8 : 0;
  const size_t color_stride = row_stride(w, bits), mask_stride = row_stride(w, 1);
  // For example, 16x16 at 32 bits needs a 64-byte colour stride and a 4-byte mask stride, so 40 +
  // (64 + 4) * 16 = 1128 bytes.
  const size_t needed = 40 + palette + (color_stride + mask_stride) * h;
  if (data.size() < needed) return std::unexpected(std::string("truncated image"));
  // Without `pixels`, bgra and mask stay empty. The header fields alone are enough for best_image
  // to choose.
  if (!pixels) return image;

  image.bgra.assign(static_cast<size_t>(w) * h * 4, 0);
  image.mask.assign(static_cast<size_t>(w) * h, 0);
  const size_t color_at = 40 + palette;
  const size_t mask_at = color_at + color_stride * h;
  // Row by row, with the colour depth chosen once per row: a 32-bit row is the pixels as they are stored.
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t row = h - 1 - y;  // stored bottom-up
    // Both pointers stay inside `data` because of the size check above.
    const uint8_t* line = data.data() + color_at + color_stride * row;
    const uint8_t* mask_line = data.data() + mask_at + mask_stride * row;
    uint8_t* out = &image.bgra[static_cast<size_t>(y) * w * 4];
    if (bits == 32) {
      std::memcpy(out, line, static_cast<size_t>(w) * 4);
    } else if (bits == 24) {
      // 24-bit pixels spread into 4-byte slots, and alpha keeps the 0 from the assign above.
      for (uint32_t x = 0; x < w; ++x) std::memcpy(out + x * 4, line + x * 3, 3);
    } else {
      for (uint32_t x = 0; x < w; ++x) {
        // The palette is not read: a set bit becomes white (0xFF in blue, green and red), a clear
        // bit becomes black, and alpha stays 0.
        const bool white = (line[x / 8] & (0x80 >> (x % 8))) != 0;
        std::memset(out + x * 4, white ? 0xFF : 0, 3);
      }
    }
    uint8_t* mask_out = &image.mask[static_cast<size_t>(y) * w];
    uint32_t x = 0;
    // Whole groups of eight pixels go through the table. The remaining w % 8 pixels (4 when w =
    // 20) are taken bit by bit from the high end of the last byte.
    for (; x + 8 <= w; x += 8) std::memcpy(mask_out + x, kMaskBytes[mask_line[x / 8]].data(), 8);
    for (; x < w; ++x) mask_out[x] = (mask_line[x / 8] >> (7 - x % 8)) & 1;
  }
  return image;
}

// Nearest-neighbour scaling of top-down rows of `channels` bytes per pixel.
std::vector<uint8_t> scale(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw,
                           uint32_t dh, size_t channels) {
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * channels);
  for (uint32_t y = 0; y < dh; ++y) {
    // Each target pixel takes the source at floor(index * source / target). Scaling 48 to 32 maps
    // x = 31 to 46, and scaling 16 to 32 repeats each pixel twice. The 64-bit product cannot
    // overflow.
    const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * sh / dh);
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * sw / dw);
      std::memcpy(&out[(static_cast<size_t>(y) * dw + x) * channels],
                  &src[(static_cast<size_t>(sy) * sw + sx) * channels], channels);
    }
  }
  return out;
}

// An image of an .ico file and the bytes it was read from.
struct IcoEntry {
  // Points into the caller's file bytes, so the entry must not outlive them; load_icon decodes the
  // chosen image again from this span.
  std::span<const uint8_t> data;
  IcoImage image;
};

// The image the system would choose for this size: an exact match of the deepest colour, else the smallest
// larger one, else the largest.
const IcoEntry& best_image(const std::vector<IcoEntry>& entries, uint32_t width, uint32_t height) {
  const IcoEntry* best_entry = nullptr;
  const IcoImage* best = nullptr;
  // True when `candidate` should replace `best`. Every test is strict, so ties keep the earlier
  // entry, and only width decides larger or smaller. For 32x32 from widths 16, 48 and 64, the 48
  // wins as the smallest larger one; for 128 from 16 and 64, the 64 wins as the largest.
  auto better = [&](const IcoImage& candidate) {
    if (best == nullptr) return true;
    const bool c_exact = candidate.width == width && candidate.height == height;
    const bool b_exact = best->width == width && best->height == height;
    if (c_exact != b_exact) return c_exact;
    if (c_exact) return candidate.bits_per_pixel > best->bits_per_pixel;
    const bool c_larger = candidate.width >= width, b_larger = best->width >= width;
    if (c_larger != b_larger) return c_larger;
    return c_larger ? candidate.width < best->width : candidate.width > best->width;
  };
  for (const auto& entry : entries) {
    if (better(entry.image)) {
      best_entry = &entry;
      best = &entry.image;
    }
  }
  // `entries` must not be empty. A successful read_ico result always holds at least one entry,
  // because a count of 0 is rejected.
  return *best_entry;
}

// The images of an .ico file in directory order, each checked whole; their pixels only when `pixels` is set.
std::expected<std::vector<IcoEntry>, std::string> read_ico(std::span<const uint8_t> file, bool pixels) {
  // The file header is a reserved 0, the type 1 that encode_ico writes, and the image count.
  if (file.size() < 6 || get16(file, 0) != 0 || get16(file, 2) != 1)
    return std::unexpected(std::string("not an icon"));
  const uint16_t count = get16(file, 4);
  // The directory of 16 bytes per image must fit after the 6-byte header.
  if (count == 0 || file.size() < 6 + 16u * count) return std::unexpected(std::string("bad icon directory"));
  std::vector<IcoEntry> entries;
  entries.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16u * i;
    // Size and offset sit at the same places in the entry where encode_ico writes them.
    const uint32_t size = get32(file, entry + 8), offset = get32(file, entry + 12);
    // The offset is checked first and the size only against what remains, so offset + size is
    // never computed and cannot wrap. A 100-byte file with offset 90 allows sizes up to 10.
    if (offset > file.size() || size > file.size() - offset)
      return std::unexpected(std::string("bad icon entry"));
    auto image = decode_image(file.subspan(offset, size), pixels);
    // The first image that fails to decode fails the whole file with that image's message.
    if (!image) return std::unexpected(image.error());
    entries.push_back({file.subspan(offset, size), std::move(*image)});
  }
  return entries;
}

}  // namespace

// Every image is encoded first so that each directory entry can carry its byte size and offset.
// Offsets start after the directory; with two images, the first starts at 6 + 32 = 38 and the
// second at 38 plus the first's size.
std::vector<uint8_t> encode_ico(std::span<const IcoImage> images) {
  std::vector<std::vector<uint8_t>> encoded;
  for (const auto& image : images) encoded.push_back(encode_image(image));
  std::vector<uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // Width and height are single bytes in the directory, so 256 and above are written as 0. This
    // is the image's own height, not the doubled header value.
    out.push_back(static_cast<uint8_t>(images[i].width >= 256 ? 0 : images[i].width));
    out.push_back(static_cast<uint8_t>(images[i].height >= 256 ? 0 : images[i].height));
    // The colour count is 2 for monochrome and 0 otherwise, followed by a reserved byte, one plane
    // and the bit count.
    out.push_back(images[i].bits_per_pixel == 1 ? 2 : 0);
    out.push_back(0);
    put16(out, 1);
    put16(out, images[i].bits_per_pixel);
    put32(out, static_cast<uint32_t>(encoded[i].size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(encoded[i].size());
  }
  for (const auto& e : encoded) out.insert(out.end(), e.begin(), e.end());
  return out;
}

std::expected<std::vector<IcoImage>, std::string> decode_ico(std::span<const uint8_t> file) {
  auto entries = read_ico(file, true);
  if (!entries) return std::unexpected(entries.error());
  std::vector<IcoImage> images;
  images.reserve(entries->size());
  // Each image is moved out of its entry, so decode_ico keeps no spans into `file`.
  for (auto& entry : *entries) images.push_back(std::move(entry.image));
  return images;
}

EmulatedIconSystem::EmulatedIconSystem(std::map<uint32_t, std::span<const uint8_t>> resources)
    : resources_(std::move(resources)) {}

void EmulatedIconSystem::set_icon_size(int32_t width, int32_t height) {
  std::lock_guard lock(mutex_);
  icon_size_ = {width, height};
}

void EmulatedIconSystem::short_read(std::string_view operation, uint32_t rows) {
  std::lock_guard lock(mutex_);
  // A later call for the same operation replaces the row limit; read_bitmap applies it to every
  // bitmap whose read operation matches.
  short_reads_[std::string(operation)] = rows;
}

size_t EmulatedIconSystem::live_icons() const {
  std::lock_guard lock(mutex_);
  return icons_.size();
}

size_t EmulatedIconSystem::live_bitmaps() const {
  std::lock_guard lock(mutex_);
  return bitmaps_.size();
}

IconSystem::Size EmulatedIconSystem::last_requested_size() const {
  std::lock_guard lock(mutex_);
  return last_requested_;
}

IconSystem::Size EmulatedIconSystem::icon_size() {
  std::lock_guard lock(mutex_);
  return icon_size_;
}

std::expected<IconSystem::Handle, PlatformError> EmulatedIconSystem::load_icon(uint32_t resource_id,
                                                                               int32_t width,
                                                                               int32_t height) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so it shows the last request even when that load fails.
  last_requested_ = {width, height};
  if (auto error = failures_.check("icon.load", std::to_string(resource_id))) return std::unexpected(*error);
  const auto resource = resources_.find(resource_id);
  if (resource == resources_.end()) return std::unexpected(not_found());
  // Every image is checked, as the system does; only the one chosen is decoded.
  auto entries = read_ico(resource->second, false);
  // A malformed file and a non-positive size both report invalid data. Even without pixels,
  // read_ico has already checked that every image is complete.
  if (!entries || width <= 0 || height <= 0) return std::unexpected(invalid_data());
  const IcoEntry& best = best_image(*entries, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  auto decoded = decode_image(best.data, true);
  if (!decoded) return std::unexpected(invalid_data());
  const IcoImage& chosen = *decoded;
  IcoImage icon;
  // The stored icon has the requested size, not the source's, and keeps the source's colour depth,
  // which icon_bitmaps relies on.
  icon.width = static_cast<uint32_t>(width);
  icon.height = static_cast<uint32_t>(height);
  icon.bits_per_pixel = chosen.bits_per_pixel;
  icon.bgra = scale(chosen.bgra, chosen.width, chosen.height, icon.width, icon.height, 4);
  // The mask is scaled with the same mapping as the colours, so the two stay aligned pixel for
  // pixel.
  icon.mask = scale(chosen.mask, chosen.width, chosen.height, icon.width, icon.height, 1);
  const Handle handle = next_handle_++;
  icons_.emplace(handle, std::move(icon));
  return handle;
}

std::expected<IconSystem::IconBitmaps, PlatformError> EmulatedIconSystem::icon_bitmaps(Handle icon) {
  std::lock_guard lock(mutex_);
  if (auto error = failures_.check("icon.bitmaps")) return std::unexpected(*error);
  const auto it = icons_.find(icon);
  if (it == icons_.end()) return std::unexpected(invalid_handle());
  const IcoImage& image = it->second;

  // The mask reads as black where the pixel shows and white where it is transparent; its alpha bytes are 0.
  Bitmap mask{image.width, image.height, std::vector<uint8_t>(image.mask.size() * 4, 0), "icon.read_mask"};
  for (size_t p = 0; p < image.mask.size(); ++p) {
    if (image.mask[p]) std::memset(&mask.bgra[p * 4], 0xFF, 3);
  }
  IconBitmaps result;
  // Every call makes new handles that the caller must release with delete_bitmap, and live_bitmaps
  // counts them. A monochrome icon gets a mask but no colour bitmap.
  result.mask = next_handle_++;
  bitmaps_.emplace(result.mask, std::move(mask));
  if (image.bits_per_pixel != 1) {
    Bitmap color{image.width, image.height, image.bgra, "icon.read_color"};
    if (image.bits_per_pixel == 24) {
      for (size_t p = 0; p < color.bgra.size() / 4; ++p) color.bgra[p * 4 + 3] = 0;
    }
    result.color = next_handle_++;
    bitmaps_.emplace(*result.color, std::move(color));
  }
  return result;
}

std::expected<uint32_t, PlatformError> EmulatedIconSystem::read_bitmap(Handle bitmap, int32_t width,
                                                                       int32_t height,
                                                                       std::span<uint8_t> out) {
  std::lock_guard lock(mutex_);
  const auto it = bitmaps_.find(bitmap);
  // The handle is looked up before the failure switch so that the switch can be checked under this
  // bitmap's own operation, colour or mask.
  if (it == bitmaps_.end()) return std::unexpected(invalid_handle());
  const Bitmap& b = it->second;
  if (auto error = failures_.check(b.read_operation)) return std::unexpected(*error);
  // `out` must hold the full requested width * height * 4 bytes, even when the bitmap is smaller.
  if (width <= 0 || height <= 0 ||
      out.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return std::unexpected(invalid_data());
  }
  // Rows delivered are the smaller of the requested height and the bitmap's height, then capped by
  // any short read for this operation. A 32-row bitmap read at height 48 with a short read of 10
  // gives 10.
  uint32_t rows = std::min<uint32_t>(static_cast<uint32_t>(height), b.height);
  if (const auto s = short_reads_.find(b.read_operation); s != short_reads_.end())
    rows = std::min(rows, s->second);
  // The caller's width is the output stride. Reading a 16-wide bitmap at width 32 fills the first
  // 64 bytes of each 128-byte row and leaves the rest untouched.
  const uint32_t columns = std::min<uint32_t>(static_cast<uint32_t>(width), b.width);
  for (uint32_t y = 0; y < rows; ++y) {
    std::memcpy(&out[static_cast<size_t>(y) * static_cast<size_t>(width) * 4],
                &b.bgra[static_cast<size_t>(y) * b.width * 4], static_cast<size_t>(columns) * 4);
  }
  return rows;
}

void EmulatedIconSystem::delete_bitmap(Handle bitmap) {
  std::lock_guard lock(mutex_);
  // Erasing an unknown handle does nothing, so releasing twice is harmless here.
  bitmaps_.erase(bitmap);
}

void EmulatedIconSystem::destroy_icon(Handle icon) {
  std::lock_guard lock(mutex_);
  icons_.erase(icon);
}

}  // namespace quorvel::platform::emulated
