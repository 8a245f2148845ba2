// Runs the fake service on its own until interrupted, for trying the program against it by hand, and for
// `make run`:
//
//   quorvel-fake-service [--tls-port N] [--script FILE] [--update-key FILE]
//
// --tls-port puts the TLS listener on that port (the update host's address is a setting of the program's
// build, so it must not move between runs); --script seeds the world of a script and plays its steps
// (demo_world.hpp); --update-key signs the script's release with the minisign secret key in FILE, as
// tools/make_update_key.cpp writes it (a key made here otherwise).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fake_service/accounts.hpp"
#include "fake_service/demo_world.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/tls.hpp"
#include "fake_service/update_host.hpp"
#include "support/minisign_signer.hpp"

namespace {

struct Options {
  uint16_t tls_port = 0;
  std::optional<std::string> script;
  std::optional<std::string> update_key;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--tls-port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (*end != '\0' || port > 65535) return std::nullopt;
      options.tls_port = static_cast<uint16_t>(port);
    } else if (arg == "--script") {
      options.script = value;
    } else if (arg == "--update-key") {
      options.update_key = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--tls-port N] [--script FILE] [--update-key FILE]\n", argv[0]);
    return 2;
  }
  std::optional<nlohmann::json> script;
  if (options->script) {
    auto read = fake::demo_script_read(*options->script);
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().c_str());
      return 1;
    }
    script = std::move(*read);
  }
  std::unique_ptr<testing::MinisignSigner> signer;
  if (options->update_key) {
    std::ifstream in(*options->update_key);
    std::stringstream text;
    text << in.rdbuf();
    signer = testing::MinisignSigner::from_secret_key_file(text.str());
    if (!signer) {
      std::fprintf(stderr, "%s is not an unencrypted minisign secret key\n", options->update_key->c_str());
      return 1;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals,
                  nullptr);  // before the server's thread starts, so only sigwait sees them

  fake::FakeService service(fake::kTestServerNames, options->tls_port);
  if (!signer) signer = std::make_unique<testing::MinisignSigner>();
  fake::UpdateHost host(service, std::move(signer));
  std::optional<fake::DemoWorld> world;
  if (script) world.emplace(service, host, *script);
  fmt::print("fake service on {} and {}\ntest CA: {}\n", service.http_url(), service.https_url(),
             service.ca_file().string());
  std::fflush(stdout);
  if (world) world->play();

  int received = 0;
  sigwait(&signals, &received);
  fmt::print("stopping ({} requests served)\n", service.requests().size());
  return 0;
}
