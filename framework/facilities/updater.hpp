#pragma once

// The updater: reads a release manifest, tells whether it names a newer version than the running one,
// downloads that release's installer, verifies its minisign signature with the configured public key and runs
// it through the platform's installer.
//
// Settings: the "updater" plug-in settings of the configuration, {"endpoints": [manifest URL, ...], "pubkey":
// Base64 of a minisign public-key file, "windows": {"installMode": "passive" | "quiet" | "basicUi"}}; the
// running version is the configuration's version. A key that does not read fails the build.
//
// Manifest: {"version", "notes", "pub_date", "platforms": {"windows-x86_64": {"url", "signature"}}}; other
// keys are kept in the raw JSON for the program to read.
//
// The framework speaks no HTTP itself: the program hands it a fetch on its own client. Checks, downloads and
// installs block; call them off the main thread (an install may run on the main thread at exit).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/minisign.hpp"
#include "base/semver.hpp"
#include "framework/facility.hpp"
#include "platform/installer.hpp"

namespace quorvel::framework {

using UpdaterHeaders = std::vector<std::pair<std::string, std::string>>;

struct UpdaterFetchRequest {
  std::string url;
  UpdaterHeaders headers;
  // Ends the request early once stopped (the awaiting task's abort, the runtime's end).
  std::stop_token stop;
  // A longer body, or a request that takes longer in all, fails.
  uint64_t max_bytes = 0;
  std::chrono::milliseconds time_limit{0};
};
struct UpdaterFetchReply {
  uint16_t status = 0;
  std::string body;
};
// One GET, read whole, over https only (the redirects it follows included). Any HTTP status is a reply; the
// error is the text of a request that did not complete and carries no URL. Blocking; called on the
// updater's caller's thread.
using UpdaterFetch = std::function<std::expected<UpdaterFetchReply, std::string>(const UpdaterFetchRequest&)>;

// What a manifest and an installer fetch may bring and take.
struct UpdaterLimits {
  uint64_t manifest_bytes = uint64_t{1} << 20;
  std::chrono::milliseconds manifest_time{std::chrono::seconds(60)};
  uint64_t installer_bytes = uint64_t{512} << 20;
  std::chrono::milliseconds installer_time{std::chrono::minutes(30)};
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode = "passive";

  // From the "updater" plug-in settings; missing members keep their defaults.
  static Result<UpdaterSettings> from_json(const Json& settings);
};

// The platform whose release the manifest names for this program.
inline constexpr std::string_view kUpdaterTarget = "windows-x86_64";

// A newer release, as the manifest describes it.
struct Update {
  std::string version;
  std::string current_version;
  std::string download_url;
  std::string signature;
  std::string notes;
  std::string pub_date;
  Json raw_json;  // the whole manifest
};

// Reads a manifest body for `target`: the release's version (a semantic version, a "v" in front allowed),
// URL and signature, and the raw JSON. `current_version` is copied into the answer. Outside input: a text for
// anything malformed.
Result<Update> updater_manifest_read(std::string_view body, std::string_view target,
                                     std::string_view current_version);

class UpdateChecker;
struct UpdaterCore;

// Makes an updater for one set of endpoints and request headers.
class UpdaterBuilder {
 public:
  UpdaterBuilder(std::shared_ptr<const UpdaterCore> core, UpdaterSettings settings);

  // In place of the configured endpoints.
  UpdaterBuilder& endpoints(std::vector<std::string> urls);
  UpdaterBuilder& header(std::string name, std::string value);
  // Fails on no endpoint, an endpoint that is not an https URL, or a header that cannot be sent.
  Result<UpdateChecker> build() const;

 private:
  std::shared_ptr<const UpdaterCore> core_;
  UpdaterSettings settings_;
  UpdaterHeaders headers_;
};

class UpdateChecker {
 public:
  UpdateChecker(std::shared_ptr<const UpdaterCore> core, std::vector<std::string> endpoints,
                UpdaterHeaders headers);

  // Reads the endpoints in order until one answers a manifest: the update when its version is newer than the
  // running one, none when it is not. Fails when no endpoint gives a manifest that reads.
  Result<std::optional<Update>> check(std::stop_token stop = {}) const;
  // The installer's bytes, once their signature verified. Its address must be an https URL.
  Result<std::vector<uint8_t>> download(const Update& update, std::stop_token stop = {}) const;

 private:
  std::shared_ptr<const UpdaterCore> core_;
  std::vector<std::string> endpoints_;
  UpdaterHeaders headers_;
};

class Updater final : public Facility {
 public:
  // `installer` must outlive the facility. Installer files are written to `folder` (the system's temporary
  // folder when empty; an install fails when that cannot be found).
  Updater(UpdaterFetch fetch, platform::Installer& installer, std::filesystem::path folder = {},
          UpdaterLimits limits = {});
  ~Updater() override;

  std::string_view name() const override { return "updater"; }
  Result<void> init(const App& app) override;

  // After init. Any thread.
  UpdaterBuilder builder() const;
  // Whether `bytes` are the installer the update's signature was made for.
  Result<void> verify(const Update& update, std::span<const uint8_t> bytes) const;
  // Verifies the bytes again, writes them to a new file of its own (never an existing one) and starts the
  // installer in the configured mode. On Windows a started installer ends the process; the emulation returns.
  Result<void> install(const Update& update, std::span<const uint8_t> bytes) const;

 private:
  std::shared_ptr<UpdaterCore> core_;
  UpdaterSettings settings_;
};

}  // namespace quorvel::framework
