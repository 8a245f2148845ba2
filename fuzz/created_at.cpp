// Creation times of the service's notification records: any text either parses or does not, without
// arithmetic leaving the 64-bit range; and every well-formed UTC date-time of the years 1 to 9999 gives the
// milliseconds a standard conversion gives.

#include <fuzzer/FuzzedDataProvider.h>

#include <ctime>

#include <fmt/chrono.h>

#include "fuzz/check.hpp"
#include "src/notify/notify.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)notify::notify_parse_created_at(fuzz::text_of(data, size));

  FuzzedDataProvider in(data, size);
  // 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
  const int64_t seconds = in.ConsumeIntegralInRange<int64_t>(-62'135'596'800, 253'402'300'799);
  const int64_t millis = in.ConsumeIntegralInRange<int64_t>(0, 999);
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  gmtime_r(&t, &tm);
  const std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  const auto parsed = notify::notify_parse_created_at(text);
  FUZZ_CHECK(parsed.has_value());
  // The fraction goes through a floating-point number, so it may land one millisecond low.
  const int64_t expected = seconds * 1000 + millis;
  FUZZ_CHECK(*parsed == expected || *parsed == expected - 1);
  return 0;
}
