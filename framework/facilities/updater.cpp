/*
 * Checks https endpoints for a newer version, downloads the installer, verifies its minisign
 * signature and starts it. Updater owns an UpdaterCore that its constructor and init fill in, init
 * reading from the app's "updater" plugin settings. builder hands that core and the settings to an
 * UpdaterBuilder, whose build validates endpoints and headers and returns an UpdateChecker that
 * shares the same core. check walks the endpoints in order and download fetches the installer
 * through the core's fetch function; install verifies the bytes again, writes them to a fresh file
 * and runs it. The key, the running version and the install mode are set only by init, so checks
 * and installs rely on init having succeeded.
 */
#include "framework/facilities/updater.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/url.hpp"

namespace quorvel::framework {

// State shared by Updater, UpdaterBuilder and UpdateChecker through a shared_ptr; the builder and
// checker hold it as const, and installer points at the Installer given to Updater's constructor
// without owning it.
struct UpdaterCore {
  UpdaterFetch fetch;
  UpdaterLimits limits;
  platform::Installer* installer = nullptr;
  std::filesystem::path folder;
  base::MinisignPublicKey key;
  std::string current_version;
  std::string install_mode;
};

namespace {

// Rejects control characters other than tab, and DEL; a value containing "\r\n", for example, is
// refused, so CR and LF never reach a header.
bool sendable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// download and install both check against the same public key and the update's signature text.
Result<void> verify_signature(const UpdaterCore& core, const Update& update, std::span<const uint8_t> bytes) {
  auto verified = base::minisign_verify(core.key, bytes, update.signature);
  if (!verified) return fail("the installer's signature didn't check out: " + verified.error());
  return {};
}

// Where installer files go: the given folder, else the system's temporary folder; never a relative name
// that would land in the working directory.
Result<std::filesystem::path> installer_folder(const std::filesystem::path& given) {
  // A given folder is used as it is, without the absolute-path check that the temporary folder
  // gets below.
  if (!given.empty()) return given;
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return fail("couldn't find the temporary folder: " + error.message());
  if (!folder.is_absolute()) return fail("couldn't find the temporary folder: it isn't an absolute path");
  return folder;
}

// A new file of this program's own, never one that was there: a random name, created exclusively.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder,
                                             std::span<const uint8_t> bytes) {
  // Up to four names are tried; only an existing file (EEXIST) moves on to the next name, and any
  // other open error ends the attempt at once.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Eight random bytes give 16 hex digits, as in quorvel-update-0123456789abcdef.exe.
    auto path = folder / fmt::format("quorvel-update-{}.exe", base::hex_lower(base::random_bytes(8)));
    // The "x" mode makes fopen fail when the file exists instead of opening it, so a file placed
    // there beforehand is never written into.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) {
      if (errno == EEXIST) continue;
      return fail(
          fmt::format("couldn't create the installer file: {}", std::generic_category().message(errno)));
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is checked too because buffered data can fail only on flush; a partly written file is
    // removed.
    if (std::fclose(file) != 0 || !written) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return fail("couldn't write the installer file");
    }
    return path;
  }
  return fail("couldn't find a free name for the installer file");
}

}  // namespace

Result<UpdaterSettings> UpdaterSettings::from_json(const Json& json) {
  UpdaterSettings settings;
  // Missing fields keep their defaults; an endpoints field must be a list of strings, while a
  // pubkey or windows.installMode of the wrong type is skipped without an error.
  if (!json.is_object()) return fail("the updater's settings aren't an object");
  if (auto endpoints = json.find("endpoints"); endpoints != json.end()) {
    if (!endpoints->is_array()) return fail("the updater's endpoints aren't a list");
    for (const auto& url : *endpoints) {
      if (!url.is_string()) return fail("an updater endpoint isn't a text");
      settings.endpoints.push_back(url.get<std::string>());
    }
  }
  if (auto pubkey = json.find("pubkey"); pubkey != json.end() && pubkey->is_string())
    settings.pubkey = pubkey->get<std::string>();
  if (auto windows = json.find("windows"); windows != json.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string())
      settings.install_mode = mode->get<std::string>();
  }
  return settings;
}

UpdaterBuilder::UpdaterBuilder(std::shared_ptr<const UpdaterCore> core, UpdaterSettings settings)
    : core_(std::move(core)), settings_(std::move(settings)) {}

UpdaterBuilder& UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  settings_.endpoints = std::move(urls);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Result<UpdateChecker> UpdaterBuilder::build() const {
  if (!core_) return fail("the updater isn't set up");
  // An empty list fails here, so check never runs with no endpoint through a built checker.
  if (settings_.endpoints.empty()) return fail("the updater has no endpoint");
  for (const auto& endpoint : settings_.endpoints) {
    auto url = base::Url::parse(endpoint);
    // Every endpoint must parse with the https scheme and a host; one bad entry fails the whole
    // build.
    if (!url || url->scheme() != "https" || !url->has_host())
      return fail("an updater endpoint isn't an https URL");
  }
  for (const auto& [name, value] : headers_) {
    // A header with an empty name, or with a control character in its name or value, fails the
    // build.
    if (name.empty() || !sendable(name) || !sendable(value)) return fail("an updater header can't be sent");
  }
  return UpdateChecker(core_, settings_.endpoints, headers_);
}

UpdateChecker::UpdateChecker(std::shared_ptr<const UpdaterCore> core, std::vector<std::string> endpoints,
                             UpdaterHeaders headers)
    : core_(std::move(core)), endpoints_(std::move(endpoints)), headers_(std::move(headers)) {}

Result<std::optional<Update>> UpdateChecker::check(std::stop_token stop) const {
  // last holds the most recent failure, so the error returned after every endpoint failed
  // describes the last one tried.
  Error last{"the updater has no endpoint"};
  for (const auto& endpoint : endpoints_) {
    // The manifest fetch gets its own size and time limits, separate from the installer's.
    auto reply = core_->fetch(UpdaterFetchRequest{endpoint, headers_, stop, core_->limits.manifest_bytes,
                                                  core_->limits.manifest_time});
    if (!reply) {
      last = Error{"the manifest couldn't be fetched: " + reply.error()};
      continue;
    }
    // Any status outside 200 to 299, such as 304 or 404, moves on to the next endpoint.
    if (reply->status < 200 || reply->status > 299) {
      last = Error{fmt::format("the manifest request answered {}", reply->status)};
      continue;
    }
    auto update = updater_manifest_read(reply->body, kUpdaterTarget, core_->current_version);
    if (!update) {
      last = update.error();
      continue;
    }
    // substr(bool) skips one leading 'v', so "v1.4.0" reads as 1.4.0; a version that does not
    // parse ends the check without trying further endpoints.
    auto offered =
        base::SemVer::parse(std::string_view(update->version).substr(update->version.starts_with('v')));
    auto running = base::SemVer::parse(core_->current_version);
    if (!offered || !running) return fail("a version doesn't read");
    // Only a strictly newer version is an update; an equal or older one from the first readable
    // manifest ends the search with no update.
    if (*offered > *running) return std::optional<Update>(std::move(*update));
    return std::optional<Update>();
  }
  return std::unexpected(last);
}

Result<std::vector<uint8_t>> UpdateChecker::download(const Update& update, std::stop_token stop) const {
  auto url = base::Url::parse(update.download_url);
  // The download address from the manifest must itself be https with a host, whichever endpoint
  // served the manifest.
  if (!url || url->scheme() != "https" || url->host().empty())
    return fail("the installer's address isn't an https URL");
  auto reply = core_->fetch(UpdaterFetchRequest{update.download_url, headers_, stop,
                                                core_->limits.installer_bytes, core_->limits.installer_time});
  if (!reply) return fail("the installer couldn't be downloaded: " + reply.error());
  if (reply->status < 200 || reply->status > 299)
    return fail(fmt::format("the installer download answered {}", reply->status));
  // The body is returned only after its signature checks out against the whole downloaded body.
  if (auto verified = verify_signature(*core_, update, bytes_of(reply->body)); !verified)
    return std::unexpected(verified.error());
  return std::vector<uint8_t>(reply->body.begin(), reply->body.end());
}

Updater::Updater(UpdaterFetch fetch, platform::Installer& installer, std::filesystem::path folder,
                 UpdaterLimits limits)
    : core_(std::make_shared<UpdaterCore>()) {
  core_->fetch = std::move(fetch);
  core_->limits = limits;
  core_->installer = &installer;
  core_->folder = std::move(folder);
}

Updater::~Updater() = default;

Result<void> Updater::init(const App& app) {
  const auto& plugins = app.config().plugins;
  auto found = plugins.find("updater");
  // Without an "updater" entry in the plugin settings, init fails and the facility is not set up.
  if (found == plugins.end()) return fail("the updater has no settings");
  auto settings = UpdaterSettings::from_json(found->second);
  if (!settings) return std::unexpected(settings.error());
  auto key = base::minisign_public_key_read(settings->pubkey);
  if (!key) return fail("the updater's public key doesn't read: " + key.error());
  // The running version is parsed here, so a later check that fails on "a version doesn't read"
  // points to the offered version.
  if (!base::SemVer::parse(app.config().version)) return fail("the running version isn't a semantic version");
  core_->key = *key;
  core_->current_version = app.config().version;
  core_->install_mode = settings->install_mode;
  settings_ = std::move(*settings);
  return {};
}

UpdaterBuilder Updater::builder() const {
  return UpdaterBuilder(core_, settings_);
}

Result<void> Updater::verify(const Update& update, std::span<const uint8_t> bytes) const {
  return verify_signature(*core_, update, bytes);
}

Result<void> Updater::install(const Update& update, std::span<const uint8_t> bytes) const {
  // Verifying again here also covers bytes that did not come from download.
  if (auto verified = verify_signature(*core_, update, bytes); !verified) return verified;
  auto folder = installer_folder(core_->folder);
  if (!folder) return std::unexpected(folder.error());
  auto file = write_new_file(*folder, bytes);
  if (!file) return std::unexpected(file.error());
  // If the installer cannot be started, the written file is removed; once it has started, the file
  // is left in place.
  if (auto started = core_->installer->run(*file, core_->install_mode); !started) {
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
    return fail("the installer couldn't be started: " + platform::describe(started.error()));
  }
  return {};
}

}  // namespace quorvel::framework
