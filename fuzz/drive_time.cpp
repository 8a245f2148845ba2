// The service's RFC 3339 item times, on arbitrary text: never a crash, and a plain UTC time that is accepted
// comes back as the same text when the milliseconds are written out again.

#include <ctime>
#include <string>

#include "fuzz/check.hpp"
#include "src/drive/engine/sync.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = quorvel::fuzz::text_of(data, size);
  const auto ms = quorvel::drive::drive_parse_rfc3339_ms(text);
  if (!ms || text.size() != 20 || text[10] != 'T' || text[19] != 'Z' || text.substr(17, 2) == "60") return 0;
  const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
  std::tm utc{};
  if (*ms < 0 || !gmtime_r(&seconds, &utc)) return 0;
  char again[32];
  std::strftime(again, sizeof again, "%Y-%m-%dT%H:%M:%SZ", &utc);
  // A day past the end of its month rolls over, so only real calendar dates must round-trip.
  if (std::string_view(again).substr(0, 7) == text.substr(0, 7)) FUZZ_CHECK(std::string_view(again) == text);
  return 0;
}
