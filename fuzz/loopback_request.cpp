// The sign-in listener's request reader on arbitrary bytes: it never crashes; a request it takes whole has a
// target that was sent as it is; only a head that stops short of the limit may be waited on; and the answer
// to a "/callback" target hands over exactly the text after its first "?".

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "src/auth/loopback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  const std::string_view bytes = fuzz::text_of(data, size);
  const LoopbackRequest request = loopback_read_request(bytes);
  FUZZ_CHECK(request.state != LoopbackRequest::State::incomplete || size < kLoopbackHeadLimit);
  if (request.state != LoopbackRequest::State::complete) return 0;
  FUZZ_CHECK(bytes.find(request.target) != std::string_view::npos);
  const LoopbackAnswer answer = loopback_answer(request.target);
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const bool callback = target.substr(0, question) == "/callback";
  FUZZ_CHECK(callback == answer.callback_query.has_value());
  FUZZ_CHECK(!callback || *answer.callback_query ==
                              (question == std::string_view::npos ? "" : target.substr(question + 1)));
  FUZZ_CHECK(answer.status == (callback ? 200u : 404u));
  return 0;
}
