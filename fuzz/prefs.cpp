// The preferences file and the `prefs_set` argument: a record read from any text is written and read back
// the same, and the text and its parsed value give the same record.

#include "base/json.hpp"
#include "fuzz/check.hpp"
#include "src/prefs/desktop_prefs.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto prefs = prefs::desktop_prefs_read(text);
  auto value = base::json_parse_ordered(text);
  if (value) {
    auto from_value = prefs::desktop_prefs_from_value(*value);
    // A repeated key fails the text but not the parsed value, where the last one already won.
    if (prefs) FUZZ_CHECK(from_value && *from_value == *prefs);
  }
  if (!prefs) return 0;

  const std::string written = prefs::desktop_prefs_write(*prefs);
  auto again = prefs::desktop_prefs_read(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *prefs);
  FUZZ_CHECK(prefs::desktop_prefs_write(*again) == written);
  return 0;
}
