// What downloads and saves take from outside: the reply's Content-Length, the save's "name" header, the
// suggested name and the download address. The input's first line is the header text, the rest the address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/url.hpp"
#include "src/files/download.hpp"
#include "src/files/names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string header(input.substr(0, newline));
  const std::string_view address =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  (void)files::files_announced_length({{"content-length", header}});
  // A proposed name is never empty, never carries a separator or a reserved character, and never starts with
  // a dot.
  for (const std::string& name :
       {files::files_clean_name(header), files::files_clean_name(files::files_header_name(header))}) {
    if (name.empty() || name.find_first_of("/\\\"*:<>?|") != std::string::npos || name.front() == '.' ||
        !base::is_valid_utf8(name))
      std::abort();
  }
  if (auto url = base::Url::parse(address)) {
    const files::DownloadHosts hosts{"api.quorvel.com", "quorvel.com", "storage.example"};
    if (files::files_url_allowed(*url, hosts) && url->scheme() != "https") std::abort();
  }
  return 0;
}
