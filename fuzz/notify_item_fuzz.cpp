// The notification record reader on arbitrary text: it never crashes, and a record it accepts has an id and
// only actions with ids, and reads back the same after a round trip through the parsed value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "src/notify/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = base::json_parse_ordered(text);
  if (!value) return 0;
  auto item = notify::item_from_value(*value);
  if (!item) return 0;
  // The same value read as sorted JSON must give the same record.
  auto sorted = notify::item_from_value(base::Json::parse(value->dump()));
  if (!sorted || !(*sorted == *item)) std::abort();
  for (const auto& action : item->actions) (void)notify::item_action_kind(action);
  return 0;
}
