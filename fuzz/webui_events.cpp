// The web UI's events: a payload the readers take is an object of the event's shape, its fields what the
// text says.

#include "src/webui_events.hpp"
#include "base/json.hpp"
#include "fuzz/check.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto route_focus = route_focus_read(text);
  auto voice_state = voice_state_read(text);
  auto perf_mark = perf_mark_read(text);
  auto value = base::json_parse(text);
  if (!value) {
    FUZZ_CHECK(!route_focus && !voice_state && !perf_mark);
    return 0;
  }
  if (route_focus) {
    FUZZ_CHECK((*value)["route"] == route_focus->route);
    FUZZ_CHECK((*value)["focused"] == route_focus->focused);
    FUZZ_CHECK((*value)["windowLabel"] == route_focus->window_label);
  }
  if (voice_state) FUZZ_CHECK((*value)["registered"] == voice_state->registered);
  if (perf_mark) FUZZ_CHECK((*value)["name"] == perf_mark->name);
  return 0;
}
