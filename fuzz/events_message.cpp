// A text message of the event stream as the connection reads it: strict parsing (too deep, broken or
// trailing text is skipped), then what the handlers take from it. A message that parses is forwarded as text
// that reads back and writes the same again, and the "ids" collected are exactly its strings.

#include <string>

#include "base/json.hpp"
#include "fuzz/check.hpp"
#include "src/events/messages.hpp"
#include "src/notify/item.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto message = base::json_parse_ordered(fuzz::text_of(data, size));
  if (!message) return 0;
  const std::string forwarded = message->dump();
  auto read_back = base::json_parse_ordered(forwarded);
  FUZZ_CHECK(read_back && read_back->dump() == forwarded);
  if (!message->is_object()) return 0;
  if (auto ids = message->find("ids"); ids != message->end()) {
    std::size_t strings = 0;
    if (ids->is_array()) {
      for (const auto& element : *ids) strings += element.is_string() ? 1 : 0;
    }
    FUZZ_CHECK(events::json_collect_string_array(*ids).size() == strings);
  }
  if (auto item = message->find("item"); item != message->end()) (void)notify::item_from_value(*item);
  return 0;
}
