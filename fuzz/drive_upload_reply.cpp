// The readers of the service's upload replies: never crash, and whatever they accept is usable as it stands.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/drive/engine/upload.hpp"

using namespace quorvel::drive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto created = drive_api_decode_created_upload(body)) {
    bool single = created->url.has_value();
    bool parts = created->part_size > 0 && created->parts_total > 0;
    // A created upload must offer exactly one way to send: a single address, or a positive part
    // size and part count; having both or neither aborts.
    if (single == parts) std::abort();
    // Only the first and last part numbers are tried; each range must start at zero or later and
    // be no longer than one part.
    for (int64_t n : {int64_t{1}, created->parts_total}) {
      auto [offset, length] = drive_upload_part_range(n, created->part_size, INT64_MAX);
      if (offset < 0 || length < 0 || length > created->part_size) std::abort();
    }
  }
  // Every part address accepted from a listing must carry a part number of at least 1 and a
  // non-empty URL.
  if (auto parts = drive_api_decode_part_urls(body))
    for (const PartAddress& part : *parts)
      if (part.part_number < 1 || part.url.empty()) std::abort();
  (void)drive_api_decode_commit(body);
  return 0;
}
