// A text message of the event stream as the connection reads it: strict parsing (too deep, broken or
// trailing text is skipped), then what the handlers take from it. Properties: a message that parses is
// forwarded as text that reads back and writes the same again, and the "ids" collected are exactly its
// strings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "src/events/messages.hpp"
#include "src/notify/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = base::json_parse_ordered(text);
  if (!message) return 0;
  const std::string text_forwarded = message->dump();
  auto forwarded = base::json_parse_ordered(text_forwarded);
  if (!forwarded || forwarded->dump() != text_forwarded) std::abort();
  if (!message->is_object()) return 0;
  if (auto ids = message->find("ids"); ids != message->end()) {
    const auto collected = events::json_collect_string_array(*ids);
    std::size_t strings = 0;
    if (ids->is_array()) {
      for (const auto& element : *ids) strings += element.is_string() ? 1 : 0;
    }
    if (collected.size() != strings) std::abort();
  }
  if (auto item = message->find("item"); item != message->end()) (void)notify::item_from_value(*item);
  return 0;
}
