// What the system hands the fetch-data callback: the five range numbers, the placeholder's identity and the
// full path of the item. Whatever they are, a served range lies in the file on whole pages, the ids are both
// there, and a relative path never leads out of the Drive folder.

#include <cstdint>
#include <cstring>
#include <string>

#include "base/text.hpp"
#include "fuzz/check.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/windows/callbacks.hpp"
#include "src/drive/windows/host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace quorvel::drive;
  int64_t numbers[5] = {};
  const std::size_t taken = std::min(size, sizeof numbers);
  std::memcpy(numbers, data, taken);
  const std::string_view rest = quorvel::fuzz::text_of(data + taken, size - taken);

  const DriveFetchRange range = drive_fetch_range(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]);
  if (range.servable()) {
    FUZZ_CHECK(range.start % 4096 == 0);
    FUZZ_CHECK(0 <= range.start && range.start <= range.required_offset);
    FUZZ_CHECK(range.required_offset < range.required_end && range.required_end <= range.end);
    FUZZ_CHECK(range.end <= numbers[0]);
  }

  const std::size_t newline = rest.find('\n');
  const std::string_view identity = rest.substr(0, newline);
  if (auto ids = drive_split_identity(quorvel::base::utf8_lossy(identity)))
    FUZZ_CHECK(!ids->first.empty() && !ids->second.empty());

  const std::filesystem::path folder = "/home/u/Quorvel Drive";
  const std::string full(newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1));
  if (auto rel = drive_relative_path(folder, full)) {
    auto local = drive_local_path(folder, *rel);
    FUZZ_CHECK(local && !rel->empty());
    FUZZ_CHECK(local->lexically_normal() == *local);
    FUZZ_CHECK(local->string().starts_with(folder.string() + "/"));
  }
  return 0;
}
