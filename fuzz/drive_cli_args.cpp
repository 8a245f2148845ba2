// The Drive switches of a command line: whatever the arguments, the address opened is the web application's
// Drive page or an item's page under it, never another place.

#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "src/drive/cli_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace quorvel::drive;
  std::vector<std::string> args;
  std::string current;
  for (char c : quorvel::fuzz::text_of(data, size)) {
    if (c == '\n') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  args.push_back(std::move(current));
  // Paths whose first byte is "i" name an item whose ids are the rest of the path.
  auto lookup = [](std::string_view path) -> std::optional<DriveItemIds> {
    if (path.empty() || path[0] != 'i') return std::nullopt;
    return DriveItemIds{std::string(path.substr(1)), std::string(path)};
  };
  auto found = drive_cli_switch(args, "https://web.example", lookup);
  if (!found || !found->address) return 0;
  const std::string& address = *found->address;
  FUZZ_CHECK(address.starts_with("https://web.example/quorveldb/drive"));
  const std::string rest = address.substr(std::string("https://web.example/quorveldb/drive").size());
  for (char c : rest) FUZZ_CHECK(c > 0x20 && c < 0x7f && c != '#' && c != '\\');
  return 0;
}
