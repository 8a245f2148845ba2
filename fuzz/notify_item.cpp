// The notification record reader: an accepted record reads the same from the sorted form of its value (the
// inbox reply's), and its action kinds can be taken.

#include "base/json.hpp"
#include "fuzz/check.hpp"
#include "src/notify/item.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value = base::json_parse_ordered(fuzz::text_of(data, size));
  if (!value) return 0;
  auto item = notify::item_from_value(*value);
  auto sorted = notify::item_from_value(base::Json::parse(value->dump()));
  FUZZ_CHECK(item.has_value() == sorted.has_value());
  if (!item) return 0;
  FUZZ_CHECK(*sorted == *item);
  for (const auto& action : item->actions) (void)notify::item_action_kind(action);
  return 0;
}
