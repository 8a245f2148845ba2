// The browser's message stream, cut at any points: below the size limit nothing is skipped, every piece the
// splitter gives is one message without its separator, the pieces join back to the input, and reading a
// message never throws.

#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "platform/chromium/devtools_message.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  platform::chromium::MessageSplitter splitter;
  std::vector<std::string> messages;
  // The first byte picks the read size, as a pipe hands out whatever it has.
  const std::size_t step = size == 0 ? 1 : 1 + data[0] % 64;
  for (std::size_t at = 0; at < text.size(); at += step) {
    FUZZ_CHECK(splitter.feed(text.substr(at, step), messages) == 0);
  }
  std::string joined;
  for (const auto& message : messages) {
    FUZZ_CHECK(message.find('\0') == std::string::npos);
    joined += message;
    joined += '\0';
    auto read = platform::chromium::devtools_parse(message);
    if (read) FUZZ_CHECK(read->id.has_value() != !read->method.empty() || read->error.has_value());
  }
  FUZZ_CHECK(text.substr(0, joined.size()) == joined);
  return 0;
}
