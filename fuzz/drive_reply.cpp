// The Drive service client's reply decoders and the local naming of service names, on arbitrary text: they
// never crash, a refusal is a "bad_response" that says why, a listing page never promises more without a way
// to get it, and no service name becomes more or less than one safe path segment.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "fuzz/check.hpp"
#include "src/drive/engine/api.hpp"
#include "src/drive/engine/names.hpp"

namespace {

using namespace quorvel::drive;

template <class T>
void check_refusal(const DriveResult<T>& result) {
  if (!result) FUZZ_CHECK(result.error().code == "bad_response" && !result.error().message.empty());
}

template <class Page>
void check_paging(const DriveResult<Page>& page, const std::optional<std::string>& sent) {
  if (!page || !page->has_more) return;
  FUZZ_CHECK(page->next_cursor && page->next_cursor != sent);
}

void check_safe_name(std::string_view name) {
  const std::string safe = drive_local_safe_name(name);
  FUZZ_CHECK(safe.find('/') == std::string::npos && safe != "." && safe != "..");
  FUZZ_CHECK(safe.empty() || (safe.back() != '.' && safe.back() != ' '));
  FUZZ_CHECK(safe.empty() == name.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = quorvel::fuzz::text_of(data, size);
  check_refusal(drive_api_decode_roots(text));
  check_refusal(drive_api_parse_reply(text));
  check_refusal(drive_api_decode_changes(text));
  const std::optional<std::string> sent = "c1";
  auto find = drive_api_decode_find(text, sent);
  check_refusal(find);
  check_paging(find, sent);
  auto shared = drive_api_decode_shared(text, std::nullopt);
  check_refusal(shared);
  check_paging(shared, std::nullopt);

  // A node's decoded path and name are service text: each must stay one segment once made local.
  if (auto node = drive_api_parse_reply(text)) {
    check_safe_name(node->name);
    for (std::size_t start = 0; start <= node->path.size();) {
      std::size_t end = node->path.find('/', start);
      if (end == std::string::npos) end = node->path.size();
      if (end > start) check_safe_name(std::string_view(node->path).substr(start, end - start));
      start = end + 1;
    }
  }
  check_safe_name(text);

  auto parsed = quorvel::base::json_parse(text);
  (void)drive_api_parse_error_body(static_cast<uint16_t>(size % 600),
                                   parsed ? *parsed : quorvel::base::Json());
  return 0;
}
