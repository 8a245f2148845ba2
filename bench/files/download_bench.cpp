// A 256 MiB download from the fake service over TLS into a file, as files_download_url makes it: throughput,
// and how far the resident set grows while the body streams through (it should grow by about one piece of the
// body, never by the file).
//
// The fake service runs in a child process, so its own copy of the file does not count against the download.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/url.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/transfers.hpp"
#include "src/files/download.hpp"
#include "src/http.hpp"

namespace {

using namespace quorvel;

constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kRuns = 3;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Child: serves the file until the parent closes the pipe. Answers "<https url> <ca file>" on `out`.
[[noreturn]] void serve(int out, int in) {
  fake::FakeService service;
  fake::Transfers transfers(service);
  std::string bytes(kFileBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  transfers.store("/files/big.bin", fake::StoredFile{std::move(bytes)});
  const std::string hello =
      fmt::format("{} {}\n", transfers.url("/files/big.bin"), service.ca_file().string());
  (void)!::write(out, hello.data(), hello.size());
  char ignored;
  while (::read(in, &ignored, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace

int main() {
  int to_parent[2], to_child[2];
  if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    serve(to_parent[1], to_child[0]);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  std::string hello;
  char c;
  while (::read(to_parent[0], &c, 1) == 1 && c != '\n') hello += c;
  const auto space = hello.find(' ');
  if (space == std::string::npos) return 1;
  const auto url = base::Url::parse(hello.substr(0, space));

  auto settings = http_api_client_settings();
  settings.ca_file = hello.substr(space + 1);
  HttpClient client(settings);
  const files::DownloadHosts hosts{"127.0.0.1", "", ""};
  const auto target =
      std::filesystem::temp_directory_path() / fmt::format("quorvel-bench-{}.bin", ::getpid());

  std::vector<double> seconds;
  std::vector<long> growth;
  for (int run = 0; run < kRuns; ++run) {
    const long before = resident_kib();
    long peak = before;
    const auto start = std::chrono::steady_clock::now();
    auto done = files::files_download_blocking(
        client, *url, hosts, target,
        [&](const files::DownloadProgress&) { peak = std::max(peak, resident_kib()); });
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    growth.push_back(std::max(peak, resident_kib()) - before);
    if (!done || std::filesystem::file_size(target) != kFileBytes) {
      std::fprintf(stderr, "download failed: %s\n", done ? "wrong size" : done.error().message.c_str());
      return 1;
    }
    std::filesystem::remove(target);
  }
  ::close(to_child[1]);
  ::waitpid(child, nullptr, 0);

  std::sort(seconds.begin(), seconds.end());
  std::sort(growth.begin(), growth.end());
  const double median = seconds[kRuns / 2];
  fmt::print("download of {} MiB over TLS into a file: median {:.2f} s, {:.0f} MiB/s ({} runs)\n",
             kFileBytes >> 20, median, static_cast<double>(kFileBytes >> 20) / median, kRuns);
  fmt::print("resident set growth during the download: median {} KiB, most {} KiB (progress step {} KiB)\n",
             growth[kRuns / 2], growth.back(), files::kProgressStep / 1024);
  return 0;
}
