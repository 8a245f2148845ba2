// The emulated placeholder's state attribute as read back from a file: anything else in the attribute is
// refused, and what is accepted writes back to the same text.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace quorvel::platform::emulated;
  auto text = quorvel::fuzz::text_of(data, size);
  auto state = parse_state(text);
  if (!state) return 0;
  auto again = parse_state(encode_state(*state));
  FUZZ_CHECK(again && *again == *state);
  for (std::size_t i = 1; i < state->fetched.size(); ++i)
    FUZZ_CHECK(state->fetched[i - 1].second < state->fetched[i].first);
  return 0;
}
