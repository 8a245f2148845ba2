// Runs a fuzz target once over each input it is given (files, or folders of files), the way the fuzzing
// engine replays a corpus: the empty input first, then every file, each in a heap block of exactly its size
// so that a read past its end is caught. A finding ends the process (a sanitizer's report, or a property's
// abort). Options the engine takes (a leading '-') are accepted and ignored, so that fuzz/run drives both
// builds alike.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

namespace {

bool run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  auto block = std::make_unique<unsigned char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  LLVMFuzzerTestOneInput(block.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with('-')) continue;
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (std::filesystem::exists(arg, error)) {
      inputs.emplace_back(arg);
    } else {
      std::fprintf(stderr, "no such input: %s\n", arg.c_str());
      return 2;
    }
  }
  // A fixed order, so that a finding that depends on an earlier input recurs run after run.
  std::sort(inputs.begin(), inputs.end());

  const unsigned char none = 0;
  LLVMFuzzerTestOneInput(&none, 0);
  for (const auto& path : inputs) {
    if (!run_file(path)) return 2;
  }
  std::printf("%zu inputs, no finding\n", inputs.size() + 1);
  return 0;
}
