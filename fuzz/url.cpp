// URLs and origins: a normalised URL parses to itself with the same parts, the origin of the text is the
// origin of the parsed URL, and its query pairs written back read back the same.

#include "base/url.hpp"
#include "fuzz/check.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto url = base::Url::parse(text);
  auto origin = base::url_origin(text);
  if (!url) {
    FUZZ_CHECK(!origin);
    return 0;
  }
  FUZZ_CHECK(origin == url->origin());

  auto again = base::Url::parse(url->text());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->text() == url->text());
  FUZZ_CHECK(again->scheme() == url->scheme());
  FUZZ_CHECK(again->host() == url->host());
  FUZZ_CHECK(again->has_host() == url->has_host());
  FUZZ_CHECK(again->port() == url->port());
  FUZZ_CHECK(again->path() == url->path());
  FUZZ_CHECK(again->query() == url->query());
  FUZZ_CHECK(again->fragment() == url->fragment());
  FUZZ_CHECK(again->origin() == url->origin());
  (void)url->path_segments();

  const auto pairs = url->query_pairs();
  static const auto base_url = base::Url::parse("https://app.example/");
  FUZZ_CHECK(base_url->with_query_pairs(pairs).query_pairs() == pairs);
  FUZZ_CHECK(base::form_pairs(base::form_join(pairs)) == pairs);
  return 0;
}
