// The strict JSON reader over any text: it agrees with its own tokenizer, what it accepts the library reads as
// the same value, what it reads is written back (by our writer as by the library's) and read again as the same
// value, and every number it reads survives the shortest-text writer.

#include <cmath>

#include "base/json.hpp"
#include "fuzz/check.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto value = base::json_parse_ordered(text);
  auto tape = base::json::tokenize(text);
  FUZZ_CHECK(value.has_value() == tape.has_value());
  if (!value) {
    FUZZ_CHECK(!value.error().message.empty());
    FUZZ_CHECK(value.error().message == tape.error().message);
    return 0;
  }

  const auto theirs = base::OrderedJson::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!theirs.is_discarded());
  FUZZ_CHECK(theirs == *value);

  const std::string written = value->dump();
  FUZZ_CHECK(base::json_dump(*value) == written);
  auto again = base::json_parse_ordered(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(base::json_parse(text).has_value());

  for (const auto& token : *tape) {
    if (token.kind != base::json::TokenKind::floating || !std::isfinite(token.floating)) continue;
    auto number = base::json_parse(base::json_float_text(token.floating));
    FUZZ_CHECK(number.has_value() && number->is_number_float());
    FUZZ_CHECK(number->get<double>() == token.floating);
  }
  return 0;
}
