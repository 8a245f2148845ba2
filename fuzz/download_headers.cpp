// What downloads and saves take from outside: the reply's Content-Length, the save's "name" header, the
// suggested name and the download address. The input's first line is the header text, the rest the address.
// A proposed name is never empty, carries no separator or reserved character, does not start with a dot and
// is UTF-8; an allowed address is an https one.

#include <string>

#include "base/text.hpp"
#include "base/url.hpp"
#include "fuzz/check.hpp"
#include "src/files/download.hpp"
#include "src/files/names.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const auto newline = input.find('\n');
  const std::string header(input.substr(0, newline));
  const std::string_view address =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  (void)files::files_announced_length({{"content-length", header}});
  for (const std::string& name :
       {files::files_clean_name(header), files::files_clean_name(files::files_header_name(header))}) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of("/\\\"*:<>?|") == std::string::npos);
    FUZZ_CHECK(name.front() != '.');
    FUZZ_CHECK(base::is_valid_utf8(name));
  }
  if (auto url = base::Url::parse(address)) {
    const files::DownloadHosts hosts{"api.quorvel.com", "quorvel.com", "storage.example"};
    FUZZ_CHECK(!files::files_url_allowed(*url, hosts) || url->scheme() == "https");
  }
  return 0;
}
