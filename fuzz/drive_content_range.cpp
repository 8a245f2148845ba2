// The Content-Range of a download reply: never crashes, and whatever it accepts is a well-formed range that
// reads back the same when written out again.

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "fuzz/check.hpp"
#include "src/drive/engine/download.hpp"

using namespace quorvel::drive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto range = drive_parse_content_range(quorvel::fuzz::text_of(data, size));
  if (!range) return 0;
  FUZZ_CHECK(range->first >= 0 && range->first <= range->last);
  FUZZ_CHECK(!range->complete || *range->complete > range->last);
  std::string written = fmt::format("bytes {}-{}/{}", range->first, range->last,
                                    range->complete ? std::to_string(*range->complete) : std::string("*"));
  FUZZ_CHECK(drive_parse_content_range(written) == range);
  return 0;
}
